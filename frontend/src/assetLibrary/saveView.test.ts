import { describe, expect, it } from 'vitest';

import { pageSaveActive } from '../sessions/pageSaves';
import type { Asset } from './assetRecord';
import type { Registration, Requester } from './importFlow';
import { saveViewToProject, viewFileName, type SaveViewDeps, type SavedViewTarget } from './saveView';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 5, 6, 7, 8]);
const target: SavedViewTarget = { sessionId: 's1', userId: 'u1', projectId: 'p1', viewId: 'v1', kind: 'image', title: 'Launch / hero', updatedAt: 1700 };

function deps(options: { loseRegistration?: boolean; failDraft?: boolean } = {}) {
  const assets = new Map<string, Asset>();
  const calls: string[] = [];
  const recorded: unknown[][] = [];
  const activeDuring: boolean[] = [];
  let lose = options.loseRegistration ?? false;
  let ids = 0;
  const request: Requester = async <T,>(path: string, init: { method?: string; body?: BodyInit | null } = {}) => {
    const method = init.method ?? 'GET';
    calls.push(`${method} ${path}`);
    activeDuring.push(pageSaveActive());
    if (method === 'POST' && path === '/projects/p1/assets') {
      const b = JSON.parse(String(init.body)) as Registration & { sessionId: string };
      if (!assets.has(b.id)) {
        assets.set(b.id, {
          id: b.id, projectId: 'p1', name: b.name, originalName: b.originalName, mimeType: b.mimeType, size: b.size, sha256: b.sha256,
          state: 'local_only', mediaVersion: 1, version: 1, archived: false, retryAfter: null, failure: null, sessionId: b.sessionId, createdAt: '', updatedAt: '',
        });
      }
      if (lose) {
        lose = false;
        throw new TypeError('Failed to fetch');
      }
      return assets.get(b.id) as T;
    }
    if (method === 'GET' && path.startsWith('/assets/')) {
      const found = assets.get(path.slice('/assets/'.length));
      if (found === undefined) throw new TypeError('Failed to fetch');
      return found as T;
    }
    if (method === 'POST' && path === '/projects/p1/content') {
      if (options.failDraft === true) throw new TypeError('Failed to fetch');
      return { id: 'c1' } as T;
    }
    return null as T;
  };
  const d: SaveViewDeps = {
    request,
    exportPage: async () => PNG.slice().buffer,
    viewFile: async () => PNG.slice().buffer,
    recordSaved: async (view, assetId, title, contentId) => {
      recorded.push([view.viewId, assetId, title, view.updatedAt, contentId]);
      return { saved: [], view: {} as never };
    },
    newId: () => `id-${++ids}`,
  };
  return { d, assets, calls, recorded, activeDuring };
}

describe('saving a session’s view to the project', () => {
  it('uploads the view’s file as an asset of the session and records the save, counted as running meanwhile', async () => {
    const { d, assets, calls, recorded, activeDuring } = deps();
    const outcome = await saveViewToProject(d, target, { name: '  Hero  ', withDraft: true });
    expect(outcome).toMatchObject({ contentId: 'c1', asset: { name: 'Hero', mimeType: 'image/png', state: 'accessible' } });
    expect([...assets.values()][0]).toMatchObject({ originalName: 'Launch hero.png', sessionId: 's1' });
    expect(calls).toEqual(['POST /projects/p1/assets', 'PUT /media/id-1/file?version=1', 'POST /projects/p1/content']);
    expect(recorded).toEqual([['v1', 'id-1', 'Hero', 1700, 'c1']]);
    expect(activeDuring.every(Boolean)).toBe(true);
    expect(pageSaveActive()).toBe(false);
  });

  it('sends the same registration again after a lost answer, so one asset is made', async () => {
    const { d, assets } = deps({ loseRegistration: true });
    let prior: Registration | undefined;
    const outcome = await saveViewToProject(d, target, { name: 'Hero', withDraft: false, onRegistration: (b) => (prior = b) });
    expect(outcome.asset.id).toBe('id-1');
    expect(assets.size).toBe(1);
    // A second save of the same bytes and name (the person pressed Save again) reuses the id.
    await saveViewToProject(d, target, { name: 'Hero', withDraft: false, prior });
    expect(assets.size).toBe(1);
  });

  it('keeps and records the asset when the draft post can’t be made', async () => {
    const { d, recorded } = deps({ failDraft: true });
    const outcome = await saveViewToProject(d, target, { name: 'Hero', withDraft: true });
    expect(outcome.draftError).toBeInstanceOf(TypeError);
    expect(recorded).toEqual([['v1', 'id-1', 'Hero', 1700, null]]);
  });

  it.each([
    ['a name too long', { name: 'x'.repeat(121) }, 'Use an asset name of 1–120 characters.'],
    ['bytes that aren’t media', { bytes: new TextEncoder().encode('<html>').buffer }, 'Choose a valid JPEG, PNG, WebP, MP4 or WebM file. The file signature must match its type.'],
    ['no bytes at all', { bytes: null }, 'This view’s file could not be read. Try again.'],
  ])('refuses %s before registering anything', async (_case, change, message) => {
    const { d, calls } = deps();
    const withBytes = 'bytes' in change ? { ...d, viewFile: async () => change.bytes } : d;
    await expect(saveViewToProject(withBytes, target, { name: 'name' in change ? change.name : 'Hero', withDraft: false })).rejects.toThrow(message);
    expect(calls).toEqual([]);
    expect(pageSaveActive()).toBe(false);
  });

  it.each([
    ['Launch / hero', 'image/png', 'Launch hero.png'],
    ['  ', 'video/mp4', 'view.mp4'],
    ['a\u0000b:c', 'image/webp', 'a b c.webp'],
  ])('names the file of “%s” (%s) %s', (title, type, name) => {
    expect(viewFileName(title, type)).toBe(name);
  });
});
