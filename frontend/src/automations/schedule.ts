// Schedule math in the computer's local time: the next slot (shown and sorted by), the latest
// slot at or before a time (what the scheduler dispatches), and what a tick does with it.
import type { Automation, Schedule } from './model';

const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;
/** A run that starts later than this after its slot is marked late. */
export const LATE_MS = 2 * MINUTE_MS;

function onDay(base: Date, offset: number, hour: number, minute: number): Date {
  return new Date(base.getFullYear(), base.getMonth(), base.getDate() + offset, hour, minute, 0, 0);
}

function dayMatches(schedule: Schedule, date: Date): boolean {
  const day = date.getDay();
  if (schedule.kind === 'weekdays') return day >= 1 && day <= 5;
  if (schedule.kind === 'weekly') return day === schedule.day;
  return true;
}

/**
 * The latest time at or before `t` whose local minute is `minute`. Counted back in minutes
 * rather than set on the local clock, which in the hour that comes twice in autumn would pick
 * the first of the two and miss the second.
 */
function hourlyAtOrBefore(minute: number, t: number): number {
  const base = t - (((t % MINUTE_MS) + MINUTE_MS) % MINUTE_MS);
  const behind = (new Date(base).getMinutes() - minute + 60) % 60;
  return base - behind * MINUTE_MS;
}

/** The local time of a one-time schedule, or null when its date can't be read. */
export function onceAt(schedule: Extract<Schedule, { kind: 'once' }>): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(schedule.date);
  if (m === null) return null;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), schedule.hour, schedule.minute, 0, 0).getTime();
}

/** The first slot after `t`, or null when there is none. */
export function nextSlot(schedule: Schedule, t: number): number | null {
  if (schedule.kind === 'once') {
    const at = onceAt(schedule);
    return at !== null && at > t ? at : null;
  }
  const base = new Date(t);
  if (schedule.kind === 'hourly') return hourlyAtOrBefore(schedule.minute, t) + HOUR_MS;
  for (let offset = 0; offset <= 8; offset++) {
    const d = onDay(base, offset, schedule.hour, schedule.minute);
    if (d.getTime() > t && dayMatches(schedule, d)) return d.getTime();
  }
  return null;
}

/** The latest slot at or before `t`, or null when there is none. */
export function previousSlot(schedule: Schedule, t: number): number | null {
  if (schedule.kind === 'once') {
    const at = onceAt(schedule);
    return at !== null && at <= t ? at : null;
  }
  const base = new Date(t);
  if (schedule.kind === 'hourly') return hourlyAtOrBefore(schedule.minute, t);
  for (let offset = 0; offset >= -8; offset--) {
    const d = onDay(base, offset, schedule.hour, schedule.minute);
    if (d.getTime() <= t && dayMatches(schedule, d)) return d.getTime();
  }
  return null;
}

export type Decision = { kind: 'dispatch'; slot: number; late: boolean } | { kind: 'skip'; slot: number };

/** What a tick at `now` does for one automation: nothing, start a run, or record a skipped one. */
export function decide(automation: Pick<Automation, 'paused' | 'schedule' | 'lastSlotAt' | 'graceMinutes'>, now: number): Decision | null {
  if (automation.paused) return null;
  const slot = previousSlot(automation.schedule, now);
  if (slot === null || slot <= automation.lastSlotAt) return null;
  const behind = now - slot;
  if (behind <= automation.graceMinutes * MINUTE_MS) return { kind: 'dispatch', slot, late: behind > LATE_MS };
  return { kind: 'skip', slot };
}

/** "YYYY-MM-DD" of a time's local date. */
export function localDate(t: number): string {
  const d = new Date(t);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}
