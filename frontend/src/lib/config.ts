// Settings of the page.

/** The origin orvanta serves the page with (a meta element it adds), when it is a plain origin. */
function servedApiOrigin(): string | null {
  if (typeof document === 'undefined') return null;
  const value = document.querySelector('meta[name="orvanta-api-origin"]')?.getAttribute('content')?.trim();
  return value && /^https?:\/\/[^/?#\s]+\/?$/i.test(value) ? value : null;
}

/**
 * The backend service's origin (scheme, host, optional port; no trailing "/"). orvanta tells the
 * page the one of this run (its build setting, or --api-origin); a page opened some other way
 * uses VITE_API_ORIGIN of its build, or the orvanta-backend of this machine.
 */
export const API_ORIGIN: string = (servedApiOrigin() || import.meta.env.VITE_API_ORIGIN || 'http://127.0.0.1:8780').replace(
  /\/+$/,
  '',
);

/** The scheme of orvanta's own links (orvanta://auth/…). */
export const APP_SCHEME = 'orvanta';

/** The product's web site, named where the page tells how to get updates. */
export const PRODUCT_SITE: string = import.meta.env.VITE_PRODUCT_SITE || 'https://orvanta.app';

/** The npm package of orvanta's command-line client. */
export const CLI_PACKAGE: string = import.meta.env.VITE_CLI_PACKAGE || '@orvanta/cli';
