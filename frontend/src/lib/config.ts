// Settings compiled into the page.

/**
 * The backend service's origin (scheme, host, optional port; no trailing "/"). Set at build time
 * through VITE_API_ORIGIN; without it, the orvanta-backend of this machine.
 */
export const API_ORIGIN: string = (import.meta.env.VITE_API_ORIGIN || 'http://127.0.0.1:8780').replace(/\/+$/, '');

/** The scheme of orvanta's own links (orvanta://auth/…). */
export const APP_SCHEME = 'orvanta';
