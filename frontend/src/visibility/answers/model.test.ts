import { describe, expect, it } from 'vitest';

import {
  assistantBefore,
  assistantChartPoints,
  assistantRows,
  changedAnswers,
  checkBreak,
  checkRate,
  comparisonCheck,
  lostMentions,
  modelChanges,
  namesNamed,
  positionBadge,
  questionRows,
  rateChange,
  rateChartPoints,
  realChange,
  suggestedCompetitors,
  type CheckItem,
} from './model';
import { check, rateCheck } from './testChecks';

describe('realChange', () => {
  it.each([
    // before t of s, now n of i, real
    [4, 10, 7, 10, false], // the share moved by three answers' worth, but z is about 1.35
    [2, 20, 12, 20, true],
    [5, 10, 7, 10, false], // the count moved by only two
    [7, 10, 5, 10, false],
    [12, 20, 2, 20, true], // down as well as up
    [0, 0, 5, 10, false],
    [3, 10, 3, 10, false],
    [0, 10, 10, 10, true],
    [10, 10, 10, 10, false],
    [1, 3, 30, 30, false], // the count moved a lot, but the smaller check holds only two answers' worth of the move
  ])('%i of %i → %i of %i: %s', (t, s, n, i, real) => {
    expect(realChange(t, s, n, i)).toBe(real);
  });
});

describe('checkRate and comparisonCheck', () => {
  it('counts only the asked assistants and has no rate without answers', () => {
    const c = check({
      at: '2026-12-14T09:30:00Z',
      cells: [
        { q: 'q1', a: 'chatgpt', s: 'y' },
        { q: 'q2', a: 'chatgpt', s: 'n' },
        { q: 'q1', a: 'claude', s: 'y' },
      ],
      assistants: { claude: 'limited' },
    });
    expect(checkRate(c)).toEqual({ mentioned: 1, answered: 2, rate: 50 });
    expect(checkRate(check({ at: '2026-12-14T09:30:00Z', assistants: { chatgpt: 'skipped' } }))).toEqual({ mentioned: 0, answered: 0, rate: null });
    expect(checkRate({ summary: { assistants: [{ state: 'asked', answered: 'x' as unknown as number }] } }).rate).toBeNull();
  });

  it('names the first difference as the break', () => {
    const base: CheckItem = { matchVersion: 1, summary: { questionSet: 'q', assistantSet: 'a', nameSet: 'n' } };
    expect(checkBreak(base, { ...base })).toBeNull();
    expect(checkBreak(base, { ...base, matchVersion: 2, summary: { ...base.summary, nameSet: 'x' } })).toBe('names');
    expect(checkBreak(base, { ...base, matchVersion: 2 })).toBe('matcher');
    expect(checkBreak(base, { matchVersion: 1, summary: { questionSet: 'x', assistantSet: 'x' } })).toBe('questions');
  });

  it('prefers the first check at least six days older, else the oldest comparable one with answers', () => {
    const newest = rateCheck('2026-12-14T09:30:00Z', 3, 6);
    const fiveDays = rateCheck('2026-12-09T09:30:00Z', 3, 6);
    const sevenDays = rateCheck('2026-12-07T09:30:00Z', 3, 6);
    const fourteen = rateCheck('2026-11-30T09:30:00Z', 3, 6);
    const otherQuestions = rateCheck('2026-12-06T09:30:00Z', 3, 6, { questionSet: 'q2' });
    const empty = check({ at: '2026-12-05T09:30:00Z', assistants: { chatgpt: 'skipped' } });
    expect(comparisonCheck([newest, fiveDays, otherQuestions, sevenDays, fourteen])).toBe(sevenDays);
    expect(comparisonCheck([newest, fiveDays, empty])).toBe(fiveDays);
    expect(comparisonCheck([newest, otherQuestions, empty])).toBeUndefined();
    expect(comparisonCheck([])).toBeUndefined();
  });
});

