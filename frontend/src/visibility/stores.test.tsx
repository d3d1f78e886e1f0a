import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import type { FakeOrvanta } from '../test/fakeOrvanta';
import { deferred } from '../test/fakeService';
import { freshPage } from '../test/reset';
import {
  answersLoad,
  answersSettingsPut,
  answersStore,
  askBoundsDelay,
  auditSnapshotsLoad,
  auditSnapshotsStore,
  BOUNDS_WAIT_MAX_MS,
  resetVisibilityStoresForTests,
  reviewStateLoad,
  reviewStateStore,
  setComparisonChoosers,
  useAnswers,
  useAskBounds,
  useAsking,
  useAssistants,
  useAuditSnapshots,
  useReviewState,
  type VisibilityApi,
} from './stores';
import { readAskBounds, type AskBounds } from './types';

let orvanta: FakeOrvanta;

beforeEach(() => {
  orvanta = freshPage();
  resetVisibilityStoresForTests();
});

afterEach(() => {
  vi.useRealTimers();
});

const LIST = '/projects/p1/visibility/snapshots?kind=site_audit&limit=26';
const ANSWERS_LIST = '/projects/p1/visibility/snapshots?kind=ai_answers&limit=26';
const SETTINGS = '/projects/p1/visibility/answers/settings';
const one = (id: string) => `/projects/p1/visibility/snapshots/${id}`;

/** The backend as the stores' api call: answers by path, recording each call. */
function fakeApi(routes: Record<string, () => unknown>) {
  const calls: string[] = [];
  const api: VisibilityApi = async (path) => {
    calls.push(path);
    await Promise.resolve();
    const route = routes[path];
    if (route === undefined) throw new Error(`no route for ${path}`);
    return route();
  };
  return { api, calls, routes, count: (path: string) => calls.filter((c) => c === path).length };
}

function audit(id: string, checks: unknown[] = []) {
  return { id, auditedAt: '2026-12-01T09:00:00.000Z', checklistVersion: 1, siteUrl: 'https://acme.test', pageSet: 'home', checks, findings: [] };
}

function stateWith(proposals: unknown[] = [], pending = 0) {
  return { projectId: 'p1', config: null, folder: null, folderError: null, pending, proposals, declined: [], dismissed: [] };
}

async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });
}

describe('the review state', () => {
  it('loads once for two screens that mount at once, and both read it', async () => {
    orvanta.handlers.set('visibility_state', () => stateWith([], 3));
    const a = renderHook(() => useReviewState('p1'));
    const b = renderHook(() => useReviewState('p1'));
    expect(a.result.current.status).toBe('loading');
    await vi.waitFor(() => expect(b.result.current.status).toBe('ready'));
    expect(a.result.current.state?.pending).toBe(3);
    expect(orvanta.callsOf('visibility_state')).toEqual([{ cmd: 'visibility_state', args: { projectId: 'p1' } }]);
    expect(orvanta.listening('visibility://changed')).toBe(1);
  });

  it('reloads on a change of a project that has an entry, and not of one no screen opened', async () => {
    orvanta.handlers.set('visibility_state', (args) => stateWith([], args.projectId === 'p1' ? 1 : 0));
    const { result } = renderHook(() => useReviewState('p1'));
    await vi.waitFor(() => expect(result.current.status).toBe('ready'));
    await vi.waitFor(() => expect(orvanta.listening('visibility://changed')).toBe(1));
    orvanta.emit('visibility://changed', { projectId: 'p2' });
    await settle();
    expect(orvanta.callsOf('visibility_state')).toHaveLength(1);
    orvanta.emit('visibility://changed', { projectId: 'p1' });
    await vi.waitFor(() => expect(orvanta.callsOf('visibility_state')).toHaveLength(2));
  });

  it('queues one follow-up load behind a running one, shared by everyone who asks meanwhile', async () => {
    const first = deferred<unknown>();
    orvanta.handlers.set('visibility_state', () => first.promise);
    const running = reviewStateLoad('p1');
    const followUps = [reviewStateLoad('p1'), reviewStateLoad('p1'), reviewStateLoad('p1')];
    expect(followUps[1]).toBe(followUps[0]);
    expect(followUps[2]).toBe(followUps[0]);
    await settle();
    expect(orvanta.callsOf('visibility_state')).toHaveLength(1);
    orvanta.handlers.set('visibility_state', () => stateWith([], 2));
    first.resolve(stateWith([], 1));
    await running;
    await followUps[0];
    expect(orvanta.callsOf('visibility_state')).toHaveLength(2);
    expect(reviewStateStore.read('p1').state?.pending).toBe(2);
  });

  it('keeps the last state when a reload fails', async () => {
    orvanta.handlers.set('visibility_state', () => stateWith([], 4));
    await reviewStateLoad('p1');
    const failure = { code: 'io', message: 'Couldn’t read or write orvanta’s Visibility files: disk' };
    orvanta.failing.set('visibility_state', failure);
    await reviewStateLoad('p1');
    expect(reviewStateStore.read('p1')).toMatchObject({ status: 'error', error: failure, state: { pending: 4 } });
    orvanta.failing.delete('visibility_state');
    await reviewStateLoad('p1');
    expect(reviewStateStore.read('p1')).toMatchObject({ status: 'ready', error: null });
  });

  it('reads the audits again once when a proposal names an audit newer than the list knows', async () => {
    const api = fakeApi({ [LIST]: () => ({ items: [audit('0002')] }), [one('0002')]: () => audit('0002') });
    await auditSnapshotsLoad('p1', api.api);
    orvanta.handlers.set('visibility_state', () => stateWith([{ snapshotId: '0003' }, { snapshotId: '0004' }, { snapshotId: '0001' }]));
    await reviewStateLoad('p1');
    await vi.waitFor(() => expect(api.count(LIST)).toBe(2));
    await reviewStateLoad('p1');
    await settle();
    expect(api.count(LIST)).toBe(2);
  });
});

