import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { deferred, FakeService, json } from '../test/fakeService';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { freshPage, sessionFor } from '../test/reset';
import { ApiError, apiRequest, channelNeeds, ChannelsError, ChannelsUnreachableError, toChannelsError } from './api';
import { beginSignIn, clearSession, loadSession, type AccountSession } from './session';

let orvanta: FakeOrvanta;
let service: FakeService;

function store(session: AccountSession | null) {
  orvanta.seed('session.json', session === null ? {} : { session });
}

function bearer(call: { headers: Headers }) {
  return call.headers.get('Authorization');
}

// The service takes only the current access token; refresh hands out numbered new ones.
function tokenService(initial: AccountSession) {
  let current = initial.accessToken;
  let n = 0;
  service.on('GET', '/projects', (call) =>
    bearer(call) === `Bearer ${current}` ? json(200, { items: [], nextCursor: null }) : json(401, { error: 'unauthorized' }),
  );
  service.on('POST', '/auth/native/refresh', () => {
    n += 1;
    current = `access-new-${n}`;
    return json(200, { accessToken: current, refreshToken: `refresh-new-${n}`, expiresIn: 900 });
  });
  return { expire: () => (current = 'elsewhere'), current: () => current };
}

beforeEach(() => {
  orvanta = freshPage();
  service = new FakeService().install();
});

