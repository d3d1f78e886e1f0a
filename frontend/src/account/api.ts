// The page's road to the backend service for the signed-in account: the access token on every
// request, one shared renewal after a 401 and one repeat, and typed failures. Requests that must
// carry social-channel tokens go through orvanta's channel-token broker instead.
import { t } from '@lingui/core/macro';

import { API_ORIGIN } from '../lib/config';
import { invoke, isDesktop } from '../lib/ipc';
import { loadSession, sessionReplacer, sessionRevision, type AccountSession } from './session';

/** The service (or the broker) answered outside 200–299, or the session no longer fits. */
export class ApiError extends Error {
  readonly status: number;
  readonly body: unknown;

  constructor(status: number, body: unknown) {
    super(`api_${status}`);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }
}

export class ChannelsError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = 'ChannelsError';
    this.code = code;
  }
}

/** The broker could not reach the service: treated like a failed fetch. */
export class ChannelsUnreachableError extends TypeError {
  readonly code = 'channels_unreachable';

  constructor(message: string) {
    super(message);
    this.name = 'ChannelsUnreachableError';
  }
}

export function sessionRequired(): ApiError {
  return new ApiError(401, { error: 'session_required' });
}

export interface ChannelNeeds {
  connections: string[];
  destinations: string[];
}

export interface ApiRequestOptions extends Omit<RequestInit, 'body' | 'headers'> {
  /** The account the request must run under; '' binds it to none. Default: the stored session's. */
  accountId?: string;
  responseType?: 'json' | 'blob';
  channels?: ChannelNeeds;
  onStatus?: (status: number) => void;
  headers?: HeadersInit;
  body?: BodyInit | null;
}

export interface ChannelReply {
  status: number;
  body: unknown;
  [field: string]: unknown;
}

// ---- the channel-token broker -------------------------------------------------------------

const MAX_IDS = 10;

function desktopOnly(): ChannelsError {
  return new ChannelsError(
    'channels_desktop_only',
    t({
      id: 'channels.desktop_only',
      message: 'Channel tokens are kept by the orvanta app on your computer. Open orvanta there to do this.',
    }),
  );
}

export function toChannelsError(failure: unknown): ChannelsError | ChannelsUnreachableError {
  if (failure instanceof ChannelsError || failure instanceof ChannelsUnreachableError) return failure;
  const f = typeof failure === 'object' && failure !== null ? (failure as Record<string, unknown>) : {};
  const code = typeof f.code === 'string' ? f.code : 'channels_failed';
  const message =
    typeof f.message === 'string'
      ? f.message
      : typeof failure === 'string'
        ? failure
        : t({ id: 'channels.failed', message: 'Something went wrong on this computer. Try again.' });
  return code === 'channels_unreachable' ? new ChannelsUnreachableError(message) : new ChannelsError(code, message);
}

export async function channelsCall(
  path: string,
  body: unknown,
  needs: ChannelNeeds | undefined,
  bearer: string,
  userId: string,
): Promise<ChannelReply> {
  if (!isDesktop()) throw desktopOnly();
  const request: Record<string, unknown> = { method: 'POST', path, body, bearer, userId };
  if (needs !== undefined) {
    request.needs = { connections: needs.connections.slice(0, MAX_IDS), destinations: needs.destinations.slice(0, MAX_IDS) };
  }
  try {
    return await invoke<ChannelReply>('channels_call', { request });
  } catch (e) {
    throw toChannelsError(e);
  }
}

async function brokerCommand(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  if (!isDesktop()) throw desktopOnly();
  try {
    return await invoke(cmd, args);
  } catch (e) {
    throw toChannelsError(e);
  }
}

export function channelsProbe(args: Record<string, unknown>): Promise<unknown> {
  return brokerCommand('channels_probe', args);
}

export function channelsForget(args: Record<string, unknown>): Promise<unknown> {
  return brokerCommand('channels_forget', args);
}

export interface NeedsConnection {
  id: string;
  provider: string;
  broker?: boolean;
}

