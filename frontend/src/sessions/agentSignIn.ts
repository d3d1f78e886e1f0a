// The sign-in that the agents of an open session act with: a command-line sign-in of the
// account, made by the page for each opening of the session and handed to orvanta, which keeps
// it in the session's own folder. Agents never get the page's own tokens.
import { t } from '@lingui/core/macro';
import { useEffect, useState } from 'react';

import { ApiError, apiRequest } from '../account/api';
import { API_ORIGIN } from '../lib/config';
import { invoke } from '../lib/ipc';
import { useRequest } from '../lib/useRequest';
import { revokeAgentSignIn, type AgentCredentials, type SessionSnapshot } from './client';

/** How long a sign-in message stays in the workspace. */
export const SIGN_IN_MESSAGE_MS = 8000;

interface CliSessionAnswer {
  accessToken: string;
  refreshToken: string;
  expiresIn: number;
  user: { id: string; email: string };
  session: { id: string };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isAnswer(value: unknown): value is CliSessionAnswer {
  if (!isObject(value)) return false;
  const { accessToken, refreshToken, expiresIn, user, session } = value;
  return (
    typeof accessToken === 'string' &&
    accessToken !== '' &&
    typeof refreshToken === 'string' &&
    refreshToken !== '' &&
    typeof expiresIn === 'number' &&
    Number.isFinite(expiresIn) &&
    isObject(user) &&
    typeof user.id === 'string' &&
    typeof user.email === 'string' &&
    isObject(session) &&
    typeof session.id === 'string' &&
    session.id !== ''
  );
}

function isCredentials(value: unknown): value is AgentCredentials {
  if (!isObject(value) || !isObject(value.user)) return false;
  return (
    typeof value.apiUrl === 'string' &&
    typeof value.refreshToken === 'string' &&
    typeof value.sessionId === 'string' &&
    typeof value.user.id === 'string'
  );
}

function serverAnswered(status: number): string {
  return t`Agents here aren’t signed in to orvanta: the server answered ${status}. Open the session again to retry.`;
}

function endQuietly(credentials: AgentCredentials): void {
  // Nobody waits for it; a sign-in that can't be ended now expires by itself.
  void revokeAgentSignIn(credentials).catch(() => false);
}

async function signIn(sessionId: string, userId: string): Promise<string | null> {
  let answer: unknown;
  let status = 200;
  try {
    answer = await apiRequest('/auth/cli/sessions', {
      method: 'POST',
      accountId: userId,
      onStatus: (s) => {
        status = s;
      },
    });
  } catch (e) {
    if (!(e instanceof ApiError)) {
      return t`Agents here aren’t signed in to orvanta: the server could not be reached. Open the session again to retry.`;
    }
    if (e.status === 429) {
      return t`Agents here aren’t signed in to orvanta: too many sign-ins this hour. Open the session again to retry.`;
    }
    return serverAnswered(e.status);
  }
  if (!isAnswer(answer)) return serverAnswered(status);

  const credentials: AgentCredentials = {
    apiUrl: API_ORIGIN,
    accessToken: answer.accessToken,
    refreshToken: answer.refreshToken,
    accessExpiresAt: Date.now() + Math.max(0, Math.round(answer.expiresIn * 1000)),
    user: { id: answer.user.id, email: answer.user.email },
    sessionId: answer.session.id,
  };
  let previous: unknown;
  try {
    previous = await invoke('agent_auth_set', { sessionId, credentials });
  } catch (e) {
    // Not kept on this computer: nothing may go on holding it.
    endQuietly(credentials);
    if (isObject(e) && e.code === 'not_open') return null;
    return t`Agents here aren’t signed in to orvanta: their sign-in could not be saved on this computer.`;
  }
  if (isCredentials(previous) && previous.sessionId !== credentials.sessionId) endQuietly(previous);
  return null;
}

const inFlight = new Map<string, Promise<string | null>>();

/**
 * Signs the agents of an open session in and hands the sign-in to orvanta. Resolves to the
 * message to show, or null when there is nothing to say. Calls for a session whose sign-in is
 * under way share it.
 */
export function signInSessionAgents(sessionId: string, userId: string): Promise<string | null> {
  const running = inFlight.get(sessionId);
  if (running !== undefined) return running;
  const started = signIn(sessionId, userId).finally(() => inFlight.delete(sessionId));
  inFlight.set(sessionId, started);
  return started;
}

/**
 * For a workspace: signs the session's agents in whenever it shows a session whose agents have
 * no sign-in of this opening; gives the message to show for 8 seconds, else null.
 */
export function useSessionAgentSignIn(
  snapshot: Pick<SessionSnapshot, 'id' | 'agentAuth'> | null,
  userId: string,
): string | null {
  const sessionId = snapshot?.id ?? null;
  const needed = snapshot !== null && snapshot.agentAuth === false;
  const key = `${sessionId ?? ''}\u0000${userId}`;
  const request = useRequest(needed && sessionId !== null && userId !== '' ? key : null, async () => ({
    key,
    text: await signInSessionAgents(sessionId ?? '', userId),
  }));
  const answer = request.data;

  const [gone, setGone] = useState<typeof answer>(undefined);
  useEffect(() => {
    if (answer === undefined || answer.text === null) return;
    const timer = setTimeout(() => setGone(answer), SIGN_IN_MESSAGE_MS);
    return () => clearTimeout(timer);
  }, [answer]);

  // A message of another session, or of a session shown before, isn't this one's.
  return answer !== undefined && answer !== gone && answer.key === key ? answer.text : null;
}

/** Back to a fresh page (tests). */
export function resetAgentSignInForTests(): void {
  inFlight.clear();
}
