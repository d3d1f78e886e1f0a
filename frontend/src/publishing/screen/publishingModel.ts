// The Publishing section's rules: the remembered view, a month on this computer's clocks, and how
// a publication's post and time read in the list.
import { plural, t } from '@lingui/core/macro';

import type { Publication } from '../../content/model/placements';
import { formatFields } from '../../i18n/time';
import { formatAt } from '../schedule/scheduling';
import { timeColumn } from '../schedule/targets';
import { isKnownZone, resolveWallTime, thisComputerZone, wallTimeOf } from '../schedule/wallTime';

// ---- the view ----------------------------------------------------------------------------

export type PublishingView = 'jobs' | 'month' | 'performance';

const viewKey = (projectId: string) => `orvanta.publishing-view.${projectId}`;

/** The view last chosen for the project; anything else, or storage that can't be read, is the list. */
export function readPublishingView(projectId: string): PublishingView {
  try {
    const value = window.localStorage.getItem(viewKey(projectId));
    return value === 'month' || value === 'performance' ? value : 'jobs';
  } catch {
    return 'jobs';
  }
}

export function savePublishingView(projectId: string, view: PublishingView): void {
  try {
    window.localStorage.setItem(viewKey(projectId), view);
  } catch {
    // Storage that refuses writes only costs the remembered view.
  }
}

// ---- a month on this computer's clocks --------------------------------------------------

export interface Month {
  year: number;
  /** 1 to 12. */
  month: number;
}

const pad = (n: number) => String(n).padStart(2, '0');

function firstDayText(m: Month): string {
  return `${String(m.year).padStart(4, '0')}-${pad(m.month)}-01`;
}

export function nextMonth(m: Month): Month {
  return m.month === 12 ? { year: m.year + 1, month: 1 } : { year: m.year, month: m.month + 1 };
}

export function previousMonth(m: Month): Month {
  return m.month === 1 ? { year: m.year - 1, month: 12 } : { year: m.year, month: m.month - 1 };
}

/**
 * The instant a month begins in a zone: its first day at 00:00, or at 01:00 when the clocks skip
 * midnight that day; midnight UTC when the zone can place neither.
 */
export function monthStart(m: Month, zone: string): number {
  const date = firstDayText(m);
  for (const time of ['00:00', '01:00']) {
    const first = resolveWallTime(date, time, zone).instants[0];
    if (first !== undefined) return first;
  }
  return Date.UTC(m.year, m.month - 1, 1);
}

/** From the month's start up to the next month's, as milliseconds since 1970. */
export function monthRange(m: Month, zone: string): { from: number; to: number } {
  return { from: monthStart(m, zone), to: monthStart(nextMonth(m), zone) };
}

/** The month an instant falls in on the zone's clocks. */
export function monthOf(at: number, zone: string): Month {
  const { date } = wallTimeOf(at, zone);
  const [year, month] = date.split('-').map(Number);
  if (year === undefined || month === undefined || !Number.isFinite(year) || !Number.isFinite(month)) {
    const d = new Date(at);
    return { year: d.getUTCFullYear(), month: d.getUTCMonth() + 1 };
  }
  return { year, month };
}

/** The day ("2026-03-08") an instant falls on in the zone. */
export function dayOf(at: number, zone: string): string {
  return wallTimeOf(at, zone).date;
}

/** The month's days in weeks from Sunday; null fills the days of other months. */
export function monthGrid(m: Month): (string | null)[][] {
  const first = new Date(Date.UTC(2000, 0, 1));
  first.setUTCFullYear(m.year, m.month - 1, 1);
  const lead = first.getUTCDay();
  const last = new Date(first);
  last.setUTCMonth(m.month, 0);
  const days = last.getUTCDate();
  const cells: (string | null)[] = Array.from({ length: lead }, () => null);
  for (let d = 1; d <= days; d += 1) cells.push(`${firstDayText(m).slice(0, 8)}${pad(d)}`);
  while (cells.length % 7 !== 0) cells.push(null);
  const weeks: (string | null)[][] = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7));
  return weeks;
}

/** "March 2026" in the page's language. */
export function monthTitle(m: Month): string {
  const mid = new Date(Date.UTC(2000, 0, 15));
  mid.setUTCFullYear(m.year, m.month - 1, 15);
  return formatFields(mid, { month: 'long', year: 'numeric', timeZone: 'UTC' });
}

/** The weekday names from Sunday, short. */
export function weekdayNames(): string[] {
  // 4 January 2026 was a Sunday.
  return Array.from({ length: 7 }, (_, i) => formatFields(Date.UTC(2026, 0, 4 + i, 12), { weekday: 'short', timeZone: 'UTC' }));
}

// ---- publications in the list ------------------------------------------------------------

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * A publication as the service sent it, with the fields the views show made safe to show; null
 * for something that is no publication.
 */
export function readJob(value: unknown): Publication | null {
  if (!isRecord(value) || typeof value.id !== 'string' || value.id === '') return null;
  const targets = Array.isArray(value.targets)
    ? value.targets.filter((t): t is Publication['targets'][number] => isRecord(t) && typeof t.id === 'string' && typeof t.provider === 'string' && typeof t.state === 'string')
    : [];
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return {
    ...value,
    id: value.id,
    title: text(value.title),
    summary: text(value.summary),
    timeZone: text(value.timeZone),
    dueAt: typeof value.dueAt === 'string' ? value.dueAt : null,
    targets: targets.map((t) => ({ ...t, destinationName: text(t.destinationName), destinationId: text(t.destinationId), connectionId: text(t.connectionId) })),
  } as Publication;
}

/** The publications of an answer's `items`, each made safe to show. */
export function readJobs(items: unknown): Publication[] {
  return Array.isArray(items) ? items.flatMap((v: unknown) => readJob(v) ?? []) : [];
}

function mediaCount(job: Publication): number {
  return Array.isArray(job.media) ? job.media.length : 0;
}

/** What kind of post it is: "Video", "Text post", "Photo" or "Photos (3)"; '' when not told. */
export function formatLabel(job: Publication): string {
  switch (job.format) {
    case 'video':
      return t`Video`;
    case 'text':
      return t`Text post`;
    case 'photo':
      return t`Photo`;
    case 'photos': {
      const count = mediaCount(job);
      return t`Photos (${count})`;
    }
    default:
      // Without a format, only a post without media is known for sure: a text post.
      return Array.isArray(job.media) && job.media.length === 0 ? t`Text post` : '';
  }
}

function instantOf(value: unknown): number | undefined {
  if (typeof value !== 'string' || value === '') return undefined;
  const at = Date.parse(value);
  return Number.isNaN(at) ? undefined : at;
}

/** The publication's own zone, or this computer's when it names none the runtime knows. */
export function zoneOf(job: Pick<Publication, 'timeZone'>): string {
  return typeof job.timeZone === 'string' && isKnownZone(job.timeZone) ? job.timeZone : thisComputerZone();
}

/** The "When" column: a missed time, a passed time being checked (or not), else the due time in the publication's zone. */
export function whenText(job: Publication, now: number, blocked: boolean): string {
  const column = timeColumn(job, now);
  if (column === 'passed') return blocked ? t`Time passed · not checked` : t`Time passed · checking…`;
  const due = instantOf(job.dueAt) ?? instantOf(job.createdAt);
  if (due === undefined) return '';
  const at = formatAt(due, zoneOf(job));
  return column === 'was' ? t`Was ${at}` : at;
}

/** The count above the list. */
export function postCount(count: number): string {
  return plural(count, { one: '# post', other: '# posts' });
}
