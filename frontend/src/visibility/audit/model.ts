// What the audit part of the Visibility page shows, worked out from the saved audit snapshots,
// the desktop's review state and the audit automation's runs. Scores are read from the
// snapshots, never computed here. Every input may have missing or wrongly typed fields (they
// come from the account and from agents), so each reader below falls back instead of throwing.
import { websiteHost } from '../website';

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

// ---------------------------------------------------------------------------------------------
// Tolerant readers: a saved audit and the review state as this part uses them.

export type ScoreKind = 'seo' | 'aeo';
export type Impact = 'high' | 'medium' | 'low';
export type FindingKind = 'check' | 'offsite' | 'opinion';
export type FindingReason = 'no_safe_fix' | 'needs_words' | 'needs_choice';

export interface Check {
  id: string;
  result: 'pass' | 'fail' | undefined;
  score: ScoreKind | undefined;
  points: number;
  detail: string | undefined;
}

export interface Finding {
  key: string;
  kind: FindingKind;
  checkId: string | undefined;
  impact: Impact | undefined;
  title: string;
  reason: FindingReason | undefined;
  change: string | undefined;
  why: string | undefined;
  url: string | undefined;
  seen: string | undefined;
}

export interface Audit {
  id: string;
  auditedAt: string | undefined;
  checklistVersion: number | undefined;
  siteUrl: string | undefined;
  pageSet: string | undefined;
  seoScore: number | undefined;
  aeoScore: number | undefined;
  sessionId: string | undefined;
  checks: Check[];
  findings: Finding[];
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const filled = (v: unknown): string | undefined => (typeof v === 'string' && v.trim() !== '' ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const oneOf = <T extends string>(v: unknown, values: readonly T[]): T | undefined => (values.includes(v as T) ? (v as T) : undefined);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

const IMPACTS: readonly Impact[] = ['high', 'medium', 'low'];
const KINDS: readonly ScoreKind[] = ['seo', 'aeo'];

function readCheck(v: unknown): Check | undefined {
  if (!isObj(v)) return undefined;
  const id = filled(v.id);
  if (id === undefined) return undefined;
  return {
    id,
    result: oneOf(v.result, ['pass', 'fail'] as const),
    score: oneOf(v.score, KINDS),
    points: Math.max(0, num(v.points) ?? 0),
    detail: filled(v.detail),
  };
}

function readFinding(v: unknown): Finding | undefined {
  if (!isObj(v)) return undefined;
  const key = filled(v.key);
  if (key === undefined) return undefined;
  const detail = isObj(v.detail) ? v.detail : {};
  return {
    key,
    kind: oneOf(v.kind, ['check', 'offsite', 'opinion'] as const) ?? 'check',
    checkId: filled(v.checkId),
    impact: oneOf(v.impact, IMPACTS),
    title: filled(v.title) ?? '',
    reason: oneOf(v.reason, ['no_safe_fix', 'needs_words', 'needs_choice'] as const),
    change: filled(v.change),
    why: filled(v.why),
    url: filled(detail.url),
    seen: filled(detail.seen),
  };
}

/** A saved audit (summary or full) as this part reads it; undefined for no object. */
export function readAudit(v: unknown): Audit | undefined {
  if (!isObj(v)) return undefined;
  return {
    id: text(v.id) ?? '',
    auditedAt: filled(v.auditedAt),
    checklistVersion: num(v.checklistVersion),
    siteUrl: filled(v.siteUrl),
    pageSet: text(v.pageSet),
    seoScore: num(v.seoScore),
    aeoScore: num(v.aeoScore),
    sessionId: filled(v.sessionId),
    checks: list(v.checks).flatMap((c) => readCheck(c) ?? []),
    findings: list(v.findings).flatMap((f) => readFinding(f) ?? []),
  };
}

export const scoreOf = (audit: Audit, kind: ScoreKind): number | undefined => (kind === 'seo' ? audit.seoScore : audit.aeoScore);

export interface ReviewChange {
  id: string;
  checkIds: string[];
  state: string | undefined;
  decidedAt: number | undefined;
  title: string | undefined;
  file: string | undefined;
  why: string | undefined;
  what: string | undefined;
  applied: { kind: 'commit' | 'write' | undefined; branch: string | undefined } | undefined;
  undoable: boolean | undefined;
  undoMessage: string | undefined;
}

export interface ReviewProposal {
  snapshotId: string;
  sessionId: string | undefined;
  state: string | undefined;
  siteFolder: string | undefined;
  git: boolean;
  branch: string | undefined;
  changes: ReviewChange[];
}

export interface Review {
  siteFolder: string | undefined;
  automationId: string | undefined;
  folderExists: boolean | undefined;
  proposals: ReviewProposal[];
  declined: { checkId: string; at: number | undefined }[];
  dismissed: string[];
}

function readChange(v: unknown): ReviewChange | undefined {
  if (!isObj(v)) return undefined;
  const ids = list(v.checkIds).flatMap((id) => filled(id) ?? []);
  const single = filled(v.checkId);
  const own = Array.isArray(v.checkIds);
  const applied = isObj(v.applied) ? { kind: oneOf(v.applied.kind, ['commit', 'write'] as const), branch: filled(v.applied.branch) } : undefined;
  return {
    id: text(v.id) ?? '',
    checkIds: own ? ids : single !== undefined ? [single] : [],
    state: text(v.state),
    decidedAt: num(v.decidedAt),
    title: filled(v.title),
    file: filled(v.file),
    why: filled(v.why),
    what: filled(v.what),
    applied,
    undoable: typeof v.undoable === 'boolean' ? v.undoable : undefined,
    undoMessage: isObj(v.undo) ? filled(v.undo.message) : undefined,
  };
}

/** The desktop's review state as this part reads it; an empty one for no object. */
export function readReview(v: unknown): Review {
  const state = isObj(v) ? v : {};
  const config = isObj(state.config) ? state.config : {};
  const folder = isObj(state.folder) ? state.folder : undefined;
  return {
    siteFolder: filled(config.siteFolder),
    automationId: filled(config.automationId),
    folderExists: folder !== undefined && typeof folder.exists === 'boolean' ? folder.exists : undefined,
    proposals: list(state.proposals).flatMap((p) => {
      if (!isObj(p)) return [];
      return {
        snapshotId: text(p.snapshotId) ?? '',
        sessionId: filled(p.sessionId),
        state: text(p.state),
        siteFolder: filled(p.siteFolder),
        git: p.git === true,
        branch: filled(p.branch),
        changes: list(p.changes).flatMap((c) => readChange(c) ?? []),
      };
    }),
    declined: list(state.declined).flatMap((d) => (isObj(d) && filled(d.checkId) !== undefined ? { checkId: d.checkId as string, at: num(d.at) } : [])),
    dismissed: list(state.dismissed).flatMap((k) => text(k) ?? []),
  };
}

// ---------------------------------------------------------------------------------------------
// Scores and their change.

export interface ScoreChange {
  value: number;
  /** The comparison audit's time. */
  since: string | undefined;
}

/** The newest audit's score minus that of its comparison among the audits with that score. */
export function scoreChange(items: readonly Audit[], kind: ScoreKind): ScoreChange | undefined {
  const newest = items[0];
  const now = newest && scoreOf(newest, kind);
  if (newest === undefined || now === undefined) return undefined;
  const base = comparisonSnapshot(items.filter((a) => scoreOf(a, kind) !== undefined));
  const then = base && scoreOf(base, kind);
  if (base === undefined || then === undefined) return undefined;
  return { value: now - then, since: base.auditedAt };
}

// ---------------------------------------------------------------------------------------------
// Score history.

const HISTORY_POINTS = 12;

/** A missed run of the audit automation, as the automations store keeps it. */
export interface RunLike {
  outcome?: unknown;
  reason?: { code?: unknown } | null | undefined;
  scheduledFor?: number | null | undefined;
  createdAt?: number | undefined;
}

export interface HistoryPoint {
  at: number;
  /** The score; undefined for a missed run. */
  value: number | undefined;
  version: number | undefined;
  siteUrl: string | undefined;
  pageSet: string | undefined;
  snapshotId: string | undefined;
  break: SnapshotBreak | null;
}

/**
 * One kind's scores oldest first with a gap for every run missed after the first audit, the
 * last 12 of them. A gap carries the checklist and basis of the point before it, so it breaks
 * nothing; the first point kept has no break, as there is nothing drawn before it.
 */
export function historyPoints(items: readonly Audit[], kind: ScoreKind, runs: readonly RunLike[]): HistoryPoint[] {
  const scored = items
    .flatMap((a) => {
      const at = timeOf(a.auditedAt);
      const value = scoreOf(a, kind);
      return Number.isNaN(at) || value === undefined ? [] : [{ audit: a, at, value }];
    })
    .sort((x, y) => x.at - y.at);
  const points: HistoryPoint[] = scored.map(({ audit, at, value }, i) => ({
    at,
    value,
    version: audit.checklistVersion,
    siteUrl: audit.siteUrl,
    pageSet: audit.pageSet,
    snapshotId: audit.id,
    break: i === 0 ? null : snapshotBreak(scored[i - 1]!.audit, audit),
  }));
  const first = points[0];
  if (first === undefined) return [];
  for (const run of runs) {
    if (run.outcome !== 'skipped' || run.reason?.code !== 'missed') continue;
    const at = num(run.scheduledFor) ?? num(run.createdAt);
    if (at === undefined || at <= first.at) continue;
    points.push({ at, value: undefined, version: undefined, siteUrl: undefined, pageSet: undefined, snapshotId: undefined, break: null });
  }
  // Stable: a gap at the very time of an audit stays after it.
  points.sort((x, y) => x.at - y.at);
  for (let i = 1; i < points.length; i += 1) {
    const p = points[i]!;
    if (p.value !== undefined) continue;
    const before = points[i - 1]!;
    points[i] = { ...p, version: before.version, siteUrl: before.siteUrl, pageSet: before.pageSet };
  }
  const kept = points.slice(-HISTORY_POINTS);
  if (kept[0] !== undefined) kept[0] = { ...kept[0], break: null };
  return kept;
}

/** The host of an address, without "www."; undefined when it isn't an address. */
export function hostOf(url: string | undefined): string | undefined {
  return websiteHost(url) || undefined;
}

/** An address as shown: without its scheme and without a lone trailing slash. */
export function addressWithoutScheme(url: string): string {
  return url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').replace(/^([^/]*)\/$/, '$1');
}

// ---------------------------------------------------------------------------------------------
// Score sheets.

export interface SheetCheck {
  check: Check;
  /** Passes now and failed in the comparison audit (only when the two compare). */
  newlyPassing: boolean;
  /** The latest audit's finding for a failed check, when there is one. */
  finding: Finding | undefined;
}

export interface ScoreSheet {
  kind: ScoreKind;
  failed: SheetCheck[];
  passed: SheetCheck[];
  lost: number;
  gained: number;
  total: number;
  version: number | undefined;
}

const byPointsDesc = (a: SheetCheck, b: SheetCheck) => b.check.points - a.check.points;

/** The checks of one score, failed ones and passed ones, each by points, highest first. */
export function scoreSheet(latest: Audit, previous: Audit | undefined, kind: ScoreKind): ScoreSheet {
  const checks = latest.checks.filter((c) => c.score === kind);
  const earlier = previous !== undefined && snapshotsCompare(latest, previous) ? previous : undefined;
  const failedBefore = new Set(earlier?.checks.filter((c) => c.result === 'fail').map((c) => c.id));
  const failed: SheetCheck[] = [];
  const passed: SheetCheck[] = [];
  for (const check of checks) {
    if (check.result === 'pass') {
      passed.push({ check, newlyPassing: failedBefore.has(check.id), finding: undefined });
    } else if (check.result === 'fail') {
      const finding = latest.findings.find((f) => f.kind === 'check' && f.checkId === check.id);
      failed.push({ check, newlyPassing: false, finding });
    }
  }
  failed.sort(byPointsDesc);
  passed.sort(byPointsDesc);
  const total = checks.reduce((sum, c) => sum + c.points, 0);
  const lost = failed.reduce((sum, c) => sum + c.check.points, 0);
  return { kind, failed, passed, lost, gained: total - lost, total, version: latest.checklistVersion };
}

// ---------------------------------------------------------------------------------------------
// Finding rows.

export type FindingGroup = 'open' | 'offsite' | 'resolved';
export type FindingStatus = 'review' | 'open' | 'fixable' | 'accepted' | 'declined' | 'resolved' | 'suggest';
export type FindingNote = FindingReason | 'opinion' | 'fixable' | 'waits' | 'accepted' | 'declined' | 'fixed';
export type FixMode = 'report' | 'missing' | 'fixes';

export interface FindingRow {
  key: string;
  finding: Finding;
  group: FindingGroup;
  score: ScoreKind | undefined;
  points: number | undefined;
  status: FindingStatus;
  note: FindingNote | undefined;
  change: { proposal: ReviewProposal; change: ReviewChange } | undefined;
  /** When the person decided (milliseconds). */
  at: number | undefined;
}

/** "report" without a site folder, "missing" when the set folder isn't there, else "fixes". */
export function fixMode(review: Review): FixMode {
  if (review.siteFolder === undefined) return 'report';
  return review.folderExists === false ? 'missing' : 'fixes';
}

type Match = { proposal: ReviewProposal; change: ReviewChange };

/** The first change, in proposal and change order, that is waiting, accepted or declined for the check. */
function decidingChange(review: Review, checkId: string): Match | undefined {
  for (const proposal of review.proposals) {
    for (const change of proposal.changes) {
      if (!change.checkIds.includes(checkId)) continue;
      const waiting = change.state === 'pending' && proposal.state === 'pending';
      if (waiting || change.state === 'accepted' || change.state === 'declined') return { proposal, change };
    }
  }
  return undefined;
}

function acceptedChange(review: Review, checkId: string): Match | undefined {
  for (const proposal of review.proposals) {
    const change = proposal.changes.find((c) => c.state === 'accepted' && c.checkIds.includes(checkId));
    if (change) return { proposal, change };
  }
  return undefined;
}

function checkRow(finding: Finding, base: Omit<FindingRow, 'status' | 'note' | 'change' | 'at'>, review: Review, mode: FixMode): FindingRow {
  const checkId = finding.checkId;
  const match = checkId === undefined ? undefined : decidingChange(review, checkId);
  const declinedItem = checkId === undefined ? undefined : review.declined.find((d) => d.checkId === checkId);
  let row: FindingRow;
  if (match?.change.state === 'pending') row = { ...base, status: 'review', note: undefined, change: match, at: undefined };
  else if (match?.change.state === 'accepted') row = { ...base, status: 'accepted', note: 'accepted', change: match, at: match.change.decidedAt };
  else if (match !== undefined || declinedItem !== undefined)
    row = { ...base, status: 'declined', note: 'declined', change: match, at: match?.change.decidedAt ?? declinedItem?.at };
  else row = { ...base, status: 'open', note: finding.reason, change: undefined, at: undefined };
  if (mode === 'report' && (row.status === 'review' || (row.status === 'open' && row.note === undefined))) return { ...row, status: 'fixable', note: 'fixable' };
  if (mode === 'missing' && row.status === 'review') return { ...row, status: 'open', note: 'waits' };
  return row;
}

const GROUP_ORDER: Record<FindingGroup, number> = { open: 0, offsite: 1, resolved: 2 };
const impactRank = (i: Impact | undefined) => (i === undefined ? IMPACTS.length : IMPACTS.indexOf(i));

/** Groups in order, then impact, then points (highest first), then title in the locale's order. */
export function compareRows(a: FindingRow, b: FindingRow, locale?: string): number {
  return (
    GROUP_ORDER[a.group] - GROUP_ORDER[b.group] ||
    impactRank(a.finding.impact) - impactRank(b.finding.impact) ||
    (b.points ?? -1) - (a.points ?? -1) ||
    a.finding.title.localeCompare(b.finding.title, locale)
  );
}

/**
 * One row per finding of the latest audit, with its status against the review state, and the
 * comparison audit's findings that are fixed now when the two audits compare.
 */
export function findingRows(latest: Audit, previous: Audit | undefined, review: Review, locale?: string): FindingRow[] {
  const mode = fixMode(review);
  const checks = new Map(latest.checks.map((c) => [c.id, c]));
  const dismissed = new Set(review.dismissed);
  const rows: FindingRow[] = [];
  const base = (finding: Finding, group: FindingGroup) => {
    const check = finding.checkId === undefined || finding.kind === 'opinion' ? undefined : checks.get(finding.checkId);
    return { key: finding.key, finding, group, score: check?.score, points: check?.points };
  };
  // A key names one finding: a repeated one (an agent's slip) is shown once.
  const seen = new Set<string>();
  for (const finding of latest.findings) {
    if (seen.has(finding.key)) continue;
    seen.add(finding.key);
    if (finding.kind === 'offsite') {
      if (!dismissed.has(finding.key)) rows.push({ ...base(finding, 'offsite'), status: 'suggest', note: undefined, change: undefined, at: undefined });
    } else if (finding.kind === 'opinion') {
      rows.push({ ...base(finding, 'open'), status: 'open', note: 'opinion', change: undefined, at: undefined });
    } else {
      rows.push(checkRow(finding, base(finding, 'open'), review, mode));
    }
  }
  if (previous !== undefined && snapshotsCompare(latest, previous)) {
    const keys = new Set(latest.findings.map((f) => f.key));
    for (const finding of previous.findings) {
      if (finding.kind !== 'check' || keys.has(finding.key) || finding.checkId === undefined) continue;
      keys.add(finding.key);
      const check = checks.get(finding.checkId);
      if (check?.result !== 'pass') continue;
      const fixedBy = acceptedChange(review, finding.checkId);
      rows.push({
        key: finding.key,
        finding,
        group: 'resolved',
        score: check.score,
        points: check.points,
        status: 'resolved',
        note: fixedBy ? 'fixed' : undefined,
        change: fixedBy,
        at: fixedBy?.change.decidedAt,
      });
    }
  }
  return rows.sort((a, b) => compareRows(a, b, locale));
}

/**
 * Accepted changes that aren't live yet: each check id counted once, and with a latest audit
 * known, only changes for a check that still fails in it.
 */
export function acceptedNotLive(review: Review, latest: Audit | undefined): number {
  const failing = latest && new Set(latest.checks.filter((c) => c.result === 'fail').map((c) => c.id));
  const counted = new Set<string>();
  let count = 0;
  for (const proposal of review.proposals) {
    for (const change of proposal.changes) {
      if (change.state !== 'accepted' || change.checkIds.length === 0) continue;
      if (failing !== undefined && !change.checkIds.some((id) => failing.has(id))) continue;
      if (change.checkIds.every((id) => counted.has(id))) continue;
      count += 1;
      for (const id of change.checkIds) counted.add(id);
    }
  }
  return count;
}
