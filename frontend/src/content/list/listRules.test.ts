import { afterEach, describe, expect, it, vi } from 'vitest';

import { contentListPath, duplicateName, readContentView, saveContentView, shownRows, stageOf, stageTabs, type RowFilters, type Stage } from './listRules';

describe('content view preference', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    window.localStorage.clear();
  });

  it.each([
    ['list', 'list'],
    ['board', 'board'],
    ['grid', 'board'],
    ['LIST', 'board'],
    [null, 'board'],
  ])('stored %j reads %s', (stored, view) => {
    if (stored !== null) window.localStorage.setItem('orvanta.content-view.p1', stored);
    expect(readContentView('p1')).toBe(view);
  });

  it('keeps each project’s view apart', () => {
    saveContentView('p1', 'list');
    expect(readContentView('p1')).toBe('list');
    expect(readContentView('p2')).toBe('board');
  });

  it('reads board and saves nothing when storage fails', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(() => saveContentView('p1', 'list')).not.toThrow();
    expect(readContentView('p1')).toBe('board');
  });
});

describe('duplicate name', () => {
  it.each([
    ['Launch teaser', 'Launch teaser — copy'],
    ['x'.repeat(113), `${'x'.repeat(113)} — copy`],
    ['x'.repeat(118), `${'x'.repeat(113)} — copy`],
    ['x'.repeat(300), `${'x'.repeat(113)} — copy`],
    // Astral characters are cut whole and counted once.
    ['😀'.repeat(118), `${'😀'.repeat(113)} — copy`],
    // A cut that ends on a space doesn't leave two spaces before the suffix.
    [`${'x'.repeat(112)} tail`, `${'x'.repeat(112)} — copy`],
    ['', ' — copy'],
  ])('%j', (name, copy) => {
    expect(duplicateName(name)).toBe(copy);
    expect([...duplicateName(name)].length).toBeLessThanOrEqual(120);
  });
});

describe('list read address', () => {
  it('sends the trimmed search, one sorted unique label each, and the cursor after the first page', () => {
    const path = contentListPath('p/1', 'active', '  launch ', ['b', 'a:x', 'b'], 'c2');
    const url = new URL(path, 'http://x');
    expect(url.pathname).toBe('/projects/p%2F1/content');
    expect(url.searchParams.get('search')).toBe('launch');
    expect(url.searchParams.get('limit')).toBe('25');
    expect(url.searchParams.getAll('label')).toEqual(['a:x', 'b']);
    expect(url.searchParams.get('cursor')).toBe('c2');
    expect(new URL(contentListPath('p', 'all', '', []), 'http://x').searchParams.has('cursor')).toBe(false);
  });
});

describe('stages of a page', () => {
  it.each([
    [undefined, false, 'draft'],
    [undefined, true, 'review'],
    ['scheduled', true, 'scheduled'],
    ['published', false, 'published'],
    ['mystery', true, 'draft'],
  ] as const)('placement %s, checked %s → %s', (placement, checked, stage) => {
    expect(stageOf(placement, checked)).toBe(stage);
  });

  it('counts each stage and shows the scheduled tab only when a row is scheduled', () => {
    expect(stageTabs(['draft', 'draft', 'published'])).toEqual([
      { stage: 'all', count: 3 },
      { stage: 'draft', count: 2 },
      { stage: 'review', count: 0 },
      { stage: 'published', count: 1 },
    ]);
    expect(stageTabs(['scheduled']).map((t) => t.stage)).toContain('scheduled');
  });
});

describe('rows the filters leave', () => {
  const rows: Array<{ id: string; contentType?: string; stage: Stage }> = [
    { id: 'a', contentType: 'post', stage: 'draft' },
    { id: 'b', contentType: 'video', stage: 'review' },
    { id: 'c', stage: 'draft' },
  ];
  const base: RowFilters = { type: 'all', stage: 'all', view: 'list', hasMore: false, search: '', labels: [], status: 'active' };

  it.each([
    [{}, ['a', 'b', 'c'], 'none'],
    [{ type: 'video' }, ['b'], 'none'],
    [{ type: 'short_video' }, [], 'type-here'],
    [{ type: 'short_video', hasMore: true }, [], 'type-page'],
    // The board has no type filter.
    [{ type: 'short_video', view: 'board' }, ['a', 'b', 'c'], 'none'],
    [{ stage: 'draft' }, ['a', 'c'], 'none'],
    [{ stage: 'published' }, [], 'stage'],
    [{ type: 'video', stage: 'draft' }, [], 'stage'],
  ] as const)('%o', (change, ids, empty) => {
    const shown = shownRows(rows, { ...base, ...change });
    expect(shown.rows.map((r) => r.id)).toEqual(ids);
    expect(shown.empty).toBe(empty);
  });

  it.each([
    [{}, 'no-content'],
    [{ status: 'archived' }, 'view'],
    [{ search: 'x', status: 'all' }, 'search'],
    [{ labels: ['a'], search: 'x' }, 'labels'],
  ] as const)('an empty page with %o says %s', (change, empty) => {
    expect(shownRows([], { ...base, ...change }).empty).toBe(empty);
  });
});
