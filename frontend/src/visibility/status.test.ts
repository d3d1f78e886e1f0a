import { describe, expect, it } from 'vitest';

import {
  answersPageModel,
  answersStatus,
  askRefusal,
  auditPageModel,
  auditStatus,
  runMatchesSnapshot,
  type AnswersPageInput,
  type AuditPageInput,
  type AuditStatusInput,
  type AutomationFacts,
  type RunFacts,
  type SnapshotFacts,
} from './status';

const MIN = 60_000;
const START = Date.parse('2026-03-02T09:00:00.000Z');
const iso = (at: number) => new Date(at).toISOString();

const automation: AutomationFacts = { id: 'a1', paused: false, graceMinutes: 720, sessionMode: 'new', reuseSessionId: null };
const run = (outcome: string, extra: Partial<RunFacts> = {}): RunFacts => ({ outcome, sessionId: 's1', startedAt: START, createdAt: START - MIN, ...extra });
const snap = (extra: Partial<SnapshotFacts> = {}): SnapshotFacts => ({ id: 'n1', sessionId: 's1', auditedAt: iso(START + 20 * MIN), ...extra });
const older = snap({ id: 'n0', sessionId: 's0', auditedAt: iso(START - 7 * 24 * 60 * MIN) });

function audit(extra: Partial<AuditStatusInput> = {}): AuditStatusInput {
  return { config: { automationId: 'a1', siteFolder: null }, automation, automations: 'ready', runs: [], items: [older], listKnown: true, ...extra };
}

describe('a run and the snapshot it saved', () => {
  it.each([
    ['saved after the start', snap(), true],
    ['saved 9 minutes before the recorded start', snap({ auditedAt: iso(START - 9 * MIN) }), true],
    ['saved 11 minutes before the recorded start', snap({ auditedAt: iso(START - 11 * MIN) }), false],
    ['of another session', snap({ sessionId: 's2' }), false],
    ['without a readable time', snap({ auditedAt: 'soon' }), false],
    ['without a session', snap({ sessionId: undefined }), false],
  ])('%s', (_, snapshot, matches) => {
    expect(runMatchesSnapshot(run('done'), snapshot)).toBe(matches);
  });

  it('measures from the creation of a run that never started', () => {
    const notStarted = run('running', { startedAt: null, createdAt: START });
    expect(runMatchesSnapshot(notStarted, snap({ auditedAt: iso(START - 9 * MIN) }))).toBe(true);
    expect(runMatchesSnapshot(notStarted, snap({ auditedAt: iso(START - 11 * MIN) }))).toBe(false);
  });

  it('never matches a run without a session', () => {
    expect(runMatchesSnapshot(run('done', { sessionId: null }), snap({ sessionId: undefined }))).toBe(false);
  });
});

describe('the audit status', () => {
  it.each<[string, Partial<AuditStatusInput>, string]>([
    ['answers-only settings with audits listed', { config: { answersAutomationId: 'b1', assistants: ['claude'] } }, 'elsewhere'],
    ['answers-only settings and no audit', { config: { assistants: ['claude'] }, items: [] }, 'off'],
    ['answers-only settings, list not read', { config: { answersAutomationId: 'b1' }, items: [], listKnown: false }, 'unknown'],
    ['no settings, audits listed', { config: null }, 'elsewhere'],
    ['a site folder but no automation', { config: { siteFolder: '/home/ana/site' } }, 'off'],
    ['an automation that is gone', { automation: undefined }, 'deleted'],
    ['automations unreadable', { automation: undefined, automations: 'error' }, 'unknown'],
    ['automations still loading', { automation: undefined, automations: 'loading' }, 'unknown'],
    ['a running run with nothing saved', { runs: [run('running')] }, 'running'],
    ['a waiting run with nothing saved', { runs: [run('needs_you')] }, 'running'],
    ['a running run whose session already saved', { runs: [run('running')], items: [snap(), older] }, 'done'],
    ['a running run of a paused automation', { automation: { ...automation, paused: true }, runs: [run('running')] }, 'running'],
    ['a paused automation', { automation: { ...automation, paused: true }, runs: [run('failed')] }, 'paused'],
    ['a failed run', { runs: [run('failed')] }, 'failed'],
    ['a run skipped as missed', { runs: [run('skipped', { reason: { code: 'missed' } })] }, 'missed'],
    ['a run skipped for its agent', { runs: [run('skipped', { reason: { code: 'agent_missing' } })] }, 'skipped'],
    ['a finished run that saved nothing', { runs: [run('done')] }, 'no_result'],
    ['a stopped run that saved nothing', { runs: [run('stopped')] }, 'no_result'],
    ['a finished run while the list is unknown', { runs: [run('done')], listKnown: false }, 'done'],
    ['a finished run that saved', { runs: [run('done')], items: [snap(), older] }, 'done'],
    ['no run and no audit yet', { items: [] }, 'pending'],
    ['no run but earlier audits', {}, 'done'],
  ])('%s', (_, extra, status) => {
    expect(auditStatus(audit(extra))).toBe(status);
  });
});