describe('in a plain browser', () => {
  it('calls no desktop command and listens to nothing', async () => {
    orvanta.desktop = false;
    const api = fakeApi({ [LIST]: () => ({ items: [audit('s1', [{ id: 'seo.robots', result: 'pass' }])] }), [one('s1')]: () => audit('s1') });
    const review = renderHook(() => useReviewState('p1'));
    const assistants = renderHook(() => useAssistants());
    const asking = renderHook(() => useAsking('p1'));
    const bounds = renderHook(() => useAskBounds('p1', ''));
    const audits = renderHook(() => useAuditSnapshots('p1', api.api));
    await vi.waitFor(() => expect(audits.result.current.status).toBe('ready'));
    await vi.waitFor(() => expect(assistants.result.current.status).toBe('browser'));
    expect(review.result.current.status).toBe('browser');
    expect([asking.result.current, bounds.result.current]).toEqual([null, null]);
    expect(orvanta.calls).toEqual([]);
    expect(orvanta.listening('visibility://changed') + orvanta.listening('visibility://asking')).toBe(0);
  });
});

describe('the saved audits', () => {
  it('makes exactly one more load for any number of forced reloads during a load', async () => {
    const list = deferred<unknown>();
    const api = fakeApi({ [LIST]: () => list.promise });
    const running = auditSnapshotsLoad('p1', api.api, false);
    expect(auditSnapshotsLoad('p1', api.api, false)).toBe(running);
    const forced = [auditSnapshotsLoad('p1', api.api), auditSnapshotsLoad('p1', api.api), auditSnapshotsLoad('p1', api.api)];
    api.routes[LIST] = () => ({ items: [] });
    list.resolve({ items: [] });
    await Promise.all([running, ...forced]);
    expect(api.count(LIST)).toBe(2);
    expect(auditSnapshotsStore.read('p1')).toMatchObject({ status: 'ready', items: [], latest: null, previous: null });
  });

  it('fetches the newest and the chosen comparison audit together, and reuses them while their ids stay', async () => {
    const latest = deferred<unknown>();
    const api = fakeApi({
      [LIST]: () => ({ items: [{ id: 's3' }, { id: 's2' }, { id: 's1' }] }),
      [one('s3')]: () => latest.promise,
      [one('s1')]: () => audit('s1'),
    });
    const chooser = vi.fn((items: Array<{ id?: string | undefined }>) => items[2]);
    setComparisonChoosers({ audit: chooser });
    const load = auditSnapshotsLoad('p1', api.api);
    await vi.waitFor(() => expect(api.calls).toEqual([LIST, one('s3'), one('s1')]));
    latest.resolve(audit('s3'));
    await load;
    expect(auditSnapshotsStore.read('p1')).toMatchObject({ status: 'ready', latest: { id: 's3' }, previous: { id: 's1' } });
    expect(chooser).toHaveBeenCalledWith([expect.objectContaining({ id: 's3' }), expect.objectContaining({ id: 's2' }), expect.objectContaining({ id: 's1' })]);
    await auditSnapshotsLoad('p1', api.api);
    expect(api.calls).toEqual([LIST, one('s3'), one('s1'), LIST]);
  });

  it('forgets declined fixes of passing checks once per newest audit, trying again after a failure', async () => {
    const checks = [
      { id: 'seo.robots', result: 'pass', score: 'seo', points: 5 },
      { id: 'seo.h1', result: 'fail', score: 'seo', points: 4 },
      { result: 'pass', score: 'aeo', points: 2 },
      { id: 'aeo.jsonld', result: 'pass', score: 'aeo', points: 3 },
    ];
    const api = fakeApi({ [LIST]: () => ({ items: [{ id: 's1' }] }), [one('s1')]: () => audit('s1', checks) });
    orvanta.failing.set('visibility_prune_declined', { code: 'io', message: 'disk' });
    await auditSnapshotsLoad('p1', api.api);
    expect(auditSnapshotsStore.read('p1').status).toBe('ready');
    orvanta.failing.delete('visibility_prune_declined');
    orvanta.handlers.set('visibility_prune_declined', () => ({ dropped: 1 }));
    await auditSnapshotsLoad('p1', api.api);
    await auditSnapshotsLoad('p1', api.api);
    expect(orvanta.callsOf('visibility_prune_declined').map((c) => c.args)).toEqual([
      { projectId: 'p1', passing: ['seo.robots', 'aeo.jsonld'] },
      { projectId: 'p1', passing: ['seo.robots', 'aeo.jsonld'] },
    ]);
    api.routes[LIST] = () => ({ items: [{ id: 's2' }, { id: 's1' }] });
    api.routes[one('s2')] = () => audit('s2', []);
    await auditSnapshotsLoad('p1', api.api);
    expect(orvanta.callsOf('visibility_prune_declined').map((c) => c.args)).toHaveLength(3);
  });

  it('keeps the audits when a reload fails, and shows loading again when retried', async () => {
    const api = fakeApi({ [LIST]: () => ({ items: [{ id: 's1' }] }), [one('s1')]: () => audit('s1') });
    orvanta.handlers.set('visibility_prune_declined', () => ({ dropped: 0 }));
    const { result } = renderHook(() => useAuditSnapshots('p1', api.api));
    await vi.waitFor(() => expect(result.current.status).toBe('ready'));
    const failure = new TypeError('Failed to fetch');
    api.routes[LIST] = () => Promise.reject(failure);
    await act(() => result.current.reload());
    expect(result.current).toMatchObject({ status: 'error', error: failure, items: [{ id: 's1' }], latest: { id: 's1' } });
    const retry = deferred<unknown>();
    api.routes[LIST] = () => retry.promise;
    let reload!: Promise<void>;
    act(() => {
      reload = result.current.reload();
    });
    expect(result.current).toMatchObject({ status: 'loading', items: [{ id: 's1' }], latest: { id: 's1' } });
    retry.resolve({ items: [{ id: 's1' }] });
    await act(() => reload);
    expect(result.current).toMatchObject({ status: 'ready', error: null, latest: { id: 's1' } });
  });

  it('keeps the audits when the newest one can’t be read', async () => {
    const api = fakeApi({ [LIST]: () => ({ items: [{ id: 's1' }] }), [one('s1')]: () => audit('s1') });
    await auditSnapshotsLoad('p1', api.api);
    api.routes[LIST] = () => ({ items: [{ id: 's2' }, { id: 's1' }] });
    await auditSnapshotsLoad('p1', api.api);
    expect(auditSnapshotsStore.read('p1')).toMatchObject({ status: 'error', items: [{ id: 's1' }], latest: { id: 's1' } });
  });
});

