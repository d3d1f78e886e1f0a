// Every way of getting or ending an account session: password sign-in, account creation,
// password recovery and reset, Google through the system browser, and sign-out. The page reaches
// it through front.ts, which loads it when first called; its failures are defined there.
import { API_ORIGIN } from '../lib/config';
import { invoke, isDesktop, listen, type UnlistenFn } from '../lib/ipc';
import { openUrl } from '../lib/opener';
import { startDeepLinks, deliverCallback, parseLoopbackUrl, waitForCallback } from './deepLinks';
import { AuthError, SignOutError, type AuthErrorCode } from './front';
import {
  beginSignIn,
  clearSession,
  loadSession,
  sessionRevision,
  type AccountSession,
  type AccountUser,
} from './session';

export { AuthError, SignOutError, type AuthErrorCode };

const REASONS = new Set(['invalid_or_expired_token', 'weak_password', 'email_in_use']);
const DEFAULT_WAIT_S = 60;

/** Seconds to wait from a 429's Retry-After (header, else the body's `retryAfter`). */
export function retryAfterSeconds(header: string | null, bodyValue: unknown, now = Date.now()): number {
  const text = header ?? (bodyValue === undefined || bodyValue === null ? '' : String(bodyValue));
  const seconds = /^\d+$/.test(text) ? Number(text) : Math.ceil((Date.parse(text) - now) / 1000);
  return Number.isFinite(seconds) ? Math.max(1, seconds) : DEFAULT_WAIT_S;
}

/** POSTs to an account endpoint ("/auth/native/<name>") and reads its answer. */
export async function authRequest(name: string, body: unknown, signal?: AbortSignal): Promise<unknown> {
  let response: Response;
  let text: string;
  try {
    response = await fetch(`${API_ORIGIN}/auth/native/${name}`, {
      method: 'POST',
      credentials: 'omit',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      ...(signal === undefined ? {} : { signal }),
    });
    text = await response.text();
  } catch {
    throw new AuthError('network');
  }

  if (response.status < 200 || response.status > 299) {
    let parsed: Record<string, unknown> = {};
    try {
      const value: unknown = JSON.parse(text);
      if (typeof value === 'object' && value !== null) parsed = value as Record<string, unknown>;
    } catch {
      // An unreadable refusal still has its status.
    }
    if (response.status === 429) {
      throw new AuthError('rate_limited', retryAfterSeconds(response.headers.get('Retry-After'), parsed.retryAfter));
    }
    const reason = parsed.code ?? parsed.error;
    if (typeof reason === 'string' && REASONS.has(reason)) throw new AuthError(reason as AuthErrorCode);
    if (response.status === 401) throw new AuthError('invalid_credentials');
    if (response.status === 400) throw new AuthError('invalid_input');
    throw new AuthError('generic');
  }
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new AuthError('generic');
  }
}

/**
 * The session of an accepted sign-in answer. An answer without both tokens and a user id can't
 * make a usable session, so it counts as a bad answer instead of being stored.
 */
export function sessionFromAnswer(answer: unknown, now = Date.now()): AccountSession {
  const a = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
  const user = a.user as AccountUser | undefined;
  const expiresIn = Number(a.expiresIn);
  if (
    typeof a.accessToken !== 'string' ||
    a.accessToken === '' ||
    typeof a.refreshToken !== 'string' ||
    a.refreshToken === '' ||
    typeof user !== 'object' ||
    user === null ||
    typeof user.id !== 'string' ||
    !Number.isFinite(expiresIn)
  ) {
    throw new AuthError('generic');
  }
  return { accessToken: a.accessToken, refreshToken: a.refreshToken, expiresAt: now + expiresIn * 1000, user };
}

export async function signInWithPassword(email: string, password: string, signal?: AbortSignal): Promise<AccountSession> {
  const attempt = beginSignIn(signal);
  const session = sessionFromAnswer(await authRequest('password', { email, password }, signal));
  await attempt.save(session);
  return session;
}

export function registerAccount(email: string, password: string, signal?: AbortSignal): Promise<unknown> {
  return authRequest('register', { email, password }, signal);
}

export function requestPasswordReset(email: string, signal?: AbortSignal): Promise<unknown> {
  return authRequest('forgot-password', { email }, signal);
}

