// The rules of the buyer-questions editor, kept free of React so every edge can be tried in a
// table: the text checks, question ids, starters, brand names, which assistants are asked, how a
// late draft merges in, when saved settings seed, flag or load, and the body that is saved.
import { t } from '@lingui/core/macro';

import { websiteHost } from '../website';
import { ASSISTANT_ORDER, assistantNameOf, credentialLabel } from '../assistantNames';
import type { VisibilityAssistant, AnswersSettings, BuyerQuestion } from '../types';

export const MAX_QUESTIONS = 10;
export const MAX_COMPETITORS = 10;
export const MAX_NAMES = 5;
export const QUESTION_MIN = 5;
export const QUESTION_MAX = 300;
export const NAME_MAX = 80;
/** The inputs take a little more than the limit, so an over-long text is told, not cut. */
export const QUESTION_INPUT_MAX = 320;
export const NAME_INPUT_MAX = 100;

export type Source = 'none' | 'drafting' | 'drafted' | 'failed' | 'starters' | 'saved';
export type ListKind = 'competitors' | 'names';

export interface Lists {
  questions: BuyerQuestion[];
  competitors: string[];
  names: string[];
}

/** The question being written (`id` null) or reworded. */
export interface QuestionRow {
  id: string | null;
  text: string;
  error: string;
}

export interface TextRow {
  text: string;
  error: string;
}

export interface EditorState extends Lists {
  version: number;
  /** Assistant ids chosen here, or null for the default choice. */
  selected: string[] | null;
  source: Source;
  by: string;
  why: string;
  touched: boolean;
  /** The person chose to write the questions themselves: no draft starts by itself. */
  skipped: boolean;
  seeded: boolean;
  theirs: AnswersSettings | null;
  baseline: Lists & { selected: string[] | null };
  /** The starters as they were made, to tell which ones the person left alone. */
  starters: BuyerQuestion[];
  /** Counts drafts, skips and loads: a draft answer is used only while it is still the latest. */
  token: number;
  questionRow: QuestionRow | null;
  competitorRow: TextRow | null;
  nameRow: TextRow | null;
}

export function initialEditorState(): EditorState {
  const empty: Lists = { questions: [], competitors: [], names: [] };
  return {
    ...empty,
    version: 0,
    selected: null,
    source: 'none',
    by: '',
    why: '',
    touched: false,
    skipped: false,
    seeded: false,
    theirs: null,
    baseline: { ...empty, selected: null },
    starters: [],
    token: 0,
    questionRow: null,
    competitorRow: null,
    nameRow: null,
  };
}

// ---- texts --------------------------------------------------------------------------------

/** Length in code points, the way the account counts it. */
export const codePoints = (text: string): number => [...text].length;

/** Trimmed, with every run of white space one space. */
export const collapse = (text: string): string => text.trim().replace(/\s+/gu, ' ');

/** What two names or questions are compared by. */
export const sameKey = (text: string): string => text.normalize('NFKC').trim().toLowerCase();

/** The problem of a question (already collapsed) against the others in the list, or ''. */
export function questionProblem(text: string, others: readonly string[]): string {
  const length = codePoints(text);
  if (length < QUESTION_MIN) return t`Write the question as a buyer would, at least 5 characters.`;
  if (length > QUESTION_MAX) return t`Keep it under 300 characters.`;
  const lower = text.toLowerCase();
  if (others.some((other) => other.toLowerCase() === lower)) return t`This question is already in the list.`;
  return '';
}

/** The problem of a competitor or name (already collapsed, not empty) against the list, or ''. */
export function nameProblem(text: string, list: readonly string[]): string {
  if (codePoints(text) > NAME_MAX) return t`Keep names under 80 characters.`;
  const key = sameKey(text);
  if (list.some((entry) => sameKey(entry) === key)) return t`Already in the list.`;
  return '';
}

const ID_CHARS = '0123456789abcdefghijklmnopqrstuvwxyz';

/** "q" and 8 random characters of 0-9 a-z. */
export function newQuestionId(random: (bytes: Uint8Array) => void = (b) => crypto.getRandomValues(b)): string {
  let id = 'q';
  const bytes = new Uint8Array(16);
  while (id.length < 9) {
    random(bytes);
    // 252 is the largest multiple of 36 below 256: the bytes above it would favour the first letters.
    for (const byte of bytes) if (byte < 252 && id.length < 9) id += ID_CHARS[byte % 36];
  }
  return id;
}

