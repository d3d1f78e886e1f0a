// @vitest-environment node
import { afterAll, describe, expect, it } from 'vitest';

import { uuidv7, type Schedule } from './model';
import { decide, nextSlot, previousSlot } from './schedule';

// Local times in the zone the table is read in.
const at = (y: number, mo: number, d: number, h: number, mi: number, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();
const iso = (t: number | null) => (t === null ? null : new Date(t).toISOString());

// Set before the tables below are built: they are read in this zone, with its DST changes.
const zone = process.env.TZ;
process.env.TZ = 'Europe/Berlin';
afterAll(() => {
  process.env.TZ = zone;
});

describe('slots', () => {
  const hourly15: Schedule = { kind: 'hourly', minute: 15 };
  const daily9: Schedule = { kind: 'daily', hour: 9, minute: 0 };
  const weekdays9: Schedule = { kind: 'weekdays', hour: 9, minute: 0 };
  const mondays: Schedule = { kind: 'weekly', day: 1, hour: 8, minute: 30 };
  const once: Schedule = { kind: 'once', date: '2026-03-10', hour: 14, minute: 5 };

  // 2026-03-07 is a Saturday.
  it.each([
    ['hourly just before its minute', hourly15, at(2026, 3, 5, 10, 14, 59), at(2026, 3, 5, 9, 15), at(2026, 3, 5, 10, 15)],
    ['hourly on its minute', hourly15, at(2026, 3, 5, 10, 15), at(2026, 3, 5, 10, 15), at(2026, 3, 5, 11, 15)],
    ['daily before its time', daily9, at(2026, 3, 5, 8, 0), at(2026, 3, 4, 9, 0), at(2026, 3, 5, 9, 0)],
    ['daily after its time', daily9, at(2026, 3, 5, 9, 40), at(2026, 3, 5, 9, 0), at(2026, 3, 6, 9, 0)],
    ['weekdays on a Saturday', weekdays9, at(2026, 3, 7, 12, 0), at(2026, 3, 6, 9, 0), at(2026, 3, 9, 9, 0)],
    ['weekdays on a Monday morning', weekdays9, at(2026, 3, 9, 8, 0), at(2026, 3, 6, 9, 0), at(2026, 3, 9, 9, 0)],
    ['weekly on its day, after', mondays, at(2026, 3, 9, 9, 0), at(2026, 3, 9, 8, 30), at(2026, 3, 16, 8, 30)],
    ['weekly mid-week', mondays, at(2026, 3, 11, 9, 0), at(2026, 3, 9, 8, 30), at(2026, 3, 16, 8, 30)],
    ['once, before', once, at(2026, 3, 10, 14, 4), null, at(2026, 3, 10, 14, 5)],
    ['once, at its time', once, at(2026, 3, 10, 14, 5), at(2026, 3, 10, 14, 5), null],
  ] as const)('%s', (_name, schedule, t, previous, next) => {
    expect(iso(previousSlot(schedule, t))).toBe(iso(previous));
    expect(iso(nextSlot(schedule, t))).toBe(iso(next));
  });

  it('follows the local clock over daylight-saving changes', () => {
    // Spring forward: 2026-03-29 02:00 → 03:00 in Berlin; autumn back: 2026-10-25 03:00 → 02:00.
    expect(iso(previousSlot(daily9, at(2026, 3, 29, 9, 0)))).toBe('2026-03-29T07:00:00.000Z');
    expect(iso(previousSlot(daily9, at(2026, 3, 28, 9, 0)))).toBe('2026-03-28T08:00:00.000Z');
    expect(iso(nextSlot(daily9, at(2026, 10, 24, 10, 0)))).toBe('2026-10-25T08:00:00.000Z');
    // An hourly slot at :30 in the hour that doesn't exist: an hour back from 03:30 is 01:30.
    const hourly30: Schedule = { kind: 'hourly', minute: 30 };
    expect(iso(previousSlot(hourly30, at(2026, 3, 29, 3, 45)))).toBe('2026-03-29T01:30:00.000Z');
    expect(iso(previousSlot(hourly30, at(2026, 3, 29, 3, 29)))).toBe('2026-03-29T00:30:00.000Z');
    // The hour that comes twice gives two slots, an hour apart.
    const second = Date.parse('2026-10-25T01:45:00Z'); // 02:45 CET
    expect(iso(previousSlot(hourly30, second))).toBe('2026-10-25T01:30:00.000Z');
    expect(iso(nextSlot(hourly30, Date.parse('2026-10-25T00:45:00Z')))).toBe('2026-10-25T01:30:00.000Z');
    // A daily time in the skipped hour runs once that day, at the clock's next valid time.
    const daily0230: Schedule = { kind: 'daily', hour: 2, minute: 30 };
    expect(iso(nextSlot(daily0230, at(2026, 3, 29, 0, 0)))).toBe('2026-03-29T01:30:00.000Z');
  });
});

describe('a tick’s decision', () => {
  const daily = { paused: false, schedule: { kind: 'daily', hour: 9, minute: 0 } as Schedule, graceMinutes: 60, lastSlotAt: at(2026, 3, 4, 12, 0) };
  it.each([
    ['on time', at(2026, 3, 5, 9, 1), { kind: 'dispatch', slot: at(2026, 3, 5, 9, 0), late: false }],
    ['exactly two minutes behind is not late', at(2026, 3, 5, 9, 2), { kind: 'dispatch', slot: at(2026, 3, 5, 9, 0), late: false }],
    ['opened at 09:40: late', at(2026, 3, 5, 9, 40), { kind: 'dispatch', slot: at(2026, 3, 5, 9, 0), late: true }],
    ['at the window’s end', at(2026, 3, 5, 10, 0), { kind: 'dispatch', slot: at(2026, 3, 5, 9, 0), late: true }],
    ['opened at 10:30: skipped', at(2026, 3, 5, 10, 30), { kind: 'skip', slot: at(2026, 3, 5, 9, 0) }],
    ['two missed days: only the latest slot', at(2026, 3, 7, 9, 30), { kind: 'dispatch', slot: at(2026, 3, 7, 9, 0), late: true }],
    ['before the day’s slot, yesterday’s was handled', at(2026, 3, 5, 8, 0), null],
  ] as const)('%s', (_name, now, expected) => {
    const lastSlotAt = _name.startsWith('before') ? at(2026, 3, 4, 9, 0) : daily.lastSlotAt;
    expect(decide({ ...daily, lastSlotAt }, now)).toEqual(expected);
  });

  it('does nothing while paused or for a slot already handled', () => {
    const now = at(2026, 3, 5, 9, 5);
    expect(decide({ ...daily, paused: true }, now)).toBeNull();
    expect(decide({ ...daily, lastSlotAt: at(2026, 3, 5, 9, 0) }, now)).toBeNull();
    // Resumed after a week: lastSlotAt raised to the resume time, so none of the week's slots run.
    expect(decide({ ...daily, lastSlotAt: at(2026, 3, 12, 9, 30) }, at(2026, 3, 12, 9, 31))).toBeNull();
  });
});

describe('uuidv7', () => {
  it('carries the time in its first 48 bits, version 7 and variant 10', () => {
    const now = Date.parse('2026-03-05T09:00:00.123Z');
    const ones = uuidv7(now, (b) => b.fill(0xff));
    const zeros = uuidv7(now, (b) => b.fill(0));
    for (const id of [ones, zeros, uuidv7()]) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(parseInt(ones.replace(/-/g, '').slice(0, 12), 16)).toBe(now);
    expect(ones).toBe(`${now.toString(16).padStart(12, '0').replace(/^(.{8})(.{4})$/, '$1-$2')}-7fff-bfff-ffffffffffff`);
    expect(zeros.slice(14)).toBe('7000-8000-000000000000');
  });

  it('sorts by creation time as text', () => {
    const ids = [3, 1, 2].map((n) => uuidv7(1_700_000_000_000 + n * 1000));
    expect([...ids].sort()).toEqual([ids[1], ids[2], ids[0]]);
  });
});
