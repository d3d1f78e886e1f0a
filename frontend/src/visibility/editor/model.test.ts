import { describe, expect, it } from 'vitest';

import type { VisibilityAssistant, AnswersSettings } from '../types';
import {
  answersSettingsBody,
  askedIds,
  askedNowIds,
  brandNames,
  commitQuestionRow,
  commitSaved,
  commitTextRow,
  defaultSelection,
  draftedLists,
  draftFailureText,
  flushRows,
  initialEditorState,
  keepMine,
  loadSettings,
  mergeDraft,
  newQuestionId,
  pickDrafter,
  questionProblem,
  seed,
  settingsDifferences,
  settingsDirty,
  starterQuestions,
  withStarters,
  type EditorState,
  type SeedInput,
} from './model';
import { websiteHost } from '../website';

const ID = /^q[0-9a-z]{8}$/;

function saved(version: number, questions: string[], competitors: string[] = [], names: string[] = []): AnswersSettings {
  return { version, questions: questions.map((text, i) => ({ id: `q0000000${i}`, text })), competitors, names, updatedAt: '2026-12-01T10:00:00Z' };
}

function assistant(id: string, fields: Partial<VisibilityAssistant> = {}): VisibilityAssistant {
  return { id, name: id[0]!.toUpperCase() + id.slice(1), available: true, credential: `${id} key`, mode: 'web', defaultOn: false, ...fields };
}

const BRAND = ['Acme', 'acme.com'];

function loaded(settings: AnswersSettings): EditorState {
  return loadSettings(initialEditorState(), settings, BRAND);
}

function seedInput(fields: Partial<SeedInput> = {}): SeedInput {
  return {
    settings: undefined,
    ready: true,
    failed: false,
    enabled: true,
    drafting: false,
    assistants: [assistant('chatgpt')],
    brand: BRAND,
    audience: 'indie founders',
    hasDrafter: true,
    ...fields,
  };
}

describe('text checks', () => {
  it.each([
    ['four code points', 'abcd', [], 'Write the question as a buyer would, at least 5 characters.'],
    ['five code points of emoji count as five', '🙂🙂🙂🙂🙂', [], ''],
    ['301 characters', 'a'.repeat(301), [], 'Keep it under 300 characters.'],
    ['300 characters', 'a'.repeat(300), [], ''],
    ['same text in other case', 'Best CRM tools?', ['best crm tools?'], 'This question is already in the list.'],
  ])('%s', (_, text, others, message) => {
    expect(questionProblem(text, others)).toBe(message);
  });

  it.each([
    ['an entry equal after NFKC and case', 'ＦＩＥＬＤ', ['field'], 'Already in the list.', 1],
    ['81 characters', 'x'.repeat(81), [], 'Keep names under 80 characters.', 0],
    ['white space is collapsed before adding', '  Field   Notes ', ['Other'], '', 2],
  ])('a competitor row holding %s', (_, text, list, error, length) => {
    const state = { ...initialEditorState(), competitors: list, competitorRow: { text, error: '' } };
    const { state: next, ok } = commitTextRow(state, 'competitors');
    expect(ok).toBe(error === '');
    expect(next.competitorRow?.error ?? '').toBe(error);
    expect(next.competitors).toHaveLength(length);
    if (error === '') expect(next.competitors.at(-1)).toBe('Field Notes');
  });

  it('adds nothing for an empty entry, and stays open after Enter only while there is room', () => {
    const empty = commitTextRow({ ...initialEditorState(), nameRow: { text: '   ', error: '' } }, 'names');
    expect(empty.state.names).toEqual([]);
    expect(empty.state.nameRow).toBeNull();
    const four = ['a', 'b', 'c', 'd'];
    const third = commitTextRow({ ...initialEditorState(), names: four.slice(0, 3), nameRow: { text: 'x', error: '' } }, 'names', true);
    expect(third.state.nameRow).toEqual({ text: '', error: '' });
    const fifth = commitTextRow({ ...initialEditorState(), names: four, nameRow: { text: 'e', error: '' } }, 'names', true);
    expect(fifth.state.names).toHaveLength(5);
    expect(fifth.state.nameRow).toBeNull();
  });
});