describe('rateChange', () => {
  it.each([
    ['real up', [rateCheck('2026-12-14T09:30:00Z', 12, 20), rateCheck('2026-12-07T09:30:00Z', 2, 20)], { kind: 'real', up: true }],
    ['same within a week', [rateCheck('2026-12-14T09:30:00Z', 7, 10), rateCheck('2026-12-07T09:30:00Z', 4, 10)], { kind: 'same', weekApart: true }],
    ['same over longer', [rateCheck('2026-12-14T09:30:00Z', 7, 10), rateCheck('2026-11-30T09:30:00Z', 5, 10)], { kind: 'same', weekApart: false }],
    ['break', [rateCheck('2026-12-14T09:30:00Z', 7, 10), rateCheck('2026-12-07T09:30:00Z', 5, 10, { nameSet: 'n2' })], { kind: 'break', reason: 'names' }],
    ['first check', [rateCheck('2026-12-14T09:30:00Z', 7, 10)], null],
  ])('%s', (_name, items, expected) => {
    const change = rateChange(items);
    if (expected === null) expect(change).toBeNull();
    else expect(change).toMatchObject(expected);
  });

  it('has none when the newest check has no answers, and breaks only against one that had', () => {
    const empty = check({ at: '2026-12-14T09:30:00Z', assistants: { chatgpt: 'skipped' } });
    expect(rateChange([empty, rateCheck('2026-12-07T09:30:00Z', 5, 10)])).toBeNull();
    const items = [
      rateCheck('2026-12-14T09:30:00Z', 7, 10),
      check({ at: '2026-12-10T09:30:00Z', assistants: { chatgpt: 'skipped' }, questionSet: 'q9' }),
      rateCheck('2026-12-07T09:30:00Z', 5, 10, { questionSet: 'q0' }),
    ];
    expect(rateChange(items)).toMatchObject({ kind: 'break', reason: 'questions', againstAt: Date.parse('2026-12-07T09:30:00Z') });
  });
});

describe('rateChartPoints', () => {
  const missed = (at: string) => ({ outcome: 'skipped', reason: { code: 'missed' }, scheduledFor: Date.parse(at), createdAt: 0 });

  it('draws checks oldest first, a check nobody answered and missed runs as gaps that break nothing', () => {
    const items = [
      rateCheck('2026-12-21T09:30:00Z', 5, 10),
      check({ at: '2026-12-14T09:30:00Z', assistants: { chatgpt: 'skipped' }, questionSet: 'other' }),
      rateCheck('2026-12-07T09:30:00Z', 4, 10),
    ];
    const runs = [missed('2026-12-01T09:30:00Z'), missed('2026-12-18T09:30:00Z'), { outcome: 'skipped', reason: { code: 'agent_missing' }, scheduledFor: Date.parse('2026-12-19T09:30:00Z') }];
    const points = rateChartPoints(items, runs);
    expect(points.map((p) => [p.kind, p.rate, p.break])).toEqual([
      ['rate', 40, null],
      ['none', null, null],
      ['missed', null, null],
      ['rate', 50, null],
    ]);
    // Gaps carry on the basis before them.
    expect(points[1]!.basis.questionSet).toBe('q1');
    expect(points[2]!.basis.questionSet).toBe('q1');
  });

  it('breaks against the last check with a rate, keeps twelve points and starts the line unbroken', () => {
    const items: CheckItem[] = [];
    for (let k = 0; k < 14; k += 1) {
      const day = String(1 + k).padStart(2, '0');
      items.unshift(rateCheck(`2026-12-${day}T09:30:00Z`, 1, 2, { questionSet: k < 2 ? 'old' : 'new', matchVersion: k < 12 ? 1 : 2 }));
    }
    const points = rateChartPoints(items);
    expect(points).toHaveLength(12);
    expect(points[0]!.break).toBeNull(); // the questions changed here, but the line starts here
    expect(points.map((p) => p.break).filter((b) => b !== null)).toEqual(['matcher']);
    expect(points[10]!.break).toBe('matcher');
  });
});

describe('per assistant', () => {
  const at = (d: number) => `2026-12-${String(d).padStart(2, '0')}T09:30:00Z`;
  const asked = (d: number, m: number, n: number, extra: { mode?: string; auth?: string; model?: string } = {}): CheckItem => ({
    id: `c${d}`,
    auditedAt: at(d),
    matchVersion: 1,
    summary: { questionSet: 'q', assistantSet: 'a', nameSet: 'n', assistants: [{ id: 'claude', state: 'asked', mode: extra.mode ?? 'web', auth: extra.auth ?? null, model: extra.model ?? 'm1', mentioned: m, answered: n }] },
  });

  it('breaks the line where the assistant was asked another way and finds its before value', () => {
    const items = [asked(21, 4, 5), asked(16, 1, 5), asked(14, 2, 5, { auth: 'signin' }), asked(7, 3, 5)];
    const points = assistantChartPoints(items, 'claude');
    expect(points.map((p) => p.break)).toEqual([null, 'assistants', 'assistants', null]);
    // 16 is only five days older; 14 was asked through a sign-in: 7 is the one.
    expect(assistantBefore(items, 'claude')).toEqual({ mentioned: 3, answered: 5, at: Date.parse(at(7)) });
    expect(assistantBefore([asked(21, 4, 5), asked(16, 1, 5)], 'claude')).toMatchObject({ mentioned: 1 });
    expect(assistantBefore(items, 'gemini')).toBeNull();
  });

  it('lists model changes against the comparison check in the fixed order', () => {
    const newer = check({ at: at(14), cells: [{ q: 'q1', a: 'gemini', s: 'y' }, { q: 'q1', a: 'chatgpt', s: 'y' }], models: { gemini: 'g2', chatgpt: 'c1' } });
    const older = check({ at: at(7), cells: [{ q: 'q1', a: 'gemini', s: 'y' }, { q: 'q1', a: 'chatgpt', s: 'n' }], models: { gemini: 'g1', chatgpt: 'c0' } });
    expect(modelChanges(newer, older)).toEqual([
      { assistantId: 'chatgpt', from: 'c0', to: 'c1' },
      { assistantId: 'gemini', from: 'g1', to: 'g2' },
    ]);
    expect(modelChanges(newer, undefined)).toEqual([]);
  });
});