export function starterQuestions(audience: string, makeId: () => string = newQuestionId): BuyerQuestion[] {
  const who = audience.trim().replace(/[.!?]+$/u, '').trim();
  const first =
    who !== '' && codePoints(who) <= 48
      ? [t`What is the best tool for ${who}?`, t`Which apps do ${who} recommend?`]
      : [t`What is the best tool for this?`, t`What are good alternatives to the popular options?`];
  const texts = [...first, t`Is there an affordable option for a small team?`, t`How do the main options compare?`];
  return texts.map((text) => ({ id: makeId(), text }));
}

/** The project name and the website's host, without empty or repeated entries. */
export function brandNames(projectName: string, website: string): string[] {
  const out: string[] = [];
  for (const name of [projectName.trim(), websiteHost(website)]) {
    if (name !== '' && !out.some((kept) => sameKey(kept) === sameKey(name))) out.push(name);
  }
  return out;
}

// ---- the saved body -----------------------------------------------------------------------

export interface SettingsBody {
  version: number;
  questions: BuyerQuestion[];
  competitors: string[];
  names: string[];
}

export function answersSettingsBody(version: number, lists: Lists, projectName: string): SettingsBody {
  const clean = (list: readonly string[]) => list.map((entry) => entry.trim()).filter((entry) => entry !== '');
  const names = clean(lists.names);
  const fallback = projectName.trim();
  return {
    version,
    questions: lists.questions.map((q) => ({ id: q.id, text: q.text.trim() })),
    competitors: clean(lists.competitors),
    names: names.length > 0 || fallback === '' ? names : [fallback],
  };
}

/** True when the two hold the same questions, competitors and names, pair by pair. */
export function sameLists(a: Lists, b: Lists): boolean {
  const same = (x: readonly string[], y: readonly string[]) => x.length === y.length && x.every((v, i) => sameKey(v) === sameKey(y[i]!));
  return (
    same(
      a.questions.map((q) => q.text),
      b.questions.map((q) => q.text),
    ) &&
    same(a.competitors, b.competitors) &&
    same(a.names, b.names)
  );
}

/** The questions themselves changed: another id or another text, in any place. */
export function questionsChanged(a: readonly BuyerQuestion[], b: readonly BuyerQuestion[]): boolean {
  return a.length !== b.length || a.some((q, i) => q.id !== b[i]!.id || q.text !== b[i]!.text);
}

// ---- assistants ---------------------------------------------------------------------------

export const usable = (a: VisibilityAssistant): boolean => a.available && a.credential !== '';

/** The choice before the person makes one: the kept ids, else the usable default ones, else all usable. */
export function defaultSelection(assistants: readonly VisibilityAssistant[], kept: readonly string[]): string[] {
  if (kept.length > 0) return [...kept];
  const ready = assistants.filter(usable);
  const preferred = ready.filter((a) => a.defaultOn === true);
  return (preferred.length > 0 ? preferred : ready).map((a) => a.id);
}

/** The chosen ids that are asked: usable or already kept, known, in the fixed order. */
export function askedIds(selection: readonly string[], assistants: readonly VisibilityAssistant[], kept: readonly string[]): string[] {
  const ready = new Set(assistants.filter(usable).map((a) => a.id));
  const chosen = new Set(selection.filter((id) => ready.has(id) || kept.includes(id)));
  return ASSISTANT_ORDER.filter((id) => chosen.has(id));
}

export function askedNowIds(asked: readonly string[], assistants: readonly VisibilityAssistant[]): string[] {
  const ready = new Set(assistants.filter(usable).map((a) => a.id));
  return asked.filter((id) => ready.has(id));
}

/** Who drafts: the first assistant asked now, else the first usable one. */
export function pickDrafter(askedNow: readonly string[], assistants: readonly VisibilityAssistant[]): VisibilityAssistant | undefined {
  for (const id of askedNow) {
    const found = assistants.find((a) => a.id === id && usable(a));
    if (found !== undefined) return found;
  }
  return assistants.find(usable);
}

export function sameSet(a: readonly string[], b: readonly string[]): boolean {
  const x = new Set(a);
  const y = new Set(b);
  return x.size === y.size && [...x].every((id) => y.has(id));
}

// ---- drafts -------------------------------------------------------------------------------

