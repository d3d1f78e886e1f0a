// What the AI-answers section makes of the saved checks: each check's mention rate, which checks
// can be compared, the check the newest one is compared with, and whether a change between two
// checks is more than the noise of asking a handful of questions again.
//
// The shapes below hold only the fields read here; a field that is missing or of the wrong type
// arrives as undefined (or null) and counts as absent.

import { sortByAssistant } from '../assistantNames';

const DAY_MS = 86_400_000;
/** A comparison check is preferably at least this old: a week of answers apart, give or take. */
const COMPARE_MIN_AGE_MS = 6 * DAY_MS;

export interface CheckAssistantSummary {
  id?: string | null | undefined;
  state?: string | null | undefined;
  mode?: string | null | undefined;
  searched?: boolean | null | undefined;
  auth?: string | null | undefined;
  model?: string | null | undefined;
  mentioned?: number | null | undefined;
  answered?: number | null | undefined;
}

export interface CheckSummary {
  questionSet?: string | null | undefined;
  assistantSet?: string | null | undefined;
  nameSet?: string | null | undefined;
  questions?: number | null | undefined;
  assistants?: readonly CheckAssistantSummary[] | null | undefined;
}

/** A saved check as the list gives it (the full check has these fields too). */
export interface CheckItem {
  id?: string | null | undefined;
  auditedAt?: string | null | undefined;
  sessionId?: string | null | undefined;
  matchVersion?: number | null | undefined;
  summary?: CheckSummary | null | undefined;
}

export type BreakReason = 'questions' | 'assistants' | 'names' | 'matcher';

export interface RateCounts {
  mentioned: number;
  answered: number;
  /** Whole percent; null when nothing was answered. */
  rate: number | null;
}

const count = (n: number | null | undefined): number => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : 0);

/** Milliseconds since 1970 of a check's time, NaN when it has none. */
export function checkTime(check: Pick<CheckItem, 'auditedAt'> | null | undefined): number {
  const text = check?.auditedAt;
  return typeof text === 'string' ? Date.parse(text) : Number.NaN;
}

/** Only the assistants that were asked count: skipped and stopped ones say nothing about the product. */
export function checkRate(check: CheckItem | null | undefined): RateCounts {
  let mentioned = 0;
  let answered = 0;
  for (const a of check?.summary?.assistants ?? []) {
    if (a?.state !== 'asked') continue;
    mentioned += count(a.mentioned);
    answered += count(a.answered);
  }
  return { mentioned, answered, rate: answered > 0 ? Math.round((100 * mentioned) / answered) : null };
}

const text = (value: string | number | null | undefined): string => (value === null || value === undefined ? '' : String(value));

/** Why two checks can't be compared, the first difference found; null when they can. */
export function checkBreak(newer: CheckItem | null | undefined, older: CheckItem | null | undefined): BreakReason | null {
  const a = newer?.summary;
  const b = older?.summary;
  if (text(a?.questionSet) !== text(b?.questionSet)) return 'questions';
  if (text(a?.assistantSet) !== text(b?.assistantSet)) return 'assistants';
  if (text(a?.nameSet) !== text(b?.nameSet)) return 'names';
  if (text(newer?.matchVersion) !== text(older?.matchVersion)) return 'matcher';
  return null;
}

/**
 * The check the newest one (the first of `items`, newest first) is compared with: among the
 * later ones that compare with it and had answers, the first at least six days older, else the
 * oldest of them; undefined when there is none.
 */
export function comparisonCheck<T extends CheckItem>(items: readonly T[]): T | undefined {
  const newest = items[0];
  if (newest === undefined) return undefined;
  const newestAt = checkTime(newest);
  let oldest: T | undefined;
  for (const item of items.slice(1)) {
    if (checkBreak(newest, item) !== null || checkRate(item).answered === 0) continue;
    if (newestAt - checkTime(item) >= COMPARE_MIN_AGE_MS) return item;
    oldest = item;
  }
  return oldest;
}

// ---- The full check. ----

export interface CheckCellSource {
  url?: string | null | undefined;
  title?: string | null | undefined;
  own?: boolean | null | undefined;
}

