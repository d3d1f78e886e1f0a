// orvanta's own links (orvanta://auth/…) as the system hands them to the running program, and
// the sign-in receiver's callbacks. A callback goes to the Google sign-in that waits for it; a
// password-reset link waits as the pending link (front.ts, which the sign-in screen reads) until
// the screen takes it. Loaded once the first screen is up (front.ts).
import { APP_SCHEME } from '../lib/config';
import { invoke, isDesktop, listen } from '../lib/ipc';
import { dismissDeepLink, pendingDeepLink, pendingDeepLinks, whenDeepLinkDismissed } from './front';

export { dismissDeepLink, pendingDeepLink, pendingDeepLinks };

export type CallbackLink =
  | { kind: 'callback'; state: string; code: string }
  | { kind: 'callback'; state: string; error: string };

export type DeepLink =
  | CallbackLink
  | { kind: 'reset-password'; token: string }
  | { kind: 'invalid' }
  | { kind: 'unavailable' };

export type PendingLink = Exclude<DeepLink, CallbackLink>;

const MAX_LINK = 8192;
const MAX_STATE = 512;
const MAX_CODE = 4096;
const MAX_ERROR = 256;
const RESET_TOKEN = /^[A-Za-z0-9_-]{32,512}$/;
const FINGERPRINTS_KEPT = 256;

