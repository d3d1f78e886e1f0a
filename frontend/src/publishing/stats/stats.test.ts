import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { apiRequest } from '../../account/api';
import type { FakeOrvanta } from '../../test/fakeOrvanta';
import { deferred, FakeService, json } from '../../test/fakeService';
import { freshPage, sessionFor } from '../../test/reset';
import type { Requester } from '../../workspace/loaders';
import type { LocalAnswers } from '../../workspace/localStatus';
import type { DestinationPair } from '../../workspace/records';
import { brokerNeeds, brokerThroughService } from './brokerFixture';
import { DueStatsRefresher, FIRST_RUN_MS, refreshStats, RUN_EVERY_MS, type RefreshTarget } from './refresh';
import { countText, statsLine, statsShort, statsState, updatedAgo } from './statsState';
import { readStatsItem, StatsStore, type StatsItem } from './statsStore';

function item(targetId: string, fields: Partial<StatsItem> = {}): StatsItem {
  return readStatsItem({
    targetId,
    jobId: 'j1',
    projectId: 'p1',
    title: 'Green tea',
    provider: 'tiktok',
    connectionId: `c-${targetId}`,
    destinationId: `d-${targetId}`,
    destinationName: 'Tea shop',
    counts: { views: 1, likes: 2, comments: 3, shares: 4 },
    updatedAt: '2026-03-01T10:00:00.000Z',
    publishedAt: '2026-03-01T09:00:00.000Z',
    freshness: 'current',
    issue: null,
    ...fields,
  })!;
}

const request: Requester = (path, options) => apiRequest(path, options);

describe('the stats store', () => {
  it('keeps a refresh that answered before an older read, and asks the views to read again when they differ', () => {
    const store = new StatsStore();
    const read = store.begin();
    const refresh = store.begin();
    store.refreshed(refresh, { items: [item('t1', { counts: { views: 50 } })], results: [{ targetId: 't1', outcome: 'updated' }] });
    store.read(read, [item('t1', { counts: { views: 10 } })]);
    expect(store.get('t1')?.counts.views).toBe(50);
    expect(store.rereads()).toBe(1);
    // The same counts again from an old read are no reason to read again.
    store.read(read, [item('t1', { counts: { views: 50 } })]);
    expect(store.rereads()).toBe(1);
    // A read that starts later wins.
    store.read(store.begin(), [item('t1', { counts: { views: 60 } })]);
    expect(store.get('t1')?.counts.views).toBe(60);
  });

  it('lets a newer read keep its item when an older refresh answers, taking the refresh’s note', () => {
    const store = new StatsStore();
    const refresh = store.begin();
    store.read(store.begin(), [item('t1', { counts: { views: 70 } })]);
    store.refreshed(refresh, { items: [item('t1', { counts: { views: 5 } })], results: [{ targetId: 't1', outcome: 'failed', reason: 'rate_limited', retryAt: '2030-01-01T00:00:00Z' }] });
    expect(store.get('t1')?.counts.views).toBe(70);
    expect(store.note('t1')).toEqual({ reason: 'rate_limited', retryAt: '2030-01-01T00:00:00Z' });
  });

  it('marks an account refused here, clears the mark on success and forgets marks of refreshes older than clearNotes', () => {
    const store = new StatsStore();
    const account = { connectionId: 'c-t1', destinationId: 'd-t1' };
    const refused = { items: [item('t1')], results: [{ targetId: 't1', outcome: 'failed', reason: 'authorize_on_this_computer' }] };
    store.refreshed(store.begin(), refused);
    expect(store.refusedHere(account)).toBe(true);
    expect(store.note('t1')?.reason).toBe('authorize_on_this_computer');
    store.refreshed(store.begin(), { items: [item('t1')], results: [{ targetId: 't1', outcome: 'updated' }] });
    expect(store.refusedHere(account)).toBe(false);
    expect(store.note('t1')).toBeNull();

    const before = store.begin();
    store.clearNotes();
    store.refreshed(before, refused);
    expect(store.refusedHere(account)).toBe(false);
    store.refreshed(store.begin(), refused);
    expect(store.refusedHere(account)).toBe(true);
    store.clearNotes();
    expect(store.refusedHere(account)).toBe(false);
    expect(store.note('t1')).toBeNull();
  });

  it('forgets notes and refused marks when the channel context refreshes, not when it is first seen', () => {
    const store = new StatsStore();
    store.channelRefreshed(0);
    store.refreshed(store.begin(), { items: [item('t1')], results: [{ targetId: 't1', outcome: 'failed', reason: 'authorize_on_this_computer' }] });
    store.channelRefreshed(0);
    expect(store.refusedHere({ connectionId: 'c-t1', destinationId: 'd-t1' })).toBe(true);
    store.channelRefreshed(1);
    expect(store.refusedHere({ connectionId: 'c-t1', destinationId: 'd-t1' })).toBe(false);
    expect(store.note('t1')).toBeNull();
  });

  it('a quiet refresh keeps the note there was', () => {
    const store = new StatsStore();
    store.refreshed(store.begin(), { items: [item('t1')], results: [{ targetId: 't1', outcome: 'failed', reason: 'temporary_failure' }] });
    store.refreshed(store.begin(), { items: [item('t1')], results: [{ targetId: 't1', outcome: 'failed', reason: 'rate_limited' }] }, { quiet: true });
    expect(store.note('t1')?.reason).toBe('temporary_failure');
  });
});

