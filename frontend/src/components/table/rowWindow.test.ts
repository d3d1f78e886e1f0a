import { describe, expect, it } from 'vitest';

import { covers, GROUP_PX, measureRows, NO_HEIGHTS, ROW_PX, rowOffsets, rowWindow, unitOffsets, type RowHeights } from './rowWindow';

describe('the rows a long table draws', () => {
  const rows44 = rowOffsets(new Array<number>(1000).fill(44)); // 44,000 pixels in all

  it.each([
    // [band top, band bottom, overscan, first drawn, one past the last drawn]
    ['the top of the table', 0, 800, 0, 0, 19],
    ['scrolled into the middle', 22_000, 22_800, 0, 500, 519],
    ['with overscan on both sides', 22_000, 22_800, 440, 490, 529],
    ['the table still below the visible band', -5_000, -4_200, 0, 0, 1],
    ['scrolled past the table', 50_000, 50_800, 0, 999, 1000],
    ['the last rows', 43_500, 44_300, 0, 988, 1000],
  ])('%s', (_name, top, bottom, overscan, start, end) => {
    const w = rowWindow(rows44, top, bottom, overscan);
    expect([w.start, w.end]).toEqual([start, end]);
    // the spacers and the drawn rows always add up to the whole table
    expect(w.before).toBe(start * 44);
    expect(w.before + (w.end - w.start) * 44 + w.after).toBe(44_000);
  });

  it('places rows of mixed heights (group rows are shorter)', () => {
    // a group row of 32 before every ten body rows of 44
    const heights = Array.from({ length: 110 }, (_, i) => (i % 11 === 0 ? 32 : 44));
    const offsets = rowOffsets(heights);
    expect(offsets[11]).toBe(32 + 10 * 44);
    const w = rowWindow(offsets, offsets[55]!, offsets[55]! + 100, 0);
    expect(w.start).toBe(55);
    expect(w.before).toBe(offsets[55]);
    expect(w.before + (offsets[w.end]! - offsets[w.start]!) + w.after).toBe(offsets[110]);
  });

  it('draws nothing of an empty table', () => {
    expect(rowWindow(rowOffsets([]), 0, 800)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });

  // Rows drawn for the band 22,000–22,800 with 600 pixels of overscan: rows 486 to 532, pixels
  // 21,384 to 23,408 (whole rows of 44).
  it.each([
    // [band top, band bottom, still covered]
    ['the same band', 22_000, 22_800, true],
    ['a small scroll down, 300 pixels left below', 22_300, 23_100, true],
    ['scrolled down until fewer than 300 pixels are left below', 22_400, 23_200, false],
    ['scrolled up until fewer than 300 pixels are left above', 21_600, 22_400, false],
    ['a band taller than the drawn rows', 21_900, 23_300, false],
  ])('the drawn rows follow the band once it comes near their edge: %s', (_name, top, bottom, covered) => {
    expect(covers(rows44, { top: 22_000, bottom: 22_800 }, top, bottom)).toBe(covered);
  });

  it('at the ends of the table nothing more is needed beyond the first or last row', () => {
    expect(covers(rows44, { top: 0, bottom: 800 }, -250, 550)).toBe(true);
    expect(covers(rows44, { top: 43_500, bottom: 44_300 }, 43_600, 44_400)).toBe(true);
  });
});

describe('the heights long tables place their rows by', () => {
  // A table body as drawn: a spacer, then group rows and body rows of the given heights.
  function body(rows: readonly (readonly ['row' | 'group', number])[]): HTMLElement {
    const tbody = document.createElement('tbody');
    const spacer = document.createElement('tr');
    spacer.dataset.spacer = '';
    tbody.append(spacer);
    rows.forEach(([kind, height], i) => {
      const tr = document.createElement('tr');
      tr.dataset.rowId = kind === 'group' ? `group-${i}` : `r${i}`;
      if (kind === 'group') tr.dataset.group = '';
      tr.getBoundingClientRect = () => ({ height }) as DOMRect;
      tbody.append(tr);
    });
    return tbody;
  }
  const heights = (rows: [number, number][], groups: [number, number][] = []): RowHeights => ({ rows: new Map(rows), groups: new Map(groups) });

  it('keeps each drawn row by its place, a group row with the row after it', () => {
    const drawn = body([['row', 23], ['group', 30], ['row', 32], ['row', 23]]);
    const known = measureRows(drawn, 10, NO_HEIGHTS);
    expect([...known.rows]).toEqual([[10, 23], [11, 32], [12, 23]]);
    expect([...known.groups]).toEqual([[11, 30]]);
  });

  it.each([
    ['nothing new', heights([[10, 23], [11, 32]]), [['row', 23], ['row', 32]], true],
    ['a sub-pixel difference where a row falls', heights([[10, 23], [11, 32]]), [['row', 23.2], ['row', 31.9]], true],
    ['a row not laid out', heights([[10, 23]]), [['row', 23], ['row', 0]], true],
    ['a new row', heights([[10, 23]]), [['row', 23], ['row', 32]], false],
    ['a row drawn in a new place (another order)', heights([[10, 23], [11, 32]]), [['row', 32], ['row', 32]], false],
  ] as const)('measuring again changes nothing on %s', (_name, known, rows, same) => {
    expect(measureRows(body(rows), 10, known) === known).toBe(same);
  });

  it('places measured rows by their heights and the others by the average measured', () => {
    const spanAt = new Map([[0, 'g'], [3, 'g']]);
    // Before anything is measured: the stylesheet's sizes.
    expect(unitOffsets(4, spanAt, NO_HEIGHTS)).toEqual(rowOffsets([GROUP_PX + ROW_PX, ROW_PX, ROW_PX, GROUP_PX + ROW_PX]));
    // Rows 1 and 2 measured at 23 and 33, the group row of 0 at 30: rows 0 and 3 are 28 tall.
    expect(unitOffsets(4, spanAt, heights([[1, 23], [2, 33]], [[0, 30]]))).toEqual(rowOffsets([30 + 28, 23, 33, 30 + 28]));
  });

  // A row's place does not depend on which row happens to be drawn first: whatever order the
  // rows are measured in, once all are known the offsets are the same.
  it('ends with the same offsets whichever rows were drawn first', () => {
    const actual = Array.from({ length: 200 }, (_, i) => (i % 3 === 0 ? 32 : 23));
    const drawnFrom = (known: RowHeights, first: number, count: number) =>
      measureRows(body(actual.slice(first, first + count).map((h) => ['row', h] as const)), first, known);
    let down = NO_HEIGHTS;
    for (let first = 0; first < 200; first += 40) down = drawnFrom(down, first, 40);
    let up = NO_HEIGHTS;
    for (let first = 160; first >= 0; first -= 40) up = drawnFrom(up, first, 40);
    expect(unitOffsets(200, new Map(), down)).toEqual(rowOffsets(actual));
    expect(unitOffsets(200, new Map(), up)).toEqual(rowOffsets(actual));
  });
});