export interface CheckCell {
  questionId?: string | null | undefined;
  assistantId?: string | null | undefined;
  state?: string | null | undefined;
  mentioned?: boolean | null | undefined;
  named?: boolean | null | undefined;
  position?: string | null | undefined;
  rank?: number | null | undefined;
  of?: number | null | undefined;
  others?: readonly string[] | null | undefined;
  sources?: readonly CheckCellSource[] | null | undefined;
  answer?: string | null | undefined;
  clipped?: boolean | null | undefined;
  answerChars?: number | null | undefined;
  model?: string | null | undefined;
  error?: { kind?: string | null | undefined; message?: string | null | undefined } | null | undefined;
}

export interface CheckAssistant {
  id?: string | null | undefined;
  name?: string | null | undefined;
  state?: string | null | undefined;
  reason?: string | null | undefined;
  credential?: string | null | undefined;
  asked?: number | null | undefined;
}

export interface CheckQuestion {
  id?: string | null | undefined;
  text?: string | null | undefined;
}

export interface CheckAnswers {
  questions?: readonly CheckQuestion[] | null | undefined;
  assistants?: readonly CheckAssistant[] | null | undefined;
  cells?: readonly CheckCell[] | null | undefined;
  names?: readonly string[] | null | undefined;
  competitors?: readonly string[] | null | undefined;
  site?: string | null | undefined;
  suggested?: readonly { name?: string | null | undefined; count?: number | null | undefined }[] | null | undefined;
  nextSteps?: readonly { questionId?: string | null | undefined; short?: string | null | undefined; full?: string | null | undefined }[] | null | undefined;
}

export interface FullCheck extends CheckItem {
  siteUrl?: string | null | undefined;
  answers?: CheckAnswers | null | undefined;
}

const list = <T>(value: readonly T[] | null | undefined): readonly T[] => (Array.isArray(value) ? value : []);
const str = (value: string | null | undefined): string => (typeof value === 'string' ? value : '');

/** The ids of the assistants that were asked in a check (state "asked"), each once. */
export function askedAssistants(check: CheckItem | null | undefined): Set<string> {
  const ids = new Set<string>();
  for (const a of list(check?.summary?.assistants)) if (a?.state === 'asked' && str(a.id) !== '') ids.add(str(a.id));
  return ids;
}

/** The cells of a check by question and assistant ("question\u0000assistant"); the first of a pair wins. */
export function cellIndex(check: FullCheck | null | undefined): Map<string, CheckCell> {
  const cells = new Map<string, CheckCell>();
  for (const cell of list(check?.answers?.cells)) {
    if (cell === null || typeof cell !== 'object') continue;
    const key = `${str(cell.questionId)}\u0000${str(cell.assistantId)}`;
    if (!cells.has(key)) cells.set(key, cell);
  }
  return cells;
}

const cellKey = (questionId: string, assistantId: string) => `${questionId}\u0000${assistantId}`;
const answeredCell = (cell: CheckCell | undefined): cell is CheckCell => cell?.state === 'answered';

// ---- Is a change real? ----

const SHARE_TOLERANCE = 1e-9;
const Z_95 = 1.96;

/**
 * Whether t of s before and n of i now differ by more than asking again would: the count has to
 * move by at least three answers, the share by at least three answers' worth of the smaller
 * check, and then a two-proportion test at 95 %.
 */
export function realChange(t: number, s: number, n: number, i: number): boolean {
  if (!(s > 0) || !(i > 0)) return false;
  const p1 = t / s;
  const p2 = n / i;
  const d = Math.sign(p2 - p1);
  if (d === 0) return false;
  if ((n - t) * d < 3) return false;
  const diff = Math.abs(p2 - p1);
  if (diff * Math.min(s, i) < 3 - SHARE_TOLERANCE) return false;
  const p = (t + n) / (s + i);
  const se = Math.sqrt(p * (1 - p) * (1 / s + 1 / i));
  return se > 0 && diff / se >= Z_95;
}

// ---- The rate's change. ----

export type RateChange =
  | { kind: 'real'; up: boolean; before: RateCounts; beforeAt: number; now: RateCounts }
  | { kind: 'same'; before: RateCounts; beforeAt: number; now: RateCounts; weekApart: boolean }
  | { kind: 'break'; reason: BreakReason; againstAt: number };