describe('statsState', () => {
  const NOW = Date.parse('2026-03-01T12:00:00Z');
  const LATER = '2026-03-01T13:00:00Z';
  const EARLIER = '2026-03-01T11:00:00Z';
  it.each([
    ['fresh counts', {}, 'ready', null, { state: 'current' }],
    ['not authorized here', {}, 'here', null, { state: 'not_here' }],
    ['signed out here', { freshness: 'stale' }, 'again', null, { state: 'not_here' }],
    ['ready but the last refresh was refused here', {}, 'ready', { reason: 'authorize_on_this_computer', retryAt: null }, { state: 'not_here' }],
    ['a transient issue on an account not authorized here', { issue: { code: 'rate_limited', at: EARLIER, retryAt: LATER } }, 'here', null, { state: 'not_here' }],
    ['a standing issue wins over this computer', { issue: { code: 'disconnected', at: null, retryAt: null } }, 'here', null, { state: 'disconnected' }],
    ['a permission issue wins over this computer', { issue: { code: 'permission_missing', at: EARLIER, retryAt: null } }, 'here', null, { state: 'permission_missing' }],
    ['an issue with its wait still ahead', { issue: { code: 'rate_limited', at: EARLIER, retryAt: LATER } }, 'ready', null, { state: 'rate_limited', retryAt: LATER }],
    ['an issue whose wait is over', { issue: { code: 'rate_limited', at: EARLIER, retryAt: EARLIER } }, 'ready', null, { state: 'rate_limited' }],
    ['a note from a refresh', {}, 'ready', { reason: 'temporary_failure', retryAt: LATER }, { state: 'temporary_failure', retryAt: LATER }],
    ['a token about to expire', {}, 'ready', { reason: 'token_expiring', retryAt: null }, { state: 'temporary_failure' }],
    ['never fetched on a brokered account', { freshness: 'never' }, 'ready', null, { state: 'never' }],
  ] as const)('%s', (_name, fields, local, note, expected) => {
    const shown = statsState(item('t1', fields as Partial<StatsItem>), local, note, NOW);
    expect({ ...shown, ...(shown.retryAt === undefined ? { retryAt: undefined } : {}) }).toEqual({ retryAt: undefined, ...expected });
  });

  it.each([
    ['no_post', 2, 'Not available. This post has several TikTok post IDs, and orvanta doesn’t add up their counts.'],
    ['no_post', 1, 'Not available. orvanta can’t read counts for this post.'],
    ['no_post', 0, 'Not available. orvanta has no TikTok post ID for this post.'],
    ['not_supported', 0, 'orvanta doesn’t show stats for TikTok.'],
    ['never', 0, 'Counts haven’t been fetched yet. Use Refresh to get them.'],
  ])('%s with %d post ids reads its line', (state, postIds, line) => {
    expect(statsLine(state, { provider: 'tiktok', updatedAt: null, postIds, now: NOW })).toBe(line);
  });

  it('adds the update time to a warning and the wait to a limit', () => {
    const line = statsLine('rate_limited', { provider: 'youtube', updatedAt: '2026-03-01T11:00:00Z', retryAt: '2026-03-01T12:30:00Z', now: NOW });
    expect(line).toBe('YouTube is limiting requests. Try again in 30 min. Updated 1 hour ago.');
    expect(statsLine('post_not_found', { provider: 'facebook', updatedAt: null, counts: { views: null }, now: NOW })).toBe('Facebook no longer finds this post.');
    expect(statsShort('current')).toBe('');
    expect(statsShort('not_here')).toBe('Not on this computer');
    expect(countText(null)).toBe('Not available');
    expect(countText(99_999)).toBe('99,999');
    expect(countText(1_250_000)).toBe('1.3M');
  });
});