export interface Drafted {
  questions: string[];
  competitors: string[];
}

/** The usable part of a draft answer; no question left means the draft failed. */
export function draftedLists(answer: unknown, projectName: string): Drafted {
  const record = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
  const strings = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string').map(collapse) : []);
  const questions: string[] = [];
  for (const text of strings(record.questions)) {
    if (questions.length >= MAX_QUESTIONS) break;
    if (questionProblem(text, questions) === '') questions.push(text);
  }
  const brand = projectName.trim().toLowerCase();
  const competitors: string[] = [];
  for (const name of strings(record.competitors)) {
    if (competitors.length >= MAX_COMPETITORS) break;
    if (name === '' || name.toLowerCase() === brand) continue;
    if (nameProblem(name, competitors) === '') competitors.push(name);
  }
  return { questions, competitors };
}

/** Drops the starters the person left as they were, then adds drafted questions that aren't there. */
export function mergeDraft(state: EditorState, drafted: Drafted, by: string): EditorState {
  const rowId = state.questionRow?.id ?? null;
  // A starter being reworded counts as touched: its row and what is typed in it stay.
  const untouched = (q: BuyerQuestion) => q.id !== rowId && state.starters.some((s) => s.id === q.id && s.text === q.text);
  const questions = state.questions.filter((q) => !untouched(q));
  for (const text of drafted.questions) {
    if (questions.length >= MAX_QUESTIONS) break;
    if (questions.some((q) => sameKey(q.text) === sameKey(text))) continue;
    questions.push({ id: newQuestionId(), text });
  }
  // A question being reworded that the draft took away leaves its row with nothing to reword.
  const questionRow = rowId !== null && !questions.some((q) => q.id === rowId) ? null : state.questionRow;
  return {
    ...state,
    questions,
    competitors: state.competitors.length === 0 ? drafted.competitors : state.competitors,
    source: 'drafted',
    by,
    why: '',
    questionRow,
  };
}

/** The sentence of a failed draft, by the error's reason or else its code. */
export function draftFailureText(error: unknown, assistant: Pick<VisibilityAssistant, 'id' | 'name' | 'credential'>): string {
  const e = typeof error === 'object' && error !== null ? (error as Record<string, unknown>) : {};
  const details = typeof e.details === 'object' && e.details !== null ? (e.details as Record<string, unknown>) : {};
  const reason = typeof details.reason === 'string' ? details.reason : typeof e.code === 'string' ? e.code : '';
  const name = assistantNameOf(assistant);
  const credential = assistant.credential.trim() !== '' ? credentialLabel(assistant.credential) : name;
  switch (reason) {
    case 'timeout':
      return t`${name} didn’t answer in time.`;
    case 'key_rejected':
      return t`The ${credential} was rejected.`;
    case 'signed_out':
      return t`Your ${credential} expired.`;
    case 'limit_reached':
      return t`${name} reached its usage limit.`;
    case 'unreachable':
      return t`${name} couldn’t be reached.`;
    case 'no_provider':
      return t`No AI provider for ${name} is set up on this computer.`;
    case 'no_sidecar':
      return t`The orvanta agent isn’t available in this build.`;
    default:
      return t`${name} answered with an error.`;
  }
}

// ---- seeding ------------------------------------------------------------------------------

export interface SeedInput {
  settings: AnswersSettings | undefined;
  ready: boolean;
  failed: boolean;
  enabled: boolean;
  drafting: boolean;
  assistants: readonly VisibilityAssistant[] | undefined;
  brand: string[];
  audience: string;
  /** Whether an assistant can draft now. */
  hasDrafter: boolean;
}

export type SeedEffect = 'none' | 'draft';

const sameTexts = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((v, i) => v === b[i]);

/** The lists differ from the baseline, or an open row holds a change. */
export function settingsDirty(state: EditorState): boolean {
  const q = state.questionRow;
  const qText = q === null ? '' : collapse(q.text);
  const rowChanged =
    (q !== null && qText !== '' && qText !== (state.questions.find((x) => x.id === q.id)?.text ?? '')) ||
    (state.competitorRow !== null && collapse(state.competitorRow.text) !== '') ||
    (state.nameRow !== null && collapse(state.nameRow.text) !== '');
  const b = state.baseline;
  return rowChanged || questionsChanged(state.questions, b.questions) || !sameTexts(state.competitors, b.competitors) || !sameTexts(state.names, b.names);
}

