import { describe, expect, it } from 'vitest';

import { comparisonSnapshot, snapshotBreak } from './model';

const day = (n: number) => new Date(Date.UTC(2026, 10, 30) - n * 86_400_000).toISOString();
const audit = (id: string, daysAgo: number, over: Record<string, unknown> = {}) => ({
  id,
  auditedAt: day(daysAgo),
  checklistVersion: 3,
  siteUrl: 'https://acme.test',
  pageSet: 'home+10',
  ...over,
});

describe('snapshotBreak', () => {
  it.each([
    [{}, null],
    [{ checklistVersion: 4 }, 'checklist'],
    [{ checklistVersion: 4, siteUrl: 'https://other.test' }, 'checklist'],
    [{ siteUrl: 'https://other.test', pageSet: 'home' }, 'site'],
    [{ pageSet: 'home' }, 'pages'],
    [{ pageSet: undefined }, 'pages'],
  ])('%j against the usual audit gives %s', (over, expected) => {
    expect(snapshotBreak(audit('a', 0), audit('b', 7, over))).toBe(expected);
  });

  it('counts missing and wrongly typed values as empty text', () => {
    expect(snapshotBreak({ pageSet: null, siteUrl: 7 as unknown }, { pageSet: '', siteUrl: '7' })).toBeNull();
    expect(snapshotBreak({}, { siteUrl: '', pageSet: '', checklistVersion: {} })).toBeNull();
  });
});

describe('comparisonSnapshot', () => {
  it.each([
    ['the newest one at least 6 days older', [audit('n', 0), audit('a', 3), audit('b', 6), audit('c', 13)], 'b'],
    ['a 5-day-old audit only when none is 6 or more days older', [audit('n', 0), audit('a', 2), audit('b', 5)], 'b'],
    ['the oldest comparable when none is old enough', [audit('n', 0), audit('a', 1), audit('b', 5), audit('x', 20, { pageSet: 'all' })], 'b'],
    ['skips audits of another checklist, site or page set', [audit('n', 0), audit('a', 8, { checklistVersion: 2 }), audit('b', 9, { siteUrl: 'https://x.test' }), audit('c', 10)], 'c'],
    ['nothing when none compares', [audit('n', 0), audit('a', 8, { pageSet: 'home' })], undefined],
    ['nothing for a single audit', [audit('n', 0)], undefined],
    ['nothing for no audits', [], undefined],
  ])('chooses %s', (_, items, expected) => {
    expect(comparisonSnapshot(items)?.id).toBe(expected);
  });

  it('treats an audit with an unreadable time as not old enough', () => {
    const items = [audit('n', 0), audit('a', 9, { auditedAt: 'soon' }), audit('b', 3)];
    expect(comparisonSnapshot(items)?.id).toBe('b');
  });
});
