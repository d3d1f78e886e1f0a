// The page's side of orvanta's sessions: listing them, closing them all, and ending the sign-ins
// that agents of closed sessions were given (the "leftovers"), so no agent keeps acting for the
// account after its session is gone.
import { ApiError, apiRequest } from '../account/api';
import { loadSession } from '../account/session';
import { API_ORIGIN } from '../lib/config';
import { invoke, isDesktop } from '../lib/ipc';

/** One session of a project as `sessions_list` describes it. */
export interface SessionSummary {
  id: string;
  name: string;
  state: 'open' | 'closed' | 'quit';
  agents: string[];
  running: number;
  waiting: number;
  views: number;
  saved: number;
  createdAt: number;
  lastActiveAt: number;
}

export interface SessionsList {
  items: SessionSummary[];
  dataDir: string;
}

/** The sign-in that the agents of one session act with, as the page stored it. */
export interface AgentCredentials {
  apiUrl: string;
  accessToken: string;
  refreshToken: string;
  accessExpiresAt: number;
  user: { id: string; email: string };
  /** The backend's id of this sign-in. */
  sessionId: string;
}

interface Leftover {
  sessionId: string;
  credentials: AgentCredentials;
}

export async function sessionsList(userId: string, projectId: string): Promise<SessionsList> {
  const answer = await invoke<Partial<SessionsList> | null>('sessions_list', { userId, projectId });
  return {
    items: Array.isArray(answer?.items) ? answer.items : [],
    dataDir: typeof answer?.dataDir === 'string' ? answer.dataDir : '',
  };
}

// ---- closing ------------------------------------------------------------------------------

let closing: Promise<void> = Promise.resolve();

/**
 * Closes every open session. Never fails: a failure to close is no reason to keep the person
 * from signing out or installing. Once the sessions are closed the sign-ins of their agents are
 * swept (nobody waits for that).
 */
export function sessionsCloseAll(): Promise<void> {
  if (!isDesktop()) return Promise.resolve();
  const run = invoke('sessions_close_all').then(
    () => undefined,
    () => undefined,
  );
  closing = run;
  void run.then(() => agentSignInCleanup());
  return run;
}

/** Settles when the latest close-all has: creating or opening a session waits for it. */
export function closeAllSettled(): Promise<void> {
  return closing;
}

/** Closes one open session, then sweeps the sign-in its agents had. */
export async function sessionClose(sessionId: string): Promise<void> {
  await invoke('session_close', { sessionId });
  void agentSignInCleanup();
}

/** Closes (when open) and deletes a session, then sweeps the sign-in its agents had. */
export async function sessionDiscard(sessionId: string, userId: string): Promise<void> {
  await invoke('session_discard', { sessionId, userId });
  void agentSignInCleanup();
}

// ---- ending agent sign-ins ----------------------------------------------------------------

function succeeded(status: number): boolean {
  return status >= 200 && status <= 299;
}

/**
 * Ends one agent sign-in at the backend service. True only when it is known to be ended: the
 * account that owns it removes it as one of its devices (gone already counts), or else the
 * sign-in's own refresh token logs it out.
 */
export async function revokeAgentSignIn(credentials: AgentCredentials): Promise<boolean> {
  const stored = await loadSession();
  if (stored !== null && stored.user.id === credentials.user.id && credentials.apiUrl === API_ORIGIN) {
    try {
      await apiRequest(`/auth/sessions/${encodeURIComponent(credentials.sessionId)}`, {
        method: 'DELETE',
        accountId: credentials.user.id,
      });
      return true;
    } catch (e) {
      if (e instanceof ApiError && e.status === 404) return true;
      // Any other failure: the refresh token may still end it.
    }
  }
  try {
    const response = await fetch(`${credentials.apiUrl}/auth/native/logout`, {
      method: 'POST',
      credentials: 'omit',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refreshToken: credentials.refreshToken }),
    });
    return succeeded(response.status);
  } catch {
    return false;
  }
}

function isLeftover(value: unknown): value is Leftover {
  if (typeof value !== 'object' || value === null) return false;
  const { sessionId, credentials } = value as Record<string, unknown>;
  if (typeof sessionId !== 'string' || typeof credentials !== 'object' || credentials === null) return false;
  const c = credentials as Record<string, unknown>;
  const user = c.user as Record<string, unknown> | null | undefined;
  return (
    typeof c.apiUrl === 'string' &&
    typeof c.refreshToken === 'string' &&
    typeof c.sessionId === 'string' &&
    typeof user === 'object' &&
    user !== null &&
    typeof user.id === 'string'
  );
}

async function sweep(): Promise<void> {
  let listed: unknown;
  try {
    listed = await invoke('agent_auth_leftovers');
  } catch {
    listed = [];
  }
  const leftovers = Array.isArray(listed) ? listed.filter(isLeftover) : [];
  await Promise.all(
    leftovers.map(async ({ sessionId, credentials }) => {
      let revoked = false;
      try {
        revoked = await revokeAgentSignIn(credentials);
      } catch {
        revoked = false;
      }
      // Kept on this computer until it is known to be ended, so the next sweep tries again.
      if (!revoked) return;
      try {
        await invoke('agent_auth_forget', { sessionId, backendSessionId: credentials.sessionId });
      } catch {
        // The next sweep offers it again.
      }
    }),
  );
}

let sweeps: Promise<void> = Promise.resolve();

/**
 * Ends the agent sign-ins that closed sessions left behind. Runs one at a time: a call made
 * while a sweep runs starts after it. Never fails.
 */
export function agentSignInCleanup(): Promise<void> {
  if (!isDesktop()) return Promise.resolve();
  const run = sweeps.then(sweep).catch(() => undefined);
  sweeps = run;
  return run;
}

/** Back to a fresh page (tests). */
export function resetSessionsClientForTests(): void {
  closing = Promise.resolve();
  sweeps = Promise.resolve();
}
