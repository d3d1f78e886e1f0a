// The signed-in account session kept on this computer (store file session.json inside orvanta,
// local storage in a plain browser), and the counter that tells any operation that the
// account situation changed under it.
//
// Every read-check-write of the stored session goes through one queue, so checks and writes of
// concurrent operations never interleave. The revision and the latest sign-in marker change at
// once, outside the queue, so work already queued sees a sign-out or a new sign-in at its next
// check.
import { abortError } from '../lib/abort';
import { isDesktop } from '../lib/ipc';
import { openStore, readStore } from '../lib/store';

export interface AccountUser {
  id: string;
  email: string;
  [field: string]: unknown;
}

export interface AccountSession {
  accessToken: string;
  refreshToken: string;
  /** Milliseconds since the Unix epoch. */
  expiresAt: number;
  user: AccountUser;
}

export const SESSION_FILE = 'session.json';
const SESSION_KEY = 'session';

let revision = 0;
let latestSignIn: symbol | null = null;
let queue: Promise<unknown> = Promise.resolve();

/** Runs an operation on the stored session after every one queued before it has ended. */
function queued<T>(operation: () => Promise<T>): Promise<T> {
  const run = queue.then(operation, operation);
  queue = run.then(
    () => undefined,
    () => undefined,
  );
  return run;
}

function isSession(value: unknown): value is AccountSession {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  const user = v.user as Record<string, unknown> | null | undefined;
  return (
    typeof v.accessToken === 'string' &&
    typeof v.refreshToken === 'string' &&
    typeof v.expiresAt === 'number' &&
    typeof user === 'object' &&
    user !== null &&
    typeof user.id === 'string'
  );
}

// ---- store primitives (used inside queued operations only) -------------------------------

async function readStored(): Promise<AccountSession | null> {
  let value: unknown;
  if (isDesktop()) {
    value = (await readStore(SESSION_FILE)).get(SESSION_KEY);
  } else {
    const text = window.localStorage.getItem(SESSION_KEY);
    value = text === null ? undefined : (JSON.parse(text) as unknown);
  }
  if (value === undefined || value === null) return null;
  // A record this page can't use counts as no session.
  return isSession(value) ? value : null;
}

async function writeStored(session: AccountSession): Promise<void> {
  if (isDesktop()) {
    const store = await openStore(SESSION_FILE);
    await store.set(SESSION_KEY, session);
    await store.save();
  } else {
    window.localStorage.setItem(SESSION_KEY, JSON.stringify(session));
  }
}

async function removeStored(): Promise<void> {
  if (isDesktop()) {
    const store = await openStore(SESSION_FILE);
    await store.delete(SESSION_KEY);
    await store.save();
  } else {
    window.localStorage.removeItem(SESSION_KEY);
  }
}

async function putBack(previous: AccountSession | null): Promise<void> {
  try {
    if (previous === null) await removeStored();
    else await writeStored(previous);
  } catch {
    // The original failure is the one to report.
  }
}

// ---- operations ---------------------------------------------------------------------------

/** The stored session, or null (also when it can't be read). */
export function loadSession(): Promise<AccountSession | null> {
  return queued(async () => {
    try {
      return await readStored();
    } catch {
      return null;
    }
  });
}

/** Grows whenever a sign-in begins or the stored session is cleared. */
export function sessionRevision(): number {
  return revision;
}

export interface SignInAttempt {
  /** Stores the sign-in's session, unless the attempt was aborted or superseded. */
  save(session: AccountSession): Promise<void>;
}

export function beginSignIn(signal?: AbortSignal): SignInAttempt {
  revision += 1;
  const marker = Symbol('sign-in');
  latestSignIn = marker;
  const check = () => {
    if (signal?.aborted === true) throw signal.reason;
    if (latestSignIn !== marker) throw abortError('Sign-in superseded');
  };
  return {
    save(session) {
      return queued(async () => {
        check();
        const previous = await readStored();
        check();
        try {
          await writeStored(session);
          check();
        } catch (e) {
          await putBack(previous);
          throw e;
        }
      });
    },
  };
}

export interface SessionReplacer {
  /** Writes `next` (null removes) if the stored session is still the one it was made for. */
  replace(next: AccountSession | null): Promise<boolean>;
}

export function sessionReplacer(session: AccountSession): SessionReplacer {
  const noted = revision;
  return {
    replace(next) {
      return queued(async () => {
        const stored = await readStored();
        if (
          revision !== noted ||
          stored === null ||
          stored.accessToken !== session.accessToken ||
          stored.refreshToken !== session.refreshToken
        ) {
          return false;
        }
        try {
          if (next === null) await removeStored();
          else await writeStored(next);
        } catch (e) {
          await putBack(stored);
          throw e;
        }
        if (revision !== noted) {
          await putBack(stored);
          throw abortError('Session changed');
        }
        return true;
      });
    },
  };
}

export interface ExpectedSession {
  session: AccountSession | null;
  revision: number;
}

/** Forgets the stored session; with `expected`, only if nothing changed since. */
export function clearSession(expected?: ExpectedSession): Promise<void> {
  if (expected !== undefined && revision !== expected.revision) {
    return Promise.reject(abortError('Session changed'));
  }
  revision += 1;
  const noted = revision;
  latestSignIn = null;
  return queued(async () => {
    if (expected !== undefined) {
      const stored = await readStored();
      const wanted = expected.session;
      if (
        revision !== noted ||
        (stored !== null &&
          (wanted === null ||
            stored.user.id !== wanted.user.id ||
            stored.accessToken !== wanted.accessToken ||
            stored.refreshToken !== wanted.refreshToken))
      ) {
        throw abortError('Session changed');
      }
    }
    await removeStored();
  });
}

/** Back to a fresh page (tests). */
export function resetSessionStateForTests(): void {
  revision = 0;
  latestSignIn = null;
  queue = Promise.resolve();
}
