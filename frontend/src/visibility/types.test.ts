import { describe, expect, it } from 'vitest';

import {
  readAnswersCheck,
  readAnswersSettings,
  readAskBounds,
  readAskingRecord,
  readAssistants,
  readAuditSnapshot,
  readReviewState,
  readSnapshotList,
} from './types';

// Answers of the wrong shape altogether.
const NOT_OBJECTS: unknown[] = [null, undefined, 'text', 42, true, [], [{ id: 'x' }]];

describe('readers of answers that aren’t objects', () => {
  it.each(NOT_OBJECTS)('%j gives empty data and never throws', (value) => {
    expect(readReviewState(value)).toEqual({
      projectId: undefined,
      config: null,
      folder: null,
      folderError: null,
      pending: 0,
      proposals: [],
      declined: [],
      dismissed: [],
    });
    expect(readAuditSnapshot(value)).toMatchObject({ id: undefined, seoScore: undefined, checks: [], findings: [] });
    expect(readAnswersCheck(value)).toMatchObject({ id: undefined, summary: undefined, answers: { cells: [], questions: [] } });
    expect(readAnswersSettings(value)).toEqual({ version: 0, questions: [], competitors: [], names: [], updatedAt: undefined });
    expect(readSnapshotList(value)).toEqual([]);
    expect(readAskingRecord(value)).toBeNull();
    expect(readAskBounds(value)).toBeNull();
  });

  it.each([null, 'text', { list: [] }, [null, 'chatgpt', 7]])('the assistants %j give an empty list', (value) => {
    expect(readAssistants(value)).toEqual([]);
  });
});

