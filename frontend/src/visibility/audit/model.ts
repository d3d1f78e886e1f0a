// What the audit part of the Visibility page shows, worked out from the saved audit snapshots,
// the desktop's review state and the audit automation's runs. Scores are read from the
// snapshots, never computed here. Every input may have missing or wrongly typed fields (they
// come from the account and from agents), so each reader below falls back instead of throwing.

const DAY_MS = 24 * 60 * 60 * 1000;
/** A comparison audit should be about a week older than the newest one. */
const COMPARE_MIN_AGE_MS = 6 * DAY_MS;

/** The fields of a saved audit (summary or full) that decide whether two audits compare. */
export interface ComparableSnapshot {
  id?: unknown;
  auditedAt?: unknown;
  checklistVersion?: unknown;
  siteUrl?: unknown;
  pageSet?: unknown;
}

export type SnapshotBreak = 'checklist' | 'site' | 'pages';

function basisText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

/** Milliseconds of a time given as ISO text or as milliseconds; NaN when it can't be read. */
export function timeOf(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : NaN;
  if (typeof value !== 'string' || value.trim() === '') return NaN;
  return Date.parse(value);
}

/** What differs first between two audits ("checklist", "site", "pages"), or null when they compare. */
export function snapshotBreak(a: ComparableSnapshot, b: ComparableSnapshot): SnapshotBreak | null {
  if (basisText(a.checklistVersion) !== basisText(b.checklistVersion)) return 'checklist';
  if (basisText(a.siteUrl) !== basisText(b.siteUrl)) return 'site';
  if (basisText(a.pageSet) !== basisText(b.pageSet)) return 'pages';
  return null;
}

export const snapshotsCompare = (a: ComparableSnapshot, b: ComparableSnapshot): boolean => snapshotBreak(a, b) === null;

/**
 * The audit the newest one is compared with, from a list newest first: the newest earlier audit
 * that compares with it and is at least 6 days older; when none is that old, the oldest one
 * that compares; undefined when none compares.
 */
export function comparisonSnapshot<T extends ComparableSnapshot>(items: readonly T[]): T | undefined {
  const newest = items[0];
  if (!newest) return undefined;
  const newestAt = timeOf(newest.auditedAt);
  let oldest: T | undefined;
  for (const item of items.slice(1)) {
    if (!snapshotsCompare(newest, item)) continue;
    if (newestAt - timeOf(item.auditedAt) >= COMPARE_MIN_AGE_MS) return item;
    oldest = item;
  }
  return oldest;
}