describe('the AI answers', () => {
  const settings = { version: 3, questions: [{ id: 'q1', text: 'Best CRM?' }], competitors: [], names: ['Acme'], updatedAt: null };

  it('reads the settings and the list together, then the newest and comparison checks', async () => {
    const list = deferred<unknown>();
    const api = fakeApi({
      [SETTINGS]: () => settings,
      [ANSWERS_LIST]: () => list.promise,
      [one('k2')]: () => ({ id: 'k2', summary: { assistants: [] } }),
      [one('k1')]: () => ({ id: 'k1' }),
    });
    setComparisonChoosers({ answers: () => 'k1' });
    const { result } = renderHook(() => useAnswers('p1', api.api));
    await vi.waitFor(() => expect(api.calls).toEqual([SETTINGS, ANSWERS_LIST]));
    list.resolve({ items: [{ id: 'k2', kind: 'ai_answers' }, { id: 'k1', kind: 'ai_answers' }] });
    await vi.waitFor(() => expect(result.current.status).toBe('ready'));
    expect(result.current).toMatchObject({ settings: { version: 3, names: ['Acme'] }, latest: { id: 'k2' }, previous: { id: 'k1' } });
    expect(api.calls.slice(2).sort()).toEqual([one('k1'), one('k2')]);
  });

  it('puts saved settings in place, also when a load that read older ones ends after the save', async () => {
    const older = deferred<unknown>();
    const api = fakeApi({ [SETTINGS]: () => older.promise, [ANSWERS_LIST]: () => ({ items: [] }) });
    const load = answersLoad('p1', api.api);
    const saved = { ...settings, version: 4, names: ['Acme', 'Acme Inc'], updatedAt: '2026-12-16T10:00:00.000Z' };
    answersSettingsPut('p1', saved);
    expect(answersStore.read('p1')).toMatchObject({ status: 'loading', settings: saved });
    older.resolve(settings);
    await load;
    expect(answersStore.read('p1')).toMatchObject({ status: 'ready', settings: saved });
    api.routes[SETTINGS] = () => ({ ...settings, version: 5 });
    await answersLoad('p1', api.api);
    expect(answersStore.read('p1').settings?.version).toBe(5);
  });
});

