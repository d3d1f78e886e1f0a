import { beforeEach, describe, expect, it } from 'vitest';

import { loadUiState, uiStateGet, uiStateSet, isTicks } from '../../state/uiState';
import { MAX_TARGETS, variantKeyFor, variantName } from './platforms';
import { accountsOf, linkedSelection, reduceAll } from './selectionFixtures';
import {
  EMPTY_SELECTION,
  pendingPlatforms,
  publishSelectionReduce,
  rememberedTicks,
  rememberTicks,
  tickedPlatforms,
  ticksToRemember,
  type PublishSelection,
} from './selection';

const ticked = (state: PublishSelection) => [...state.ticks].filter(([, on]) => on).map(([id]) => id);
const sent = { type: 'attempts', admissions: { tiktok: { state: 'sent', jobId: 'j1' } }, sentTo: { tiktok: ['tiktok1'] } } as const;

describe('linking accounts', () => {
  it('ticks at most ten accounts of a platform by default, and only accounts of the four platforms', () => {
    const state = publishSelectionReduce(EMPTY_SELECTION, {
      type: 'linked',
      accounts: [...accountsOf('tiktok', MAX_TARGETS + 1), { id: 'x1', provider: 'x' }, { id: 'fb1', provider: 'facebook' }],
    });
    expect(ticked(state)).toEqual([...accountsOf('tiktok', 10).map((a) => a.id), 'fb1']);
    expect(state.ticks.get('tiktok11')).toBe(false);
    expect(state.accounts.has('x1')).toBe(false);
  });

  it('counts accounts ticked before against the limit before ticking new ones', () => {
    const first = reduceAll(EMPTY_SELECTION, { type: 'linked', accounts: accountsOf('tiktok', 10) });
    // A new account listed first still comes after the ten already ticked.
    const again = publishSelectionReduce(first, { type: 'linked', accounts: [{ id: 'new', provider: 'tiktok' }, ...accountsOf('tiktok', 10)] });
    expect(again.ticks.get('new')).toBe(false);
    expect(ticked(again)).toHaveLength(10);
  });

  // remembered / legacy lists, the fit, the first tick
  it.each([
    ['remembered ticked', { known: ['a'], ticked: ['a'] }, undefined, { state: 'note', tick: false }, true],
    ['remembered unticked beats the fit', { known: ['a'], ticked: [] }, undefined, { state: 'fit', tick: true }, false],
    ['remembered beats legacy', { known: ['a'], ticked: ['a'] }, { known: ['a'], ticked: [] }, { state: 'fit', tick: true }, true],
    ['legacy unticked', undefined, { known: ['a'], ticked: [] }, { state: 'fit', tick: true }, false],
    ['legacy ticked falls to the fit', undefined, { known: ['a'], ticked: ['a'] }, { state: 'note', tick: false }, false],
    ['unknown anywhere takes the fit', { known: ['b'], ticked: ['b'] }, undefined, { state: 'note', tick: false }, false],
    ['a disabled fit overrides a remembered tick', { known: ['a'], ticked: ['a'] }, undefined, { state: 'disabled', tick: false }, false],
  ] as const)('%s', (_, remembered, legacy, fit, expected) => {
    const state = publishSelectionReduce(EMPTY_SELECTION, {
      type: 'linked',
      accounts: [{ id: 'a', provider: 'facebook' }],
      fit: { facebook: fit },
      remembered: remembered && { known: [...remembered.known], ticked: [...remembered.ticked] },
      legacy: legacy && { known: [...legacy.known], ticked: [...legacy.ticked] },
    });
    expect(state.ticks.get('a')).toBe(expected);
  });

  it('drops ticks of a platform whose fit became disabled, unless it was sent', () => {
    let state = linkedSelection({ tiktok: 1, facebook: 2 }, { consent: ['facebook', 'tiktok'] });
    state = publishSelectionReduce(state, sent);
    state = publishSelectionReduce(state, {
      type: 'linked',
      accounts: [...accountsOf('tiktok', 2), ...accountsOf('facebook', 2)],
      fit: { tiktok: { state: 'disabled', tick: false }, facebook: { state: 'disabled', tick: false } },
    });
    expect(ticked(state)).toEqual(['tiktok1']);
    expect(state.consent).toEqual({ tiktok: true });
    // The sent platform still lists its accounts; the disabled one is gone from the list.
    expect(tickedPlatforms(state)).toEqual([{ provider: 'tiktok', accountIds: ['tiktok1'] }]);
    expect(pendingPlatforms(state)).toEqual([]);

    // Had the send failed instead, the disabled platform would drop out of the ticked ones.
    const failed = publishSelectionReduce(state, { type: 'attempts', admissions: { tiktok: { state: 'failed', message: 'No.' } }, sentTo: { tiktok: ['tiktok1'] } });
    expect(tickedPlatforms(failed)).toEqual([]);
  });

  it('drops consent when a ticked account is gone, and keeps it for the other platforms', () => {
    const state = publishSelectionReduce(linkedSelection({ youtube: 2, threads: 1 }, { consent: ['youtube', 'threads'] }), {
      type: 'linked',
      accounts: [{ id: 'youtube2', provider: 'youtube' }, { id: 'threads1', provider: 'threads' }],
    });
    expect(state.consent).toEqual({ threads: true });
    expect(ticked(state)).toEqual(['youtube2', 'threads1']);
  });
});