/** Takes saved settings as they are: lists, version and baseline; an empty names list reads as the brand names. */
export function loadSettings(state: EditorState, settings: AnswersSettings, brand: readonly string[]): EditorState {
  const lists = savedLists(settings, brand);
  return {
    ...state,
    ...lists,
    version: settings.version,
    baseline: { ...lists, selected: state.baseline.selected },
    theirs: null,
    touched: false,
    source: 'saved',
    by: '',
    why: '',
    seeded: true,
    token: state.token + 1,
    questionRow: null,
    competitorRow: null,
    nameRow: null,
  };
}

function savedLists(settings: AnswersSettings, brand: readonly string[]): Lists {
  return {
    questions: settings.questions.map((q) => ({ ...q })),
    competitors: [...settings.competitors],
    names: settings.names.length > 0 ? [...settings.names] : [...brand],
  };
}

/** Their version and baseline; the lists stay as they are. */
function adoptBaseline(state: EditorState, settings: AnswersSettings, brand: readonly string[]): EditorState {
  return { ...state, version: settings.version, baseline: { ...savedLists(settings, brand), selected: state.baseline.selected } };
}

/** Saved lists equal to the editor's: theirs in place, an open row following its question's new id. */
function adoptSame(state: EditorState, settings: AnswersSettings, brand: readonly string[]): EditorState {
  const lists = savedLists(settings, brand);
  const row = state.questionRow;
  const at = row === null || row.id === null ? -1 : state.questions.findIndex((q) => q.id === row.id);
  const questionRow = row !== null && at >= 0 ? { ...row, id: lists.questions[at]!.id } : row;
  return { ...adoptBaseline(state, settings, brand), ...lists, questionRow };
}

/** Fills the starters into an empty list (and remembers them as made). */
export function withStarters(state: EditorState, audience: string): EditorState {
  if (state.questions.length > 0) return { ...state, source: state.source === 'drafting' ? 'starters' : state.source };
  const starters = starterQuestions(audience);
  return { ...state, questions: starters, starters, source: 'starters' };
}

/**
 * What arriving settings do to the editor: keep, adopt silently, flag as theirs, load, or start
 * (names from the brand, then a draft or the starters). A draft to start is answered as the effect.
 */
export function seed(state: EditorState, input: SeedInput): { state: EditorState; effect: SeedEffect } {
  const keep = { state, effect: 'none' as SeedEffect };
  if (!input.ready || !input.enabled) return keep;
  const { settings, brand } = input;
  if (state.seeded) {
    if (settings === undefined || settings.version <= state.version) return keep;
    // The same lists saved (by this editor or elsewhere): their ids and version, no notice.
    if (sameLists(state, savedLists(settings, brand))) return { state: adoptSame(state, settings, brand), effect: 'none' };
    if (settingsDirty(state)) {
      const theirs = state.theirs !== null && state.theirs.version >= settings.version ? state.theirs : settings;
      return { state: { ...state, theirs }, effect: 'none' };
    }
    return { state: loadSettings(state, settings, brand), effect: 'none' };
  }
  if (settings !== undefined && settings.version > 0) return { state: loadSettings(state, settings, brand), effect: 'none' };
  const start = (settings !== undefined && settings.version === 0) || (settings === undefined && input.failed && input.drafting);
  if (!start) return keep;
  const version = settings?.version ?? 0;
  const names = [...brand];
  const base = { ...state, version, seeded: true, baseline: { questions: [], competitors: [], names, selected: state.baseline.selected } };
  if (!input.drafting) return { state: { ...base, names }, effect: 'none' };
  if (input.assistants === undefined || !input.assistants.some((a) => a.credential !== '')) return keep;
  if (input.hasDrafter) return { state: { ...base, names }, effect: 'draft' };
  return { state: withStarters({ ...base, names }, input.audience), effect: 'none' };
}

// ---- rows ---------------------------------------------------------------------------------

export type RowResult = { state: EditorState; ok: boolean };

