import { describe, expect, it } from 'vitest';

import { rowOffsets, rowWindow } from './rowWindow';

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
});
