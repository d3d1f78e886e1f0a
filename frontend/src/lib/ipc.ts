// The page's one way to orvanta: commands (`invoke`) and backend events (`listen`).
//
// Two transports carry the same calls, and nothing outside this module knows which one it has:
// - window: the page is served from the orvanta-app: scheme; calls are POSTs to the scheme's
//   /ipc, and the window delivers events by calling `window.__orvantaEvent(name, payloadJson)`;
// - browser mode: the page is served on loopback; calls and events go over one WebSocket at
//   /ipc/socket, and while that isn't open calls are POSTs to /ipc and events arrive over
//   Server-Sent Events, each carrying the token that orvanta printed with the page's address.
//   The socket itself is held by a worker where there is one (socketRelay.ts).

import type { BrowserLink } from './browserLink';

export interface IpcEvent<T> {
  /** The event's name. */
  event: string;
  /** The id the application gave this subscription. */
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: IpcEvent<T>) => void;

/** Ends a subscription; calling it again does nothing. */
export type UnlistenFn = () => Promise<void>;

export type BridgeKind = 'window' | 'browser' | 'none';

type Bridge = { kind: 'window' } | { kind: 'browser'; token: string } | { kind: 'none' };

declare global {
  interface Window {
    __orvantaEvent?: (name: string, payloadJson: unknown) => void;
  }
}

const APP_SCHEME = 'orvanta-app:';
const WINDOW_IPC_URL = 'orvanta-app://app/ipc';
const BROWSER_IPC_URL = '/ipc';
export const BROWSER_EVENTS_URL = '/ipc/events';
const TOKEN_KEY = 'orvanta.ipc-token';
const TOKEN_PATTERN = /^[0-9a-f]{64}$/i;

const NOT_CONNECTED =
  'This page is not connected to orvanta. Open it from the address that orvanta printed.';

let bridge: Bridge | undefined;

function currentBridge(): Bridge {
  bridge ??= detectBridge();
  return bridge;
}

function detectBridge(): Bridge {
  if (typeof window === 'undefined') return { kind: 'none' };
  if (window.location.protocol === APP_SCHEME) {
    // The window delivers every event through this one function.
    window.__orvantaEvent = deliver;
    return { kind: 'window' };
  }
  const token = takeToken();
  return token === null ? { kind: 'none' } : { kind: 'browser', token };
}

// A token from the address, not yet kept for the tab.
let tokenToKeep: string | undefined;

// The token arrives once in the address's fragment. It is taken off the address bar at once, so
// it doesn't end up in history or screenshots, and kept for this tab only, so a reload still
// works. Keeping it waits for `keepToken`: the tab's storage is a synchronous round trip to the
// browser, which would hold up the boot's first screen.
function takeToken(): string | null {
  const { hash, pathname, search } = window.location;
  if (hash.length > 1) {
    const fromHash = new URLSearchParams(hash.slice(1)).get('token');
    if (fromHash !== null) {
      window.history.replaceState(window.history.state, '', pathname + search);
      if (TOKEN_PATTERN.test(fromHash)) {
        tokenToKeep = fromHash;
        return fromHash;
      }
    }
  }
  try {
    const stored = window.sessionStorage.getItem(TOKEN_KEY);
    if (stored !== null && TOKEN_PATTERN.test(stored)) return stored;
  } catch {
    // No storage: no token kept from an earlier load.
  }
  return null;
}

/**
 * Keeps the token taken from this load's address for the tab's reloads; the boot calls it once
 * its first screen is up, or when the page is left before that. Calling it again does nothing.
 */
export function keepToken(): void {
  const token = tokenToKeep;
  if (token === undefined) return;
  tokenToKeep = undefined;
  try {
    window.sessionStorage.setItem(TOKEN_KEY, token);
  } catch {
    // Storage can be refused (private windows); this load still has the token.
  }
}

/**
 * How this page reaches orvanta. The first call reads (and takes away) the browser-mode token
 * from the address, so the boot calls it before anything renders.
 */
export function bridgeKind(): BridgeKind {
  return currentBridge().kind;
}

/**
 * Whether the page can reach the desktop application's commands: inside the window, and in
 * browser mode with its token. A plain browser without either (a development server) can't.
 */
export function isDesktop(): boolean {
  return currentBridge().kind !== 'none';
}