/** How the newest check's rate moved; null when it has no answers or nothing to set it against. */
export function rateChange(items: readonly CheckItem[]): RateChange | null {
  const newest = items[0];
  const now = checkRate(newest);
  if (newest === undefined || now.answered === 0) return null;
  const compared = comparisonCheck(items);
  if (compared !== undefined) {
    const before = checkRate(compared);
    const beforeAt = checkTime(compared);
    if (realChange(before.mentioned, before.answered, now.mentioned, now.answered)) {
      return { kind: 'real', up: now.mentioned / now.answered > before.mentioned / before.answered, before, beforeAt, now };
    }
    const days = Math.round((checkTime(newest) - beforeAt) / DAY_MS);
    return { kind: 'same', before, beforeAt, now, weekApart: days >= 6 && days <= 8 };
  }
  const older = items.slice(1).find((item) => checkRate(item).answered > 0);
  if (older === undefined) return null;
  const reason = checkBreak(newest, older);
  return reason === null ? null : { kind: 'break', reason, againstAt: checkTime(older) };
}

// ---- Charts. ----

export interface ChartBasis {
  questionSet: string;
  nameSet: string;
  /** The assistant set, or for one assistant's chart the way it was asked. */
  assistants: string;
}

export interface ChartPoint {
  at: number;
  /** "rate": a check with answers; "none": a check nobody answered; "missed": a run that didn't happen. */
  kind: 'rate' | 'none' | 'missed';
  rate: number | null;
  mentioned: number;
  answered: number;
  version: string;
  basis: ChartBasis;
  /** Why the line breaks before this point; null when it goes on. */
  break: BreakReason | null;
  checkId: string | null;
}

/** A run of an automation, as much as the charts read of it. */
export interface MissedRunLike {
  outcome?: string | null | undefined;
  reason?: { code?: string | null | undefined } | null | undefined;
  scheduledFor?: number | null | undefined;
  createdAt?: number | null | undefined;
}

export const CHART_POINTS = 12;

function basisBreak(newer: ChartPoint, older: ChartPoint): BreakReason | null {
  if (newer.basis.questionSet !== older.basis.questionSet) return 'questions';
  if (newer.basis.assistants !== older.basis.assistants) return 'assistants';
  if (newer.basis.nameSet !== older.basis.nameSet) return 'names';
  if (newer.version !== older.version) return 'matcher';
  return null;
}

/** The times of the runs that were missed after `after` (orvanta wasn't open). */
function missedTimes(runs: readonly MissedRunLike[], after: number): number[] {
  const times: number[] = [];
  for (const run of runs) {
    if (run?.outcome !== 'skipped' || run.reason?.code !== 'missed') continue;
    const at = typeof run.scheduledFor === 'number' ? run.scheduledFor : typeof run.createdAt === 'number' ? run.createdAt : Number.NaN;
    if (Number.isFinite(at) && at > after) times.push(at);
  }
  return times;
}

/**
 * Check points (oldest first) with their breaks against the last point that had a value, the
 * missed runs after the first check as gaps, sorted by time; a gap draws on with the version and
 * basis before it; the last points are kept and the first kept one starts the line.
 */
function chartLine(checks: ChartPoint[], runs: readonly MissedRunLike[]): ChartPoint[] {
  let lastWithValue: ChartPoint | null = null;
  for (const point of checks) {
    if (point.kind !== 'rate') continue;
    point.break = lastWithValue === null ? null : basisBreak(point, lastWithValue);
    lastWithValue = point;
  }
  const first = checks[0];
  const gaps: ChartPoint[] =
    first === undefined
      ? []
      : missedTimes(runs, first.at).map((at) => ({ at, kind: 'missed', rate: null, mentioned: 0, answered: 0, version: '', basis: first.basis, break: null, checkId: null }));
  const points = [...checks, ...gaps].map((point, index) => ({ point, index }));
  points.sort((a, b) => a.point.at - b.point.at || a.index - b.index);
  const sorted = points.map((e) => e.point);
  for (let k = 1; k < sorted.length; k += 1) {
    const point = sorted[k]!;
    if (point.kind === 'rate') continue;
    const before = sorted[k - 1]!;
    sorted[k] = { ...point, version: before.version, basis: before.basis };
  }
  const kept = sorted.slice(-CHART_POINTS);
  if (kept[0] !== undefined) kept[0] = { ...kept[0], break: null };
  return kept;
}

/** Oldest first, keeping the list's order for checks of the same time. */
function oldestFirst<T extends CheckItem>(items: readonly T[]): T[] {
  return items
    .map((item, index) => ({ item, index, at: checkTime(item) }))
    .sort((a, b) => (Number.isFinite(a.at) && Number.isFinite(b.at) ? a.at - b.at : 0) || b.index - a.index)
    .map((e) => e.item);
}

