// Which platforms hold a post until a time and how far ahead, what the schedule option of a lane
// offers, and what is wrong with a chosen time. orvanta never holds a post itself: a scheduled post
// is handed to the platform, which publishes it at its time.
import { i18n } from '@lingui/core';
import { plural, t } from '@lingui/core/macro';

import { platformName } from '../../content/model/mediaTypes';
import { formatFields } from '../../i18n/time';
import { DAY, MINUTE, resolveWallTime, thisComputerZone, wallTimeOf, zoneName, type WallTimeKind } from './wallTime';

/** How soon and how far ahead a time may be, in milliseconds from now. */
export interface ScheduleWindow {
  min: number;
  max: number;
}

/** What the backend's preflight says about scheduling on one account. */
export interface Scheduling {
  available: boolean;
  windowMs?: ScheduleWindow;
  reason?: string;
  message?: string;
}

/** The platforms that can hold a post until a time. */
export const HOLDING_PLATFORMS = ['youtube', 'facebook'] as const;
export type HoldingPlatform = (typeof HOLDING_PLATFORMS)[number];

export function canHoldPosts(platform: string): platform is HoldingPlatform {
  return (HOLDING_PLATFORMS as readonly string[]).includes(platform);
}

/** The windows used when moving an existing publication, where no preflight answer is at hand. */
export const FALLBACK_WINDOWS: Record<HoldingPlatform, ScheduleWindow> = {
  youtube: { min: 15 * MINUTE, max: 60 * DAY },
  facebook: { min: 10 * MINUTE, max: 30 * DAY },
};