function auditPage(extra: Partial<AuditPageInput> = {}): AuditPageInput {
  return { ...audit(), desktop: true, reviewArrived: true, listFailed: false, folderExists: true, pending: 0, ...extra };
}

describe('the audit part of the page', () => {
  it.each<[string, Partial<AuditPageInput>, string]>([
    ['waiting for the review state', { reviewArrived: false }, 'loading'],
    ['no automation and no audit', { config: null, items: [] }, 'intro'],
    ['no automation and the list not read yet', { config: null, items: [], listKnown: false }, 'loading'],
    ['no automation and the list failed', { config: null, items: [], listKnown: false, listFailed: true }, 'page'],
    ['audits from another computer', { config: null }, 'page'],
    ['a plain browser before the review state', { desktop: false, reviewArrived: false, config: null, items: [] }, 'intro'],
  ])('phase: %s', (_, extra, phase) => {
    expect(auditPageModel(auditPage(extra)).phase).toBe(phase);
  });

  it('lists its notices in order: the status, the folder, the waiting changes', () => {
    const model = auditPageModel(auditPage({ runs: [run('failed')], config: { automationId: 'a1', siteFolder: '/home/ana/site' }, folderExists: false, pending: 2 }));
    expect(model.notices).toEqual(['failed', 'folder_missing', 'needs']);
    expect(model).toMatchObject({ folderMissing: true, reportOnly: false, pending: 2, runBlocked: null });
  });

  it('tells unreadable automations only when the settings name one', () => {
    expect(auditPageModel(auditPage({ automation: undefined, automations: 'error' })).notices).toEqual(['unreadable']);
    expect(auditPageModel(auditPage({ automation: undefined, automations: 'loading' })).notices).toEqual([]);
  });

  it('shows off and another computer on the page only', () => {
    expect(auditPageModel(auditPage({ config: null })).notices).toEqual(['elsewhere']);
    expect(auditPageModel(auditPage({ config: null, items: [] })).notices).toEqual([]);
  });

  it('in a plain browser says so and offers no run', () => {
    const model = auditPageModel(auditPage({ desktop: false, reviewArrived: false, config: null, pending: 3 }));
    expect(model.notices).toEqual(['browser']);
    expect(model.runBlocked).toBe('browser');
  });

  it.each<[string, Partial<AuditPageInput>, string | null, string | null]>([
    ['running first audit', { items: [], runs: [run('running')] }, 'running', 'running'],
    ['scheduled first audit', { items: [] }, 'pending', null],
    ['no automation', { config: { siteFolder: '/home/ana/site' } }, null, 'off'],
    ['a deleted automation', { automation: undefined }, null, 'off'],
  ])('%s: empty and run blocked', (_, extra, empty, blocked) => {
    const model = auditPageModel(auditPage(extra));
    expect(model.empty).toBe(empty);
    expect(model.runBlocked).toBe(blocked);
  });
});

function answers(extra: Partial<AnswersPageInput> = {}): AnswersPageInput {
  return {
    config: { automationId: 'a1', answersAutomationId: 'b1', assistants: ['claude'] },
    automation: { ...automation, id: 'b1' },
    automations: 'ready',
    runs: [],
    items: [older],
    listKnown: true,
    ask: null,
    settingsVersion: 3,
    desktop: true,
    reviewArrived: true,
    listFailed: false,
    latest: null,
    refusal: null,
    ...extra,
  };
}

describe('the AI-answers status', () => {
  const noAutomation = { config: { automationId: 'a1' }, automation: undefined };
  it.each<[string, Partial<AnswersPageInput>, string]>([
    ['a running ask with nothing saved', { ...noAutomation, ask: { state: 'running', sessionId: 's1', startedAt: START } }, 'running'],
    ['a running ask whose check is saved', { ask: { state: 'running', sessionId: 's1', startedAt: START }, items: [snap(), older] }, 'done'],
    ['assistants kept without an automation', { config: { assistants: ['claude'] }, automation: undefined }, 'off'],
    ['nothing known yet', { ...noAutomation, items: [], listKnown: false, settingsVersion: null }, 'unknown'],
    ['checks from another computer', noAutomation, 'elsewhere'],
    ['saved questions only', { ...noAutomation, items: [] }, 'elsewhere'],
    ['nothing at all', { ...noAutomation, items: [], settingsVersion: 0 }, 'setup'],
    ['an automation that is gone', { automation: undefined }, 'deleted'],
    ['a failed run', { runs: [run('failed')] }, 'failed'],
    ['a finished run that saved nothing', { runs: [run('done')] }, 'no_result'],
  ])('%s', (_, extra, status) => {
    expect(answersStatus(answers(extra))).toBe(status);
  });
});