/** The mention rate over time: one point per check (up to the last twelve, missed runs as gaps). */
export function rateChartPoints(items: readonly CheckItem[], runs: readonly MissedRunLike[] = []): ChartPoint[] {
  const checks = oldestFirst(items).map((item): ChartPoint => {
    const counts = checkRate(item);
    return {
      at: checkTime(item),
      kind: counts.rate === null ? 'none' : 'rate',
      rate: counts.rate,
      mentioned: counts.mentioned,
      answered: counts.answered,
      version: text(item.matchVersion),
      basis: { questionSet: text(item.summary?.questionSet), nameSet: text(item.summary?.nameSet), assistants: text(item.summary?.assistantSet) },
      break: null,
      checkId: str(item.id) || null,
    };
  });
  return chartLine(checks, runs);
}

/** How an assistant was asked: its mode, and ":signin" when through a subscription sign-in. */
export function askedWay(a: CheckAssistantSummary): string {
  return `${str(a.mode)}${a.auth === 'signin' ? ':signin' : ''}`;
}

function assistantIn(item: CheckItem | null | undefined, id: string): CheckAssistantSummary | undefined {
  return list(item?.summary?.assistants).find((a) => a?.id === id);
}

/** One assistant's mention rate over the checks it was asked in. */
export function assistantChartPoints(items: readonly CheckItem[], assistantId: string): ChartPoint[] {
  const checks: ChartPoint[] = [];
  for (const item of oldestFirst(items)) {
    const a = assistantIn(item, assistantId);
    if (a?.state !== 'asked') continue;
    const answered = count(a.answered);
    const mentioned = count(a.mentioned);
    const rate = answered > 0 ? Math.round((100 * mentioned) / answered) : null;
    checks.push({
      at: checkTime(item),
      kind: rate === null ? 'none' : 'rate',
      rate,
      mentioned,
      answered,
      version: text(item.matchVersion),
      basis: { questionSet: text(item.summary?.questionSet), nameSet: text(item.summary?.nameSet), assistants: askedWay(a) },
      break: null,
      checkId: str(item.id) || null,
    });
  }
  return chartLine(checks, []);
}

export interface AssistantBefore {
  mentioned: number;
  answered: number;
  at: number;
}

/**
 * What an assistant answered in an older check asked the same way (same matcher, questions and
 * names): the first at least six days older than the newest, else the oldest.
 */
export function assistantBefore(items: readonly CheckItem[], assistantId: string): AssistantBefore | null {
  const newest = items[0];
  const now = assistantIn(newest, assistantId);
  if (newest === undefined || now?.state !== 'asked') return null;
  const newestAt = checkTime(newest);
  let oldest: AssistantBefore | null = null;
  for (const item of items.slice(1)) {
    const a = assistantIn(item, assistantId);
    if (a?.state !== 'asked' || count(a.answered) === 0) continue;
    if (text(item.matchVersion) !== text(newest.matchVersion)) continue;
    if (text(item.summary?.questionSet) !== text(newest.summary?.questionSet)) continue;
    if (text(item.summary?.nameSet) !== text(newest.summary?.nameSet)) continue;
    if (askedWay(a) !== askedWay(now)) continue;
    const found = { mentioned: count(a.mentioned), answered: count(a.answered), at: checkTime(item) };
    if (newestAt - found.at >= COMPARE_MIN_AGE_MS) return found;
    oldest = found;
  }
  return oldest;
}

export interface ModelChange {
  assistantId: string;
  from: string;
  to: string;
}

/** The assistants asked in both checks whose model differs, in the fixed order. */
export function modelChanges(newest: CheckItem | null | undefined, compared: CheckItem | null | undefined): ModelChange[] {
  if (newest === null || newest === undefined || compared === null || compared === undefined) return [];
  const changes: ModelChange[] = [];
  for (const a of list(newest.summary?.assistants)) {
    if (a?.state !== 'asked' || str(a.id) === '') continue;
    const before = assistantIn(compared, str(a.id));
    if (before?.state !== 'asked') continue;
    const from = str(before.model);
    const to = str(a.model);
    if (from !== '' && to !== '' && from !== to) changes.push({ assistantId: str(a.id), from, to });
  }
  return sortByAssistant(changes, (c) => c.assistantId);
}

// ---- Assistant rows. ----