export interface NeedsDestination {
  id: string;
  connectionId: string;
  provider: string;
}

/** Which connection and destination tokens this computer must add to a publishing request. */
export function channelNeeds(connections: NeedsConnection[], destinations: NeedsDestination[]): ChannelNeeds {
  const outConnections: string[] = [];
  for (const c of connections) if (c.broker !== true && !outConnections.includes(c.id)) outConnections.push(c.id);
  const outDestinations: string[] = [];
  for (const d of destinations) {
    const connection = connections.find((c) => c.id === d.connectionId);
    const needs = connection !== undefined ? connection.broker !== true && connection.provider === 'facebook' : d.provider === 'facebook';
    if (needs && !outDestinations.includes(d.id)) outDestinations.push(d.id);
  }
  return { connections: outConnections, destinations: outDestinations };
}

const SEGMENT = '(?!\\.{1,2}/)[A-Za-z0-9._~-]{1,200}';
const BROKER_PATHS = [
  new RegExp(`^/social/attempts/${SEGMENT}/handoff$`),
  new RegExp(`^/social/connections/${SEGMENT}/refresh$`),
];

function brokerPath(path: string): boolean {
  return BROKER_PATHS.some((pattern) => pattern.test(path));
}

function checkedBrokerBody(method: string | undefined, body: unknown): unknown {
  if ((method ?? 'GET').toUpperCase() !== 'POST') {
    throw new ChannelsError(
      'channels_invalid_request',
      t({ id: 'channels.post_only', message: 'Only POST requests carry channel tokens.' }),
    );
  }
  if (body === undefined || body === null) return null;
  if (typeof body !== 'string') {
    throw new ChannelsError(
      'channels_invalid_request',
      t({ id: 'channels.body_json', message: 'A channel request body must be JSON.' }),
    );
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    throw new ChannelsError(
      'channels_invalid_request',
      t({ id: 'channels.body_json', message: 'A channel request body must be JSON.' }),
    );
  }
  if (parsed === null) return null;
  if (typeof parsed !== 'object' || Array.isArray(parsed)) {
    throw new ChannelsError(
      'channels_invalid_request',
      t({ id: 'channels.body_object', message: 'A channel request body must be a JSON object.' }),
    );
  }
  return parsed;
}

// ---- renewal ------------------------------------------------------------------------------

interface RunningRefresh {
  refreshToken: string;
  revision: number;
  result: Promise<AccountSession | null>;
}

let running: RunningRefresh | null = null;

async function readJsonOrNull(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text()) as unknown;
  } catch {
    return null;
  }
}

/** A refresh answer that says nothing about the token: the service is busy or failing. */
function transient(status: number): boolean {
  return status === 429 || status >= 500;
}

async function renew(session: AccountSession): Promise<AccountSession | null> {
  const replacer = sessionReplacer(session);
  const response = await fetch(`${API_ORIGIN}/auth/native/refresh`, {
    method: 'POST',
    credentials: 'omit',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ refreshToken: session.refreshToken }),
  });
  // Only a refused token ends the session; an overloaded or failing service keeps it for the
  // next try, and this request fails with that answer.
  if (transient(response.status)) throw new ApiError(response.status, await readJsonOrNull(response));
  if (response.status < 200 || response.status > 299) {
    await replacer.replace(null);
    return null;
  }
  const answer = JSON.parse(await response.text()) as Record<string, unknown> | null;
  const accessToken = answer?.accessToken;
  const refreshToken = answer?.refreshToken;
  if (typeof refreshToken !== 'string' || refreshToken === '' || typeof accessToken !== 'string' || accessToken === '') {
    await replacer.replace(null);
    return null;
  }
  const next: AccountSession = {
    ...session,
    accessToken,
    refreshToken,
    expiresAt: Date.now() + Number(answer?.expiresIn) * 1000,
  };
  return (await replacer.replace(next)) ? next : null;
}