/** Sets a new password from a reset link; the service ends the account's sessions, so this device forgets its own. */
export async function resetPassword(token: string, newPassword: string, signal?: AbortSignal): Promise<unknown> {
  const answer = await authRequest('reset-password', { token, newPassword }, signal);
  await clearSession();
  return answer;
}

// ---- Google through the system browser ----------------------------------------------------

function base64Url(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** n random bytes as unpadded URL-safe Base64. */
export function randomToken(n: number): string {
  return base64Url(crypto.getRandomValues(new Uint8Array(n)));
}

/** The PKCE challenge of a verifier: URL-safe Base64 of its SHA-256 digest. */
export async function codeChallenge(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64Url(new Uint8Array(digest));
}

interface Receiver {
  port: number;
  stop: () => Promise<void>;
}

/** Starts orvanta's sign-in receiver for this state; null when it can't run. */
async function startReceiver(state: string): Promise<Receiver | null> {
  let port: number | null = null;
  let unlisten: UnlistenFn | null = null;
  try {
    // Listening comes first so that no callback can arrive unheard.
    unlisten = await listen<unknown>('auth-loopback', ({ payload }) => {
      if (port === null || typeof payload !== 'string') return;
      const link = parseLoopbackUrl(payload, port);
      if (link !== null) deliverCallback(link);
    });
    const answered = await invoke<unknown>('auth_loopback_start', { state });
    if (typeof answered !== 'number') throw new Error('no port');
    port = answered;
  } catch {
    if (unlisten !== null) await unlisten();
    return null;
  }
  const stopListening = unlisten;
  const receiverPort = port;
  return {
    port: receiverPort,
    async stop() {
      await stopListening();
      try {
        await invoke('auth_loopback_stop', { port: receiverPort });
      } catch {
        // It ends with the program anyway.
      }
    },
  };
}

export async function signInWithGoogle(signal?: AbortSignal): Promise<AccountSession> {
  if (!isDesktop()) throw new Error('google_sign_in_requires_desktop');
  const attempt = beginSignIn(signal);

  let linksFailure: unknown = null;
  try {
    await startDeepLinks();
  } catch (e) {
    linksFailure = e ?? new Error('deep_links_unavailable');
  }

  const verifier = randomToken(64);
  const challenge = await codeChallenge(verifier);
  const state = randomToken(16);
  const start = new URL(`${API_ORIGIN}/auth/native/google`);
  start.searchParams.set('code_challenge', challenge);
  start.searchParams.set('state', state);
  signal?.throwIfAborted();

  const inner = new AbortController();
  const onAbort = () => inner.abort();
  signal?.addEventListener('abort', onAbort);
  const callback = waitForCallback(state, inner.signal);
  // Settled below; until then a rejection must not count as unhandled.
  callback.catch(() => undefined);
  let receiver: Receiver | null = null;
  try {
    receiver = await startReceiver(state);
    if (receiver !== null) start.searchParams.set('loopback_port', String(receiver.port));
    else if (linksFailure !== null) throw linksFailure;
    signal?.throwIfAborted();
    await openUrl(start.toString());

    const link = await callback;
    if (!('code' in link)) throw new Error('google_sign_in_rejected');
    const session = sessionFromAnswer(
      await authRequest('token', { code: link.code, code_verifier: verifier }, signal),
    );
    await attempt.save(session);
    return session;
  } finally {
    inner.abort();
    signal?.removeEventListener('abort', onAbort);
    if (receiver !== null) await receiver.stop();
  }
}

// ---- sign-out -----------------------------------------------------------------------------

export async function signOut(previous?: SignOutError): Promise<void> {
  if (previous !== undefined && sessionRevision() !== previous.revision) throw previous;
  // Read before the removal is queued, so this reads the session still stored.
  const revoking = previous !== undefined ? Promise.resolve(previous.session) : loadSession();
  const clearing =
    previous !== undefined ? clearSession({ session: previous.session, revision: previous.revision }) : clearSession();
  const noted = sessionRevision();
  let failure: SignOutError | null = null;
  const session = await revoking;
  try {
    await clearing;
  } catch (e) {
    failure = new SignOutError(session, noted, e);
  }
  if (session !== null) {
    // The service ends the session on its side too; nobody waits for it.
    void fetch(`${API_ORIGIN}/auth/native/logout`, {
      method: 'POST',
      credentials: 'omit',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refreshToken: session.refreshToken }),
    })
      .then((response) => response.text())
      .catch(() => undefined);
  }
  if (failure !== null) throw failure;
}