describe('the time counts were fetched', () => {
  // The page reads its clock once a minute: counts fetched since its last reading are newer than it.
  const NOW = Date.parse('2026-03-01T12:00:00Z');
  const JUST_AFTER = '2026-03-01T12:00:20Z';
  it.each([
    ['the Performance table', () => updatedAgo(JUST_AFTER, NOW), 'just now'],
    ['current counts', () => statsLine('current', { provider: 'facebook', updatedAt: JUST_AFTER, now: NOW }), 'Updated just now'],
    ['a warning', () => statsLine('disconnected', { provider: 'facebook', updatedAt: JUST_AFTER, now: NOW }), 'This account is disconnected. Reconnect it to update these counts. Updated just now.'],
    ['an older fetch', () => updatedAgo('2026-03-01T11:00:00Z', NOW), '1 hour ago'],
  ])('reads as past in %s', (_where, text, expected) => {
    expect(text()).toBe(expected);
  });
});

function target(n: number, fields: Partial<RefreshTarget> = {}): RefreshTarget {
  return { targetId: `t${n}`, provider: 'tiktok', connectionId: `c${n % 2}`, destinationId: `d${n}`, brokered: false, local: 'ready', standing: false, ...fields };
}

describe('refreshing by hand through the broker', () => {
  let orvanta: FakeOrvanta;
  let service: FakeService;

  beforeEach(() => {
    orvanta = freshPage();
    orvanta.seed('session.json', { session: sessionFor('u1') });
    service = new FakeService().install();
    brokerThroughService(orvanta);
  });

  it('sends 23 targets as 10, 10 and 3; a 429 on the second stops the third and asks to wait', async () => {
    let n = 0;
    service.on('POST', '/publication-stats/refresh', (call) => {
      n += 1;
      if (n === 2) return json(429, { error: 'rate_limited', message: 'Slow down.', details: { retryAfter: 42 } });
      const ids = (call.body as { targetIds: string[] }).targetIds;
      return json(200, { items: ids.map((id) => item(id)), results: ids.map((id) => ({ targetId: id, outcome: 'updated' })) });
    });
    const store = new StatsStore();
    const all = Array.from({ length: 23 }, (_, i) => target(i));
    const result = await refreshStats(store, request, all);
    expect(service.callsTo('/publication-stats/refresh').map((c) => (c.body as { targetIds: string[] }).targetIds.length)).toEqual([10, 10]);
    expect(result).toEqual({ failed: true, sent: false, message: 'Could not refresh all counts. Earlier counts are kept. Please wait 42 seconds before checking again.' });
    expect(store.get('t0')).toBeDefined();
    expect(store.get('t10')).toBeUndefined();

    n = 10;
    await refreshStats(store, request, all);
    expect(service.callsTo('/publication-stats/refresh').map((c) => (c.body as { targetIds: string[] }).targetIds.length)).toEqual([10, 10, 10, 10, 3]);
  });

  it('sends ready and brokered accounts first, skips Threads, standing issues and accounts not authorized here, and names the tokens needed', async () => {
    service.on('POST', '/publication-stats/refresh', () => json(200, { items: [], results: [] }));
    const store = new StatsStore();
    const list = [
      target(1, { local: 'unknown' }),
      target(2, { provider: 'facebook' }),
      target(3, { provider: 'threads' }),
      target(4, { standing: true }),
      target(5, { local: 'here' }),
      target(6, { brokered: true, local: null }),
    ];
    const result = await refreshStats(store, request, list);
    expect(service.callsTo('/publication-stats/refresh').map((c) => c.body)).toEqual([{ targetIds: ['t2', 't6'] }, { targetIds: ['t1'] }]);
    expect(brokerNeeds(orvanta)).toEqual([
      { connections: ['c0'], destinations: ['d2'] },
      { connections: ['c1'], destinations: [] },
    ]);
    expect(result).toEqual({ failed: false, sent: true, message: '' });
  });

  it('runs once at a time and stops when the view moves on', async () => {
    const first = deferred<Response>();
    service.on('POST', '/publication-stats/refresh', () => first.promise);
    const store = new StatsStore();
    let current = true;
    const running = refreshStats(store, request, Array.from({ length: 15 }, (_, i) => target(i)), () => current);
    await expect(refreshStats(store, request, [target(1)])).resolves.toEqual({ failed: false, sent: false, message: '' });
    await vi.waitFor(() => expect(service.callsTo('/publication-stats/refresh')).toHaveLength(1));
    current = false;
    first.resolve(json(200, { items: [], results: [] }));
    await expect(running).resolves.toMatchObject({ failed: false, sent: false });
    expect(service.callsTo('/publication-stats/refresh')).toHaveLength(1);
  });

  it('a broker failure says why after the first sentence', async () => {
    orvanta.failing.set('channels_call', { code: 'channels_unreachable', message: 'x' });
    const result = await refreshStats(new StatsStore(), request, [target(1)]);
    expect(result.failed).toBe(true);
    expect(result.message.startsWith('Could not refresh all counts. Earlier counts are kept. ')).toBe(true);
    expect(result.message.length).toBeGreaterThan('Could not refresh all counts. Earlier counts are kept. '.length);
  });
});

