import { waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { API_ORIGIN } from '../lib/config';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { deferred, FakeService, json } from '../test/fakeService';
import { freshPage, sessionFor } from '../test/reset';
import { agentSignInCleanup, closeAllSettled, resetSessionsClientForTests, sessionsCloseAll, type AgentCredentials } from './client';

const OTHER = 'https://other.example.com';

let orvanta: FakeOrvanta;
let service: FakeService;
/** Requests to a backend of another origin, and how that one answers. */
let otherCalls: Array<{ url: string; method: string; headers: Headers; body: unknown }>;
let otherReply: () => Promise<Response>;

function credentials(user: string, apiUrl = API_ORIGIN, backendSession = `b-${user}`): AgentCredentials {
  return {
    apiUrl,
    accessToken: `agent-access-${user}`,
    refreshToken: `agent-refresh-${user}`,
    accessExpiresAt: 1,
    user: { id: user, email: `${user}@example.com` },
    sessionId: backendSession,
  };
}

function leftovers(...entries: Array<{ sessionId: string; credentials: AgentCredentials }>) {
  orvanta.handlers.set('agent_auth_leftovers', () => entries);
}

const forgotten = () => orvanta.callsOf('agent_auth_forget').map((c) => c.args);

beforeEach(() => {
  orvanta = freshPage();
  resetSessionsClientForTests();
  orvanta.handlers.set('agent_auth_forget', () => true);
  service = new FakeService().install();
  const serviceFetch = globalThis.fetch;
  otherCalls = [];
  otherReply = () => Promise.reject(new TypeError('Failed to fetch'));
  vi.stubGlobal('fetch', (input: string | URL | Request, init: RequestInit = {}) => {
    const url = String(input);
    if (!url.startsWith(OTHER)) return serviceFetch(input, init);
    otherCalls.push({
      url,
      method: init.method ?? 'GET',
      headers: new Headers(init.headers),
      body: JSON.parse(String(init.body)),
    });
    return otherReply();
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('ending agent sign-ins left by closed sessions', () => {
  it.each([
    { name: 'the own account removes it as a device', deleteStatus: 204, logoutStatus: null, forgotten: true },
    { name: 'a device already gone counts as ended', deleteStatus: 404, logoutStatus: null, forgotten: true },
    { name: 'a failed removal falls back to its refresh token', deleteStatus: 500, logoutStatus: 200, forgotten: true },
    { name: 'a refused fallback keeps it for the next sweep', deleteStatus: 500, logoutStatus: 401, forgotten: false },
  ])('$name', async ({ deleteStatus, logoutStatus, forgotten: expected }) => {
    orvanta.seed('session.json', { session: sessionFor('u1') });
    leftovers({ sessionId: 's000000000001', credentials: credentials('u1', API_ORIGIN, 'b/1') });
    service.on('DELETE', '/auth/sessions/b%2F1', () => json(deleteStatus, deleteStatus === 204 ? undefined : {}));
    service.on('POST', '/auth/native/logout', () => json(logoutStatus ?? 599, {}));

    await agentSignInCleanup();

    const removal = service.callsTo('/auth/sessions/b%2F1');
    expect(removal).toHaveLength(1);
    expect(removal[0]!.headers.get('Authorization')).toBe('Bearer access-u1');
    const logout = service.callsTo('/auth/native/logout');
    expect(logout).toHaveLength(logoutStatus === null ? 0 : 1);
    if (logoutStatus !== null) {
      expect(logout[0]!.body).toEqual({ refreshToken: 'agent-refresh-u1' });
      expect(logout[0]!.headers.get('Authorization')).toBeNull();
    }
    expect(forgotten()).toEqual(expected ? [{ sessionId: 's000000000001', backendSessionId: 'b/1' }] : []);
  });

  it.each([
    { name: 'another account’s sign-in', stored: 'u2', apiUrl: API_ORIGIN },
    { name: 'a sign-in while nobody is signed in', stored: null, apiUrl: API_ORIGIN },
    { name: 'a sign-in at another backend', stored: 'u1', apiUrl: OTHER },
  ])('$name is logged out with its refresh token alone', async ({ stored, apiUrl }) => {
    if (stored !== null) orvanta.seed('session.json', { session: sessionFor(stored) });
    leftovers({ sessionId: 's000000000002', credentials: credentials('u1', apiUrl) });
    service.on('POST', '/auth/native/logout', () => json(200, {}));
    otherReply = async () => json(200, {});

    await agentSignInCleanup();

    expect(service.calls.filter((c) => c.method === 'DELETE')).toEqual([]);
    const logout =
      apiUrl === OTHER
        ? otherCalls.map((c) => ({ path: c.url.slice(OTHER.length), body: c.body, auth: c.headers.get('Authorization') }))
        : service.calls.map((c) => ({ path: c.path, body: c.body, auth: c.headers.get('Authorization') }));
    expect(logout).toEqual([{ path: '/auth/native/logout', body: { refreshToken: 'agent-refresh-u1' }, auth: null }]);
    expect(forgotten()).toEqual([{ sessionId: 's000000000002', backendSessionId: 'b-u1' }]);
  });

  it('keeps a sign-in whose backend can’t be reached, and goes on with the others', async () => {
    orvanta.seed('session.json', { session: sessionFor('u1') });
    leftovers(
      { sessionId: 's00000000000a', credentials: credentials('u1', OTHER) },
      { sessionId: 's00000000000b', credentials: credentials('u1') },
    );
    service.on('DELETE', '/auth/sessions/b-u1', () => json(204));

    await agentSignInCleanup();

    expect(otherCalls).toHaveLength(1);
    expect(forgotten()).toEqual([{ sessionId: 's00000000000b', backendSessionId: 'b-u1' }]);
  });

  it.each([
    ['the listing fails', () => Promise.reject({ code: 'internal', message: 'disk' })],
    ['the listing holds records it can’t use', () => [null, 'x', { sessionId: 's1' }, { sessionId: 's2', credentials: { apiUrl: 1 } }]],
  ])('nothing is revoked or forgotten when %s', async (_, answer) => {
    orvanta.handlers.set('agent_auth_leftovers', answer);
    await expect(agentSignInCleanup()).resolves.toBeUndefined();
    expect(service.calls).toEqual([]);
    expect(forgotten()).toEqual([]);
  });

  it('a failing forget is no failure of the sweep', async () => {
    leftovers({ sessionId: 's000000000003', credentials: credentials('u1') });
    service.on('POST', '/auth/native/logout', () => json(200, {}));
    orvanta.failing.set('agent_auth_forget', { code: 'io', message: 'busy' });
    await expect(agentSignInCleanup()).resolves.toBeUndefined();
    expect(orvanta.callsOf('agent_auth_forget')).toHaveLength(1);
  });

  it('runs one sweep at a time, each after the one before', async () => {
    leftovers({ sessionId: 's000000000004', credentials: credentials('u1') });
    const held = deferred<Response>();
    service.on('POST', '/auth/native/logout', () => held.promise);

    const first = agentSignInCleanup();
    const second = agentSignInCleanup();
    await waitFor(() => expect(service.callsTo('/auth/native/logout')).toHaveLength(1));
    // The second sweep hasn't even listed yet.
    expect(orvanta.callsOf('agent_auth_leftovers')).toHaveLength(1);

    service.on('POST', '/auth/native/logout', () => json(200, {}));
    held.resolve(json(200, {}));
    await first;
    await second;
    expect(orvanta.callsOf('agent_auth_leftovers')).toHaveLength(2);
    expect(forgotten()).toHaveLength(2);
  });

  it('does nothing without orvanta', async () => {
    orvanta.desktop = false;
    await agentSignInCleanup();
    expect(orvanta.calls).toEqual([]);
  });
});

describe('closing all sessions', () => {
  it.each([
    ['closing succeeds', null],
    ['closing fails', { code: 'internal', message: 'stuck' }],
  ])('never fails when %s, and then sweeps', async (_, failure) => {
    leftovers();
    const close = deferred<null>();
    orvanta.handlers.set('sessions_close_all', () => close.promise);

    const closing = sessionsCloseAll();
    expect(closeAllSettled()).toBe(closing);
    await Promise.resolve();
    // Leftovers are looked for once the sessions are closed, not before.
    expect(orvanta.callsOf('agent_auth_leftovers')).toHaveLength(0);
    if (failure === null) close.resolve(null);
    else close.reject(failure);
    await expect(closing).resolves.toBeUndefined();
    await waitFor(() => expect(orvanta.callsOf('agent_auth_leftovers')).toHaveLength(1));
  });

  it('does nothing without orvanta', async () => {
    orvanta.desktop = false;
    await sessionsCloseAll();
    expect(orvanta.calls).toEqual([]);
  });
});