describe('question ids', () => {
  it('are q and 8 characters of 0-9 a-z', () => {
    for (let i = 0; i < 50; i += 1) expect(newQuestionId()).toMatch(ID);
  });

  it('skip the bytes that would favour the first characters', () => {
    const rounds = [new Array(16).fill(255), [0, 35, 36, 251, 252, 253, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]];
    const random = (bytes: Uint8Array) => bytes.set(rounds.shift() ?? new Array(16).fill(0));
    // 0 → 0, 35 → z, 36 → 0, 251 → z (251 % 36 = 35), 252 and 253 skipped.
    expect(newQuestionId(random)).toBe('q0z0z1234');
  });
});

describe('starters and brand names', () => {
  it.each([
    ['marketing teams.', 'What is the best tool for marketing teams?', 'Which apps do marketing teams recommend?'],
    ['  solo founders?! ', 'What is the best tool for solo founders?', 'Which apps do solo founders recommend?'],
    ['x'.repeat(48), `What is the best tool for ${'x'.repeat(48)}?`, `Which apps do ${'x'.repeat(48)} recommend?`],
    ['x'.repeat(60), 'What is the best tool for this?', 'What are good alternatives to the popular options?'],
    ['...', 'What is the best tool for this?', 'What are good alternatives to the popular options?'],
  ])('audience %j', (audience, first, second) => {
    const starters = starterQuestions(audience);
    expect(starters.map((q) => q.text)).toEqual([first, second, 'Is there an affordable option for a small team?', 'How do the main options compare?']);
    for (const q of starters) expect(q.id).toMatch(ID);
  });

  it.each([
    ['https://WWW.Acme.com./pricing', 'acme.com'],
    ['acme.com', 'acme.com'],
    ['http://shop.acme.io', 'shop.acme.io'],
    ['ftp://acme.com', ''],
    ['acme .com', ''],
    ['', ''],
  ])('the host of %j is %j', (website, host) => {
    expect(websiteHost(website)).toBe(host);
  });

  it('keeps the project name and the host once each, without empty ones', () => {
    expect(brandNames(' Field Notes ', 'www.fieldnotes.app')).toEqual(['Field Notes', 'fieldnotes.app']);
    expect(brandNames('acme.com', 'https://acme.com')).toEqual(['acme.com']);
    expect(brandNames('  ', '')).toEqual([]);
  });
});

describe('the saved body', () => {
  it('trims, drops empty entries and saves the project name when no name is left', () => {
    const body = answersSettingsBody(4, { questions: [{ id: 'qaaaaaaaa', text: '  Best CRM?  ' }], competitors: [' Zed ', '  '], names: ['  '] }, ' Acme ');
    expect(body).toEqual({ version: 4, questions: [{ id: 'qaaaaaaaa', text: 'Best CRM?' }], competitors: ['Zed'], names: ['Acme'] });
  });

  it('keeps the names when some are left', () => {
    expect(answersSettingsBody(0, { questions: [], competitors: [], names: ['Acme HQ'] }, 'Acme').names).toEqual(['Acme HQ']);
  });
});

describe('rewording a question', () => {
  const base = loaded(saved(2, ['What is the best CRM for startups?', 'Which CRM is cheapest?']));
  const reword = (text: string) => commitQuestionRow({ ...base, questionRow: { id: 'q00000000', text, error: '' } });

  it.each([
    ['the same text with other spacing keeps its id', '  What is the best   CRM for startups? ', 'q00000000', false],
    ['an empty text changes nothing', '   ', 'q00000000', false],
  ])('%s', (_, text, id, touched) => {
    const { state, ok } = reword(text);
    expect(ok).toBe(true);
    expect(state.questions[0]).toEqual({ id, text: 'What is the best CRM for startups?' });
    expect(state.questionRow).toBeNull();
    expect(state.touched).toBe(touched);
  });

  it('gives a changed word a new id in the same place', () => {
    const { state } = reword('What is the best CRM for agencies?');
    expect(state.questions[0]!.text).toBe('What is the best CRM for agencies?');
    expect(state.questions[0]!.id).toMatch(ID);
    expect(state.questions[0]!.id).not.toBe('q00000000');
    expect(state.touched).toBe(true);
    expect(settingsDirty(state)).toBe(true);
  });

  it('keeps the row open with its message when the text clashes with another question', () => {
    const { state, ok } = reword('which crm is CHEAPEST?');
    expect(ok).toBe(false);
    expect(state.questionRow?.error).toBe('This question is already in the list.');
    expect(state.questions).toEqual(base.questions);
  });
});

