import { describe, expect, it } from 'vitest';

import {
  forgetInBatches,
  localStatus,
  needsAuthorizeHere,
  NO_ANSWERS,
  probeInBatches,
  probeRequest,
  type LocalAnswers,
  type ProbeStatus,
} from './localStatus';
import { summarise } from './ChannelsWorkspace';

const connection = (id: string, over: Partial<{ provider: string; state: string; broker: boolean; removedAt: string | null }> = {}) => ({
  id,
  provider: 'facebook',
  state: 'connected',
  broker: false,
  removedAt: null,
  ...over,
});
const destination = (id: string, connectionId: string, provider = 'facebook') => ({ id, connectionId, provider });

const answers = (conns: Record<string, ProbeStatus>, dests: Record<string, ProbeStatus> = {}, failed = false): LocalAnswers => ({
  connections: new Map(Object.entries(conns)),
  destinations: new Map(Object.entries(dests)),
  failed,
});

describe('what is probed', () => {
  it('asks for each token-bearing connection once, and the Facebook Pages under them', () => {
    const request = probeRequest(
      [
        connection('fb'),
        connection('fb'),
        connection('brokered', { broker: true }),
        connection('gone', { removedAt: '2026-01-01T00:00:00Z' }),
        connection('off', { state: 'disconnected' }),
        connection('tt', { provider: 'tiktok' }),
      ],
      [destination('page1', 'fb'), destination('page1', 'fb'), destination('page2', 'brokered'), destination('acct', 'tt', 'tiktok'), destination('orphan', 'none')],
    );
    expect(request).toEqual({
      connections: [
        { id: 'fb', provider: 'facebook' },
        { id: 'tt', provider: 'tiktok' },
      ],
      destinations: ['page1'],
    });
  });

  it('asks 450 connections in calls of 200, 200 and 50, one after another', async () => {
    const conns = Array.from({ length: 450 }, (_, i) => connection(`c${i}`));
    const dests = Array.from({ length: 250 }, (_, i) => destination(`d${i}`, `c${i}`));
    const request = probeRequest(conns, dests);
    const calls: { connections: number; destinations: number; userId: unknown }[] = [];
    let running = 0;
    const merged = new Map<string, ProbeStatus>();
    await probeInBatches(
      async (args) => {
        expect(running).toBe(0);
        running += 1;
        const asked = args.connections as { id: string }[];
        calls.push({ connections: asked.length, destinations: (args.destinations as string[]).length, userId: args.userId });
        await Promise.resolve();
        running -= 1;
        return { connections: Object.fromEntries(asked.map((c) => [c.id, 'ok'])), destinations: {} };
      },
      'user-1',
      request,
      (c) => c.forEach((v, k) => merged.set(k, v)),
    );
    expect(calls).toEqual([
      { connections: 200, destinations: 200, userId: 'user-1' },
      { connections: 200, destinations: 50, userId: 'user-1' },
      { connections: 50, destinations: 0, userId: 'user-1' },
    ]);
    expect(merged.size).toBe(450);
  });

  it('drops statuses it does not know and stops when the screen went away', async () => {
    const request = probeRequest(Array.from({ length: 300 }, (_, i) => connection(`c${i}`)), []);
    const seen: [string, ProbeStatus][] = [];
    let calls = 0;
    let live = true;
    await probeInBatches(
      async () => {
        calls += 1;
        live = false;
        return { connections: { c0: 'ok', c1: 'weird', c2: 7 } };
      },
      'u',
      request,
      (c) => seen.push(...c),
      () => live,
    );
    expect(calls).toBe(1);
    expect(seen).toEqual([]);
    await probeInBatches(async () => ({ connections: { c0: 'ok', c1: 'weird', c2: 7 } }), 'u', probeRequest([connection('c0')], []), (c) => seen.push(...c));
    expect(seen).toEqual([['c0', 'ok']]);
  });

  it('forgets in batches of 200 and reports only the batches that went through', async () => {
    const ids = Array.from({ length: 450 }, (_, i) => `c${i}`);
    let call = 0;
    const done = await forgetInBatches(
      async () => {
        call += 1;
        if (call === 2) throw new Error('store locked');
      },
      'u',
      ids,
      ['d1'],
    );
    expect(call).toBe(3);
    expect(done.connections).toEqual([...ids.slice(0, 200), ...ids.slice(400)]);
    expect(done.destinations).toEqual(['d1']);
  });
});

describe('local status of an account', () => {
  const fb = connection('fb');
  const page = destination('page', 'fb');
  it.each<[string, Parameters<typeof localStatus>, string | null]>([
    ['a pending reconnect', [connection('fb', { state: 'reconnect_required' }), null, NO_ANSWERS, true], 'wait'],
    ['a pending reconnect of a disconnected account', [connection('fb', { state: 'disconnected' }), null, NO_ANSWERS, true], null],
    ['not connected', [connection('fb', { state: 'reconnect_required' }), null, answers({ fb: 'ok' })], null],
    ['brokered Facebook is never probed', [connection('fb', { broker: true }), page, answers({}, {}, true)], 'ready'],
    ['probe failed', [fb, page, answers({ fb: 'ok' }, {}, true)], 'unknown'],
    ['no answer yet', [fb, null, NO_ANSWERS], 'checking'],
    ['missing here', [fb, page, answers({ fb: 'missing' })], 'here'],
    ['refused', [fb, null, answers({ fb: 'refused' })], 'again'],
    ['store unavailable', [fb, null, answers({ fb: 'unavailable' })], 'unknown'],
    ['connection ok, Page refused', [fb, page, answers({ fb: 'ok' }, { page: 'refused' })], 'again'],
    ['connection ok, Page missing', [fb, page, answers({ fb: 'ok' }, { page: 'missing' })], 'here'],
    ['connection ok, Page not answered', [fb, page, answers({ fb: 'ok' })], 'checking'],
    ['connection and Page ok', [fb, page, answers({ fb: 'ok' }, { page: 'ok' })], 'ready'],
    ['a TikTok account needs no token of its own', [connection('tt', { provider: 'tiktok' }), destination('a', 'tt', 'tiktok'), answers({ tt: 'ok' })], 'ready'],
  ])('%s', (_name, args, status) => {
    expect(localStatus(...args)).toBe(status);
  });

  it.each<[string | null, boolean]>([
    ['here', true],
    ['again', true],
    ['ready', false],
    ['unknown', false],
    [null, false],
  ])('needsAuthorizeHere(%s)', (status, needs) => {
    expect(needsAuthorizeHere(status as Parameters<typeof needsAuthorizeHere>[0])).toBe(needs);
  });
});

describe('the probe summary', () => {
  const request = probeRequest([connection('fb')], [destination('page', 'fb')]);
  it.each<[string, LocalAnswers, { answered: boolean; unavailable: boolean }]>([
    ['nothing answered', NO_ANSWERS, { answered: false, unavailable: false }],
    ['partly answered', answers({ fb: 'ok' }), { answered: false, unavailable: false }],
    ['all answered', answers({ fb: 'ok' }, { page: 'missing' }), { answered: true, unavailable: false }],
    ['the store could not be read', answers({ fb: 'unavailable' }, { page: 'ok' }), { answered: true, unavailable: true }],
    ['the probe failed', answers({}, {}, true), { answered: true, unavailable: true }],
  ])('%s', (_name, local, expected) => {
    expect(summarise(request, local)).toMatchObject(expected);
  });

  it('a failed probe with nothing to ask is not unavailable', () => {
    expect(summarise(probeRequest([], []), answers({}, {}, true)).unavailable).toBe(false);
  });
});