/** The running ask, as much as the rows read of it. */
export interface AskingLike {
  state?: string | null | undefined;
  assistants?: readonly { id?: string | null | undefined; done?: number | null | undefined; total?: number | null | undefined }[] | null | undefined;
}

export interface AssistantRow {
  id: string;
  state: string;
  /** Asked with web search (and it wasn't refused), else from the model's knowledge. */
  web: boolean;
  reason: string;
  credential: string;
  answered: number;
  mentioned: number;
  asked: number;
  /** The number of questions of the check. */
  total: number;
  /** Progress of the running ask for this assistant. */
  running: { done: number; total: number } | null;
}

export function assistantRows(latest: FullCheck | null | undefined, asking?: AskingLike | null): AssistantRow[] {
  const rows = new Map<string, AssistantRow>();
  const full = new Map<string, CheckAssistant>();
  for (const a of list(latest?.answers?.assistants)) if (str(a?.id) !== '' && !full.has(str(a.id))) full.set(str(a.id), a);
  const total = count(latest?.summary?.questions) || list(latest?.answers?.questions).length;
  for (const a of list(latest?.summary?.assistants)) {
    const id = str(a?.id);
    if (id === '' || rows.has(id)) continue;
    const f = full.get(id);
    rows.set(id, {
      id,
      state: str(a.state) || str(f?.state),
      web: a.mode === 'web' && a.searched !== false,
      reason: str(f?.reason),
      credential: str(f?.credential),
      answered: count(a.answered),
      mentioned: count(a.mentioned),
      asked: count(f?.asked),
      total,
      running: null,
    });
  }
  if (asking?.state === 'running') {
    for (const slot of list(asking.assistants)) {
      const id = str(slot?.id);
      if (id === '') continue;
      const running = { done: count(slot.done), total: count(slot.total) };
      const row = rows.get(id);
      rows.set(id, row !== undefined ? { ...row, running } : { id, state: 'running', web: false, reason: '', credential: '', answered: 0, mentioned: 0, asked: 0, total: running.total, running });
    }
  }
  return sortByAssistant([...rows.values()], (r) => r.id);
}

// ---- Question rows. ----

export type QuestionMark = 'yes' | 'no' | 'err' | 'new';
export type QuestionGroup = 'none' | 'some' | 'all' | 'unanswered' | 'waiting';

export const GROUP_ORDER: readonly QuestionGroup[] = ['none', 'some', 'all', 'unanswered', 'waiting'];

export interface QuestionBefore {
  mentioned: number;
  answered: number;
  at: number;
  real: boolean;
  up: boolean;
}

export interface QuestionRow {
  id: string;
  text: string;
  marks: { assistantId: string; mark: QuestionMark }[];
  /** Answers counted (mentioned or not). */
  of: number;
  mentionedBy: number;
  group: QuestionGroup;
  before: QuestionBefore | null;
  nextStep: { short: string; full: string } | null;
  /** Assistants that named the product first, in the fixed order. */
  firstIn: string[];
  /** False for a saved question the newest check didn't ask yet. */
  asked: boolean;
}

export interface QuestionInputs {
  latest: FullCheck | null | undefined;
  previous?: FullCheck | null | undefined;
  /** The saved questions of the account's settings. */
  questions?: readonly CheckQuestion[] | null | undefined;
  /** The assistants chosen on this computer. */
  chosen?: readonly string[] | null | undefined;
}

/** True when the two checks can be set side by side answer for answer. */
export function comparable(latest: CheckItem | null | undefined, previous: CheckItem | null | undefined): boolean {
  return latest !== null && latest !== undefined && previous !== null && previous !== undefined && checkBreak(latest, previous) === null;
}

function markOf(cell: CheckCell | undefined): QuestionMark {
  if (cell?.state === 'error') return 'err';
  if (!answeredCell(cell)) return 'new';
  return cell.mentioned === true ? 'yes' : 'no';
}

function groupOf(marks: readonly QuestionMark[], of: number, mentionedBy: number): QuestionGroup {
  if (of === 0) return marks.includes('err') ? 'unanswered' : 'waiting';
  if (mentionedBy === 0) return 'none';
  return mentionedBy === of ? 'all' : 'some';
}