describe('the background refresher', () => {
  let orvanta: FakeOrvanta;
  let service: FakeService;
  const pair = (n: number, broker = false): DestinationPair =>
    ({
      destination: { id: `d-t${n}`, connectionId: `c-t${n}`, provider: 'tiktok', name: `Account ${n}` },
      connection: { id: `c-t${n}`, provider: 'tiktok', state: 'connected', broker, removedAt: null },
    }) as unknown as DestinationPair;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval'] });
    orvanta = freshPage();
    orvanta.seed('session.json', { session: sessionFor('u1') });
    service = new FakeService().install();
    brokerThroughService(orvanta);
  });
  afterEach(() => vi.useRealTimers());

  function refresher(store: StatsStore, answers: Record<string, 'ok' | 'missing'>, pairs: DestinationPair[]) {
    const probe = vi.fn(async (asked: readonly DestinationPair[]): Promise<LocalAnswers> => {
      const connections = new Map(asked.map((p) => [p.connection!.id, answers[p.connection!.id] ?? 'ok'] as const));
      return { connections, destinations: new Map(), failed: false };
    });
    return { probe, refresher: new DueStatsRefresher({ store, request, loadAccounts: async () => pairs, probe, online: () => true }) };
  }

  it('runs first after 60 seconds, then every 15 minutes, and not after it stopped', async () => {
    service.on('GET', '/publication-stats', () => json(200, { items: [], nextCursor: null }));
    const { refresher: r } = refresher(new StatsStore(), {}, []);
    r.start();
    await vi.advanceTimersByTimeAsync(FIRST_RUN_MS - 1);
    expect(service.callsTo('/publication-stats?due=true&limit=100')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(service.callsTo('/publication-stats?due=true&limit=100')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(RUN_EVERY_MS - 1);
    expect(service.callsTo('/publication-stats?due=true&limit=100')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(service.callsTo('/publication-stats?due=true&limit=100')).toHaveLength(2);
    r.stop();
    await vi.advanceTimersByTimeAsync(RUN_EVERY_MS * 2);
    expect(service.callsTo('/publication-stats?due=true&limit=100')).toHaveLength(2);
  });

  it('refreshes only accounts ready here, quietly, and skips an account refused here until the notes clear', async () => {
    service.on('GET', '/publication-stats', () => json(200, { items: [item('t1'), item('t2'), item('t3')], nextCursor: null }));
    service.on('POST', '/publication-stats/refresh', (call) => {
      const ids = (call.body as { targetIds: string[] }).targetIds;
      return json(200, { items: ids.map((id) => item(id)), results: ids.map((id) => ({ targetId: id, outcome: id === 't1' ? 'failed' : 'updated', reason: id === 't1' ? 'authorize_on_this_computer' : undefined })) });
    });
    const store = new StatsStore();
    const { refresher: r } = refresher(store, { 'c-t2': 'missing' }, [pair(1), pair(2), pair(3, true)]);
    await r.run();
    expect(service.callsTo('/publication-stats/refresh').map((c) => c.body)).toEqual([{ targetIds: ['t1', 't3'] }]);
    // A quiet refresh leaves no note, but remembers the refusal.
    expect(store.refusedHere({ connectionId: 'c-t1', destinationId: 'd-t1' })).toBe(true);
    await r.run();
    expect(service.callsTo('/publication-stats/refresh').map((c) => c.body)).toEqual([{ targetIds: ['t1', 't3'] }, { targetIds: ['t3'] }]);
    store.clearNotes();
    await r.run();
    expect((service.callsTo('/publication-stats/refresh')[2]!.body as { targetIds: string[] }).targetIds).toEqual(['t1', 't3']);
  });

  it('reads at most 3 pages, sends at most 50 in chunks of 10 and stops at a 429', async () => {
    let page = 0;
    service.on('GET', '/publication-stats', () => {
      page += 1;
      const items = Array.from({ length: 20 }, (_, i) => item(`p${page}-${i}`, { connectionId: 'c-t1', destinationId: 'd-t1' }));
      return json(200, { items, nextCursor: `${page * 100}` });
    });
    let sent = 0;
    service.on('POST', '/publication-stats/refresh', () => {
      sent += 1;
      return sent === 4 ? json(429, {}) : json(200, { items: [], results: [] });
    });
    const { refresher: r } = refresher(new StatsStore(), {}, [pair(1)]);
    await r.run();
    expect(page).toBe(3);
    expect(service.callsTo('/publication-stats/refresh')).toHaveLength(4);
    page = 0;
    sent = 10;
    await r.run();
    expect(service.callsTo('/publication-stats/refresh').slice(4).map((c) => (c.body as { targetIds: string[] }).targetIds.length)).toEqual([10, 10, 10, 10, 10]);
  });
});