describe('apiRequest and the shared refresh', () => {
  it('sends the access token and returns the parsed answer', async () => {
    store(sessionFor('u1'));
    tokenService(sessionFor('u1'));
    const statuses: number[] = [];
    await expect(apiRequest('/projects', { onStatus: (s) => statuses.push(s) })).resolves.toEqual({ items: [], nextCursor: null });
    expect(bearer(service.calls[0]!)).toBe('Bearer access-u1');
    expect(statuses).toEqual([200]);
  });

  it('two requests answered 401 together share one refresh and are both repeated with the new token', async () => {
    store(sessionFor('u1'));
    const api = tokenService(sessionFor('u1'));
    api.expire();
    const [a, b] = await Promise.all([apiRequest('/projects'), apiRequest('/projects')]);
    expect(a).toEqual({ items: [], nextCursor: null });
    expect(b).toEqual(a);
    expect(service.callsTo('/auth/native/refresh')).toHaveLength(1);
    expect(service.callsTo('/auth/native/refresh')[0]!.body).toEqual({ refreshToken: 'refresh-u1' });
    expect(bearer(service.callsTo('/auth/native/refresh')[0]!)).toBeNull();
    const repeats = service.callsTo('/projects').filter((c) => bearer(c) === 'Bearer access-new-1');
    expect(repeats).toHaveLength(2);
    const stored = await loadSession();
    expect(stored).toMatchObject({ accessToken: 'access-new-1', refreshToken: 'refresh-new-1', user: { id: 'u1' } });
  });

  it('a 401 after another request already renewed the tokens repeats with the stored ones, without a refresh', async () => {
    store(sessionFor('u1'));
    const late = deferred<Response>();
    let calls = 0;
    service.on('GET', '/projects', (call) => {
      calls += 1;
      if (calls === 1) return late.promise;
      return bearer(call) === 'Bearer access-new' ? json(200, { ok: true }) : json(401, {});
    });
    service.on('POST', '/auth/native/refresh', () => json(200, { accessToken: 'access-new', refreshToken: 'refresh-new', expiresIn: 60 }));
    const slow = apiRequest('/projects');
    await vi.waitFor(() => expect(calls).toBe(1));
    // Another request meets the 401 first and renews the session.
    await expect(apiRequest('/projects')).resolves.toEqual({ ok: true });
    expect(service.callsTo('/auth/native/refresh')).toHaveLength(1);
    late.resolve(json(401, {}));
    await expect(slow).resolves.toEqual({ ok: true });
    expect(service.callsTo('/auth/native/refresh')).toHaveLength(1);
    expect(bearer(service.calls.at(-1)!)).toBe('Bearer access-new');
  });

  it.each([
    ['refused (400)', () => json(400, { error: 'invalid_refresh_token' })],
    ['refused (401)', () => json(401, { error: 'invalid_refresh_token' })],
    ['accepted without a refresh token', () => json(200, { accessToken: 'a', expiresIn: 60 })],
  ])('a refresh %s removes the stored session and the request fails with session_required', async (_, answer) => {
    store(sessionFor('u1'));
    service.on('GET', '/projects', () => json(401, { error: 'token_expired' }));
    service.on('POST', '/auth/native/refresh', answer);
    const failure = await apiRequest('/projects').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status: 401, body: { error: 'session_required' }, message: 'api_401' });
    expect(await loadSession()).toBeNull();
    expect(orvanta.file('session.json')).toEqual({});
  });

  it.each([500, 502, 503, 429])('a refresh answered %i keeps the session; the request fails with that answer', async (status) => {
    store(sessionFor('u1'));
    service.on('GET', '/projects', () => json(401, {}));
    service.on('POST', '/auth/native/refresh', () => json(status, { error: 'busy', message: 'Try later.' }, { 'Retry-After': '5' }));
    const failure = await apiRequest('/projects').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status, body: { error: 'busy' } });
    expect(await loadSession()).toEqual(sessionFor('u1'));
    // The next request tries the refresh again.
    service.on('POST', '/auth/native/refresh', () => json(200, { accessToken: 'x', refreshToken: 'y', expiresIn: 60 }));
    service.on('GET', '/projects', (call) => (bearer(call) === 'Bearer x' ? json(200, { ok: 1 }) : json(401, {})));
    await expect(apiRequest('/projects')).resolves.toEqual({ ok: 1 });
  });

  it('a refresh that cannot reach the service fails with the network error and keeps the session', async () => {
    store(sessionFor('u1'));
    service.on('GET', '/projects', () => json(401, {}));
    service.on('POST', '/auth/native/refresh', () => Promise.reject(new TypeError('Failed to fetch')));
    await expect(apiRequest('/projects')).rejects.toThrow('Failed to fetch');
    expect(await loadSession()).toEqual(sessionFor('u1'));
  });

  it('a repeat answered 401 again fails with that 401 and its body; no second refresh', async () => {
    store(sessionFor('u1'));
    service.on('GET', '/projects', () => json(401, { error: 'still_no' }));
    service.on('POST', '/auth/native/refresh', () => json(200, { accessToken: 'n', refreshToken: 'm', expiresIn: 60 }));
    await expect(apiRequest('/projects')).rejects.toMatchObject({ status: 401, body: { error: 'still_no' } });
    expect(service.callsTo('/auth/native/refresh')).toHaveLength(1);
    expect(service.callsTo('/projects')).toHaveLength(2);
  });

  it.each([
    ['a sign-out', () => clearSession()],
    ['a new sign-in', () => void beginSignIn()],
  ])('%s while a request is on its way makes it fail with session_required even when answered 200', async (_, change) => {
    store(sessionFor('u1'));
    const answer = deferred<Response>();
    service.on('GET', '/projects', () => answer.promise);
    const pending = apiRequest('/projects');
    await vi.waitFor(() => expect(service.calls).toHaveLength(1));
    await change();
    answer.resolve(json(200, { items: [] }));
    await expect(pending).rejects.toMatchObject({ status: 401, body: { error: 'session_required' } });
  });

  it('a request for account A while B is stored fails without being sent', async () => {
    store(sessionFor('B'));
    await expect(apiRequest('/projects', { accountId: 'A' })).rejects.toMatchObject({ status: 401, body: { error: 'session_required' } });
    expect(service.calls).toHaveLength(0);
  });

  it('without a session and an account, the request goes without Authorization and its 401 is not refreshed', async () => {
    service.on('GET', '/projects', () => json(401, { error: 'unauthorized' }));
    await expect(apiRequest('/projects')).rejects.toMatchObject({ status: 401, body: { error: 'unauthorized' } });
    expect(bearer(service.calls[0]!)).toBeNull();
    expect(service.callsTo('/auth/native/refresh')).toHaveLength(0);
  });

  it('an aborted request fails with its abort reason', async () => {
    store(sessionFor('u1'));
    tokenService(sessionFor('u1'));
    const controller = new AbortController();
    controller.abort(new DOMException('stop', 'AbortError'));
    await expect(apiRequest('/projects', { signal: controller.signal })).rejects.toMatchObject({ name: 'AbortError' });
  });

  it('answers outside 200-299 fail with their status and JSON body (or null)', async () => {
    store(sessionFor('u1'));
    service.on('GET', '/projects/p1', () => json(409, { error: 'version_conflict' }));
    service.on('GET', '/projects/p2', () => new Response('<html>', { status: 502 }));
    await expect(apiRequest('/projects/p1')).rejects.toMatchObject({ status: 409, body: { error: 'version_conflict' } });
    await expect(apiRequest('/projects/p2')).rejects.toMatchObject({ status: 502, body: null });
  });

  it('an empty successful answer is null, and JSON bodies get their content type', async () => {
    store(sessionFor('u1'));
    service.on('DELETE', '/auth/sessions/s1', () => new Response(null, { status: 204 }));
    service.on('POST', '/projects', (call) => json(201, { type: call.headers.get('Content-Type'), body: call.body }));
    await expect(apiRequest('/auth/sessions/s1', { method: 'DELETE' })).resolves.toBeNull();
    await expect(apiRequest('/projects', { method: 'POST', body: JSON.stringify({ name: 'N' }) })).resolves.toEqual({
      type: 'application/json',
      body: { name: 'N' },
    });
  });
});

