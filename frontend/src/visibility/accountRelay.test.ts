import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { ApiError, apiRequest, type ApiRequestOptions } from '../account/api';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { FakeService, json } from '../test/fakeService';
import { freshPage, sessionFor } from '../test/reset';
import { accountRequestPerform, relayAccountRequests } from './accountRelay';

const REQ = '0123456789abcdef0123456789abcdef';

interface Seen {
  path: string;
  options: ApiRequestOptions | undefined;
}

/** A request function that records what it was asked and answers as told. */
function recorder(answer: (options: ApiRequestOptions | undefined) => unknown) {
  const seen: Seen[] = [];
  const request = async (path: string, options?: ApiRequestOptions) => {
    seen.push({ path, options });
    return answer(options);
  };
  return { seen, request };
}

describe('requests that are answered without a call', () => {
  const base = { reqId: REQ, op: 'settings', projectId: 'p_1-A', userId: 'u1' };
  it.each([
    ['a request id in upper case', { ...base, reqId: REQ.toUpperCase() }, null],
    ['a request id one digit short', { ...base, reqId: REQ.slice(1) }, null],
    ['a request id that is a number', { ...base, reqId: 12 }, null],
    ['no request id', { op: 'settings', projectId: 'p', userId: 'u1' }, null],
    ['a payload that is not an object', 'settings', null],
    ['an unknown operation', { ...base, op: 'delete' }, { reqId: REQ, status: 400, body: { error: 'unknown_operation' } }],
    [
      'an unknown operation before a bad project',
      { ...base, op: 'x', projectId: '../etc' },
      { reqId: REQ, status: 400, body: { error: 'unknown_operation' } },
    ],
    ['an empty project id', { ...base, projectId: '' }, { reqId: REQ, status: 400, body: { error: 'invalid_project' } }],
    ['a project id of 65 characters', { ...base, projectId: 'a'.repeat(65) }, { reqId: REQ, status: 400, body: { error: 'invalid_project' } }],
    ['a project id with a slash', { ...base, projectId: 'p/../q' }, { reqId: REQ, status: 400, body: { error: 'invalid_project' } }],
    ['a project id with a query', { ...base, projectId: 'p?x=1' }, { reqId: REQ, status: 400, body: { error: 'invalid_project' } }],
    ['a non-ASCII project id', { ...base, projectId: 'dự-án' }, { reqId: REQ, status: 400, body: { error: 'invalid_project' } }],
    ['an empty user id', { ...base, userId: '' }, { reqId: REQ, status: 401, body: { error: 'session_required' } }],
    ['no user id', { reqId: REQ, op: 'settings', projectId: 'p' }, { reqId: REQ, status: 401, body: { error: 'session_required' } }],
    ['settings with a body', { ...base, body: { a: 1 } }, { reqId: REQ, status: 400, body: { error: 'invalid_body' } }],
    ['settings with an empty object as body', { ...base, body: {} }, { reqId: REQ, status: 400, body: { error: 'invalid_body' } }],
    ['a save without a body', { ...base, op: 'save' }, { reqId: REQ, status: 400, body: { error: 'invalid_body' } }],
    ['a save with a list', { ...base, op: 'save', body: [1] }, { reqId: REQ, status: 400, body: { error: 'invalid_body' } }],
    ['a save with a text', { ...base, op: 'save', body: '{}' }, { reqId: REQ, status: 400, body: { error: 'invalid_body' } }],
  ])('%s', async (_, payload, expected) => {
    const { seen, request } = recorder(() => ({}));
    expect(await accountRequestPerform(payload, request)).toEqual(expected);
    expect(seen).toEqual([]);
  });
});