export function fallbackWindow(platform: string): ScheduleWindow | undefined {
  return canHoldPosts(platform) ? FALLBACK_WINDOWS[platform] : undefined;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function readWindow(value: unknown): ScheduleWindow | undefined {
  if (!isObject(value)) return undefined;
  const { min, max } = value;
  if (typeof min !== 'number' || typeof max !== 'number' || !Number.isFinite(min) || !Number.isFinite(max)) return undefined;
  return { min, max };
}

/** A preflight's `submission.scheduling`: a bool, or an object whose `available` must be a bool. */
export function readScheduling(value: unknown): Scheduling {
  if (typeof value === 'boolean') return { available: value };
  if (!isObject(value) || typeof value.available !== 'boolean') return { available: false };
  const out: Scheduling = { available: value.available };
  const window = readWindow(value.windowMs);
  if (window !== undefined) out.windowMs = window;
  if (typeof value.reason === 'string') out.reason = value.reason;
  if (typeof value.message === 'string') out.message = value.message;
  return out;
}

/**
 * The scheduling of several accounts of one platform, one entry per account: its answer's
 * `submission.scheduling`, or undefined while the answer is missing (an answer without one
 * passes null: it can't schedule). Undefined while any answer is missing; the first account that
 * can't schedule; else a window that suits them all.
 */
export function combineScheduling(list: readonly unknown[] | null | undefined): Scheduling | undefined {
  if (list === null || list === undefined || list.length === 0) return undefined;
  const entries: Scheduling[] = [];
  for (let i = 0; i < list.length; i += 1) {
    const entry = list[i];
    if (entry === undefined) return undefined;
    entries.push(readScheduling(entry));
  }
  const refused = entries.find((entry) => !entry.available);
  if (refused !== undefined) return refused;
  const windows = entries.flatMap((entry) => (entry.windowMs === undefined ? [] : [entry.windowMs]));
  if (windows.length === 0) return { available: true };
  return {
    available: true,
    windowMs: { min: Math.max(...windows.map((w) => w.min)), max: Math.min(...windows.map((w) => w.max)) },
  };
}

export type ScheduleOption =
  | { kind: 'checking' }
  | { kind: 'disabled'; label: string; aside: string; reason: string }
  | { kind: 'native'; label: string; hint: string; window?: ScheduleWindow };

const REASONS: Record<string, () => string> = {
  tiktok_scheduling_unavailable: () => t`TikTok posts can’t be scheduled through orvanta. Publish now.`,
  threads_scheduling_unavailable: () => t`Threads posts can’t be scheduled through orvanta. Publish now.`,
  x_publishing_unavailable: () => t`Posting to X isn’t available.`,
  facebook_broker_scheduling_unavailable: () => t`Scheduling Facebook posts opens with orvanta’s own Meta app. Publish now.`,
};

/**
 * Why a channel can't schedule. In English the backend's own message is shown first; in any other
 * language the page's sentence for a known reason, since the backend writes English.
 */
export function disabledReason(scheduling: Pick<Scheduling, 'reason' | 'message'>): string {
  const known = scheduling.reason !== undefined && Object.hasOwn(REASONS, scheduling.reason) ? REASONS[scheduling.reason]!() : undefined;
  if (known !== undefined && i18n.locale !== 'en') return known;
  const message = scheduling.message?.trim() ?? '';
  if (message !== '') return message;
  return known ?? t`This channel can’t schedule posts through orvanta. Publish now.`;
}

function holdSentence(platform: string): string {
  if (platform === 'youtube') return t`YouTube holds the video private and makes it public at this time.`;
  if (platform === 'facebook') return t`Facebook holds the post and publishes it at this time.`;
  const name = platformName(platform);
  return t`${name} holds the post and publishes it at this time.`;
}

function windowSentence(window: ScheduleWindow): string {
  const min = Math.round(window.min / MINUTE);
  const max = Math.round(window.max / DAY);
  return t`${plural(min, { one: '# minute', other: '# minutes' })} to ${plural(max, { one: '# day', other: '# days' })} ahead.`;
}

/** The schedule choice a lane offers, from its platform and the combined scheduling of its accounts. */
export function scheduleOption(platform: string, scheduling: Scheduling | undefined): ScheduleOption {
  if (scheduling === undefined) return { kind: 'checking' };
  if (!scheduling.available) {
    return { kind: 'disabled', label: t`Schedule for a time`, aside: t`Not available`, reason: disabledReason(scheduling) };
  }
  const name = platformName(platform);
  const parts = [holdSentence(platform)];
  if (scheduling.windowMs !== undefined) parts.push(windowSentence(scheduling.windowMs));
  parts.push(t`You can change or cancel it from Publishing until then.`);
  const option: ScheduleOption = { kind: 'native', label: t`Schedule on ${name}`, hint: parts.join(' ') };
  if (scheduling.windowMs !== undefined) option.window = scheduling.windowMs;
  return option;
}

export type Occurrence = 'first' | 'second';

/** The picker's value: a wall time in a zone, and which of two when the clocks pass it twice. */
export interface ScheduleChoice {
  /** YYYY-MM-DD */
  date: string;
  /** HH:MM, 24-hour */
  time: string;
  /** IANA zone name */
  zone: string;
  occurrence: Occurrence;
}

/** What a scheduled request carries; `occurrence` only for a wall time that happens twice. */
export interface ScheduleFields {
  wallTime: string;
  timeZone: string;
  occurrence?: Occurrence;
}

/** What is wrong with a chosen time, or '' when nothing is. */
export function timeProblem(
  kind: WallTimeKind,
  instant: number | undefined,
  time: string,
  zone: string,
  window: ScheduleWindow | undefined,
  now: number,
): string {
  if (kind === 'incomplete' || (instant === undefined && kind !== 'gap')) return t`Choose a date and time.`;
  if (kind === 'gap' || instant === undefined) {
    const zoneText = zoneName(zone);
    return t`${time} doesn’t exist on that day in ${zoneText} because the clocks move forward. Choose another time.`;
  }
  if (window === undefined) return '';
  if (instant < now + window.min) {
    const minutes = Math.round(window.min / MINUTE);
    return t`Choose a time at least ${minutes} minutes from now, or publish now.`;
  }
  if (instant > now + window.max) {
    const days = Math.round(window.max / DAY);
    return t`Choose a time within the next ${days} days.`;
  }
  return '';
}

export interface ResolvedChoice {
  kind: WallTimeKind;
  instants: number[];
  /** The later of two when the choice asks for the second, else the first; none in a gap. */
  instant: number | undefined;
  problem: string;
}

export function resolveChoice(choice: ScheduleChoice, window: ScheduleWindow | undefined, now: number): ResolvedChoice {
  const { kind, instants } = resolveWallTime(choice.date, choice.time, choice.zone);
  const instant = choice.occurrence === 'second' && instants.length > 1 ? instants[1] : instants[0];
  return { kind, instants, instant, problem: timeProblem(kind, instant, choice.time, choice.zone, window, now) };
}

export function choiceFields(choice: ScheduleChoice): ScheduleFields {
  const fields: ScheduleFields = { wallTime: `${choice.date}T${choice.time}`, timeZone: choice.zone };
  if (resolveWallTime(choice.date, choice.time, choice.zone).kind === 'overlap') fields.occurrence = choice.occurrence === 'second' ? 'second' : 'first';
  return fields;
}

const QUARTER_HOUR = 15 * MINUTE;

/** A first time to offer: a day from now, rounded up to the next quarter hour, on the zone's clocks. */
export function defaultChoice(base: number = Date.now() + DAY, zone: string = thisComputerZone()): ScheduleChoice {
  const at = Math.ceil(base / QUARTER_HOUR) * QUARTER_HOUR;
  const { date, time } = wallTimeOf(at, zone);
  // In the hour the clocks pass twice, the later reading is the one that is this instant.
  const { instants } = resolveWallTime(date, time, zone);
  return { date, time, zone, occurrence: instants.length > 1 && instants[1] === at ? 'second' : 'first' };
}

/** Weekday, day, month and the 24-hour time on the zone's clocks. */
export function formatAt(instant: number, zone: string): string {
  return formatFields(instant, { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit', hourCycle: 'h23', timeZone: zone });
}
