import { describe, expect, it } from 'vitest';

import { acceptedNotLive, comparisonSnapshot, findingRows, historyPoints, readAudit, readReview, scoreChange, scoreSheet, snapshotBreak, type FindingRow } from './model';
import { change, check, dayIso, dayMs, finding, proposal, reviewState, snapshot } from './testAudits';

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

describe('findingRows', () => {
  const latestWith = (findings: unknown[], checks: unknown[] = [], over: Record<string, unknown> = {}) =>
    readAudit(snapshot('latest', 0, { findings, checks, ...over }))!;
  const rowsOf = (findings: unknown[], state: Record<string, unknown>, checks: unknown[] = []) =>
    findingRows(latestWith(findings, checks), undefined, readReview(reviewState(state)));
  const only = (rows: FindingRow[]) => rows.map((r) => ({ key: r.key, status: r.status, note: r.note, at: r.at }));

  it('takes the first matching change in proposal order', () => {
    const state = {
      proposals: [
        proposal('new', 'pending', [change('c2', ['seo.title'], 'pending')]),
        proposal('old', 'decided', [change('c1', ['seo.title'], 'declined', { decidedAt: 5 })]),
      ],
    };
    const [row] = rowsOf([finding('seo.title')], state);
    expect(row).toMatchObject({ status: 'review', change: { change: { id: 'c2' }, proposal: { snapshotId: 'new' } } });
    const reversed = { proposals: [...state.proposals].reverse() };
    expect(only(rowsOf([finding('seo.title')], reversed))).toEqual([{ key: 'seo.title', status: 'declined', note: 'declined', at: 5 }]);
  });

  it.each([
    ['a pending change of a superseded proposal is no match', [proposal('a', 'superseded', [change('c', ['seo.h1'], 'pending')])], [], 'open', undefined, undefined],
    ['a superseded change is no match', [proposal('a', 'decided', [change('c', ['seo.h1'], 'superseded')])], [], 'open', undefined, undefined],
    ['an accepted change', [proposal('a', 'decided', [change('c', ['seo.og', 'seo.h1'], 'accepted', { decidedAt: 9 })])], [], 'accepted', 'accepted', 9],
    ['a declined check without a change', [], [{ checkId: 'seo.h1', file: 'x', at: 4 }], 'declined', 'declined', 4],
    ['an undone change leaves the finding open', [proposal('a', 'decided', [change('c', ['seo.h1'], 'undone')])], [], 'open', undefined, undefined],
  ])('%s', (_, proposals, declined, status, note, at) => {
    expect(only(rowsOf([finding('seo.h1')], { proposals, declined }))).toEqual([{ key: 'seo.h1', status, note, at }]);
  });

  it('keeps the audit’s own reason on an open finding', () => {
    expect(only(rowsOf([finding('seo.h1', { reason: 'needs_words' })], {}))).toEqual([{ key: 'seo.h1', status: 'open', note: 'needs_words', at: undefined }]);
  });

  describe('by site folder', () => {
    const waiting = { proposals: [proposal('a', 'pending', [change('c', ['seo.h1'], 'pending')])] };
    const noFolder = { config: { automationId: 'auto-1' }, folder: null };
    const missing = { folder: { exists: false, git: false, branch: null, head: null } };
    it.each([
      ['without a folder a waiting fix', noFolder, [finding('seo.h1')], 'fixable', 'fixable'],
      ['without a folder an open finding', { ...noFolder, proposals: [] }, [finding('seo.h1')], 'fixable', 'fixable'],
      ['without a folder a finding with a reason', { ...noFolder, proposals: [] }, [finding('seo.h1', { reason: 'no_safe_fix' })], 'open', 'no_safe_fix'],
      ['a missing folder', missing, [finding('seo.h1')], 'open', 'waits'],
      ['a folder that is there', {}, [finding('seo.h1')], 'review', undefined],
    ])('%s', (_, over, findings, status, note) => {
      const [row] = rowsOf(findings, { ...waiting, ...over });
      expect([row?.status, row?.note]).toEqual([status, note]);
    });
  });

  it('leaves out dismissed suggestions and never matches them against proposals', () => {
    const state = {
      dismissed: ['offsite.gone'],
      proposals: [proposal('a', 'pending', [change('c', ['seo.h1'], 'pending')])],
    };
    const findings = [finding('offsite.gone', { kind: 'offsite', checkId: undefined }), finding('offsite.kept', { kind: 'offsite', checkId: 'seo.h1' })];
    expect(rowsOf(findings, state).map((r) => [r.key, r.group, r.status, r.change])).toEqual([['offsite.kept', 'offsite', 'suggest', undefined]]);
  });

  it('marks opinions as not scored even when they name a check', () => {
    const [row] = rowsOf([finding('op', { kind: 'opinion', checkId: 'seo.h1' })], {}, [check('seo.h1', 'fail', 5)]);
    expect(row).toMatchObject({ group: 'open', status: 'open', note: 'opinion', points: undefined, score: undefined });
  });

  it('sorts by group, impact, points, then title', () => {
    const checks = [check('seo.a', 'fail', 2), check('seo.b', 'fail', 8), check('seo.c', 'fail', 8), check('aeo.d', 'fail', 1)];
    const findings = [
      finding('off', { kind: 'offsite', checkId: undefined, impact: 'high' }),
      finding('seo.a', { impact: 'high' }),
      finding('seo.c', { title: 'Beta' }),
      finding('seo.b', { title: 'Alpha' }),
      finding('aeo.d', { impact: 'low' }),
      finding('x', { impact: 'bogus', checkId: undefined }),
    ];
    expect(rowsOf(findings, {}, checks).map((r) => r.key)).toEqual(['seo.a', 'seo.b', 'seo.c', 'aeo.d', 'x', 'off']);
  });

  describe('resolved findings', () => {
    const previous = snapshot('prev', 7, { findings: [finding('seo.h1'), finding('seo.og'), finding('offsite.x', { kind: 'offsite' })], checks: [check('seo.h1', 'fail', 4), check('seo.og', 'fail', 3)] });
    const latestChecks = [check('seo.h1', 'pass', 4), check('seo.og', 'fail', 3)];
    const accepted = { proposals: [proposal('a', 'decided', [change('c', ['seo.h1'], 'accepted', { decidedAt: 77 })])] };

    it('lists a check that passes now, with the accepted change that fixed it', () => {
      const rows = findingRows(latestWith([finding('seo.og')], latestChecks), readAudit(previous), readReview(reviewState(accepted)));
      expect(only(rows)).toEqual([
        { key: 'seo.og', status: 'open', note: undefined, at: undefined },
        { key: 'seo.h1', status: 'resolved', note: 'fixed', at: 77 },
      ]);
      expect(rows[1]).toMatchObject({ group: 'resolved', points: 4, score: 'seo' });
    });

    it.each([['checklistVersion', 4], ['siteUrl', 'https://other.test'], ['pageSet', 'all']])('lists none when the %s differs', (field, value) => {
      const rows = findingRows(latestWith([], latestChecks, { [field]: value }), readAudit(previous), readReview(reviewState()));
      expect(rows.filter((r) => r.group === 'resolved')).toEqual([]);
    });

    it('lists one without a note when nothing was accepted for it', () => {
      const rows = findingRows(latestWith([finding('seo.og')], latestChecks), readAudit(previous), readReview(reviewState()));
      expect(only(rows.filter((r) => r.group === 'resolved'))).toEqual([{ key: 'seo.h1', status: 'resolved', note: undefined, at: undefined }]);
    });
  });

  it('reads findings and review states of the wrong shape without throwing', () => {
    const latest = readAudit({ id: 5, findings: [null, 'x', { key: 'k', kind: 'nope', impact: 3, detail: 'x' }, { key: 'k', kind: 'offsite' }], checks: { id: 'a' } })!;
    const review = readReview({ proposals: [null, { changes: [null, { state: 'pending', checkIds: 'seo' }] }], declined: [{ at: 1 }], dismissed: [1, 'k2'] });
    expect(findingRows(latest, readAudit('no'), review).map((r) => [r.key, r.status, r.note])).toEqual([['k', 'fixable', 'fixable']]);
  });
});