describe('assistantRows', () => {
  it('orders the rows, reads the reasons of the full check and the running ask', () => {
    const latest = check({
      at: '2026-12-14T09:30:00Z',
      cells: [{ q: 'q1', a: 'perplexity', s: 'y' }, { q: 'q1', a: 'chatgpt', s: 'n' }],
      assistants: { zed: 'skipped', claude: 'skipped' },
    });
    latest.answers!.assistants = latest.answers!.assistants!.map((a) => (a.id === 'claude' ? { ...a, reason: 'signed_out', credential: 'Claude sign-in' } : a));
    latest.summary!.assistants = latest.summary!.assistants!.map((a) => (a.id === 'chatgpt' ? { ...a, searched: false } : a));
    const rows = assistantRows(latest, { state: 'running', assistants: [{ id: 'gemini', done: 1, total: 3 }, { id: 'chatgpt', done: 2, total: 3 }] });
    expect(rows.map((r) => r.id)).toEqual(['chatgpt', 'claude', 'gemini', 'perplexity', 'zed']);
    expect(rows[0]).toMatchObject({ web: false, answered: 1, mentioned: 0, running: { done: 2, total: 3 } });
    expect(rows[1]).toMatchObject({ state: 'skipped', reason: 'signed_out', credential: 'Claude sign-in', running: null });
    expect(rows[3]).toMatchObject({ web: true, mentioned: 1 });
    expect(assistantRows(latest, { state: 'done', assistants: [{ id: 'gemini', done: 3, total: 3 }] }).map((r) => r.id)).not.toContain('gemini');
  });
});

describe('questionRows', () => {
  const previous = check({
    at: '2026-12-07T09:30:00Z',
    cells: [
      { q: 'q1', a: 'chatgpt', s: 'y' },
      { q: 'q1', a: 'claude', s: 'y' },
      { q: 'q2', a: 'chatgpt', s: 'n' },
      { q: 'q2', a: 'claude', s: 'n' },
      { q: 'q3', a: 'chatgpt', s: 'y' },
      { q: 'q3', a: 'claude', s: 'y' },
    ],
  });
  const latest = check({
    at: '2026-12-14T09:30:00Z',
    questions: ['q1', 'q2', 'q3', 'q4', 'q5'],
    cells: [
      { q: 'q1', a: 'claude', s: 'y', extra: { position: 'first' } },
      { q: 'q1', a: 'chatgpt', s: 'y', extra: { position: 'first' } },
      { q: 'q2', a: 'chatgpt', s: 'y', extra: { position: 'list' } },
      { q: 'q2', a: 'claude', s: 'n' },
      { q: 'q3', a: 'chatgpt', s: 'n' },
      { q: 'q3', a: 'claude', s: 'n' },
      { q: 'q4', a: 'chatgpt', s: 'e' },
      { q: 'q4', a: 'claude', s: 's' },
      { q: 'q5', a: 'chatgpt', s: 's' },
    ],
    nextSteps: [{ questionId: 'q3', short: 'Add a comparison page', full: 'Write …' }],
  });

  it('marks, groups and sorts the questions, with the saved ones still waiting last', () => {
    const rows = questionRows({ latest, previous, questions: [{ id: 'q9', text: 'New?' }, { id: 'q1', text: 'Question q1?' }], chosen: ['gemini', 'chatgpt'] });
    expect(rows.map((r) => [r.id, r.group])).toEqual([
      ['q3', 'none'],
      ['q2', 'some'],
      ['q1', 'all'],
      ['q4', 'unanswered'],
      ['q5', 'waiting'],
      ['q9', 'waiting'],
    ]);
    const byId = new Map(rows.map((r) => [r.id, r]));
    expect(byId.get('q1')!.firstIn).toEqual(['chatgpt', 'claude']);
    expect(byId.get('q2')!.marks).toEqual([{ assistantId: 'chatgpt', mark: 'yes' }, { assistantId: 'claude', mark: 'no' }]);
    expect(byId.get('q4')!.marks.map((m) => m.mark)).toEqual(['err', 'new']);
    expect(byId.get('q3')!.nextStep).toEqual({ short: 'Add a comparison page', full: 'Write …' });
    expect(byId.get('q9')).toMatchObject({ asked: false, marks: [{ assistantId: 'chatgpt', mark: 'new' }, { assistantId: 'gemini', mark: 'new' }] });
  });

  it('gives a before value only where the count moved, with the test’s verdict', () => {
    const rows = new Map(questionRows({ latest, previous }).map((r) => [r.id, r]));
    expect(rows.get('q1')!.before).toBeNull(); // 2 of 2 both times
    expect(rows.get('q2')!.before).toMatchObject({ mentioned: 0, answered: 2, real: false, up: true });
    expect(rows.get('q3')!.before).toMatchObject({ mentioned: 2, answered: 2, up: false });
    expect(rows.get('q4')!.before).toBeNull(); // nothing counted now
    const other = { ...previous, matchVersion: 9 };
    expect(questionRows({ latest, previous: other }).every((r) => r.before === null)).toBe(true);
  });

  it('lists the answers that changed and the lost mentions', () => {
    const { nowNamed, noLonger } = changedAnswers(latest, previous);
    expect(nowNamed.map((c) => [c.questionId, c.assistantId])).toEqual([['q2', 'chatgpt']]);
    expect(noLonger.map((c) => [c.questionId, c.assistantId])).toEqual([
      ['q3', 'chatgpt'],
      ['q3', 'claude'],
    ]);
    expect(lostMentions(latest, previous, 'q3')).toEqual(['chatgpt', 'claude']);
    expect(changedAnswers(latest, { ...previous, summary: { ...previous.summary, nameSet: 'x' } })).toEqual({ nowNamed: [], noLonger: [] });
  });
});