function parseUrl(text: string): URL | null {
  if (text.length > MAX_LINK) return null;
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

/** A callback's query: exactly `state` and one of `code` or `error`. */
export function parseCallback(query: URLSearchParams): CallbackLink | null {
  const state = query.get('state');
  const code = query.get('code') ?? '';
  const error = query.get('error') ?? '';
  if (state === null || state === '' || state.length > MAX_STATE) return null;
  if ([...query.keys()].length !== 2) return null;
  if ((code !== '') === (error !== '')) return null;
  if (code !== '') return code.length <= MAX_CODE ? { kind: 'callback', state, code } : null;
  return error.length <= MAX_ERROR ? { kind: 'callback', state, error } : null;
}

/** An application link, or null when it isn't one this page handles. */
export function parseDeepLink(text: string): DeepLink | null {
  const url = parseUrl(text);
  if (url === null) return null;
  if (url.protocol !== `${APP_SCHEME}:` || url.host !== 'auth' || url.username !== '' || url.password !== '') return null;
  // The text must be exactly what the URL reader understood: no port, no other letter case,
  // nothing it had to normalise.
  const end = text.search(/[?#]/);
  const head = end === -1 ? text : text.slice(0, end);
  if (head !== `${APP_SCHEME}://auth${url.pathname}`) return null;
  const name = url.pathname.replace(/^\//, '');
  const hasFragment = text.includes('#');
  if (name === 'reset-password') {
    const keys = [...url.searchParams.keys()];
    const token = url.searchParams.get('token');
    if (hasFragment || keys.length !== 1 || token === null || !RESET_TOKEN.test(token)) return { kind: 'invalid' };
    return { kind: 'reset-password', token };
  }
  if (name === 'callback' && !hasFragment) return parseCallback(url.searchParams);
  return null;
}

/** A request that reached the sign-in receiver on `port`, read as a callback. */
export function parseLoopbackUrl(text: string, port: number): CallbackLink | null {
  const url = parseUrl(text);
  if (url === null) return null;
  if (url.origin !== `http://127.0.0.1:${port}` || url.pathname !== '/callback') return null;
  if (url.hash !== '' || text.includes('#') || url.username !== '' || url.password !== '') return null;
  return parseCallback(url.searchParams);
}

// ---- callback waiter ----------------------------------------------------------------------

type CallbackHandler = (link: CallbackLink) => void;
let waiter: CallbackHandler | null = null;

export const CALLBACK_LIMIT_MS = 300_000;

/** Hands a callback to the waiting sign-in; dropped when nobody waits. */
export function deliverCallback(link: CallbackLink): void {
  waiter?.(link);
}

/**
 * Waits for the callback with this state (5 minutes at most). Replaces any earlier waiter,
 * which then ends only by its own limit or signal.
 */
export function waitForCallback(state: string, signal: AbortSignal): Promise<CallbackLink> {
  return new Promise<CallbackLink>((resolve, reject) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const end = () => {
      clearTimeout(timer);
      signal.removeEventListener('abort', onAbort);
      if (waiter === handler) waiter = null;
    };
    const onAbort = () => {
      end();
      reject(new Error('sign_in_cancelled'));
    };
    const handler: CallbackHandler = (link) => {
      if (link.state !== state) return;
      end();
      resolve(link);
    };
    if (signal.aborted) {
      reject(new Error('sign_in_cancelled'));
      return;
    }
    waiter = handler;
    timer = setTimeout(onAbort, CALLBACK_LIMIT_MS);
    signal.addEventListener('abort', onAbort);
  });
}

// ---- pending link and batches -------------------------------------------------------------

class BoundedSet {
  private readonly items = new Set<string>();
  has(item: string) {
    return this.items.has(item);
  }
  add(item: string) {
    this.items.delete(item);
    this.items.add(item);
    if (this.items.size > FINGERPRINTS_KEPT) {
      const oldest = this.items.values().next().value;
      if (oldest !== undefined) this.items.delete(oldest);
    }
  }
  delete(item: string) {
    this.items.delete(item);
  }
  clear() {
    this.items.clear();
  }
}

let pendingFingerprint: string | null = null;
const handled = new BoundedSet();
const inProgress = new BoundedSet();
let batchesInProgress = 0;
let batchChain: Promise<void> = Promise.resolve();

function makePending(link: PendingLink, fingerprint: string | null) {
  // The link pending before may come again.
  if (pendingFingerprint !== null) handled.delete(pendingFingerprint);
  pendingFingerprint = fingerprint;
  pendingDeepLinks.set(link);
}

// A link dropped from the pending place may come again.
whenDeepLinkDismissed(() => {
  if (pendingFingerprint !== null) handled.delete(pendingFingerprint);
  pendingFingerprint = null;
});

async function fingerprintOf(link: DeepLink): Promise<string> {
  const bytes = new TextEncoder().encode(JSON.stringify(link));
  const digest = await crypto.subtle.digest('SHA-256', bytes);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

async function handleBatch(texts: readonly unknown[]): Promise<void> {
  try {
    for (const text of texts) {
      if (typeof text !== 'string') continue;
      const link = parseDeepLink(text);
      if (link === null) continue;
      const fingerprint = await fingerprintOf(link);
      if (handled.has(fingerprint) || inProgress.has(fingerprint) || fingerprint === pendingFingerprint) continue;
      handled.add(fingerprint);
      inProgress.add(fingerprint);
      if (link.kind === 'callback') deliverCallback(link);
      else makePending(link, fingerprint);
    }
  } catch {
    makePending({ kind: 'unavailable' }, null);
  }
}

/** Handles a list of link texts after every batch that arrived before it. */
export function handleDeepLinks(texts: readonly unknown[]): Promise<void> {
  batchesInProgress += 1;
  const run = batchChain.then(() => handleBatch(texts));
  batchChain = run.finally(() => {
    batchesInProgress -= 1;
    if (batchesInProgress === 0) inProgress.clear();
  });
  return batchChain;
}

let started: Promise<void> | null = null;

/** Starts taking links, once for the life of the page; later calls get the same result. */
export function startDeepLinks(): Promise<void> {
  started ??= (async () => {
    if (!isDesktop()) return;
    try {
      await listen<unknown>('deep-link://new-url', ({ payload }) => {
        if (Array.isArray(payload)) void handleDeepLinks(payload);
      });
      const current = await invoke<unknown>('plugin:deep-link|get_current');
      if (Array.isArray(current) && current.length > 0) await handleDeepLinks(current);
    } catch {
      makePending({ kind: 'unavailable' }, null);
      throw new Error('deep_links_unavailable');
    }
  })();
  return started;
}

/** Back to a fresh page (tests). */
export function resetDeepLinksForTests(): void {
  pendingDeepLinks.clearListeners();
  pendingDeepLinks.set(null);
  pendingFingerprint = null;
  handled.clear();
  inProgress.clear();
  batchesInProgress = 0;
  batchChain = Promise.resolve();
  waiter = null;
  started = null;
}
