// What the AI-answers section makes of the saved checks: each check's mention rate, which checks
// can be compared, the check the newest one is compared with, and whether a change between two
// checks is more than the noise of asking a handful of questions again.
//
// The shapes below hold only the fields read here; a field that is missing or of the wrong type
// arrives as undefined (or null) and counts as absent.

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