/** Renews a session's tokens; requests asking with the same token and revision share one renewal. */
function refresh(session: AccountSession, revision: number): Promise<AccountSession | null> {
  if (running !== null && running.refreshToken === session.refreshToken && running.revision === revision) {
    return running.result;
  }
  const record: RunningRefresh = { refreshToken: session.refreshToken, revision, result: renew(session) };
  running = record;
  record.result.then(
    () => {
      if (running === record) running = null;
    },
    () => {
      if (running === record) running = null;
    },
  );
  return record.result;
}

// ---- the request --------------------------------------------------------------------------

/**
 * Calls the backend service for the signed-in account: `path` is everything after the origin.
 * Resolves to the parsed JSON answer (a Blob with `responseType` "blob"; null for an empty
 * answer).
 */
export async function apiRequest<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<T> {
  const { accountId, responseType = 'json', channels, onStatus, headers, body, signal, method, ...passOn } = options;
  const startRevision = sessionRevision();
  const initial = await loadSession();
  const account = accountId !== undefined ? accountId : initial?.user.id;
  const bound = account !== undefined && account !== '' ? account : undefined;

  const guard = (session: AccountSession | null) => {
    if (signal?.aborted === true) throw signal.reason;
    if (sessionRevision() !== startRevision) throw sessionRequired();
    if (bound !== undefined && (session === null || session.user.id !== bound)) throw sessionRequired();
  };

  const viaBroker = channels !== undefined || brokerPath(path);
  const brokerBody = viaBroker ? checkedBrokerBody(method, body) : null;

  const send = async (session: AccountSession | null): Promise<Response> => {
    guard(session);
    if (viaBroker) {
      if (session === null) throw sessionRequired();
      const reply = await channelsCall(path, brokerBody, channels, session.accessToken, session.user.id);
      guard(session);
      const status = Number(reply?.status);
      if (!Number.isInteger(status) || status < 200 || status > 599) {
        throw new ChannelsError(
          'channels_bad_answer',
          t({ id: 'channels.bad_answer', message: 'orvanta sent an answer this app can’t read.' }),
        );
      }
      if (reply.body === null || reply.body === undefined || status === 204 || status === 205 || status === 304) {
        return new Response(null, { status });
      }
      return new Response(JSON.stringify(reply.body), { status, headers: { 'Content-Type': 'application/json' } });
    }
    const sent = new Headers(headers);
    if (session !== null) sent.set('Authorization', `Bearer ${session.accessToken}`);
    if (body !== undefined && body !== null && !sent.has('Content-Type')) sent.set('Content-Type', 'application/json');
    const response = await fetch(`${API_ORIGIN}${path}`, {
      ...passOn,
      ...(method === undefined ? {} : { method }),
      headers: sent,
      ...(body === undefined ? {} : { body }),
      ...(signal === undefined ? {} : { signal }),
    });
    guard(session);
    return response;
  };

  let response = await send(initial);
  if (response.status === 401 && initial !== null) {
    const current = await loadSession();
    guard(current);
    if (current === null) throw sessionRequired();
    if (current.accessToken === initial.accessToken && current.refreshToken === initial.refreshToken) {
      const renewed = await refresh(current, startRevision);
      guard(renewed);
      if (renewed === null) throw new ApiError(401, await readJsonOrNull(response));
    }
    const latest = await loadSession();
    guard(latest);
    if (latest === null) throw sessionRequired();
    // The one repeat: its answer is final, a second 401 included.
    response = await send(latest);
  }

  if (response.status < 200 || response.status > 299) throw new ApiError(response.status, await readJsonOrNull(response));

  let result: unknown;
  if (responseType === 'blob') {
    result = await response.blob();
  } else {
    // An empty answer (204, or a body-less 200) is no answer rather than unreadable JSON.
    const text = await response.text();
    result = text === '' ? null : (JSON.parse(text) as unknown);
  }
  guard(initial);
  onStatus?.(response.status);
  return result as T;
}

/** Back to a fresh page (tests). */
export function resetApiForTests(): void {
  running = null;
}
