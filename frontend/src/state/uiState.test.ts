import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import type { FakeOrvanta } from '../test/fakeOrvanta';
import { freshPage } from '../test/reset';
import { readAppearance, applyAppearance, initAppearance } from './appearance';
import {
  forgetContentLanes,
  getLane,
  getPlace,
  getTicks,
  loadUiState,
  setLane,
  uiStateGet,
  uiStateKeys,
  uiStateSet,
  uiStateSettled,
  updatePlace,
} from './uiState';

let orvanta: FakeOrvanta;
const anything = (_value: unknown): _value is unknown => true;

beforeEach(async () => {
  orvanta = freshPage();
  await loadUiState();
});

describe('the UI-state store', () => {
  it('loads ui-state.json at boot and writes changes back, one save after 200 ms of quiet', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      orvanta = freshPage();
      orvanta.seed('ui-state.json', { 'chat:skip-warning-dismissed': true, 'table:p': { v: 1 } });
      await loadUiState();
      expect(uiStateGet('chat:skip-warning-dismissed', anything)).toBe(true);
      uiStateSet('table:p', { v: 1, widths: { name: 300 } });
      uiStateSet('chat:skip-warning-dismissed', undefined);
      await uiStateSettled();
      expect(orvanta.callsOf('plugin:store|save')).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(199);
      expect(orvanta.callsOf('plugin:store|save')).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      await uiStateSettled();
      expect(orvanta.callsOf('plugin:store|save')).toHaveLength(1);
      expect(orvanta.file('ui-state.json')).toEqual({ 'table:p': { v: 1, widths: { name: 300 } } });
    } finally {
      vi.useRealTimers();
    }
  });

  it('an unreadable store gives an empty map; writes still land in memory', async () => {
    orvanta = freshPage();
    orvanta.failing.set('plugin:store|load', 'The store file ui-state.json isn’t valid JSON');
    await loadUiState();
    expect(uiStateKeys('')).toEqual([]);
    uiStateSet('k', 1);
    expect(uiStateGet('k', anything)).toBe(1);
  });

  it.each([
    ['[1,2]', []],
    ['7', []],
    ['"text"', []],
    ['{bad', []],
    ['{"a":1}', ['a']],
  ])('in a plain browser, the stored value %s loads as keys %o', async (text, keys) => {
    orvanta.desktop = false;
    window.localStorage.setItem('orvanta.ui-state', text);
    await loadUiState();
    expect(uiStateKeys('')).toEqual(keys);
    uiStateSet('b', true);
    expect(JSON.parse(window.localStorage.getItem('orvanta.ui-state')!)).toMatchObject({ b: true });
  });
});

describe('place, ticks and lanes', () => {
  it.each([
    [{ section: 'content', projectId: 'p', postId: 'c', publish: true }, { postId: undefined }, { section: 'content', projectId: 'p' }],
    [{ section: 'content', projectId: 'p', postId: 'c', publish: true }, { section: 'overview' }, { section: 'overview', projectId: 'p', postId: 'c', publish: true }],
    [undefined, { section: 'brand', projectId: 'q' }, { section: 'brand', projectId: 'q' }],
    [{ section: 7 }, {}, { section: 'projects', projectId: null }],
  ])('updatePlace over %o with %o gives %o', (stored, patch, expected) => {
    if (stored !== undefined) uiStateSet('place:u', stored);
    updatePlace('u', patch);
    expect(getPlace('u')).toEqual(expected);
  });

  it('reads ticks of the content type and the older per-project form', () => {
    uiStateSet('ticks:u:p', { ticked: ['a'], known: ['a', 'b'] });
    uiStateSet('ticks:u:p:video', { ticked: [1], known: [] });
    expect(getTicks('u', 'p', 'video')).toEqual({ current: undefined, older: { ticked: ['a'], known: ['a', 'b'] } });
  });

  it('a lane of revision B replaces the lanes of revision A of that item only', () => {
    setLane('u', 'c1', 'A', 'tiktok', { privacy: 'public' });
    setLane('u', 'c1', 'A', 'youtube', { title: 't' });
    setLane('u', 'c2', 'A', 'tiktok', { privacy: 'friends' });
    setLane('u', 'c1', 'B', 'tiktok', { privacy: 'self' });
    expect(uiStateKeys('lane:').sort()).toEqual(['lane:u:c1:B:tiktok', 'lane:u:c2:A:tiktok']);
    expect(getLane('u', 'c1', 'B', 'tiktok')).toEqual({ privacy: 'self' });
  });

  it('forgetting an item’s lanes clears it from the place', () => {
    setLane('u', 'c1', 'A', 'tiktok', {});
    updatePlace('u', { section: 'content', projectId: 'p', postId: 'c1', publish: true });
    forgetContentLanes('u', 'c1');
    expect(uiStateKeys('lane:')).toEqual([]);
    expect(getPlace('u')).toEqual({ section: 'content', projectId: 'p' });
  });
});

describe('appearance', () => {
  it.each([
    ['dark', 'dark'],
    ['system', 'system'],
    ['auto', 'light'],
    [undefined, 'light'],
  ])('a stored %s reads as %s', async (stored, expected) => {
    if (stored !== undefined) orvanta.seed('settings.json', { appearance: stored });
    await expect(readAppearance()).resolves.toBe(expected);
  });

  it('dark puts the class on the root; system follows the system', async () => {
    let dark = true;
    const listeners: Array<() => void> = [];
    vi.stubGlobal('matchMedia', (query: string) => ({
      get matches() {
        return query.includes('dark') && dark;
      },
      addEventListener: (_: string, l: () => void) => listeners.push(l),
    }));
    orvanta.seed('settings.json', { appearance: 'system' });
    await initAppearance();
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    dark = false;
    listeners.forEach((l) => l());
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    applyAppearance('dark');
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    applyAppearance('light');
    expect(document.documentElement.classList.contains('dark')).toBe(false);
  });
});