describe('the AI-answers part of the page', () => {
  const noAutomation = { config: { automationId: 'a1' }, automation: undefined, items: [] };
  it.each<[string, Partial<AnswersPageInput>, string]>([
    ['waiting for the review state', { reviewArrived: false }, 'loading'],
    ['never set up', { ...noAutomation, settingsVersion: 0 }, 'intro'],
    ['questions saved elsewhere', { ...noAutomation, settingsVersion: 2 }, 'section'],
    ['the list not read yet', { listKnown: false, items: [] }, 'loading'],
    ['set up', {}, 'section'],
  ])('phase: %s', (_, extra, phase) => {
    expect(answersPageModel(answers(extra)).phase).toBe(phase);
  });

  const newest = {
    id: 'n1',
    auditedAt: iso(START),
    answers: {
      assistants: [
        { id: 'chatgpt', state: 'asked' },
        { id: 'claude', state: 'skipped', reason: 'signed_out' },
        { id: 'gemini', state: 'limited', asked: 4 },
      ],
    },
  };

  it('reads the assistants that weren’t asked only from the newest check', () => {
    const model = answersPageModel(answers({ items: [snap(), older], latest: newest }));
    expect(model.notices).toEqual(['not_asked', 'limited']);
    expect(model.notAsked.map((a) => a.id)).toEqual(['claude']);
    expect(model.limited.map((a) => a.id)).toEqual(['gemini']);
    const stale = answersPageModel(answers({ items: [snap({ id: 'n2' }), snap(), older], latest: newest }));
    expect(stale.notices).toEqual([]);
  });

  it('says no assistant could be asked in place of the single ones', () => {
    const none = { ...newest, answers: { assistants: [{ id: 'claude', state: 'skipped' }, { id: 'gemini', state: 'skipped' }] } };
    expect(answersPageModel(answers({ items: [snap()], latest: none })).notices).toEqual(['none_asked']);
  });

  it('puts the ask into the notice that needs it', () => {
    const model = answersPageModel(answers({ runs: [run('skipped', { reason: { code: 'missed' } })] }));
    expect(model.notices).toEqual(['missed']);
    expect(model.askInNotice).toBe(true);
  });

  it.each<[string, Partial<AnswersPageInput>, string | null]>([
    ['a plain browser', { desktop: false }, 'browser'],
    ['a running ask', { ask: { state: 'running', sessionId: 's9', startedAt: START } }, 'running'],
    ['an ask that would be refused', { refusal: { kind: 'no_website' } }, 'refused'],
    ['no automation', { automation: undefined, config: { assistants: ['claude'] } }, 'off'],
    ['automations unreadable', { automation: undefined, automations: 'error' }, 'unreadable'],
    ['nothing in the way', {}, null],
  ])('ask blocked: %s', (_, extra, blocked) => {
    expect(answersPageModel(answers(extra)).askBlocked).toBe(blocked);
  });

  it('in a plain browser shows the browser notice and no status notice', () => {
    const model = answersPageModel(answers({ desktop: false, reviewArrived: false, config: null, automation: undefined }));
    expect(model.notices).toEqual(['browser']);
  });
});

describe('refusing an ask', () => {
  const bounds = { perDay: 3, left: 2, nextAt: START + 60 * MIN, perSession: 3, sessions: [{ sessionId: 'sR', left: 0, nextAt: START + 90 * MIN }], damaged: false };
  const usable = [{ id: 'claude', available: true, credential: 'Anthropic key' }];
  const base = { bounds, chosen: ['claude'], assistants: usable, website: 'https://acme.test', automation: { sessionMode: 'new', reuseSessionId: null } };
  it.each<[string, Partial<Parameters<typeof askRefusal>[0]>, unknown]>([
    ['nothing in the way', {}, null],
    ['a damaged record, whatever else', { bounds: { ...bounds, damaged: true, left: 0 }, website: '', chosen: [] }, { kind: 'damaged', nextAt: START + 60 * MIN }],
    ['a full day', { bounds: { ...bounds, left: 0 } }, { kind: 'day', nextAt: START + 60 * MIN, limit: 3 }],
    ['a reused session used up on a day with room', { automation: { sessionMode: 'reuse', reuseSessionId: 'sR' } }, { kind: 'session', nextAt: START + 90 * MIN, limit: 3 }],
    ['a reused session with room', { automation: { sessionMode: 'reuse', reuseSessionId: 'other' } }, null],
    ['no website', { website: '  ' }, { kind: 'no_website' }],
    ['no assistant chosen', { chosen: [] }, { kind: 'no_assistant' }],
    ['chosen ones without a credential', { assistants: [{ id: 'claude', available: true, credential: '' }] }, { kind: 'no_assistant' }],
    ['chosen ones not available', { assistants: [{ id: 'claude', available: false, credential: 'Anthropic key' }] }, { kind: 'no_assistant' }],
    ['an unknown assistants list leaves the test out', { assistants: null }, null],
    ['no bounds known', { bounds: null }, null],
  ])('%s', (_, extra, refusal) => {
    expect(askRefusal({ ...base, ...extra })).toEqual(refusal);
  });
});
