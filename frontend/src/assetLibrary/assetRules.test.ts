import { describe, expect, it } from 'vitest';

import { ofKind } from './AssetsSection';
import type { Asset } from './assetRecord';
import { actionOff, draftMediaIds, listedNow, transferHeld, type ActionState } from './assetRules';

const ready: ActionState = { loading: false, paused: false, importDraft: false, blockers: 0, typed: 'Logo', currentName: 'Logo', newName: 'Logo 2' };

describe('asset action buttons', () => {
  it.each([
    ['delete', {}, false],
    ['delete', { typed: 'logo' }, true],
    ['delete', { typed: 'Logo ' }, true],
    ['delete', { blockers: 1 }, true],
    ['archive', { blockers: 1 }, false],
    ['restore', { loading: true }, true],
    ['archive', { paused: true }, true],
    ['rename', { importDraft: true }, true],
    ['rename', { newName: '   ' }, true],
    ['rename', { newName: '😀'.repeat(121) }, true],
    ['rename', { newName: ` ${'😀'.repeat(120)} ` }, false],
  ] as const)('%s with %o is off: %s', (action, change, off) => {
    expect(actionOff(action, { ...ready, ...change })).toBe(off);
  });
});

describe('asset rules', () => {
  it('holds a transfer until its retry time, and only a transfer', () => {
    const now = Date.parse('2026-01-01T00:00:00Z');
    expect(transferHeld({ state: 'transferring', retryAfter: '2026-01-01T00:01:00Z' }, now)).toBe(true);
    expect(transferHeld({ state: 'transferring', retryAfter: '2025-12-31T23:59:00Z' }, now)).toBe(false);
    expect(transferHeld({ state: 'failed', retryAfter: '2026-01-01T00:01:00Z' }, now)).toBe(false);
    expect(transferHeld({ state: 'transferring', retryAfter: 'not a time' }, now)).toBe(false);
  });

  it('finds the media a content draft selects, wherever the draft keeps them', () => {
    const file = new File(['x'], 'x.png');
    const draft = { key: 'k', variants: { shared: { media: [{ mediaId: 'a', altText: '' }] }, tiktok: { media: [{ mediaId: 'b' }] } }, chosen: file, mediaId: 7 };
    expect([...draftMediaIds(draft)].sort()).toEqual(['a', 'b']);
    expect(draftMediaIds(null).size).toBe(0);
  });

  it('filters a page by type on the page, so a page can show fewer cards', () => {
    const asset = (id: string, mimeType: string) => ({ id, mimeType }) as Asset;
    const page = [asset('1', 'image/png'), asset('2', 'video/mp4'), asset('3', 'image/webp')];
    expect(ofKind(page, 'video').map((a) => a.id)).toEqual(['2']);
    expect(ofKind(page, 'image').map((a) => a.id)).toEqual(['1', '3']);
    expect(ofKind(page, 'all')).toHaveLength(3);
  });

  it('shows a loaded page as remembered since: renamed in place, archived out of Active', () => {
    const asset = (id: string, change: Partial<Asset> = {}) => ({ id, name: id, sha256: '', version: 1, mediaVersion: 1, archived: false, ...change }) as Asset;
    const page = [asset('a'), asset('b'), asset('c')];
    const records = new Map([
      ['a', asset('a', { name: 'renamed', version: 2 })],
      ['b', asset('b', { archived: true, version: 2 })],
      // An older answer remembered late never undoes what the page shows.
      ['c', asset('c', { name: 'stale', version: 0 })],
    ]);
    expect(listedNow(page, records, 'active').map((a) => a.name)).toEqual(['renamed', 'c']);
    expect(listedNow(page, records, 'all').map((a) => [a.name, a.archived])).toEqual([['renamed', false], ['b', true], ['c', false]]);
    expect(listedNow([asset('b', { archived: true })], new Map([['b', asset('b', { archived: false, version: 3 })]]), 'archived')).toEqual([]);
  });
});