describe('ticks, consent and changes', () => {
  it('unticking drops the platform consent and marks the account touched', () => {
    const state = publishSelectionReduce(linkedSelection({ tiktok: 2, youtube: 1 }, { consent: ['tiktok', 'youtube'] }), { type: 'tick', id: 'tiktok2', on: false });
    expect(state.ticks.get('tiktok2')).toBe(false);
    expect(state.consent).toEqual({ youtube: true });
    expect([...state.touched]).toEqual(['tiktok2']);
    expect(tickedPlatforms(state)).toEqual([
      { provider: 'tiktok', accountIds: ['tiktok1'] },
      { provider: 'youtube', accountIds: ['youtube1'] },
    ]);
  });

  it('leaves a sent platform, an unknown account and a disabled platform as they are', () => {
    const sentState = publishSelectionReduce(linkedSelection({ tiktok: 1 }, { consent: ['tiktok'] }), sent);
    const disabled = linkedSelection({ facebook: 1 }, { fit: { facebook: { state: 'disabled', tick: false } } });
    const unchanged: [PublishSelection, Parameters<typeof publishSelectionReduce>[1]][] = [
      [sentState, { type: 'tick', id: 'tiktok1', on: false }],
      [sentState, { type: 'consent', provider: 'tiktok', on: false }],
      [sentState, { type: 'changed', provider: 'tiktok' }],
      [sentState, { type: 'tick', id: 'nobody', on: true }],
      [disabled, { type: 'tick', id: 'facebook1', on: true }],
    ];
    for (const [state, action] of unchanged) expect(publishSelectionReduce(state, action)).toBe(state);
  });

  it('a changed lane drops only its own consent', () => {
    const state = publishSelectionReduce(linkedSelection({ tiktok: 1, threads: 1 }, { consent: ['tiktok', 'threads'] }), { type: 'changed', provider: 'threads' });
    expect(state.consent).toEqual({ tiktok: true });
  });

  it('a change of attempts re-ticks exactly the accounts sent to; the same attempts change nothing', () => {
    let state = linkedSelection({ youtube: 3 }, { consent: ['youtube'] });
    state = publishSelectionReduce(state, { type: 'tick', id: 'youtube3', on: false });
    const attempts = { type: 'attempts', admissions: { youtube: { state: 'unknown', message: 'm' } }, sentTo: { youtube: ['youtube2', 'youtube3'] } } as const;
    state = publishSelectionReduce(state, attempts);
    expect(ticked(state)).toEqual(['youtube2', 'youtube3']);
    expect(publishSelectionReduce(state, { ...attempts, admissions: { youtube: { state: 'unknown', message: 'm' } } })).toBe(state);
    // A new account of a platform in flight is ticked only when the send covered it.
    const relinked = publishSelectionReduce(state, { type: 'linked', accounts: [...accountsOf('youtube', 3), { id: 'youtube9', provider: 'youtube' }] });
    expect(relinked.ticks.get('youtube9')).toBe(false);
  });
});

describe('remembered ticks', () => {
  beforeEach(async () => {
    window.localStorage.clear();
    await loadUiState();
  });

  it('remembers touched accounts of platforms that take the post, and keeps what was remembered', () => {
    let state = linkedSelection({ tiktok: 2, facebook: 1 }, { fit: { facebook: { state: 'disabled', tick: false } } });
    state = reduceAll(state, { type: 'tick', id: 'tiktok1', on: false }, { type: 'tick', id: 'facebook1', on: false });
    expect(ticksToRemember(state, { known: ['gone', 'tiktok1'], ticked: ['gone', 'tiktok1'] })).toEqual({ known: ['gone', 'tiktok1'], ticked: ['gone'] });
    expect(ticksToRemember(state, undefined)).toEqual({ known: ['tiktok1'], ticked: [] });
  });

  it('reads the older project-wide ticks as a fallback and writes only the key of the type', () => {
    uiStateSet('ticks:u1:p1', { known: ['youtube1'], ticked: [] });
    const stored = rememberedTicks('u1', 'p1', 'video');
    expect(stored).toEqual({ legacy: { known: ['youtube1'], ticked: [] } });
    let state = publishSelectionReduce(EMPTY_SELECTION, { type: 'linked', accounts: accountsOf('youtube', 2), ...stored });
    expect(ticked(state)).toEqual(['youtube2']);
    state = publishSelectionReduce(state, { type: 'tick', id: 'youtube1', on: true });
    rememberTicks('u1', 'p1', 'video', state);
    expect(uiStateGet('ticks:u1:p1:video', isTicks)).toEqual({ known: ['youtube1'], ticked: ['youtube1'] });
    expect(uiStateGet('ticks:u1:p1', isTicks)).toEqual({ known: ['youtube1'], ticked: [] });
    expect(rememberedTicks('u1', 'p1', 'video').remembered).toEqual({ known: ['youtube1'], ticked: ['youtube1'] });
  });
});

describe('variants', () => {
  it.each([
    ['tiktok', ['shared', 'tiktok'], 'tiktok', 'TikTok'],
    ['tiktok', ['shared', 'threads'], 'shared', 'All channels'],
    ['facebook', ['facebook_page'], 'facebook_page', 'Facebook Page'],
    ['youtube', ['shared', 'youtube', 'tiktok'], 'shared', 'All channels'],
    ['threads', new Set(['threads']), 'threads', 'Threads'],
  ] as const)('%s with %j reads %s', (platform, keys, key, name) => {
    expect(variantKeyFor(platform, keys)).toBe(key);
    expect(variantName(key)).toBe(name);
  });
});
