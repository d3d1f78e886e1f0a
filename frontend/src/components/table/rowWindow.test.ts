import { describe, expect, it } from 'vitest';

import { covers, rowOffsets, rowWindow } from './rowWindow';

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
