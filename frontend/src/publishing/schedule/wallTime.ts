// A date and a time on a zone's clocks, turned into instants and back with the runtime's time-zone
// data. A wall time the clocks jump over has no instant; one they pass twice has two.

export const MINUTE = 60_000;
export const HOUR = 3_600_000;
export const DAY = 86_400_000;

/** Year-month-day, as a date field writes it. */
const DATE_TEXT = /^(\d{4})-(\d{2})-(\d{2})$/;
/** Hour and minute on the 24-hour clock, as a time field writes it. */
const TIME_TEXT = /^(\d{2}):(\d{2})$/;

export type WallTimeKind = 'incomplete' | 'gap' | 'overlap' | 'ok';

export interface WallTimeResult {
  kind: WallTimeKind;
  /** Ascending: none in a gap or for incomplete input, two in an overlap. */
  instants: number[];
}

export interface WallClock {
  date: string;
  time: string;
}

// One formatter per zone: building one costs far more than using it, and a picker asks for the
// same zone over and over. A zone the runtime doesn't know is remembered as such.
const clocks = new Map<string, Intl.DateTimeFormat | null>();

function clockOf(zone: string): Intl.DateTimeFormat | null {
  let found = clocks.get(zone);
  if (found === undefined) {
    try {
      found = new Intl.DateTimeFormat('en-US', {
        timeZone: zone,
        hourCycle: 'h23',
        year: 'numeric',
        month: '2-digit',
        day: '2-digit',
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
        era: 'short',
      });
    } catch {
      found = null;
    }
    clocks.set(zone, found);
  }
  return found;
}

/** Whether the runtime knows the zone. */
export function isKnownZone(zone: string): boolean {
  return zone !== '' && clockOf(zone) !== null;
}

interface Parts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

function partsAt(clock: Intl.DateTimeFormat, instant: number): Parts {
  const out: Parts = { year: 0, month: 1, day: 1, hour: 0, minute: 0, second: 0 };
  let beforeCommonEra = false;
  for (const part of clock.formatToParts(instant)) {
    if (part.type === 'era') beforeCommonEra = part.value.startsWith('B');
    else if (part.type in out) out[part.type as keyof Parts] = Number(part.value);
  }
  if (beforeCommonEra) out.year = 1 - out.year;
  return out;
}

/** UTC milliseconds of a calendar date and time (years below 100 stay as they are). */
function utcOf(p: Parts): number {
  const d = new Date(Date.UTC(2000, p.month - 1, p.day, p.hour, p.minute, p.second));
  d.setUTCFullYear(p.year, p.month - 1, p.day);
  return d.getTime();
}

/** How far the zone's clocks are ahead of UTC at an instant, in milliseconds. */
function offsetAt(clock: Intl.DateTimeFormat, instant: number): number {
  return utcOf(partsAt(clock, instant)) - Math.floor(instant / 1000) * 1000;
}

function pad(n: number, width = 2): string {
  return String(n).padStart(width, '0');
}

function daysIn(year: number, month: number): number {
  if (month === 2) return isLeap(year) ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

function isLeap(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

/** The calendar parts of a date and a time, or null when either isn't written as a field writes it or names no real day or minute. */
function readWall(date: string, time: string): Parts | null {
  const d = DATE_TEXT.exec(date);
  const t = TIME_TEXT.exec(time);
  if (d === null || t === null) return null;
  const [year, month, day, hour, minute] = [d[1], d[2], d[3], t[1], t[2]].map(Number) as [number, number, number, number, number];
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month) || hour > 23 || minute > 59) return null;
  return { year, month, day, hour, minute, second: 0 };
}

/** The instants at which the zone's clocks read this date and time. */
export function resolveWallTime(date: string, time: string, zone: string): WallTimeResult {
  const wall = readWall(date, time);
  const clock = clockOf(zone);
  if (wall === null || clock === null) return { kind: 'incomplete', instants: [] };
  const u = utcOf(wall);
  // The zone's offset somewhere within fourteen hours either side covers every offset the wall
  // time can have; each one that reads back as the wall time is an instant of it.
  const candidates = new Set([u - 14 * HOUR, u, u + 14 * HOUR].map((p) => u - offsetAt(clock, p)));
  const instants = [...candidates].filter((c) => c + offsetAt(clock, c) === u).sort((a, b) => a - b);
  const kind: WallTimeKind = instants.length === 0 ? 'gap' : instants.length > 1 ? 'overlap' : 'ok';
  return { kind, instants };
}

/** The date and time the zone's clocks read at an instant; empty texts for an unknown zone or a bad instant. */
export function wallTimeOf(instant: number, zone: string): WallClock {
  const clock = clockOf(zone);
  if (clock === null || !Number.isFinite(instant)) return { date: '', time: '' };
  const p = partsAt(clock, instant);
  return { date: `${pad(p.year, 4)}-${pad(p.month)}-${pad(p.day)}`, time: `${pad(p.hour)}:${pad(p.minute)}` };
}

/** The runtime's own zone, or UTC when it names none the runtime knows. */
export function thisComputerZone(): string {
  // Asking the runtime makes a formatter each time, and screens ask on every render: the answer
  // is kept for a minute, which still follows a change of the computer's zone.
  const now = Date.now();
  if (computerZone !== null && now - computerZone.at < ZONE_KEPT_MS && now >= computerZone.at) return computerZone.zone;
  let zone: string | undefined;
  try {
    zone = new Intl.DateTimeFormat().resolvedOptions().timeZone;
  } catch {
    zone = undefined;
  }
  const known = typeof zone === 'string' && isKnownZone(zone) ? zone : 'UTC';
  computerZone = { zone: known, at: now };
  return known;
}

const ZONE_KEPT_MS = 60_000;
let computerZone: { zone: string; at: number } | null = null;

function supportedZones(): readonly string[] {
  try {
    return Intl.supportedValuesOf('timeZone');
  } catch {
    return [];
  }
}

/** The zones to offer: this computer's, then UTC, then every zone the runtime supports, each once. */
export function zoneList(here: string = thisComputerZone(), supported: readonly string[] = supportedZones()): string[] {
  return [...new Set([here, 'UTC', ...supported])];
}

/** A zone as people read it: "America/New York". */
export function zoneName(zone: string): string {
  return zone.replaceAll('_', ' ');
}