describe('scoreChange', () => {
  const audits = (list: unknown[]) => list.map((a) => readAudit(a)!);
  it.each([
    ['against the week-old audit', [snapshot('n', 0, { seoScore: 80 }), snapshot('a', 2, { seoScore: 75 }), snapshot('b', 7, { seoScore: 60 })], { value: 20, since: dayIso(7) }],
    ['skipping audits without that score', [snapshot('n', 0, { seoScore: 80 }), snapshot('a', 7, { seoScore: null }), snapshot('b', 9, { seoScore: 90 })], { value: -10, since: dayIso(9) }],
    ['none when the newest has no score', [snapshot('n', 0, { seoScore: null }), snapshot('a', 7)], undefined],
    ['none without a comparable audit', [snapshot('n', 0), snapshot('a', 7, { checklistVersion: 2 })], undefined],
  ])('%s', (_, list, expected) => {
    expect(scoreChange(audits(list), 'seo')).toEqual(expected);
  });
});

describe('historyPoints', () => {
  const audits = (list: unknown[]) => list.map((a) => readAudit(a)!);
  const missed = (daysAgo: number, over: Record<string, unknown> = {}) => ({ outcome: 'skipped', reason: { code: 'missed' }, scheduledFor: dayMs(daysAgo), createdAt: dayMs(daysAgo) + 1, ...over });

  it('puts gaps for missed runs after the first audit, with the basis of the point before', () => {
    const items = audits([snapshot('c', 0, { pageSet: 'all', seoScore: 90 }), snapshot('b', 14, { seoScore: 80 }), snapshot('a', 28, { seoScore: 70 })]);
    const runs = [
      missed(7),
      missed(35),
      { outcome: 'skipped', reason: { code: 'agent_missing' }, scheduledFor: dayMs(21) },
      { outcome: 'failed', reason: { code: 'missed' }, scheduledFor: dayMs(20) },
      missed(3, { scheduledFor: null, createdAt: dayMs(3) }),
    ];
    const points = historyPoints(items, 'seo', runs);
    expect(points.map((p) => [p.at, p.value, p.pageSet, p.break])).toEqual([
      [dayMs(28), 70, 'home+10', null],
      [dayMs(14), 80, 'home+10', null],
      [dayMs(7), undefined, 'home+10', null],
      [dayMs(3), undefined, 'home+10', null],
      [dayMs(0), 90, 'all', 'pages'],
    ]);
  });

  it('breaks on the checklist first and keeps the last 12 points, the first without a break', () => {
    const list = Array.from({ length: 14 }, (_, i) => snapshot(`s${i}`, (13 - i) * 7, { checklistVersion: i < 2 ? 2 : 3, siteUrl: i < 2 ? 'https://old.test' : 'https://acme.test' }));
    const points = historyPoints(audits(list), 'aeo', []);
    expect(points).toHaveLength(12);
    expect(points[0]).toMatchObject({ snapshotId: 's2', break: null });
    const all = historyPoints(audits(list.slice(0, 4)), 'aeo', []);
    expect(all.map((p) => p.break)).toEqual([null, null, 'checklist', null]);
  });

  it('leaves out audits without that score or time', () => {
    const points = historyPoints(audits([snapshot('b', 0, { aeoScore: null }), snapshot('a', 7, { auditedAt: 'never' }), snapshot('c', 9)]), 'aeo', [missed(8)]);
    expect(points.map((p) => [p.snapshotId, p.value])).toEqual([['c', 40], [undefined, undefined]]);
    expect(historyPoints([], 'aeo', [missed(8)])).toEqual([]);
  });
});

