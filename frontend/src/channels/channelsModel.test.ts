import { describe, expect, it } from 'vitest';

import type { LocalAnswers, ProbeStatus } from '../workspace/localStatus';
import { NO_ANSWERS } from '../workspace/localStatus';
import type { ConnectionRecord, DestinationRecord } from '../workspace/records';
import {
  accountNeeds,
  buildRows,
  connectionOf,
  footerAction,
  pairOf,
  presetOf,
  presetState,
  removable,
  rowBadge,
  rowState,
  searchRows,
  shortId,
  statusNote,
  typeChips,
} from './channelsModel';
import { attemptOf } from './connectModel';

const connection = (id: string, over: Partial<ConnectionRecord> = {}): ConnectionRecord => ({
  id,
  provider: 'facebook',
  name: `Sign-in ${id}`,
  subject: `subject-${id}`,
  state: 'connected',
  failure: null,
  broker: false,
  revocation: 'none',
  removedAt: null,
  version: 1,
  scopes: [],
  checkedAt: null,
  authorizedAt: null,
  createdAt: '2026-01-01T00:00:00Z',
  ...over,
});

const destination = (id: string, connectionId: string, over: Partial<DestinationRecord> = {}): DestinationRecord => ({
  id,
  connectionId,
  provider: 'facebook',
  name: `Page ${id}`,
  kind: 'page',
  remoteId: `remote-${id}`,
  permission: 'observed',
  agentPublishing: null,
  agentPublishingAvailable: true,
  consentPresetAvailable: false,
  version: 1,
  createdAt: '2026-01-01T00:00:00Z',
  ...over,
});

const answers = (connections: Record<string, ProbeStatus>, destinations: Record<string, ProbeStatus> = {}, failed = false): LocalAnswers => ({
  connections: new Map(Object.entries(connections)),
  destinations: new Map(Object.entries(destinations)),
  failed,
});

describe('rowState and what can be done with an account', () => {
  it.each([
    ['disconnected', 'observed', true, 'off'],
    ['reconnect_required', 'observed', true, 'reconnect'],
    ['connected', 'observed', true, 'ok'],
    ['connected', 'recheck_required', true, 'ok'],
    ['connected', 'missing_page_task', true, 'role'],
    ['connected', 'observed', false, 'nopage'],
  ])('%s with %s (destination %s) → %s', (state, permission, withDestination, expected) => {
    expect(rowState({ state }, withDestination ? { permission } : null)).toBe(expected);
  });

  it.each([
    ['connected', 'none', false],
    ['disconnected', 'none', true],
    ['disconnected', 'confirmed', true],
    ['disconnected', 'pending', false],
    ['reconnect_required', 'failed', false],
    ['reconnect_required', 'none', true],
  ])('removable: %s, revocation %s → %s', (state, revocation, expected) => {
    expect(removable({ state, revocation })).toBe(expected);
  });

  it('asks for the sign-in’s token and its Facebook Pages, at most ten, and nothing for a brokered one', () => {
    const pages = Array.from({ length: 12 }, (_, i) => destination(`d${i}`, 'k'));
    expect(accountNeeds(connection('k'), pages)).toEqual({ connections: ['k'], destinations: pages.slice(0, 10).map((d) => d.id) });
    expect(accountNeeds(connection('k', { broker: true }), pages)).toEqual({ connections: [], destinations: [] });
    expect(accountNeeds(connection('t', { provider: 'threads' }), [destination('a', 't', { provider: 'threads' })])).toEqual({ connections: ['t'], destinations: [] });
  });

  it('shortens a long platform id to its first 10 and last 6 characters', () => {
    expect(shortId('a'.repeat(20))).toBe('a'.repeat(20));
    expect(shortId('0123456789abcdefghijklmnopqrst')).toBe('0123456789…opqrst');
  });
});