function questionBefore(questionId: string, previous: FullCheck, prevCells: Map<string, CheckCell>, of: number, mentionedBy: number): QuestionBefore | null {
  let k = 0;
  let y = 0;
  for (const assistantId of askedAssistants(previous)) {
    const cell = prevCells.get(cellKey(questionId, assistantId));
    if (!answeredCell(cell)) continue;
    k += 1;
    if (cell.mentioned === true) y += 1;
  }
  if (k === 0 || of === 0 || y === mentionedBy) return null;
  return { mentioned: y, answered: k, at: checkTime(previous), real: realChange(y, k, mentionedBy, of), up: mentionedBy / of > y / k };
}

export function questionRows({ latest, previous, questions, chosen }: QuestionInputs): QuestionRow[] {
  const rows: QuestionRow[] = [];
  const seen = new Set<string>();
  const asked = sortByAssistant([...askedAssistants(latest)], (id) => id);
  const cells = cellIndex(latest);
  const compare = comparable(latest, previous);
  const prevCells = compare ? cellIndex(previous) : new Map<string, CheckCell>();
  const steps = new Map<string, { short: string; full: string }>();
  for (const step of list(latest?.answers?.nextSteps)) {
    const id = str(step?.questionId);
    if (id !== '' && !steps.has(id)) steps.set(id, { short: str(step.short), full: str(step.full) });
  }
  for (const q of list(latest?.answers?.questions)) {
    const id = str(q?.id);
    if (id === '' || seen.has(id)) continue;
    seen.add(id);
    const marks = asked.map((assistantId) => ({ assistantId, mark: markOf(cells.get(cellKey(id, assistantId))) }));
    const mentionedBy = marks.filter((m) => m.mark === 'yes').length;
    const of = mentionedBy + marks.filter((m) => m.mark === 'no').length;
    const firstIn = asked.filter((assistantId) => {
      const cell = cells.get(cellKey(id, assistantId));
      return answeredCell(cell) && cell.position === 'first';
    });
    rows.push({
      id,
      text: str(q.text),
      marks,
      of,
      mentionedBy,
      group: groupOf(marks.map((m) => m.mark), of, mentionedBy),
      before: compare && previous ? questionBefore(id, previous, prevCells, of, mentionedBy) : null,
      nextStep: steps.get(id) ?? null,
      firstIn,
      asked: true,
    });
  }
  const chosenIds = sortByAssistant(list(chosen).filter((id) => typeof id === 'string' && id !== ''), (id) => id);
  for (const q of list(questions)) {
    const id = str(q?.id);
    if (id === '' || seen.has(id)) continue;
    seen.add(id);
    const marks = chosenIds.map((assistantId) => ({ assistantId, mark: 'new' as const }));
    rows.push({ id, text: str(q.text), marks, of: 0, mentionedBy: 0, group: 'waiting', before: null, nextStep: null, firstIn: [], asked: false });
  }
  return GROUP_ORDER.flatMap((group) => rows.filter((r) => r.group === group));
}

// ---- Answers that changed. ----

export interface ChangedAnswer {
  questionId: string;
  text: string;
  assistantId: string;
  /** True: named now and not before; false: named before and not now. */
  nowNamed: boolean;
}

export function changedAnswers(latest: FullCheck | null | undefined, previous: FullCheck | null | undefined): { nowNamed: ChangedAnswer[]; noLonger: ChangedAnswer[] } {
  const nowNamed: ChangedAnswer[] = [];
  const noLonger: ChangedAnswer[] = [];
  if (!comparable(latest, previous)) return { nowNamed, noLonger };
  const cells = cellIndex(latest);
  const prevCells = cellIndex(previous);
  const before = askedAssistants(previous);
  const asked = sortByAssistant([...askedAssistants(latest)].filter((id) => before.has(id)), (id) => id);
  const seen = new Set<string>();
  for (const q of list(latest?.answers?.questions)) {
    const questionId = str(q?.id);
    if (questionId === '' || seen.has(questionId)) continue;
    seen.add(questionId);
    for (const assistantId of asked) {
      const now = cells.get(cellKey(questionId, assistantId));
      const then = prevCells.get(cellKey(questionId, assistantId));
      if (!answeredCell(now) || !answeredCell(then) || (now.mentioned === true) === (then.mentioned === true)) continue;
      const entry = { questionId, text: str(q.text), assistantId, nowNamed: now.mentioned === true };
      (entry.nowNamed ? nowNamed : noLonger).push(entry);
    }
  }
  return { nowNamed, noLonger };
}

