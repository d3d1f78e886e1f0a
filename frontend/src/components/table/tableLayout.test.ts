import { beforeEach, describe, expect, it } from 'vitest';

import { uiStateGet, uiStateSet } from '../../state/uiState';
import { arrangeRows, columnSpecs, naturalWidth, nextSort, readLayout, shownWidths, sortRows, writeLayout } from './tableLayout';

const COLUMNS = [
  { accessorKey: 'name', header: 'Name', meta: { kind: 'title' as const, sortable: true } },
  { accessorKey: 'status', header: 'Status', meta: { kind: 'badge' as const, width: 148 } },
  { accessorKey: 'updatedAt', header: 'Updated', meta: { kind: 'date' as const, width: 132, sortable: true } },
  { id: 'menu', meta: { kind: 'action' as const } },
];
const specs = columnSpecs(COLUMNS);
const read = () => uiStateGet('table:t', (v): v is Record<string, unknown> => typeof v === 'object' && v !== null);

beforeEach(() => uiStateSet('table:t', undefined));

describe('column specs and widths', () => {
  it('derives minimums, the fill column and which columns can be sized', () => {
    expect(specs.map((s) => [s.id, s.min, s.sizable, s.sortFirst])).toEqual([
      ['name', 180, true, 'asc'],
      ['status', 118, true, 'asc'],
      ['updatedAt', 106, false, 'desc'],
      ['menu', 44, false, 'asc'],
    ]);
    expect(shownWidths(specs, undefined)).toEqual({ widths: [180, 148, 132, 44], rest: 0 });
    expect(shownWidths(specs, { name: 300 })).toEqual({ widths: [300, 148, 106, 44], rest: 2 });
    expect(naturalWidth(specs, 0, 1000)).toBe(1000 - 148 - 132 - 44);
    expect(naturalWidth(specs, 0, 200)).toBe(180);
  });

  it.each([
    [{ v: 2, widths: { name: 300 } }, {}],
    [{ v: 1, widths: { name: 2000, nothing: 50, updatedAt: 200 } }, { widths: { name: 960 } }],
    [{ v: 1, widths: { status: 10 }, sort: { id: 'updatedAt', desc: false } }, { widths: { status: 118 }, sort: { id: 'updatedAt', desc: false } }],
    [{ v: 1, sort: { id: 'status', desc: false } }, {}],
  ])('a stored %o reads as %o', (stored, layout) => {
    uiStateSet('table:t', stored);
    expect(readLayout('t', specs)).toEqual(layout);
  });

  it('an empty layout deletes the record', () => {
    writeLayout('t', { widths: { name: 300 } });
    expect(read()).toEqual({ v: 1, widths: { name: 300 } });
    writeLayout('t', { widths: {} });
    expect(read()).toBeUndefined();
  });
});

describe('sorting', () => {
  const date = specs[2]!;
  const name = specs[0]!;
  it('a default on a date column: reversed, then back to the default', () => {
    const fallback = { id: 'updatedAt', desc: true };
    const first = nextSort(undefined, fallback, date);
    expect(first).toEqual({ id: 'updatedAt', desc: false });
    expect(nextSort(first, fallback, date)).toBeUndefined();
  });

  it('a text column without a default cycles ascending, descending, unsorted', () => {
    const a = nextSort(undefined, undefined, name);
    expect(a).toEqual({ id: 'name', desc: false });
    const b = nextSort(a, undefined, name);
    expect(b).toEqual({ id: 'name', desc: true });
    expect(nextSort(b, undefined, name)).toBeUndefined();
  });

  it.each([false, true])('empty values stay last (descending %s) and ties keep their order', (desc) => {
    const rows = [{ k: 'b' }, { k: '' }, { k: 'A' }, { k: undefined }, { k: 'a' }, { k: 'item 10' }, { k: 'item 9' }];
    const sorted = sortRows(rows, (r) => r.k, desc).map((r) => r.k);
    const filled = desc ? ['item 10', 'item 9', 'b', 'A', 'a'] : ['A', 'a', 'b', 'item 9', 'item 10'];
    expect(sorted).toEqual([...filled, '', undefined]);
  });

  it('numbers compare as numbers', () => {
    expect(sortRows([{ n: 10 }, { n: 9 }, { n: Number.NaN }, { n: 100 }], (r) => r.n, false).map((r) => r.n)).toEqual([9, 10, 100, Number.NaN]);
  });
});

describe('arranging rows', () => {
  const byText = (rows: readonly string[]) => sortRows(rows, (r) => r, false);
  it.each([
    ['plain data is ordered as a whole', ['b', 'c', 'a'], undefined, ['a', 'b', 'c'], undefined],
    [
      'groups keep their order, each ordered within itself, empty ones left out',
      undefined,
      [
        { id: 'one', label: 'One', rows: ['c', 'b'] },
        { id: 'none', label: 'None', rows: [] },
        { id: 'two', label: 'Two', rows: ['a'] },
        { id: 'last', label: 'Last', rows: [] },
      ],
      ['b', 'c', 'a'],
      [
        { id: 'one', label: 'One', start: 0, count: 2 },
        { id: 'two', label: 'Two', start: 2, count: 1 },
      ],
    ],
    ['only empty groups give no rows and no spans', undefined, [{ id: 'none', label: 'None', rows: [] }], [], []],
  ])('%s', (_, data, groups, rows, spans) => {
    expect(arrangeRows<string>(data, groups, byText)).toEqual({ rows, spans });
  });
});
