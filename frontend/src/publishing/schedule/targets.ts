// Where a publication's targets stand in time: held by the platform until a time, past that time,
// or waiting for a new one; and whether the publication can still be moved.
import { canHoldPosts } from './scheduling';

/** The fields of a target these rules read. */
export interface TimedTarget {
  provider?: unknown;
  state?: unknown;
  reason?: unknown;
  dueAt?: unknown;
  publishId?: unknown;
}

export interface TimedPublication {
  targets?: unknown;
  scheduling?: unknown;
}

function dueOf(target: TimedTarget): number | undefined {
  if (typeof target.dueAt !== 'string' || target.dueAt === '') return undefined;
  const at = Date.parse(target.dueAt);
  return Number.isNaN(at) ? undefined : at;
}

function targetsOf(publication: TimedPublication): TimedTarget[] {
  return Array.isArray(publication.targets) ? publication.targets.filter((t): t is TimedTarget => typeof t === 'object' && t !== null) : [];
}

export function isScheduledOnPlatform(target: TimedTarget): boolean {
  return target.state === 'scheduled_on_platform';
}

/** Held by the platform and its time has come. */
export function schedulePassed(target: TimedTarget, now: number): boolean {
  if (!isScheduledOnPlatform(target)) return false;
  const due = dueOf(target);
  return due !== undefined && due <= now;
}

/** The first time after `now` at which a held target of these publications comes due, or null. */
export function nextPassing(publications: readonly TimedPublication[], now: number): number | null {
  let next: number | null = null;
  for (const publication of publications)
    for (const target of targetsOf(publication)) {
      const due = isScheduledOnPlatform(target) ? dueOf(target) : undefined;
      if (due !== undefined && due > now && (next === null || due < next)) next = due;
    }
  return next;
}

/** Held by the platform for a time still ahead. */
export function scheduledInFuture(target: TimedTarget, now: number): boolean {
  return isScheduledOnPlatform(target) && !schedulePassed(target, now);
}

export function needsRescheduling(target: TimedTarget): boolean {
  return target.state === 'action_required' && (target.reason === 'needs_rescheduling' || target.reason === 'missed');
}

/** Not handed to the platform yet, so a new time still applies to it. */
export function isMovable(target: TimedTarget): boolean {
  const unsent = target.publishId === undefined || target.publishId === null || target.publishId === '';
  return (target.state === 'queued' || target.state === 'action_required') && unsent;
}

export function canReschedule(publication: TimedPublication, now: number): boolean {
  const targets = targetsOf(publication);
  const first = targets[0];
  if (first === undefined || typeof first.provider !== 'string' || !canHoldPosts(first.provider)) return false;
  if (publication.scheduling === false) return false;
  if (targets.some((t) => t.state === 'dispatching' || t.state === 'sending')) return false;
  return targets.some((t) => isMovable(t) || scheduledInFuture(t, now));
}

export type TimeColumn = 'passed' | 'was' | 'at';

/** What a publication's time shows: a scheduled time that passed, the time a post missed, or its time. */
export function timeColumn(publication: TimedPublication, now: number): TimeColumn {
  const targets = targetsOf(publication);
  if (targets.some((t) => schedulePassed(t, now))) return 'passed';
  if (targets.some(needsRescheduling)) return 'was';
  return 'at';
}
