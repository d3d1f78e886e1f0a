// Times as the person reads them: relative ("3 min ago"), short dates and a 24-hour clock, in
// the formatting locale of the active language.
import { plural, t } from '@lingui/core/macro';

import { formattingLocale } from './index';

export type TimeInput = number | string | Date;

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const WEEK = 7 * DAY;

function toDate(value: TimeInput): Date {
  return value instanceof Date ? value : new Date(value);
}

function valid(date: Date): boolean {
  return !Number.isNaN(date.getTime());
}

/** "in 3 min", "2 days ago", "just now" … */
export function relativeTime(value: TimeInput, now: TimeInput = Date.now()): string {
  const d = toDate(value).getTime() - toDate(now).getTime();
  const size = Math.abs(d);
  // A time that is now (a check that has just answered, say) has happened: "just now".
  if (size < MINUTE) return d > 0 ? t`in under a minute` : t`just now`;
  let text: string;
  if (size < HOUR) {
    const minutes = Math.max(1, Math.round(size / MINUTE));
    text = t`${minutes} min`;
  } else if (size < DAY) {
    const hours = Math.round(size / HOUR);
    text = plural(hours, { one: '# hour', other: '# hours' });
  } else {
    const days = Math.max(1, Math.round(size / DAY));
    text = plural(days, { one: '# day', other: '# days' });
  }
  return d >= 0 ? t`in ${text}` : t`${text} ago`;
}

// Building a formatter costs far more than using one, and a table of dates asks for the same
// few over and over: keep one per locale and options.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale}|${JSON.stringify(options)}`;
  let found = formatters.get(key);
  if (found === undefined) {
    found = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, found);
  }
  return found;
}

function zoned(options: Intl.DateTimeFormatOptions, zone: string | undefined): Intl.DateTimeFormatOptions {
  return zone === undefined ? options : { ...options, timeZone: zone };
}

function yearOf(date: Date, zone: string | undefined): string {
  return formatter('en-GB', zoned({ year: 'numeric' }, zone)).format(date);
}

/** Just the given fields, in the formatting locale (no year added). */
export function formatFields(value: TimeInput, fields: Intl.DateTimeFormatOptions): string {
  return formatter(formattingLocale(), fields).format(toDate(value));
}

/** Hour and minute on the 24-hour clock. */
export function clockTime(value: TimeInput, zone?: string): string {
  return formatter(
    formattingLocale(),
    zoned({ hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }, zone),
  ).format(toDate(value));
}

export interface WhenOptions {
  now?: TimeInput;
  /** IANA time zone name; the system's when absent. */
  zone?: string | undefined;
  /** Add the time of day. */
  clock?: boolean | undefined;
}

/** Relative within a week, otherwise day and month (and the year when it isn't this one). */
export function formatWhen(value: TimeInput, options: WhenOptions = {}): string {
  const date = toDate(value);
  if (!valid(date)) return t`Unknown`;
  const now = toDate(options.now ?? Date.now());
  let text: string;
  if (Math.abs(date.getTime() - now.getTime()) < WEEK) {
    text = relativeTime(date, now);
  } else {
    const fields: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'short' };
    if (yearOf(date, options.zone) !== yearOf(now, options.zone)) fields.year = 'numeric';
    text = formatter(formattingLocale(), zoned(fields, options.zone)).format(date);
  }
  return options.clock === true ? `${text} · ${clockTime(date, options.zone)}` : text;
}

/** Weekday, date, time and zone in full; empty for an invalid date. */
export function formatFull(value: TimeInput, zone?: string): string {
  const date = toDate(value);
  if (!valid(date)) return '';
  return formatter(
    formattingLocale(),
    zoned(
      {
        weekday: 'short',
        day: 'numeric',
        month: 'long',
        year: 'numeric',
        hour: '2-digit',
        minute: '2-digit',
        hourCycle: 'h23',
        timeZoneName: 'short',
      },
      zone,
    ),
  ).format(date);
}

/** The given fields, with the year added when the date isn't in the current year. */
export function formatDate(value: TimeInput, fields: Intl.DateTimeFormatOptions): string {
  const date = toDate(value);
  if (!valid(date)) return t`Unknown`;
  const options = { ...fields };
  if (date.getFullYear() !== new Date().getFullYear()) options.year = 'numeric';
  return formatter(formattingLocale(), options).format(date);
}

export function dateWeekday(value: TimeInput): string {
  return formatDate(value, { weekday: 'short', month: 'short', day: 'numeric' });
}

export function dateShort(value: TimeInput): string {
  return formatDate(value, { month: 'short', day: 'numeric' });
}

export function dateTimeShort(value: TimeInput): string {
  return formatDate(value, {
    weekday: 'short',
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  });
}

export function timeOfDay(value: TimeInput): string {
  return clockTime(value);
}