describe('the running ask', () => {
  const record = (state: string, done: number) => ({ askId: 'k1', projectId: 'p1', sessionId: 's1', state, done, total: 6, startedAt: 1, assistants: [] });

  it('asks once per project, and an event that came first wins over the answer', async () => {
    const answer = deferred<unknown>();
    orvanta.handlers.set('visibility_asking', () => answer.promise);
    const a = renderHook(() => useAsking('p1'));
    renderHook(() => useAsking('p1'));
    await vi.waitFor(() => expect(orvanta.listening('visibility://asking')).toBe(1));
    orvanta.emit('visibility://asking', record('running', 2));
    await vi.waitFor(() => expect(a.result.current).toMatchObject({ state: 'running', done: 2 }));
    answer.resolve(record('running', 1));
    await settle();
    expect(a.result.current?.done).toBe(2);
    a.unmount();
    const again = renderHook(() => useAsking('p1'));
    await settle();
    expect(orvanta.callsOf('visibility_asking')).toHaveLength(1);
    orvanta.emit('visibility://asking', record('done', 6));
    orvanta.emit('visibility://asking', { ...record('running', 0), projectId: 'p2' });
    await vi.waitFor(() => expect(again.result.current).toMatchObject({ state: 'done', done: 6 }));
  });

  it('asks again at the next mount after a failure', async () => {
    orvanta.failing.set('visibility_asking', { code: 'internal', message: 'busy' });
    const first = renderHook(() => useAsking('p1'));
    await settle();
    first.unmount();
    orvanta.failing.delete('visibility_asking');
    orvanta.handlers.set('visibility_asking', () => record('running', 3));
    const second = renderHook(() => useAsking('p1'));
    await vi.waitFor(() => expect(second.result.current?.done).toBe(3));
    expect(orvanta.callsOf('visibility_asking')).toHaveLength(2);
  });
});