/** The assistants whose answer to this question named the product in the comparison check and doesn't now. */
export function lostMentions(latest: FullCheck | null | undefined, previous: FullCheck | null | undefined, questionId: string): string[] {
  if (!comparable(latest, previous)) return [];
  const cells = cellIndex(latest);
  const prevCells = cellIndex(previous);
  const asked = askedAssistants(latest);
  return sortByAssistant([...askedAssistants(previous)].filter((id) => asked.has(id)), (id) => id).filter((assistantId) => {
    const then = prevCells.get(cellKey(questionId, assistantId));
    return answeredCell(then) && then.mentioned === true && cells.get(cellKey(questionId, assistantId))?.mentioned !== true;
  });
}

// ---- Names named. ----

export interface NamedName {
  name: string;
  self: boolean;
  /** A competitor the settings track (false for the product and for names only found in answers). */
  tracked: boolean;
  count: number;
}

const fold = (name: string) => name.trim().toLocaleLowerCase();

/** The answered cells of the assistants that were asked. */
function countedCells(check: FullCheck | null | undefined): CheckCell[] {
  const asked = askedAssistants(check);
  return list(check?.answers?.cells).filter((cell) => answeredCell(cell) && asked.has(str(cell.assistantId)));
}

/** Who the answers named: the product, each tracked competitor, and other names the answers brought up. */
export function namesNamed(latest: FullCheck | null | undefined, product: string): NamedName[] {
  const cells = countedCells(latest);
  const named: NamedName[] = [{ name: product, self: true, tracked: false, count: cells.filter((c) => c.mentioned === true).length }];
  const tracked = new Set<string>();
  for (const name of list(latest?.answers?.competitors)) {
    if (typeof name !== 'string' || name.trim() === '' || tracked.has(fold(name))) continue;
    tracked.add(fold(name));
    const n = cells.filter((c) => list(c.others).some((other) => typeof other === 'string' && fold(other) === fold(name))).length;
    named.push({ name, self: false, tracked: true, count: n });
  }
  for (const s of suggestedCompetitors(latest)) named.push({ name: s.name, self: false, tracked: false, count: s.count });
  const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
  return named
    .filter((n) => n.self || n.count > 0)
    .sort((a, b) => b.count - a.count || Number(b.self) - Number(a.self) || collator.compare(a.name, b.name));
}

/** Names that answers brought up and the settings don't track yet, most named first. */
export function suggestedCompetitors(latest: FullCheck | null | undefined, tracked?: readonly string[] | null): { name: string; count: number }[] {
  const known = new Set(list(tracked ?? latest?.answers?.competitors).filter((n) => typeof n === 'string').map(fold));
  const out: { name: string; count: number }[] = [];
  for (const s of list(latest?.answers?.suggested)) {
    const name = str(s?.name).trim();
    if (name === '' || known.has(fold(name))) continue;
    known.add(fold(name));
    out.push({ name, count: count(s.count) });
  }
  return out.map((s, index) => ({ s, index })).sort((a, b) => b.s.count - a.s.count || a.index - b.index).map((e) => e.s);
}

// ---- An answer's place. ----

export type PositionBadge =
  | { kind: 'first' }
  | { kind: 'list'; place: number | null; of: number | null }
  | { kind: 'end'; of: number | null }
  | { kind: 'link' }
  | { kind: 'error' }
  | { kind: 'not_asked' }
  | { kind: 'not_mentioned' };

const positive = (n: number | null | undefined): number | null => (typeof n === 'number' && Number.isInteger(n) && n > 0 ? n : null);

export function positionBadge(cell: CheckCell | null | undefined): PositionBadge {
  if (cell === null || cell === undefined || cell.state === 'skipped') return { kind: 'not_asked' };
  if (cell.state === 'error') return { kind: 'error' };
  if (cell.state !== 'answered') return { kind: 'not_asked' };
  if (cell.named === true || (cell.mentioned === true && cell.named !== false)) {
    if (cell.position === 'first') return { kind: 'first' };
    if (cell.position === 'list') {
      const place = positive(cell.rank);
      const of = positive(cell.of);
      return place !== null && of !== null ? { kind: 'list', place, of } : { kind: 'list', place: null, of: null };
    }
    if (cell.position === 'end') return { kind: 'end', of: positive(cell.of) };
  }
  if (cell.mentioned === true && cell.named !== true) return { kind: 'link' };
  return { kind: 'not_mentioned' };
}