/** Commits the question row: nothing for an empty or unchanged text, its message for a problem. */
export function commitQuestionRow(state: EditorState): RowResult {
  const row = state.questionRow;
  if (row === null) return { state, ok: true };
  const text = collapse(row.text);
  const current = row.id === null ? undefined : state.questions.find((q) => q.id === row.id);
  if (text === '' || (current !== undefined && current.text === text) || (row.id !== null && current === undefined)) {
    return { state: { ...state, questionRow: null }, ok: true };
  }
  const others = state.questions.filter((q) => q.id !== row.id).map((q) => q.text);
  const problem = questionProblem(text, others);
  if (problem === '' && row.id === null && state.questions.length >= MAX_QUESTIONS) {
    return { state: { ...state, questionRow: { ...row, error: t`Up to ${MAX_QUESTIONS} questions.` } }, ok: false };
  }
  if (problem !== '') return { state: { ...state, questionRow: { ...row, error: problem } }, ok: false };
  const made = { id: newQuestionId(), text };
  const questions = row.id === null ? [...state.questions, made] : state.questions.map((q) => (q.id === row.id ? made : q));
  return { state: { ...state, questions, questionRow: null, touched: true }, ok: true };
}

const LIMITS: Record<ListKind, number> = { competitors: MAX_COMPETITORS, names: MAX_NAMES };
const ROW: Record<ListKind, 'competitorRow' | 'nameRow'> = { competitors: 'competitorRow', names: 'nameRow' };

/**
 * Adds what the competitor or name row holds. With `stayOpen` (Enter or a comma) the row stays for
 * the next entry while the list has room; otherwise it closes once its text is in.
 */
export function commitTextRow(state: EditorState, kind: ListKind, stayOpen = false): RowResult {
  const key = ROW[kind];
  const row = state[key];
  if (row === null) return { state, ok: true };
  const text = collapse(row.text);
  if (text === '') return { state: stayOpen ? state : { ...state, [key]: null }, ok: true };
  const list = state[kind];
  if (list.length >= LIMITS[kind]) return { state: { ...state, [key]: null }, ok: true };
  const problem = nameProblem(text, list);
  if (problem !== '') return { state: { ...state, [key]: { ...row, error: problem } }, ok: false };
  const next = [...list, text];
  const open = stayOpen && next.length < LIMITS[kind];
  return { state: { ...state, [kind]: next, [key]: open ? { text: '', error: '' } : null, touched: true }, ok: true };
}

/** Commits every open row; fails (rows keep their messages) when one has a problem. */
export function flushRows(state: EditorState): RowResult {
  const q = commitQuestionRow(state);
  const c = commitTextRow(q.state, 'competitors');
  const n = commitTextRow(c.state, 'names');
  return { state: n.state, ok: q.ok && c.ok && n.ok };
}

// ---- conflicts ----------------------------------------------------------------------------

export interface Differences {
  questionsAdded: string[];
  questionsRemoved: string[];
  competitorsAdded: string[];
  competitorsRemoved: string[];
  namesAdded: string[];
  namesRemoved: string[];
}

/** What the saved version has that the editor's lists don't (added) and the reverse (removed). */
export function settingsDifferences(mine: Lists, theirs: Lists): Differences {
  const diff = (a: readonly string[], b: readonly string[]) => {
    const keys = new Set(b.map(sameKey));
    return a.filter((entry) => !keys.has(sameKey(entry)));
  };
  const mq = mine.questions.map((q) => q.text);
  const tq = theirs.questions.map((q) => q.text);
  return {
    questionsAdded: diff(tq, mq),
    questionsRemoved: diff(mq, tq),
    competitorsAdded: diff(theirs.competitors, mine.competitors),
    competitorsRemoved: diff(mine.competitors, theirs.competitors),
    namesAdded: diff(theirs.names, mine.names),
    namesRemoved: diff(mine.names, theirs.names),
  };
}

/** "Keep mine": their version and baseline, the edits stay and the next save replaces theirs. */
export function keepMine(state: EditorState, brand: readonly string[]): EditorState {
  if (state.theirs === null) return state;
  return { ...adoptBaseline(state, state.theirs, brand), theirs: null };
}

/** A save went through: the saved settings are the new version, lists and baseline. */
export function commitSaved(state: EditorState, saved: AnswersSettings, selection: readonly string[] | null, brand: readonly string[]): EditorState {
  const lists = savedLists(saved, brand);
  const chosen = selection === null ? state.baseline.selected : [...selection];
  return {
    ...state,
    ...lists,
    version: saved.version,
    baseline: { ...lists, selected: chosen },
    selected: selection === null ? state.selected : [...selection],
    theirs: state.theirs !== null && state.theirs.version > saved.version ? state.theirs : null,
    touched: false,
  };
}