describe('readers of wrongly typed fields', () => {
  it('keeps what is well typed in a review state and drops or blanks the rest', () => {
    const state = readReviewState({
      projectId: 'p1',
      config: { projectId: 'p1', automationId: 7, siteFolder: '/site', assistants: ['chatgpt', 3, null] },
      folder: { exists: 'yes', git: true, branch: null, head: 'abc' },
      folderError: { code: 'git_not_top', message: 'Inside a larger repository.' },
      pending: '2',
      proposals: [
        'not a proposal',
        {
          snapshotId: 12,
          git: 'true',
          pending: 2,
          state: 'lost',
          changes: [
            null,
            { id: 'c1', checkId: 'seo.robots', state: 'pending', fits: false, misfit: { reason: 'folder', message: 'Moved.' } },
            { id: 'c2', checkIds: ['aeo.jsonld', 5, 'aeo.schema'], checkId: 'aeo.jsonld', state: 'accepted', applied: { kind: 'write', at: 'soon' } },
            { id: 'c3', state: 'thrown away', points: Number.NaN, impact: 'huge', op: 'delete' },
            { id: 'c4', checkIds: [], checkId: 'seo.h1', state: 'pending' },
          ],
        },
      ],
      declined: [{ checkId: 'seo.title', at: 'yesterday' }, 'seo.h1'],
      dismissed: ['k1', 2, 'k2'],
    });
    expect(state.config).toEqual({
      projectId: 'p1',
      automationId: undefined,
      siteFolder: '/site',
      answersAutomationId: undefined,
      assistants: ['chatgpt'],
    });
    expect(state.folder).toEqual({ exists: false, git: true, branch: undefined, head: 'abc', gitError: undefined, gitTop: undefined });
    expect(state.folderError).toEqual({ code: 'git_not_top', message: 'Inside a larger repository.' });
    expect(state.pending).toBe(0);
    expect(state.proposals).toHaveLength(1);
    const [proposal] = state.proposals;
    expect(proposal).toMatchObject({ snapshotId: '', git: false, pending: 2, state: undefined, sameFolder: false, applied: [] });
    expect(proposal!.changes.map((c) => [c.id, c.checkIds, c.state])).toEqual([
      ['c1', ['seo.robots'], 'pending'],
      ['c2', ['aeo.jsonld', 'aeo.schema'], 'accepted'],
      ['c3', [], undefined],
      ['c4', [], 'pending'],
    ]);
    expect(proposal!.changes[0]!.misfit).toEqual({ reason: 'folder', message: 'Moved.' });
    expect(proposal!.changes[1]!.applied).toEqual({ kind: 'write', branch: undefined, commit: undefined, backup: undefined, at: undefined });
    expect(proposal!.changes[2]).toMatchObject({ points: undefined, impact: undefined, op: undefined });
    expect(state.declined).toEqual([{ checkId: 'seo.title', file: undefined, at: undefined, snapshotId: undefined, changeId: undefined }]);
    expect(state.dismissed).toEqual(['k1', 'k2']);
  });

  it('reads an audit whose scores, checks and findings are partly wrong', () => {
    const audit = readAuditSnapshot({
      id: 'a1',
      auditedAt: '2026-12-01T09:00:00.000Z',
      checklistVersion: '3',
      seoScore: '90',
      aeoScore: 71,
      checks: [{ id: 'seo.robots', result: 'pass', score: 'seo', points: 5 }, { id: 'seo.h1', result: 'maybe', score: 'x', points: '4' }, 8],
      findings: [{ key: 'f1', kind: 'check', impact: 'high', title: 'No heading', detail: 'seen' }, { key: 'f2', kind: 'rumour', reason: 'bored', detail: { url: 9, seen: 'Hi' } }],
    });
    expect(audit).toMatchObject({ id: 'a1', checklistVersion: undefined, seoScore: undefined, aeoScore: 71 });
    expect(audit.checks).toEqual([
      { id: 'seo.robots', result: 'pass', score: 'seo', points: 5, detail: undefined },
      { id: 'seo.h1', result: undefined, score: undefined, points: undefined, detail: undefined },
    ]);
    expect(audit.findings.map((f) => [f.key, f.kind, f.reason, f.detail])).toEqual([
      ['f1', 'check', undefined, undefined],
      ['f2', undefined, undefined, { url: undefined, seen: 'Hi' }],
    ]);
  });

  it('reads a check with odd cells and summaries', () => {
    const check = readAnswersCheck({
      id: 'k1',
      matchVersion: 2,
      summary: { questionSet: 'q', assistants: [{ id: 'chatgpt', state: 'asked', answered: 5, mentioned: '2' }, 'claude'] },
      answers: {
        questions: [{ id: 'q1', text: 'Best tool?' }],
        cells: [{ questionId: 'q1', assistantId: 'chatgpt', state: 'answered', mentioned: 'yes', position: 'middle', others: ['Rival', 4], sources: 'none', error: 'boom' }],
        suggested: [{ name: 'Rival', count: 2 }, { name: 'Other', count: 'many' }],
        names: 'Acme',
      },
    });
    expect(check.summary?.assistants).toEqual([
      expect.objectContaining({ id: 'chatgpt', state: 'asked', answered: 5, mentioned: undefined }),
    ]);
    expect(check.answers.cells[0]).toMatchObject({ mentioned: undefined, position: undefined, others: ['Rival'], sources: [], error: undefined });
    expect(check.answers.suggested).toEqual([
      { name: 'Rival', count: 2 },
      { name: 'Other', count: undefined },
    ]);
    expect(check.answers.names).toEqual([]);
  });

  it('keeps only settings questions that can be shown and saved back', () => {
    const settings = readAnswersSettings({
      version: -1,
      questions: [{ id: 'q1', text: 'Best CRM for a small shop?' }, { id: 'q2' }, { text: 'No id?' }, 'q3'],
      competitors: ['Rival', 5],
      names: null,
      updatedAt: 17,
    });
    expect(settings).toEqual({
      version: 0,
      questions: [{ id: 'q1', text: 'Best CRM for a small shop?' }],
      competitors: ['Rival'],
      names: [],
      updatedAt: undefined,
    });
    expect(readAnswersSettings({ version: 4.5 }).version).toBe(0);
    expect(readAnswersSettings({ version: 4 }).version).toBe(4);
  });

  it('leaves out list entries and assistants that have no id', () => {
    expect(readSnapshotList({ items: [{ id: 's2', seoScore: 80 }, { seoScore: 70 }, { id: '' }, null, { id: 's1', kind: 'other' }] })).toEqual([
      expect.objectContaining({ id: 's2', seoScore: 80 }),
      expect.objectContaining({ id: 's1', kind: undefined }),
    ]);
    expect(readAssistants([{ id: 'chatgpt', available: 'yes', credential: null }, { name: 'No id' }]).map((a) => [a.id, a.available, a.credential])).toEqual([
      ['chatgpt', false, ''],
    ]);
  });

  it('reads bounds with an odd running ask and sessions', () => {
    const bounds = readAskBounds({ left: 0, nextAt: null, damaged: 'no', sessions: [{ sessionId: 's1', left: '0' }, 5], running: { askId: 'k', state: 'paused' } });
    expect(bounds).toMatchObject({ left: 0, nextAt: undefined, damaged: false, running: { askId: 'k', state: undefined, assistants: [] } });
    expect(bounds?.sessions).toEqual([{ sessionId: 's1', used: undefined, left: undefined, nextAt: undefined, nextAtIso: undefined }]);
  });
});