describe('scoreSheet', () => {
  it('splits failed and passed by points with the lost and gained points, and marks newly passing checks', () => {
    const previous = readAudit(snapshot('p', 7, { checks: [check('seo.h1', 'fail', 4), check('seo.og', 'pass', 2)] }));
    const latest = readAudit(
      snapshot('l', 0, {
        checks: [check('seo.h1', 'pass', 4), check('seo.og', 'pass', 2), check('seo.title', 'fail', 5), check('seo.lang', 'fail', 9), check('aeo.text', 'fail', 7), check('seo.odd', 'maybe', 3)],
        findings: [finding('seo.title')],
      }),
    )!;
    const sheet = scoreSheet(latest, previous, 'seo');
    expect(sheet.failed.map((c) => [c.check.id, c.finding?.key])).toEqual([['seo.lang', undefined], ['seo.title', 'seo.title']]);
    expect(sheet.passed.map((c) => [c.check.id, c.newlyPassing])).toEqual([['seo.h1', true], ['seo.og', false]]);
    expect([sheet.lost, sheet.gained, sheet.total]).toEqual([14, 9, 23]);
    const elsewhere = readAudit({ ...snapshot('p', 7, { siteUrl: 'https://x.test' }), checks: [check('seo.h1', 'fail', 4)] });
    expect(scoreSheet(latest, elsewhere, 'seo').passed.some((c) => c.newlyPassing)).toBe(false);
  });
});

describe('acceptedNotLive', () => {
  const review = readReview(
    reviewState({
      proposals: [
        proposal('b', 'decided', [change('c3', ['seo.h1'], 'accepted'), change('c4', ['seo.og', 'seo.h1'], 'accepted'), change('c5', ['aeo.text'], 'declined')]),
        proposal('a', 'decided', [change('c1', ['seo.h1', 'seo.og'], 'accepted'), change('c2', ['seo.title'], 'accepted')]),
      ],
    }),
  );
  it.each([
    ['each check once without a latest audit', undefined, 3],
    ['only checks still failing', readAudit(snapshot('l', 0, { checks: [check('seo.h1', 'pass', 1), check('seo.og', 'fail', 1), check('seo.title', 'pass', 1)] })), 1],
    ['none when everything passes', readAudit(snapshot('l', 0, { checks: [] })), 0],
  ])('%s', (_, latest, expected) => {
    expect(acceptedNotLive(review, latest)).toBe(expected);
  });
});