describe('flush', () => {
  it('applies every open row', () => {
    const state = { ...loaded(saved(1, ['Best CRM for a small team?'])), questionRow: { id: null, text: 'Which CRM do agencies use?', error: '' }, competitorRow: { text: 'Zed', error: '' } };
    const { state: next, ok } = flushRows(state);
    expect(ok).toBe(true);
    expect(next.questions.map((q) => q.text)).toEqual(['Best CRM for a small team?', 'Which CRM do agencies use?']);
    expect(next.competitors).toEqual(['Zed']);
    expect([next.questionRow, next.competitorRow, next.nameRow]).toEqual([null, null, null]);
  });

  it('fails on a row with a problem and keeps its text and message', () => {
    const state = { ...loaded(saved(1, ['Best CRM for a small team?'])), questionRow: { id: null, text: 'CRM?', error: '' }, nameRow: { text: 'Acme Cloud', error: '' } };
    const { state: next, ok } = flushRows(state);
    expect(ok).toBe(false);
    expect(next.questionRow).toEqual({ id: null, text: 'CRM?', error: 'Write the question as a buyer would, at least 5 characters.' });
    expect(next.names).toContain('Acme Cloud');
  });
});

describe('a late draft', () => {
  function withTheStarters(): EditorState {
    return withStarters({ ...initialEditorState(), seeded: true }, 'founders');
  }

  it('replaces untouched starters and keeps one the person reworded', () => {
    const start = withTheStarters();
    const reworded = commitQuestionRow({ ...start, questionRow: { id: start.questions[0]!.id, text: 'What is the best CRM for founders?', error: '' } }).state;
    const merged = mergeDraft(reworded, { questions: ['Which CRM should a bootstrapped founder pick?', 'what is the best crm for founders?'], competitors: ['Zed'] }, 'Claude');
    expect(merged.questions.map((q) => q.text)).toEqual(['What is the best CRM for founders?', 'Which CRM should a bootstrapped founder pick?']);
    expect(merged).toMatchObject({ source: 'drafted', by: 'Claude', competitors: ['Zed'] });
  });

  it('keeps a starter whose row is open, with what is typed in it', () => {
    const start = withTheStarters();
    const open = { ...start, questionRow: { id: start.questions[2]!.id, text: 'Is there a cheap tool for a team of three?', error: '' } };
    const merged = mergeDraft(open, { questions: ['Which CRM should a bootstrapped founder pick?'], competitors: [] }, 'Claude');
    expect(merged.questions.map((q) => q.id)).toEqual([start.questions[2]!.id, expect.stringMatching(ID)]);
    expect(merged.questionRow).toEqual(open.questionRow);
  });

  it('never goes above 10 questions and sets competitors only into an empty list', () => {
    const mine = Array.from({ length: 8 }, (_, i) => ({ id: `qmine000${i}`, text: `My own question number ${i}` }));
    const state = { ...initialEditorState(), questions: mine, competitors: ['Mine'] };
    const drafted = Array.from({ length: 10 }, (_, i) => `Drafted question number ${i}`);
    const merged = mergeDraft(state, { questions: drafted, competitors: ['Zed'] }, 'Claude');
    expect(merged.questions).toHaveLength(10);
    expect(merged.questions.slice(8).map((q) => q.text)).toEqual(['Drafted question number 0', 'Drafted question number 1']);
    expect(merged.competitors).toEqual(['Mine']);
  });

  it('keeps the usable part of the answer', () => {
    const answer = {
      questions: ['  Best   CRM\nfor teams? ', 'best crm for teams?', 'Hi', 42, ...Array.from({ length: 12 }, (_, i) => `Question number ${i}`)],
      competitors: ['Acme', 'ACME', 'Zed', 'zed', 'y'.repeat(81), '', ...Array.from({ length: 12 }, (_, i) => `Rival ${i}`)],
    };
    const drafted = draftedLists(answer, 'Acme');
    expect(drafted.questions).toHaveLength(10);
    expect(drafted.questions[0]).toBe('Best CRM for teams?');
    expect(drafted.questions[1]).toBe('Question number 0');
    expect(drafted.competitors[0]).toBe('Zed');
    expect(drafted.competitors).toHaveLength(10);
    expect(draftedLists({ questions: 'not a list' }, 'Acme')).toEqual({ questions: [], competitors: [] });
  });

  it.each([
    [{ code: 'draft_failed', details: { reason: 'timeout' } }, 'Claude didn’t answer in time.'],
    [{ code: 'draft_failed', details: { reason: 'key_rejected' } }, 'The Anthropic key was rejected.'],
    [{ code: 'draft_failed', details: { reason: 'signed_out' } }, 'Your Anthropic key expired.'],
    [{ code: 'draft_failed', details: { reason: 'limit_reached' } }, 'Claude reached its usage limit.'],
    [{ code: 'draft_failed', details: { reason: 'unreachable' } }, 'Claude couldn’t be reached.'],
    [{ code: 'draft_failed', details: { reason: 'no_provider' } }, 'No AI provider for Claude is set up on this computer.'],
    [{ code: 'draft_failed', details: { reason: 'no_sidecar' } }, 'The orvanta agent isn’t available in this build.'],
    [{ code: 'timeout' }, 'Claude didn’t answer in time.'],
    [{ code: 'draft_failed', details: { reason: 'provider_error' } }, 'Claude answered with an error.'],
    ['not an error object', 'Claude answered with an error.'],
  ])('failure %j reads %j', (error, text) => {
    expect(draftFailureText(error, { id: 'claude', name: 'Claude', credential: 'Anthropic key' })).toBe(text);
  });

  it('names the assistant when it has no credential label', () => {
    expect(draftFailureText({ details: { reason: 'key_rejected' } }, { id: 'claude', name: 'Claude', credential: '' })).toBe('The Claude was rejected.');
  });
});