describe('the channel-token broker road', () => {
  beforeEach(() => store(sessionFor('u1')));

  it.each([
    ['/social/connections/c1/refresh', true],
    ['/social/attempts/a.b~c_d-e/handoff', true],
    ['/social/connections/c1/refresh?x=1', false],
    ['/social/attempts//handoff', false],
    ['/social/attempts/../handoff', false],
    ['/social/attempts/a%20b/handoff', false],
    ['/social/connections', false],
  ])('%s goes through the broker: %s', async (path, broker) => {
    orvanta.handlers.set('channels_call', () => ({ status: 200, body: { via: 'broker' } }));
    service.on('POST', path.split('?')[0]!, () => json(200, { via: 'direct' }));
    const answer = await apiRequest(path, { method: 'POST' });
    expect(answer).toEqual({ via: broker ? 'broker' : 'direct' });
  });

  it('hands the request, the token and the needs to channels_call', async () => {
    orvanta.handlers.set('channels_call', () => ({ status: 201, body: { id: 'p' }, stored: true }));
    const ids = Array.from({ length: 12 }, (_, i) => `id${i}`);
    await apiRequest('/publications', { method: 'post', body: '{"a":1}', channels: { connections: ids, destinations: ['d1'] } });
    expect(orvanta.callsOf('channels_call')[0]!.args).toEqual({
      request: {
        method: 'POST',
        path: '/publications',
        body: { a: 1 },
        bearer: 'access-u1',
        userId: 'u1',
        needs: { connections: ids.slice(0, 10), destinations: ['d1'] },
      },
    });
  });

  it.each([
    [{ method: 'PUT', body: '{}' }, 'Only POST requests carry channel tokens.'],
    [{ body: '{}' }, 'Only POST requests carry channel tokens.'],
    [{ method: 'POST', body: 'not json' }, 'A channel request body must be JSON.'],
    [{ method: 'POST', body: new Blob(['{}']) }, 'A channel request body must be JSON.'],
    [{ method: 'POST', body: '[]' }, 'A channel request body must be a JSON object.'],
  ])('refuses bad request %# before anything is sent', async (options, message) => {
    const failure = await apiRequest('/x', { ...options, channels: { connections: [], destinations: [] } }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ChannelsError);
    expect(failure).toMatchObject({ code: 'channels_invalid_request', message });
    expect(orvanta.callsOf('channels_call')).toHaveLength(0);
  });

  it('a "null" body travels as null', async () => {
    orvanta.handlers.set('channels_call', () => ({ status: 204, body: null }));
    await expect(apiRequest('/social/connections/c/refresh', { method: 'POST', body: 'null' })).resolves.toBeNull();
    expect(orvanta.callsOf('channels_call')[0]!.args.request).toMatchObject({ body: null });
  });

  it('turns broker replies into answers: 409 is an ApiError, 600 an unreadable answer', async () => {
    orvanta.handlers.set('channels_call', () => ({ status: 409, body: { error: 'conflict' } }));
    await expect(apiRequest('/social/connections/c/refresh', { method: 'POST' })).rejects.toMatchObject({ status: 409, body: { error: 'conflict' } });
    orvanta.handlers.set('channels_call', () => ({ status: 600, body: {} }));
    await expect(apiRequest('/social/connections/c/refresh', { method: 'POST' })).rejects.toMatchObject({ code: 'channels_bad_answer' });
  });

  it('maps broker failures; outside orvanta it refuses', async () => {
    orvanta.failing.set('channels_call', { code: 'channels_unreachable', message: 'The service could not be reached.' });
    const unreachable = await apiRequest('/social/connections/c/refresh', { method: 'POST' }).catch((e: unknown) => e);
    expect(unreachable).toBeInstanceOf(ChannelsUnreachableError);
    expect(unreachable).toBeInstanceOf(TypeError);
    orvanta.desktop = false;
    window.localStorage.setItem('session', JSON.stringify(sessionFor('u1')));
    await expect(apiRequest('/social/connections/c/refresh', { method: 'POST' })).rejects.toMatchObject({ code: 'channels_desktop_only' });
  });

  it.each([
    [{ code: 'channels_refused', message: 'No.' }, 'channels_refused', 'No.'],
    ['plain text', 'channels_failed', 'plain text'],
    [42, 'channels_failed', 'Something went wrong on this computer. Try again.'],
  ])('toChannelsError(%o)', (failure, code, message) => {
    expect(toChannelsError(failure)).toMatchObject({ code, message });
  });
});

describe('channelNeeds', () => {
  it.each([
    ['facebook destination on a broker connection', [{ id: 'c', provider: 'facebook', broker: true }], [{ id: 'd', connectionId: 'c', provider: 'facebook' }], { connections: [], destinations: [] }],
    ['facebook destination of an unlisted connection', [], [{ id: 'd', connectionId: 'x', provider: 'facebook' }], { connections: [], destinations: ['d'] }],
    ['own connection, facebook page', [{ id: 'c', provider: 'facebook' }, { id: 'c', provider: 'facebook' }], [{ id: 'd', connectionId: 'c', provider: 'tiktok' }, { id: 'd', connectionId: 'c', provider: 'facebook' }], { connections: ['c'], destinations: ['d'] }],
    ['tiktok destination', [{ id: 't', provider: 'tiktok' }], [{ id: 'd', connectionId: 't', provider: 'tiktok' }], { connections: ['t'], destinations: [] }],
  ])('%s', (_, connections, destinations, expected) => {
    expect(channelNeeds(connections, destinations)).toEqual(expected);
  });
});