describe('the assistants', () => {
  it('shares a load, reloads on focus and keeps the list when a reload fails', async () => {
    orvanta.handlers.set('visibility_assistants', () => [{ id: 'chatgpt', name: 'ChatGPT', available: true, credential: 'OpenAI key', defaultOn: true }]);
    const a = renderHook(() => useAssistants());
    renderHook(() => useAssistants());
    await vi.waitFor(() => expect(a.result.current.status).toBe('ready'));
    expect(orvanta.callsOf('visibility_assistants')).toHaveLength(1);
    orvanta.failing.set('visibility_assistants', { code: 'internal', message: 'stopped' });
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await vi.waitFor(() => expect(a.result.current.status).toBe('error'));
    expect(orvanta.callsOf('visibility_assistants')).toHaveLength(2);
    expect(a.result.current.list.map((x) => x.id)).toEqual(['chatgpt']);
  });
});

describe('the ask limits', () => {
  const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);
  const HOUR = 3_600_000;
  const bounds = (fields: Record<string, unknown>): AskBounds => readAskBounds({ left: 3, sessions: [], damaged: false, ...fields })!;

  it.each([
    ['a used-up day, free in two hours', 2 * HOUR + 1000, bounds({ left: 0, nextAt: NOW + 2 * HOUR })],
    ['a used-up day whose time has passed', 1000, bounds({ left: 0, nextAt: NOW - HOUR })],
    ['a used-up day free in 300 ms', 1300, bounds({ left: 0, nextAt: NOW + 300 })],
    ['a used-up day free in 40 days', BOUNDS_WAIT_MAX_MS, bounds({ left: 0, nextAt: NOW + 40 * 24 * HOUR })],
    ['a day with room left', null, bounds({ left: 1, nextAt: NOW + HOUR })],
    ['a damaged ledger', HOUR + 1000, bounds({ left: 2, nextAt: NOW + HOUR, damaged: true })],
    ['a used-up session freeing first', HOUR + 1000, bounds({ left: 0, nextAt: NOW + 5 * HOUR, sessions: [{ left: 0, nextAt: NOW + HOUR }] })],
    ['a session with room left', null, bounds({ sessions: [{ left: 1, nextAt: NOW + HOUR }] })],
    ['a used-up day without a time', null, bounds({ left: 0, nextAt: null })],
  ])('%s: read again after %s ms', (_, delay, b) => {
    expect(askBoundsDelay(b, NOW)).toBe(delay);
  });

  it('reads the limits again a second after a used-up day frees up', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], now: NOW });
    orvanta.handlers.set('visibility_ask_bounds', () => ({ left: 0, used: 3, nextAt: NOW + 2 * HOUR, sessions: [], damaged: false, running: null }));
    const { result } = renderHook(() => useAskBounds('p1', ''));
    await settle();
    expect(result.current?.left).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(2 * HOUR + 999));
    expect(orvanta.callsOf('visibility_ask_bounds')).toHaveLength(1);
    orvanta.handlers.set('visibility_ask_bounds', () => ({ left: 1, used: 2, nextAt: NOW + 3 * HOUR, sessions: [], damaged: false, running: null }));
    await act(() => vi.advanceTimersByTimeAsync(1));
    await settle();
    expect(orvanta.callsOf('visibility_ask_bounds')).toHaveLength(2);
    expect(result.current?.left).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(10 * HOUR));
    expect(orvanta.callsOf('visibility_ask_bounds')).toHaveLength(2);
  });

  it('reads them again when the running ask changes, and holds none after a failure', async () => {
    orvanta.handlers.set('visibility_ask_bounds', () => ({ left: 2, sessions: [], damaged: false, running: null }));
    const { result, rerender } = renderHook(({ key }) => useAskBounds('p1', key), { initialProps: { key: 'k1:running' } });
    await vi.waitFor(() => expect(result.current?.left).toBe(2));
    orvanta.failing.set('visibility_ask_bounds', { code: 'internal', message: 'stopped' });
    rerender({ key: 'k1:done' });
    await vi.waitFor(() => expect(result.current).toBeNull());
    expect(orvanta.callsOf('visibility_ask_bounds')).toHaveLength(2);
  });
});