describe('seeding', () => {
  const held = (version: number) => ({ ...loaded(saved(version, ['Best CRM for a small team?'], ['Zed'])) });
  const edited = (state: EditorState) => commitQuestionRow({ ...state, questionRow: { id: null, text: 'Which CRM do agencies use?', error: '' } }).state;

  it('keeps the editor when the same version arrives again', () => {
    const state = edited(held(3));
    expect(seed(state, seedInput({ settings: saved(3, ['Something else entirely']) })).state).toBe(state);
  });

  it('adopts a newer version equal to the edits without a conflict', () => {
    const state = edited(held(3));
    const next = seed(state, seedInput({ settings: saved(4, ['best crm for a small team?', 'Which CRM do agencies use?'], ['zed'], BRAND) })).state;
    expect(next.version).toBe(4);
    expect(next.theirs).toBeNull();
    expect(settingsDirty(next)).toBe(false);
  });

  it('moves an open row to its question’s id when equal settings are adopted', () => {
    const state = { ...edited(held(3)), questionRow: { id: 'q00000000', text: 'Best CRM for a tiny team?', error: '' } };
    const next = seed(state, seedInput({ settings: { ...saved(4, ['Best CRM for a small team?', 'Which CRM do agencies use?'], ['Zed'], BRAND), questions: [{ id: 'qzzzzzzzz', text: 'Best CRM for a small team?' }, { id: 'qyyyyyyyy', text: 'Which CRM do agencies use?' }] } })).state;
    expect(next.version).toBe(4);
    expect(next.questionRow).toEqual({ id: 'qzzzzzzzz', text: 'Best CRM for a tiny team?', error: '' });
    expect(commitQuestionRow(next).state.questions[0]!.text).toBe('Best CRM for a tiny team?');
  });

  it('flags a newer version that differs from unsaved edits, keeping the newest', () => {
    const state = edited(held(3));
    const four = saved(4, ['Other question here']);
    const flagged = seed(state, seedInput({ settings: four })).state;
    expect(flagged.theirs).toBe(four);
    expect(flagged.questions).toEqual(state.questions);
    const six = saved(6, ['Newest question here']);
    const newest = seed(seed(flagged, seedInput({ settings: six })).state, seedInput({ settings: saved(5, ['Older']) })).state;
    expect(newest.theirs).toBe(six);
  });

  it('loads a newer version when nothing is edited', () => {
    const next = seed(held(3), seedInput({ settings: saved(4, ['Other question here']) })).state;
    expect(next).toMatchObject({ version: 4, source: 'saved', theirs: null });
    expect(next.questions.map((q) => q.text)).toEqual(['Other question here']);
  });

  it.each([
    ['saved settings load', seedInput({ settings: saved(2, ['Best CRM for a small team?']) }), 'saved', 'none', 1],
    ['version 0 without drafting takes the brand names only', seedInput({ settings: saved(0, []) }), 'none', 'none', 0],
    ['version 0 with a drafter drafts', seedInput({ settings: saved(0, []), drafting: true }), 'none', 'draft', 0],
    ['version 0 without a drafter fills the starters', seedInput({ settings: saved(0, []), drafting: true, hasDrafter: false }), 'starters', 'none', 4],
    ['unreadable settings while drafting is allowed start', seedInput({ failed: true, drafting: true }), 'none', 'draft', 0],
  ])('%s', (_, input, source, effect, questions) => {
    const { state, effect: made } = seed(initialEditorState(), input);
    expect(state.seeded).toBe(true);
    expect(state.source).toBe(source);
    expect(made).toBe(effect);
    expect(state.questions).toHaveLength(questions);
    expect(state.names).toEqual(BRAND);
  });

  it.each([
    ['not ready', seedInput({ ready: false, settings: saved(2, ['x']) })],
    ['not enabled', seedInput({ enabled: false, settings: saved(2, ['x']) })],
    ['unreadable settings without drafting', seedInput({ failed: true })],
    ['no key or sign-in to draft with', seedInput({ settings: saved(0, []), drafting: true, assistants: [assistant('claude', { credential: '' })] })],
  ])('waits while %s', (_, input) => {
    expect(seed(initialEditorState(), input).state.seeded).toBe(false);
  });

  it('saves the project name when the names were left empty', () => {
    const state = seed(initialEditorState(), seedInput({ settings: saved(0, []) })).state;
    const cleared = { ...state, names: [] };
    expect(answersSettingsBody(cleared.version, cleared, 'Acme').names).toEqual(['Acme']);
  });
});