/**
 * Calls a command of the application. Resolves with its JSON result (null for none) or its
 * raw bytes as an ArrayBuffer; rejects with the command's rejection value exactly as the
 * application sent it (a string or an error object), or with an Error when the call itself
 * failed.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const current = currentBridge();
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  let url: string;
  if (current.kind === 'window') {
    url = WINDOW_IPC_URL;
  } else if (current.kind === 'browser') {
    const link = browserLink(current.token);
    if (link?.connected() === true) return (await link.call(cmd, args)) as T;
    url = BROWSER_IPC_URL;
    headers.Authorization = `Bearer ${current.token}`;
  } else {
    throw new Error(NOT_CONNECTED);
  }

  let response: Response;
  try {
    response = await fetch(url, { method: 'POST', headers, body: JSON.stringify({ cmd, args }) });
  } catch (e) {
    throw unreachable(cmd, errorMessage(e));
  }
  return (await readAnswer(response, cmd)) as T;
}

export function unreachable(cmd: string, why: string): Error {
  return new Error(`orvanta could not be reached (${cmd}): ${why}`);
}

async function readAnswer(response: Response, cmd: string): Promise<unknown> {
  if (response.status === 200) {
    const type = (response.headers.get('Content-Type') ?? '').split(';')[0]?.trim().toLowerCase();
    if (type === 'application/octet-stream') return response.arrayBuffer();
    const text = await response.text();
    if (text === '') return null;
    try {
      return JSON.parse(text) as unknown;
    } catch {
      throw new Error(`orvanta sent an unreadable answer to ${cmd}`);
    }
  }
  if (response.status === 400) {
    const text = await response.text();
    let rejection: unknown;
    try {
      rejection = JSON.parse(text) as unknown;
    } catch {
      throw new Error(`orvanta sent an unreadable rejection of ${cmd}`);
    }
    throw rejection;
  }
  throw statusError(response.status, cmd);
}

export function statusError(status: number, cmd: string): Error {
  if (status === 401) return new Error(`orvanta refused this page’s token (${cmd}). ${NOT_CONNECTED}`);
  return new Error(`orvanta answered ${cmd} with HTTP ${status}`);
}

interface Subscription {
  id: number;
  handler: EventCallback<unknown>;
}

// event name → local handler id → subscription
const subscriptions = new Map<string, Map<number, Subscription>>();
let nextHandlerId = 1;

// An event as the window or the event stream hands it over: its payload as JSON text.
export function deliver(event: string, payloadJson: unknown): void {
  const forEvent = subscriptions.get(event);
  if (forEvent === undefined || forEvent.size === 0) return;
  let payload: unknown = payloadJson;
  if (typeof payloadJson === 'string') {
    try {
      payload = JSON.parse(payloadJson) as unknown;
    } catch {
      console.error(`orvanta sent an unreadable payload for the event ${event}`);
      return;
    }
  }
  dispatch(event, payload);
}

export function dispatch(event: string, payload: unknown): void {
  const forEvent = subscriptions.get(event);
  if (forEvent === undefined) return;
  // A copy: a handler may unlisten while we go through them.
  for (const { id, handler } of [...forEvent.values()]) {
    try {
      handler({ event, id, payload });
    } catch (e) {
      // One failing handler must not keep the event from the others.
      console.error(e);
    }
  }
}

// ---- browser mode's socket (browserLink.ts)

// How long subscribing waits for the first socket before it reads the stream instead.
export const SOCKET_OPEN_WAIT_MS = 2000;
// How long a switch may take before it is settled without the late side.
export const SWITCH_WAIT_MS = 10_000;
export const RECONNECT_FIRST_MS = 250;
export const RECONNECT_MAX_MS = 10_000;

type LinkCode = typeof import('./browserLink');

// The socket's code, fetched at the first subscription in browser mode (or by loadBrowserLink):
// the boot's calls go by POST before the first screen, so its script doesn't carry it.
let linkCode: LinkCode | undefined;
let linkLoading: Promise<LinkCode> | undefined;

let link: BrowserLink | undefined;

/** Fetches browser mode's socket code; the first subscription waits for it otherwise. */
export function loadBrowserLink(): Promise<void> {
  linkLoading ??= import('./browserLink').then(
    (code) => (linkCode = code),
    (error: unknown) => {
      // Tried again at the next subscription.
      linkLoading = undefined;
      throw new Error(`orvanta's events could not be set up: ${errorMessage(error)}`);
    },
  );
  return linkLoading.then(() => undefined);
}

// The page's link once its code is in; until then calls go by POST.
function browserLink(token: string): BrowserLink | undefined {
  if (linkCode === undefined) return undefined;
  link ??= new linkCode.BrowserLink(token);
  return link;
}

// Makes sure events of this name can reach the page before the application is told to send them.
// With the socket's code in, the link is asked at once (the socket opens in this same turn).
async function openEvents(current: Bridge, event: string): Promise<void> {
  if (current.kind === 'window') return;
  if (current.kind !== 'browser') throw new Error(NOT_CONNECTED);
  if (linkCode === undefined) await loadBrowserLink();
  await browserLink(current.token)?.eventsReady(event);
}

/**
 * Subscribes to one of the application's events. The handler gets every event of that name
 * from the moment the returned promise resolves until the unlisten function is called.
 */
export async function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  await openEvents(currentBridge(), event);
  const handlerId = nextHandlerId++;
  const eventId = await invoke<number>('plugin:event|listen', {
    event,
    target: { kind: 'Any' },
    handler: handlerId,
  });

  let forEvent = subscriptions.get(event);
  if (forEvent === undefined) {
    forEvent = new Map();
    subscriptions.set(event, forEvent);
  }
  forEvent.set(handlerId, { id: eventId, handler: handler as EventCallback<unknown> });

  let ended = false;
  return async () => {
    if (ended) return;
    ended = true;
    subscriptions.get(event)?.delete(handlerId);
    try {
      await invoke('plugin:event|unlisten', { event, eventId });
    } catch {
      // The page already stopped listening; a registration left on the other side only
      // sends events that nothing here receives.
    }
  };
}

/** The text to show for a rejection: an error object's `message`, or the rejection text itself. */
export function errorMessage(e: unknown): string {
  if (typeof e === 'string') return e;
  if (typeof e === 'object' && e !== null && 'message' in e) {
    const { message } = e as { message: unknown };
    if (typeof message === 'string') return message;
  }
  if (e === null || e === undefined) return 'Unknown error';
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}
