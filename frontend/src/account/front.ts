// What the first screen takes from the account's sign-in and link code: the link waiting for the
// sign-in screen, the failures the screens tell apart, and the calls, which load the rest of that
// code (auth.ts, deepLinks.ts) when first made. Nothing the first paint runs waits for it: the
// links are taken once the first screen is up, and the sign-in calls follow a person's step.
import { ExternalStore } from '../lib/externalStore';
import type { PendingLink } from './deepLinks';
import type { AccountSession } from './session';

export type AuthErrorCode =
  | 'network'
  | 'rate_limited'
  | 'invalid_or_expired_token'
  | 'weak_password'
  | 'email_in_use'
  | 'invalid_credentials'
  | 'invalid_input'
  | 'generic';

/** A failed account request. `retryAfter` (seconds) is set for "rate_limited". */
export class AuthError extends Error {
  readonly code: AuthErrorCode;
  readonly retryAfter: number;

  constructor(code: AuthErrorCode, retryAfter = 0) {
    super(code);
    this.name = 'AuthError';
    this.code = code;
    this.retryAfter = code === 'rate_limited' ? retryAfter : 0;
  }
}

/** The saved session couldn't be removed; hand it back to `signOut` to try again. */
export class SignOutError extends Error {
  readonly session: AccountSession | null;
  readonly revision: number;
  readonly removalCause: unknown;

  constructor(session: AccountSession | null, revision: number, removalCause: unknown) {
    super('Could not remove the saved session from this device.');
    this.name = 'SignOutError';
    this.session = session;
    this.revision = revision;
    this.removalCause = removalCause;
  }
}

// ---- the pending link ---------------------------------------------------------------------

/** The link waiting for the sign-in screen, or null. */
export const pendingDeepLinks = new ExternalStore<PendingLink | null>(null);

// What the link code forgets of the pending link when it is dropped; only that code makes a link
// pending, and it sets this as it loads.
let onDismissed: () => void = () => undefined;

export function whenDeepLinkDismissed(run: () => void): void {
  onDismissed = run;
}

export function pendingDeepLink(): PendingLink | null {
  return pendingDeepLinks.get();
}

/** Drops the pending link (when `link` is it); the same link may then come again. */
export function dismissDeepLink(link: PendingLink | null = pendingDeepLinks.get()): void {
  if (link === null || link !== pendingDeepLinks.get()) return;
  onDismissed();
  pendingDeepLinks.set(null);
}

/** Starts taking links, once for the life of the page; later calls get the same result. */
export function startDeepLinks(): Promise<void> {
  return import('./deepLinks').then((links) => links.startDeepLinks());
}

// ---- the account calls --------------------------------------------------------------------

type Auth = typeof import('./auth');
let auth: Auth | undefined;

/** Fetches the sign-in and sign-out code ahead of the first call that needs it. */
export function loadAuth(): Promise<Auth> {
  return import('./auth').then((loaded) => (auth = loaded));
}

// Once the code is in, a call runs at once, as if it had been part of this script: what a call
// notes as it starts (a sign-in superseding the one before, the session a sign-out removes) is
// noted when it is made.
function withAuth<T>(call: (loaded: Auth) => Promise<T>): Promise<T> {
  return auth !== undefined ? call(auth) : loadAuth().then(call);
}

export function signInWithPassword(email: string, password: string, signal?: AbortSignal): Promise<AccountSession> {
  return withAuth((a) => a.signInWithPassword(email, password, signal));
}

export function registerAccount(email: string, password: string, signal?: AbortSignal): Promise<unknown> {
  return withAuth((a) => a.registerAccount(email, password, signal));
}

export function requestPasswordReset(email: string, signal?: AbortSignal): Promise<unknown> {
  return withAuth((a) => a.requestPasswordReset(email, signal));
}

export function resetPassword(token: string, newPassword: string, signal?: AbortSignal): Promise<unknown> {
  return withAuth((a) => a.resetPassword(token, newPassword, signal));
}

export function signInWithGoogle(signal?: AbortSignal): Promise<AccountSession> {
  return withAuth((a) => a.signInWithGoogle(signal));
}

export function signOut(previous?: SignOutError): Promise<void> {
  return withAuth((a) => a.signOut(previous));
}