describe('buildRows', () => {
  it('gives every Page of a sign-in its own row, a row to a sign-in without a Page, and orders platforms', () => {
    const fb = connection('k1');
    const th = connection('k2', { provider: 'threads', name: 'Threads sign-in' });
    const tt = connection('k3', { provider: 'tiktok', name: 'Tok' });
    const rows = buildRows({
      pairs: ['a', 'b', 'c'].map((id) => ({ destination: destination(id, 'k1'), connection: fb })).concat([{ destination: destination('t', 'k2', { provider: 'threads', kind: 'account' }), connection: th }]),
      connections: [fb, th, tt],
      complete: true,
      allView: true,
      attempts: [],
      answers: answers({ k1: 'ok', k2: 'ok', k3: 'missing' }, { a: 'ok', b: 'refused', c: 'ok' }),
    });
    expect(rows.map((r) => [r.key, r.state, r.local])).toEqual([
      ['connection:k3', 'nopage', 'here'],
      ['destination:a', 'ok', 'ready'],
      ['destination:b', 'ok', 'again'],
      ['destination:c', 'ok', 'ready'],
      ['destination:t', 'ok', 'ready'],
    ]);
    expect(rows[1]!.meta).toBe('Page · via Sign-in k1');
    expect(rows[0]!.meta).toBe('No account chosen');
  });

  it('leaves out sign-ins without a Page in a project’s view and while the list is incomplete', () => {
    const input = { pairs: [], connections: [connection('k1')], attempts: [], answers: NO_ANSWERS };
    expect(buildRows({ ...input, complete: true, allView: false })).toEqual([]);
    expect(buildRows({ ...input, complete: false, allView: true })).toEqual([]);
  });

  it('shows unfinished attempts as rows, but a reconnection still in the browser on its connection’s rows', () => {
    const k1 = connection('k1', { state: 'reconnect_required' });
    const rows = buildRows({
      pairs: [{ destination: destination('a', 'k1'), connection: k1 }],
      connections: [k1],
      complete: true,
      allView: true,
      attempts: [
        attemptOf({ id: 'n1', provider: 'threads', phase: 'pending' }),
        attemptOf({ id: 'n2', provider: 'tiktok', phase: 'selection' }),
        attemptOf({ id: 'r1', provider: 'facebook', phase: 'pending', reconnectConnectionId: 'k1' }),
        attemptOf({ id: 'old', provider: 'threads', phase: 'cancelled' }),
      ],
      answers: NO_ANSWERS,
    });
    expect(rows.map((r) => [r.key, r.name, r.meta, r.local])).toEqual([
      ['attempt:n2', 'Sign-in not finished', 'Waiting for you to choose', null],
      ['destination:a', 'Page a', 'Page · via Sign-in k1', 'wait'],
      ['attempt:n1', 'Sign-in not finished', 'Waiting for the browser', null],
    ]);
    expect(rows[1]!.attempt?.id).toBe('r1');
  });

  it('searches account and sign-in names, never attempt rows', () => {
    const k1 = connection('k1', { name: 'Juniper Admin' });
    const rows = buildRows({
      pairs: [{ destination: destination('a', 'k1', { name: 'Tea Shop' }), connection: k1 }],
      connections: [k1],
      complete: true,
      allView: true,
      attempts: [attemptOf({ id: 'n1', provider: 'facebook', phase: 'pending' })],
      answers: NO_ANSWERS,
    });
    expect(searchRows(rows, '  TEA ').map((r) => r.key)).toEqual(['destination:a']);
    expect(searchRows(rows, 'juniper').map((r) => r.key)).toEqual(['destination:a']);
    expect(searchRows(rows, 'sign-in')).toEqual([]);
    expect(searchRows(rows, '')).toHaveLength(2);
  });
});

describe('rowBadge', () => {
  const row = (c: ConnectionRecord, d: DestinationRecord | null, a: LocalAnswers) =>
    buildRows({ pairs: d === null ? [] : [{ destination: d, connection: c }], connections: [c], complete: true, allView: true, attempts: [], answers: a })[0]!;

  it('puts this computer’s status before the account’s own', () => {
    const c = connection('k1', { state: 'reconnect_required' });
    expect(rowBadge(row(connection('k1'), destination('a', 'k1'), answers({})))).toBe('checking');
    expect(rowBadge(row(connection('k1'), destination('a', 'k1'), answers({ k1: 'missing' })))).toMatchObject({ text: 'Authorize on this computer' });
    expect(rowBadge(row(connection('k1'), destination('a', 'k1'), answers({ k1: 'ok' }, { a: 'refused' })))).toMatchObject({ text: 'Authorize again on this computer' });
    expect(rowBadge(row(connection('k1'), destination('a', 'k1'), answers({}, {}, true)))).toMatchObject({ text: 'Connected · can’t check this computer' });
    expect(rowBadge(row(c, destination('a', 'k1'), answers({})))).toEqual({
      text: 'Needs reconnecting',
      tone: 'bad',
      tooltip: 'Facebook signed orvanta out. Reconnect to post again.',
    });
  });

  it('warns on a connected account with a failure, but not while access is being rechecked', () => {
    const failed = connection('k1', { failure: 'provider_rate_limited' });
    expect(rowBadge(row(failed, destination('a', 'k1'), answers({ k1: 'ok' }, { a: 'ok' })))).toEqual({
      text: 'Connected',
      tone: 'warn',
      tooltip: 'Facebook asked orvanta to slow down. It checks again by itself.',
    });
    const rechecking = connection('k1', { failure: 'recheck_required' });
    expect(rowBadge(row(rechecking, destination('a', 'k1'), answers({ k1: 'ok' }, { a: 'ok' })))).toEqual({ text: 'Connected', tone: 'ok' });
  });

  it('says a brokered account is connected without asking this computer', () => {
    const brokered = connection('k1', { broker: true });
    const r = row(brokered, destination('a', 'k1'), answers({}, {}, true));
    expect(r.local).toBe('ready');
    expect(rowBadge(r)).toEqual({ text: 'Connected', tone: 'ok' });
  });

  it('names a Page that can’t be posted to, and a disconnected account', () => {
    expect(rowBadge(row(connection('k1'), destination('a', 'k1', { permission: 'missing_page_task' }), answers({ k1: 'ok' }, { a: 'ok' })))).toMatchObject({
      text: 'Can’t post',
      tooltip: 'Your role on this Page can’t post',
    });
    expect(rowBadge(row(connection('k1', { state: 'disconnected' }), destination('a', 'k1'), answers({})))).toMatchObject({ text: 'Disconnected' });
  });
});