describe('requests that are made for the account', () => {
  it.each([
    [
      'settings',
      { reqId: REQ, op: 'settings', projectId: 'p1', userId: 'u1', body: null },
      '/projects/p1/visibility/answers/settings',
      { method: 'GET', body: undefined },
    ],
    [
      'a save',
      { reqId: REQ, op: 'save', projectId: 'p1', userId: 'u1', body: { kind: 'ai_answers', items: [] } },
      '/projects/p1/visibility/snapshots',
      { method: 'POST', body: JSON.stringify({ kind: 'ai_answers', items: [] }) },
    ],
  ])('%s calls the service as the asking account', async (_, payload, path, sent) => {
    const { seen, request } = recorder(() => ({ ok: true }));
    expect(await accountRequestPerform(payload, request)).toEqual({ reqId: REQ, status: 200, body: { ok: true } });
    expect(seen).toHaveLength(1);
    expect(seen[0]!.path).toBe(path);
    expect(seen[0]!.options).toMatchObject({ method: sent.method, accountId: 'u1' });
    expect(seen[0]!.options?.body).toBe(sent.body);
  });

  it.each([
    ['a reported status and an empty answer', (o?: ApiRequestOptions) => (o?.onStatus?.(204), null), { status: 204, body: null }],
    ['an error answer', () => Promise.reject(new ApiError(409, { error: 'conflict' })), { status: 409, body: { error: 'conflict' } }],
    ['an error answer without a body', () => Promise.reject(new ApiError(500, null)), { status: 500, body: null }],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), { status: 0, body: null }],
    ['an abort', () => Promise.reject(new DOMException('gone', 'AbortError')), { status: 0, body: null }],
  ])('%s is passed on', async (_, answer, expected) => {
    const { request } = recorder(answer);
    const reply = await accountRequestPerform({ reqId: REQ, op: 'settings', projectId: 'p1', userId: 'u1' }, request);
    expect(reply).toEqual({ reqId: REQ, ...expected });
  });
});

describe('through the page’s road to the service', () => {
  let orvanta: FakeOrvanta;
  let service: FakeService;

  beforeEach(() => {
    orvanta = freshPage();
    service = new FakeService().install();
    service.on('GET', '/projects/p1/visibility/answers/settings', () => json(200, { assistants: ['chatgpt'] }));
  });

  it('answers with the signed-in account’s settings', async () => {
    orvanta.seed('session.json', { session: sessionFor('u1') });
    const reply = await accountRequestPerform({ reqId: REQ, op: 'settings', projectId: 'p1', userId: 'u1' }, apiRequest);
    expect(reply).toEqual({ reqId: REQ, status: 200, body: { assistants: ['chatgpt'] } });
    expect(service.calls[0]!.headers.get('Authorization')).toBe('Bearer access-u1');
  });

  it('passes on the status the service created a snapshot with', async () => {
    orvanta.seed('session.json', { session: sessionFor('u1') });
    service.on('POST', '/projects/p1/visibility/snapshots', () => json(201, { id: 'snap-1', kind: 'site_audit' }));
    const body = { kind: 'site_audit', checks: [] };
    const reply = await accountRequestPerform({ reqId: REQ, op: 'save', projectId: 'p1', userId: 'u1', body }, apiRequest);
    expect(reply).toEqual({ reqId: REQ, status: 201, body: { id: 'snap-1', kind: 'site_audit' } });
    expect(service.calls[0]!.body).toEqual(body);
  });

  it('never sends another account’s token', async () => {
    orvanta.seed('session.json', { session: sessionFor('u2') });
    const reply = await accountRequestPerform({ reqId: REQ, op: 'settings', projectId: 'p1', userId: 'u1' }, apiRequest);
    expect(reply).toEqual({ reqId: REQ, status: 401, body: { error: 'session_required' } });
    expect(service.calls).toEqual([]);
  });
});

describe('the relay of orvanta’s requests', () => {
  let orvanta: FakeOrvanta;

  beforeEach(() => {
    orvanta = freshPage();
  });

  it('answers each request through the desktop’s reply command until it is stopped', async () => {
    const { seen, request } = recorder(() => ({ assistants: ['claude'] }));
    const stop = relayAccountRequests(request);
    await vi.waitFor(() => expect(orvanta.listening('visibility://account')).toBe(1));
    orvanta.emit('visibility://account', { reqId: REQ, op: 'settings', projectId: 'p1', userId: 'u1' });
    orvanta.emit('visibility://account', { reqId: 'not-an-id', op: 'settings', projectId: 'p1', userId: 'u1' });
    await vi.waitFor(() => expect(orvanta.callsOf('visibility_account_reply')).toHaveLength(1));
    expect(orvanta.callsOf('visibility_account_reply')[0]!.args).toEqual({ reqId: REQ, status: 200, body: { assistants: ['claude'] } });
    expect(seen.map((s) => s.path)).toEqual(['/projects/p1/visibility/answers/settings']);
    stop();
    await vi.waitFor(() => expect(orvanta.listening('visibility://account')).toBe(0));
  });

  it('listens to nothing in a plain browser', async () => {
    orvanta.desktop = false;
    const stop = relayAccountRequests(recorder(() => null).request);
    await Promise.resolve();
    expect(orvanta.listening('visibility://account')).toBe(0);
    stop();
  });
});