describe('conflicts', () => {
  it('lists what the saved version adds and removes, ignoring case and width', () => {
    const mine = { questions: [{ id: 'q1', text: 'Best CRM?' }, { id: 'q2', text: 'Cheapest CRM?' }], competitors: ['Zed'], names: ['Acme'] };
    const theirs = { questions: [{ id: 'q9', text: 'best crm?' }, { id: 'q8', text: 'CRM for agencies?' }], competitors: ['ＺＥＤ', 'Bolt'], names: [] };
    expect(settingsDifferences(mine, theirs)).toEqual({
      questionsAdded: ['CRM for agencies?'],
      questionsRemoved: ['Cheapest CRM?'],
      competitorsAdded: ['Bolt'],
      competitorsRemoved: [],
      namesAdded: [],
      namesRemoved: ['Acme'],
    });
  });

  it('keeps the edits and takes their version with Keep mine', () => {
    const state = { ...commitQuestionRow({ ...loaded(saved(4, ['Best CRM for a small team?'])), questionRow: { id: null, text: 'Which CRM do agencies use?', error: '' } }).state, theirs: saved(5, ['Another one here']) };
    const kept = keepMine(state, BRAND);
    expect(kept.version).toBe(5);
    expect(kept.theirs).toBeNull();
    expect(kept.questions).toEqual(state.questions);
    expect(settingsDirty(kept)).toBe(true);
  });

  it('a save that went through becomes the baseline', () => {
    const state = commitQuestionRow({ ...loaded(saved(4, ['Best CRM for a small team?'])), questionRow: { id: null, text: 'Which CRM do agencies use?', error: '' } }).state;
    const body = answersSettingsBody(state.version, state, 'Acme');
    const next = commitSaved(state, { ...body, version: 5 }, ['claude'], BRAND);
    expect(next.version).toBe(5);
    expect(settingsDirty(next)).toBe(false);
    expect(next.baseline.selected).toEqual(['claude']);
  });
});

describe('assistants', () => {
  const list = [
    assistant('chatgpt', { defaultOn: true }),
    assistant('claude', { defaultOn: true, available: false, reason: 'key_rejected' }),
    assistant('gemini'),
    assistant('grok', { credential: '', available: false }),
  ];

  it.each([
    ['the kept ids', ['gemini'], ['gemini']],
    ['else the usable default ones', [], ['chatgpt']],
  ])('the default choice is %s', (_, kept, choice) => {
    expect(defaultSelection(list, kept)).toEqual(choice);
  });

  it('falls back to every usable assistant', () => {
    expect(defaultSelection([assistant('gemini'), assistant('chatgpt')], [])).toEqual(['gemini', 'chatgpt']);
  });

  it('asks the chosen ones that are usable or kept, known, in the fixed order', () => {
    const asked = askedIds(['gemini', 'unknown', 'grok', 'claude', 'chatgpt'], [...list, assistant('unknown')], ['claude']);
    expect(asked).toEqual(['chatgpt', 'claude', 'gemini']);
    expect(askedNowIds(asked, list)).toEqual(['chatgpt', 'gemini']);
  });

  it('drafts with the first asked now, else the first usable one', () => {
    expect(pickDrafter(['gemini'], list)?.id).toBe('gemini');
    expect(pickDrafter([], list)?.id).toBe('chatgpt');
    expect(pickDrafter([], [list[3]!])).toBeUndefined();
  });
});