describe('status notes and the Manage footer', () => {
  it('tells the revocation first, then the state, the failure and the permission', () => {
    expect(statusNote(connection('k', { state: 'reconnect_required', revocation: 'failed' }), null)).toMatchObject({ resolve: true, text: 'Remove orvanta in Facebook’s app settings, then confirm here.' });
    expect(statusNote(connection('k', { state: 'disconnected', revocation: 'confirmed' }), null)?.text).toBe('Removed from Facebook. Reconnect to post again.');
    expect(statusNote(connection('k', { state: 'disconnected' }), null)?.text).toBe('Disconnected. Reconnect to post again.');
    expect(statusNote(connection('k', { failure: 'recheck_required' }), null)).toEqual({ text: 'Reconnected. Checking access with Facebook…', tone: 'info' });
    expect(statusNote(connection('k'), destination('a', 'k', { permission: 'missing_scopes' }))?.text).toBe('Missing permissions');
    expect(statusNote(connection('k'), destination('a', 'k'))).toBeNull();
  });

  it.each<[Partial<ConnectionRecord>, Partial<DestinationRecord> | null, string | null, string | null]>([
    [{}, {}, 'here', 'authorize-here'],
    [{}, {}, 'again', 'authorize-again'],
    [{}, {}, 'ready', null],
    [{ state: 'reconnect_required' }, {}, null, 'reconnect'],
    [{ state: 'reconnect_required', failure: 'broker_retired' }, {}, null, 'connect-again'],
    [{ state: 'reconnect_required', revocation: 'pending' }, {}, null, null],
    [{ failure: 'provider_request_rejected' }, {}, 'ready', 'reconnect'],
    [{ failure: 'recheck_required' }, {}, 'ready', null],
    [{}, { permission: 'authorization_lost' }, 'ready', 'reconnect'],
    [{ state: 'disconnected' }, {}, null, 'reconnect'],
    [{ state: 'disconnected', removedAt: '2026-01-02T00:00:00Z' }, {}, null, null],
  ])('%o %o local %s → %s', (c, d, local, expected) => {
    expect(footerAction(connection('k', c), d === null ? null : destination('a', 'k', d), local as never)).toBe(expected);
  });
});

describe('the agent preset', () => {
  it.each([
    ['threads', { available: true, preset: { current: true } }, 'hidden'],
    ['tiktok', undefined, 'hidden'],
    ['tiktok', { available: false }, 'hidden'],
    ['tiktok', { available: true }, 'empty'],
    ['tiktok', { available: true, preset: { current: true } }, 'in_effect'],
    ['tiktok', { available: true, preset: { current: false } }, 'outdated'],
    ['youtube', { available: false, preset: { current: true } }, 'not_in_use'],
  ])('%s %o → %s', (provider, answer, expected) => {
    expect(presetState(provider, answer === undefined ? undefined : presetOf(answer))).toBe(expected);
  });
});

describe('typeChips', () => {
  it('labels each post type by its condition, with the longer sentence for a refused or converted type', () => {
    expect(
      typeChips('youtube', {
        post: { support: 'no', condition: 'videos_only' },
        short_video: { support: 'yes', condition: 'youtube_short' },
      }),
    ).toEqual([
      { key: 'post', text: 'Takes videos only', label: 'Post: not taken. Takes videos only' },
      { key: 'short_video', text: 'Short: vertical or square, up to 3:00', label: 'Short video: Short: vertical or square, up to 3:00' },
    ]);
    expect(typeChips('tiktok', { video: { support: 'as', condition: 'as_tiktok_video' } })[0]!.label).toBe('Video: Goes as a TikTok video as TikTok video');
    expect(typeChips('threads', { post: { support: 'yes', condition: 'new_condition', note: 'What the backend says' } })[0]!.text).toBe('What the backend says');
  });
});

describe('reading odd answers', () => {
  it('drops items without ids and fills missing fields, so no list crashes the screen', () => {
    expect(pairOf(null)).toBeNull();
    expect(pairOf({ destination: { name: 'no id' } })).toBeNull();
    const pair = pairOf({ destination: { id: 'd', agentPublishing: { at: 5 } }, connection: { id: 'k', scopes: 'all', name: 7 } });
    expect(pair?.destination).toMatchObject({ id: 'd', name: '', agentPublishing: null, permission: '' });
    expect(pair?.connection).toMatchObject({ id: 'k', name: '', scopes: [], revocation: 'none', removedAt: null });
    expect(pairOf({ destination: { id: 'd' }, connection: 'gone' })?.connection).toBeNull();
    const rows = buildRows({ pairs: [pair!], connections: [connectionOf({ id: 'k2' })!], complete: true, allView: true, attempts: [], answers: NO_ANSWERS });
    expect(() => searchRows(rows, 'x').map(rowBadge)).not.toThrow();
  });
});
