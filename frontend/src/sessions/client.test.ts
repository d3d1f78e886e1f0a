import { waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { API_ORIGIN } from '../lib/config';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { deferred, FakeService, json } from '../test/fakeService';
import { freshPage, sessionFor } from '../test/reset';
import { activateLanguage } from '../i18n';
import {
  agentSignInCleanup,
  base64Decode,
  base64DecodeWith,
  byteSize,
  clockTime,
  closeAllSettled,
  dateTime,
  errorText,
  isPlaceholderName,
  listen,
  placeholderName,
  requestId,
  resetSessionsClientForTests,
  sessionRelativeTime,
  sessionsClient,
  sessionsCloseAll,
  shortDate,
  subscribeAgentTurns,
  subscribeTerminalOutput,
  type AgentCredentials,
  type PtyOutput,
} from './client';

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

const PROJECT = {
  id: 'p1',
  name: 'Acme',
  description: 'd',
  audience: 'a',
  voice: 'v',
  website: 'https://acme.example',
  archived: false,
  version: 3,
};

describe('the close-all chain', () => {
  it.each([
    ['create', () => sessionsClient.create('u1', PROJECT, 'New'), 'session_create'],
    ['open', () => sessionsClient.open('s000000000001', 'u1', PROJECT), 'session_open'],
  ])('%s waits for a close-all made before it, also a failed one', async (_, call, cmd) => {
    for (const fails of [false, true]) {
      resetSessionsClientForTests();
      orvanta.calls.length = 0;
      const close = deferred<null>();
      orvanta.handlers.set('sessions_close_all', () => close.promise);
      orvanta.handlers.set(cmd, () => ({ id: 's000000000001' }));

      void sessionsClient.closeAll();
      const made = call();
      await new Promise((r) => setTimeout(r, 0));
      expect(orvanta.callsOf(cmd)).toEqual([]);
      if (fails) close.reject({ code: 'internal', message: 'stuck' });
      else close.resolve(null);
      await expect(made).resolves.toEqual({ id: 's000000000001' });
      expect(orvanta.calls.map((c) => c.cmd).filter((c) => c === cmd || c === 'sessions_close_all')).toEqual([
        'sessions_close_all',
        cmd,
      ]);
    }
  });

  it('a create after the second of two close-alls waits for that one only', async () => {
    const answers = [deferred<null>(), deferred<null>()];
    let n = 0;
    orvanta.handlers.set('sessions_close_all', () => answers[n++]!.promise);
    orvanta.handlers.set('session_create', () => ({ id: 's1' }));

    void sessionsClient.closeAll();
    void sessionsClient.closeAll();
    await waitFor(() => expect(orvanta.callsOf('sessions_close_all')).toHaveLength(2));
    const made = sessionsClient.create('u1', PROJECT, 'New');
    answers[1]!.resolve(null);
    await expect(made).resolves.toEqual({ id: 's1' });
    // The first close-all still hasn't answered.
    answers[0]!.resolve(null);
  });

  it('sends the project as its six members and the backend’s address', async () => {
    orvanta.handlers.set('session_create', () => ({ id: 's1' }));
    orvanta.handlers.set('session_open', () => ({ id: 's1' }));
    await sessionsClient.create('u1', PROJECT, 'Name');
    await sessionsClient.open('s1', 'u1', PROJECT);
    const project = { id: 'p1', name: 'Acme', description: 'd', audience: 'a', voice: 'v', website: 'https://acme.example' };
    expect(orvanta.callsOf('session_create')[0]!.args).toEqual({ userId: 'u1', project, name: 'Name', apiUrl: API_ORIGIN });
    expect(orvanta.callsOf('session_open')[0]!.args).toEqual({ sessionId: 's1', userId: 'u1', project, apiUrl: API_ORIGIN });
  });
});

describe('closing or discarding one session', () => {
  it.each([
    { op: 'close', cmd: 'session_close', run: () => sessionsClient.close('s1') },
    { op: 'discard', cmd: 'session_discard', run: () => sessionsClient.discard('s1', 'u1') },
  ])('$op sweeps the sign-ins after success only', async ({ cmd, run }) => {
    leftovers();
    orvanta.handlers.set(cmd, () => null);
    await expect(run()).resolves.toBeUndefined();
    await waitFor(() => expect(orvanta.callsOf('agent_auth_leftovers')).toHaveLength(1));

    orvanta.failing.set(cmd, { code: 'not_found', message: 'No such session.' });
    await expect(run()).rejects.toEqual({ code: 'not_found', message: 'No such session.' });
    await new Promise((r) => setTimeout(r, 0));
    expect(orvanta.callsOf('agent_auth_leftovers')).toHaveLength(1);
  });
});

describe('Base64', () => {
  // Cases both decoders agree on: the page's own and one with the browser decoder's rules.
  const cases = [
    { name: 'padded by one', text: 'aGk=', bytes: [104, 105] },
    { name: 'without padding', text: 'aGk/', bytes: [104, 105, 63] },
    { name: 'padded by two', text: 'aGk/aQ==', bytes: [104, 105, 63, 105] },
    { name: 'empty', text: '', bytes: [] },
    { name: 'every byte value', text: btoa(String.fromCharCode(...Array.from({ length: 256 }, (_, i) => i))), bytes: Array.from({ length: 256 }, (_, i) => i) },
    { name: 'missing padding', text: 'aGk', bytes: null },
    { name: 'a URL-safe letter', text: 'aG-_', bytes: null },
    { name: 'white space', text: 'aGk= aGk=', bytes: null },
    { name: 'four spaces', text: 'aGk=    ', bytes: null },
    { name: 'a line break in the middle', text: 'aGVs\nbG8h', bytes: null },
    { name: 'padding in the middle', text: 'aG==aGk=', bytes: null },
    { name: 'not Base64 at all', text: 'not base64!', bytes: null },
  ];

  it.each(cases)('reads $name', ({ text, bytes }) => {
    const decoded = base64Decode(text);
    expect(decoded === null ? null : [...decoded]).toEqual(bytes);
  });

  // A decoder with Uint8Array.fromBase64's strict rules: white space is skipped, anything else
  // outside the alphabet or out of place is refused.
  const strict = (text: string) => {
    const kept = text.replace(/[\t\n\f\r ]/g, '');
    if (!/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(kept)) throw new SyntaxError('not Base64');
    return new Uint8Array(Buffer.from(kept, 'base64'));
  };

  it.each(cases)('reads $name through the browser’s decoder', ({ text, bytes }) => {
    const decoded = base64DecodeWith(strict, text);
    expect(decoded === null ? null : [...decoded]).toEqual(bytes);
  });
});

describe('agent event subscriptions', () => {
  const b64 = (text: string) => btoa(text);

  it('hands terminal output to the subscribers of its session and agent only, decoded', async () => {
    const a1: PtyOutput[] = [];
    const a1again: PtyOutput[] = [];
    const a2: PtyOutput[] = [];
    const stops = await Promise.all([
      subscribeTerminalOutput('s1', 'a1', (o) => a1.push(o)),
      subscribeTerminalOutput('s1', 'a1', (o) => a1again.push(o)),
      subscribeTerminalOutput('s1', 'a2', (o) => a2.push(o)),
    ]);
    expect(orvanta.listening('session://pty')).toBe(1);

    const events: unknown[] = [
      { sessionId: 's1', agentId: 'a1', at: 0, data: b64('hi') },
      { sessionId: 's2', agentId: 'a1', at: 0, data: b64('other session') },
      { sessionId: 's1', agentId: 'a3', at: 0, data: b64('nobody listens') },
      { sessionId: 's1', agentId: 'a1', at: 2, data: 'not base64!' },
      { sessionId: 's1', agentId: 'a1', at: 2, data: 'aGk' },
      { sessionId: 's1', agentId: 'a1', at: '2', data: b64('x') },
      { sessionId: 's1', agentId: 'a1', data: b64('x') },
      null,
      'text',
      { sessionId: 's1', agentId: 'a2', at: 5, data: '' },
      { sessionId: 's1', agentId: 'a1', at: 2, data: b64('\u00ff!') },
    ];
    for (const payload of events) orvanta.emit('session://pty', payload);

    const read = (list: PtyOutput[]) => list.map((o) => ({ at: o.at, data: [...o.data] }));
    const expected = [
      { at: 0, data: [104, 105] },
      { at: 2, data: [255, 33] },
    ];
    expect(read(a1)).toEqual(expected);
    expect(read(a1again)).toEqual(expected);
    expect(read(a2)).toEqual([{ at: 5, data: [] }]);

    stops[0]!();
    stops[2]!();
    expect(orvanta.listening('session://pty')).toBe(1);
    orvanta.emit('session://pty', { sessionId: 's1', agentId: 'a1', at: 4, data: b64('z') });
    expect(a1).toHaveLength(2);
    expect(a1again).toHaveLength(3);

    stops[1]!();
    stops[1]!();
    await waitFor(() => expect(orvanta.listening('session://pty')).toBe(0));

    // A later subscription starts listening again.
    const later: PtyOutput[] = [];
    const stop = await subscribeTerminalOutput('s1', 'a1', (o) => later.push(o));
    expect(orvanta.listening('session://pty')).toBe(1);
    orvanta.emit('session://pty', { sessionId: 's1', agentId: 'a1', at: 5, data: b64('y') });
    expect(later).toHaveLength(1);
    stop();
  });

  it('hands agent turns over as they came, and stops with the last subscriber', async () => {
    const seen: unknown[] = [];
    const stop = await subscribeAgentTurns('s1', 'o1', (e) => seen.push(e));
    expect(orvanta.listening('session://agent-turn')).toBe(1);
    const turn = { sessionId: 's1', agentId: 'o1', kind: 'events', events: [{ type: 'run_start' }] };
    orvanta.emit('session://agent-turn', turn);
    orvanta.emit('session://agent-turn', { ...turn, agentId: 'o2' });
    expect(seen).toEqual([turn]);
    stop();
    await waitFor(() => expect(orvanta.listening('session://agent-turn')).toBe(0));
  });

  it('a listener that can’t be set up fails the subscription, and the next one tries again', async () => {
    orvanta.failing.set('listen:session://pty', new Error('no events'));
    await expect(subscribeTerminalOutput('s1', 'a1', () => undefined)).rejects.toThrow('no events');
    orvanta.failing.delete('listen:session://pty');
    const stop = await subscribeTerminalOutput('s1', 'a1', () => undefined);
    expect(orvanta.listening('session://pty')).toBe(1);
    stop();
  });

  it('listen stops also when stopped before it has begun', async () => {
    const seen: unknown[] = [];
    const stop = listen('session://session', (p) => seen.push(p));
    stop();
    await new Promise((r) => setTimeout(r, 0));
    expect(orvanta.listening('session://session')).toBe(0);
    orvanta.emit('session://session', { sessionId: 's1', reason: 'created' });
    expect(seen).toEqual([]);

    const running = listen('session://session', (p) => seen.push(p));
    await waitFor(() => expect(orvanta.listening('session://session')).toBe(1));
    orvanta.emit('session://session', { sessionId: 's1', reason: 'created' });
    expect(seen).toEqual([{ sessionId: 's1', reason: 'created' }]);
    running();
  });
});

describe('texts of the session screens', () => {
  const NOW = new Date(2026, 11, 14, 9, 5, 0).getTime();
  const S = 1000;

  it.each([
    [0, 'just now'],
    [44 * S, 'just now'],
    [44.4 * S, 'just now'],
    [45 * S, '1 min ago'],
    [3599 * S, '60 min ago'],
    [90 * 60 * S, '2 h ago'],
    [86399 * S, '24 h ago'],
    [-3600 * S, 'just now'],
    [86400 * S, 'the date'],
  ])('%d ms ago reads %s', (ago, text) => {
    expect(sessionRelativeTime(NOW - ago, NOW)).toBe(text === 'the date' ? shortDate(NOW - ago) : text);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1535, '1 KB'],
    [1536, '2 KB'],
    [1024 * 1024 - 1, '1024 KB'],
    [1024 * 1024, '1.0 MB'],
    [5.25 * 1024 * 1024, '5.3 MB'],
  ])('%d bytes read %s', (n, text) => {
    expect(byteSize(n)).toBe(text);
  });

  it('clock and date times', () => {
    expect(clockTime(new Date(2026, 0, 2, 7, 3).getTime())).toBe('07:03');
    expect(clockTime(new Date(2026, 0, 2, 23, 59).getTime())).toBe('23:59');
    expect(shortDate(NOW)).toMatch(/^(Dec 14|14 Dec)$/);
    expect(dateTime(NOW)).toBe(`${shortDate(NOW)}, 09:05`);
    expect(placeholderName(NOW)).toBe(`New session · ${shortDate(NOW)}, 09:05`);
  });

  it.each(['en', 'vi'] as const)('the placeholder test knows both languages while the page shows %s', async (language) => {
    await activateLanguage(language);
    try {
      expect(isPlaceholderName(placeholderName(NOW))).toBe(true);
      for (const name of ['New session · Dec 14, 09:05', 'Phiên mới · 14 thg 12, 09:05']) {
        expect(isPlaceholderName(name), name).toBe(true);
      }
      for (const name of ['Launch plan', 'New session', 'New session·Dec 14', 'Phiên mới', ' New session · Dec 14']) {
        expect(isPlaceholderName(name), name).toBe(false);
      }
    } finally {
      await activateLanguage('en');
    }
  });

  it.each([
    [{ code: 'not_found', message: 'This session no longer exists.' }, 'This session no longer exists.'],
    ['The session is busy.', 'The session is busy.'],
    [new Error('orvanta could not be reached'), 'orvanta could not be reached'],
    [{ code: 'internal' }, 'Something went wrong on this computer. Try again.'],
    [{ message: 42 }, 'Something went wrong on this computer. Try again.'],
    [null, 'Something went wrong on this computer. Try again.'],
    [undefined, 'Something went wrong on this computer. Try again.'],
  ])('the error text of %j is %s', (failure, text) => {
    expect(errorText(failure)).toBe(text);
  });

  it('request ids are "u:" and a fresh UUID', () => {
    const a = requestId();
    expect(a).toMatch(/^u:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(requestId()).not.toBe(a);
  });
});

describe('the session list answer', () => {
  it('keeps what the list can show of any answer', async () => {
    const good = {
      id: 's1',
      name: 'One',
      state: 'quit',
      agents: ['claude', 'terminal'],
      running: 0,
      waiting: 1,
      views: 2,
      saved: 3,
      createdAt: 10,
      lastActiveAt: 20,
    };
    orvanta.handlers.set('sessions_list', () => ({
      items: [good, null, 'x', { name: 'No id' }, { id: 's3', name: 7, state: 'dancing', agents: [1, 'codex'], running: -1, views: 'many' }],
      dataDir: '/data/sessions',
    }));
    await expect(sessionsClient.list('u1', 'p1')).resolves.toEqual({
      items: [
        good,
        { id: 's3', name: '', state: 'closed', agents: ['codex'], running: 0, waiting: 0, views: 0, saved: 0, createdAt: 0, lastActiveAt: 0 },
      ],
      dataDir: '/data/sessions',
    });
    orvanta.handlers.set('sessions_list', () => null);
    await expect(sessionsClient.list('u1', 'p1')).resolves.toEqual({ items: [], dataDir: '' });
  });
});
