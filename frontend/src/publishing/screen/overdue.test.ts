import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ApiError, ChannelsError } from '../../account/api';
import type { Publication, PublicationTarget } from '../../content/model/placements';
import { deferred } from '../../test/fakeService';
import type { DestinationPair } from '../../workspace/records';
import { isOverdue, OFFER_EVERY_MS, OverdueScheduler, overdueItems, targetNeeds, type OverdueItem } from './overdue';

const NOW = Date.parse('2026-12-10T10:00:00Z');

const target = (id: string, over: Partial<PublicationTarget> & { nextAt?: string | null } = {}): PublicationTarget => ({
  id,
  provider: 'youtube',
  state: 'scheduled_on_platform',
  reason: null,
  destinationId: `d-${id}`,
  destinationName: `Channel ${id}`,
  connectionId: `c-${id}`,
  dueAt: '2026-12-10T09:00:00Z',
  publishId: `v-${id}`,
  version: 3,
  ...over,
});

describe('which targets are overdue', () => {
  it.each([
    ['held past its time', {}, true],
    ['held until exactly now', { dueAt: '2026-12-10T10:00:00Z' }, true],
    ['held for later', { dueAt: '2026-12-10T10:00:01Z' }, false],
    ['held without a platform id', { publishId: null }, false],
    ['processing and due for a check', { state: 'processing', nextAt: '2026-12-10T09:59:00Z', dueAt: null }, true],
    ['processing, next check later', { state: 'processing', nextAt: '2026-12-10T10:01:00Z' }, false],
    ['processing with no next check', { state: 'processing', nextAt: null }, false],
    ['published', { state: 'published' }, false],
  ])('%s', (_name, over, due) => {
    expect(isOverdue(target('t', over), NOW)).toBe(due);
  });
});

describe('the tokens a check needs', () => {
  const pair = (id: string, provider: string, broker = false): DestinationPair =>
    ({ destination: { id: `d-${id}`, connectionId: `c-${id}`, provider }, connection: { id: `c-${id}`, provider, broker } }) as DestinationPair;

  it.each([
    ['a linked YouTube channel: its connection', [target('a')], [pair('a', 'youtube')], { connections: ['c-a'], destinations: [] }],
    ['a linked Facebook Page: its connection and the Page', [target('a', { provider: 'facebook' })], [pair('a', 'facebook')], { connections: ['c-a'], destinations: ['d-a'] }],
    ['an account a partner service holds: nothing', [target('a')], [pair('a', 'youtube', true)], { connections: [], destinations: [] }],
    ['an account no longer linked: its connection, and a Page for Facebook', [target('x', { provider: 'facebook' })], [], { connections: ['c-x'], destinations: ['d-x'] }],
  ])('%s', (_name, targets, accounts, needs) => {
    expect(targetNeeds(targets, accounts)).toEqual(needs);
  });

  it('asks for at most ten of each', () => {
    const many = Array.from({ length: 12 }, (_, i) => target(`t${i}`, { provider: 'facebook' }));
    const needs = targetNeeds(many, []);
    expect(needs.connections).toHaveLength(10);
    expect(needs.destinations).toHaveLength(10);
  });
});

describe('the overdue scheduler', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  const jobOf = (targets: PublicationTarget[]) => ({ id: 'job', targets }) as unknown as Publication;

  /** Offers what is overdue every 10 seconds, as a view does. */
  function feed(scheduler: OverdueScheduler, jobs: Publication[], run: (item: OverdueItem) => Promise<void>) {
    const offer = () => scheduler.offer(overdueItems(jobs, [], Date.now()), run, () => undefined, Date.now());
    offer();
    const timer = setInterval(offer, OFFER_EVERY_MS);
    return () => clearInterval(timer);
  }

  it('runs four checks at once; the fifth waits for a free place and the next offer', async () => {
    const scheduler = new OverdueScheduler();
    const answers = new Map<string, ReturnType<typeof deferred<void>>>();
    const started: string[] = [];
    const stop = feed(scheduler, [jobOf(['a', 'b', 'c', 'd', 'e'].map((id) => target(id)))], (item) => {
      started.push(item.target.id);
      const answer = deferred<void>();
      answers.set(item.target.id, answer);
      return answer.promise;
    });
    expect(started).toEqual(['a', 'b', 'c', 'd']);
    answers.get('b')!.resolve();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(started).toEqual(['a', 'b', 'c', 'd']);
    await vi.advanceTimersByTimeAsync(1);
    expect(started).toEqual(['a', 'b', 'c', 'd', 'e']);
    stop();
  });

  it('checks a target again only 30 seconds after its last check', async () => {
    const scheduler = new OverdueScheduler();
    const times: number[] = [];
    const stop = feed(scheduler, [jobOf([target('a')])], async () => {
      times.push(Date.now() - NOW);
    });
    await vi.advanceTimersByTimeAsync(65_000);
    expect(times).toEqual([0, 30_000, 60_000]);
    stop();
  });

  it('never runs two checks of one target, even when two views offer it', async () => {
    const scheduler = new OverdueScheduler();
    const runs: string[] = [];
    const held = deferred<void>();
    const run = async (item: OverdueItem) => {
      runs.push(item.target.id);
      await held.promise;
    };
    const items = overdueItems([jobOf([target('a')])], [], NOW);
    scheduler.offer(items, run, () => undefined, NOW);
    scheduler.offer(items, run, () => undefined, NOW + 40_000);
    expect(runs).toEqual(['a']);
    expect(scheduler.state.get().running).toEqual(new Set(['a']));
  });

  it.each([
    ['the broker lacks the tokens', new ChannelsError('channel_authorization_required', 'x')],
    ['the platform signed this computer out', new ApiError(409, { error: 'channel_authorization_lost' })],
  ])('stops every check when %s, until the local token status changes', async (_name, failure) => {
    const scheduler = new OverdueScheduler();
    const runs: string[] = [];
    let refuse = true;
    const stop = feed(scheduler, [jobOf([target('a'), target('b', { state: 'processing', nextAt: '2026-12-10T09:00:00Z' })])], (item) => {
      runs.push(item.target.id);
      return item.target.id === 'a' && refuse ? Promise.reject(failure) : Promise.resolve();
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(scheduler.state.get().blocked).toMatchObject({ targetId: 'a', connectionId: 'c-a', destinationName: 'Channel a' });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(runs).toEqual(['a', 'b']);
    refuse = false;
    scheduler.resume();
    await vi.advanceTimersByTimeAsync(OFFER_EVERY_MS);
    expect(runs).toEqual(['a', 'b', 'a', 'b']);
    expect(scheduler.state.get().blocked).toBeNull();
    stop();
  });

  it('lets other failures wait for the next offer, and a reset forgets checks under way', async () => {
    const scheduler = new OverdueScheduler();
    const runs: number[] = [];
    const stop = feed(scheduler, [jobOf([target('a')])], () => {
      runs.push(Date.now() - NOW);
      return Promise.reject(new ApiError(503, { error: 'unavailable' }));
    });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(runs).toEqual([0, 30_000]);
    expect(scheduler.state.get().blocked).toBeNull();
    stop();

    const held = deferred<void>();
    const checked = vi.fn();
    scheduler.offer(overdueItems([jobOf([target('z')])], [], Date.now()), () => held.promise, checked, Date.now());
    scheduler.reset();
    held.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(checked).not.toHaveBeenCalled();
    expect(scheduler.state.get().running.size).toBe(0);
  });
});