describe('names named', () => {
  const latest = check({
    at: '2026-12-14T09:30:00Z',
    cells: [
      { q: 'q1', a: 'chatgpt', s: 'y', extra: { others: ['notion', 'Obsidian'] } },
      { q: 'q2', a: 'chatgpt', s: 'n', extra: { others: ['NOTION'] } },
      { q: 'q1', a: 'claude', s: 'n', extra: { others: ['Notion'] } },
    ],
    assistants: { claude: 'limited' },
    competitors: ['Notion', 'Obsidian', 'Bear'],
    suggested: [
      { name: 'Evernote', count: 1 },
      { name: 'notion', count: 5 },
      { name: 'Roam', count: 3 },
      { name: 'Nobody', count: 0 },
    ],
  });

  it('counts the product and the tracked names over counted answers, adds suggested names, sorts by count', () => {
    expect(namesNamed(latest, 'Field Notes').map((n) => [n.name, n.count, n.self])).toEqual([
      ['Roam', 3, false],
      ['Notion', 2, false],
      ['Field Notes', 1, true],
      ['Evernote', 1, false],
      ['Obsidian', 1, false],
    ]);
  });

  it('suggests the names not tracked yet, most named first', () => {
    expect(suggestedCompetitors(latest)).toEqual([
      { name: 'Roam', count: 3 },
      { name: 'Evernote', count: 1 },
      { name: 'Nobody', count: 0 },
    ]);
    expect(suggestedCompetitors(latest, ['roam']).map((s) => s.name)).toEqual(['notion', 'Evernote', 'Nobody']);
  });
});

describe('positionBadge', () => {
  it.each([
    [{ state: 'answered', mentioned: true, named: true, position: 'first' }, { kind: 'first' }],
    [{ state: 'answered', mentioned: true, named: true, position: 'list', rank: 2, of: 5 }, { kind: 'list', place: 2, of: 5 }],
    [{ state: 'answered', mentioned: true, named: true, position: 'list', rank: null, of: 5 }, { kind: 'list', place: null, of: null }],
    [{ state: 'answered', mentioned: true, named: true, position: 'end', of: 4 }, { kind: 'end', of: 4 }],
    [{ state: 'answered', mentioned: true, named: false, position: 'none' }, { kind: 'link' }],
    [{ state: 'answered', mentioned: false, named: false, position: 'none' }, { kind: 'not_mentioned' }],
    [{ state: 'error' }, { kind: 'error' }],
    [{ state: 'skipped' }, { kind: 'not_asked' }],
    [undefined, { kind: 'not_asked' }],
  ])('%o', (cell, badge) => {
    expect(positionBadge(cell)).toEqual(badge);
  });
});
