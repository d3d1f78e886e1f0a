import { describe, expect, it } from 'vitest';

import { HOUR, MINUTE, resolveWallTime, wallTimeOf, zoneList, zoneName } from './wallTime';

const iso = (text: string) => Date.parse(text);

describe('resolveWallTime', () => {
  // Every zone is named here: nothing depends on the machine's own.
  it.each([
    // New York springs forward at 02:00 on 8 March 2026 and falls back at 02:00 on 1 November.
    ['America/New_York', '2026-03-08', '02:30', 'gap', []],
    ['America/New_York', '2026-03-08', '01:59', 'ok', ['2026-03-08T06:59Z']],
    ['America/New_York', '2026-03-08', '03:00', 'ok', ['2026-03-08T07:00Z']],
    ['America/New_York', '2026-11-01', '01:30', 'overlap', ['2026-11-01T05:30Z', '2026-11-01T06:30Z']],
    ['America/New_York', '2026-11-01', '02:00', 'ok', ['2026-11-01T07:00Z']],
    // Berlin: forward at 02:00 on 29 March 2026, back at 03:00 on 25 October.
    ['Europe/Berlin', '2026-03-29', '02:30', 'gap', []],
    ['Europe/Berlin', '2026-03-29', '03:00', 'ok', ['2026-03-29T01:00Z']],
    ['Europe/Berlin', '2026-10-25', '02:30', 'overlap', ['2026-10-25T00:30Z', '2026-10-25T01:30Z']],
    ['Europe/Berlin', '2026-10-25', '03:00', 'ok', ['2026-10-25T02:00Z']],
    // Lord Howe moves its clocks by half an hour: 02:00 → 02:30 on 4 October 2026, 02:00 → 01:30 on 5 April.
    ['Australia/Lord_Howe', '2026-10-04', '02:15', 'gap', []],
    ['Australia/Lord_Howe', '2026-10-04', '02:30', 'ok', ['2026-10-03T15:30Z']],
    ['Australia/Lord_Howe', '2026-04-05', '01:45', 'overlap', ['2026-04-04T14:45Z', '2026-04-04T15:15Z']],
    // No clock changes at all, and an offset that isn't whole hours.
    ['Asia/Kolkata', '2026-03-08', '02:30', 'ok', ['2026-03-07T21:00Z']],
    ['UTC', '2026-03-29', '02:30', 'ok', ['2026-03-29T02:30Z']],
    // Samoa skipped 30 December 2011 when it moved across the date line: a whole day is a gap.
    ['Pacific/Apia', '2011-12-30', '12:00', 'gap', []],
    ['Pacific/Apia', '2011-12-31', '00:00', 'ok', ['2011-12-30T10:00Z']],
    ['Europe/Berlin', '2028-02-29', '12:00', 'ok', ['2028-02-29T11:00Z']],
  ])('%s %s %s is %s', (zone, date, time, kind, instants) => {
    const result = resolveWallTime(date, time, zone);
    expect(result).toEqual({ kind, instants: instants.map(iso) });
    // Each instant reads back as the wall time it came from.
    for (const instant of result.instants) expect(wallTimeOf(instant, zone)).toEqual({ date, time });
  });

  it.each([
    ['2026-3-08', '10:00', 'Europe/Berlin'],
    ['2026-03-08', '9:00', 'Europe/Berlin'],
    ['2026-03-08', '', 'Europe/Berlin'],
    ['', '10:00', 'Europe/Berlin'],
    ['2026-03-08T10:00', '10:00', 'Europe/Berlin'],
    ['2026-02-29', '10:00', 'Europe/Berlin'],
    ['2026-13-01', '10:00', 'Europe/Berlin'],
    ['2026-04-31', '10:00', 'Europe/Berlin'],
    ['2026-03-08', '24:00', 'Europe/Berlin'],
    ['2026-03-08', '10:60', 'Europe/Berlin'],
    ['2026-03-08', '10:00', 'Mars/Olympus_Mons'],
    ['2026-03-08', '10:00', ''],
  ])('%j %j in %j is incomplete', (date, time, zone) => {
    expect(resolveWallTime(date, time, zone)).toEqual({ kind: 'incomplete', instants: [] });
  });

  it('every quarter hour around the clock changes reads back, and only the repeated stretch reads twice', () => {
    // Zone, three days around a change, and how long the clocks repeat (none when they move forward).
    const days: [string, string, string, number][] = [
      ['America/New_York', '2026-03-07T00:00Z', '2026-03-10T00:00Z', 0],
      ['America/New_York', '2026-10-31T00:00Z', '2026-11-03T00:00Z', HOUR],
      ['Europe/Berlin', '2026-10-24T00:00Z', '2026-10-27T00:00Z', HOUR],
      ['Australia/Lord_Howe', '2026-04-03T00:00Z', '2026-04-06T00:00Z', 30 * MINUTE],
      ['Australia/Lord_Howe', '2026-10-02T00:00Z', '2026-10-05T00:00Z', 0],
    ];
    for (const [zone, from, to, moved] of days) {
      let twice = 0;
      for (let t = iso(from); t < iso(to); t += 15 * MINUTE) {
        const { date, time } = wallTimeOf(t, zone);
        const result = resolveWallTime(date, time, zone);
        expect(result.instants, `${zone} ${date} ${time}`).toContain(t);
        if (result.kind === 'overlap') {
          expect(result.instants[1]! - result.instants[0]!).toBe(moved);
          twice += 1;
        }
      }
      // The repeated stretch is met twice, once per reading.
      expect(twice, zone).toBe((2 * moved) / (15 * MINUTE));
    }
  });

  it('every zone the runtime supports reads its own noon back', () => {
    for (const zone of Intl.supportedValuesOf('timeZone')) {
      const result = resolveWallTime('2026-06-15', '12:00', zone);
      expect(result.kind, zone).toBe('ok');
      expect(wallTimeOf(result.instants[0]!, zone), zone).toEqual({ date: '2026-06-15', time: '12:00' });
    }
  });
});

describe('zones offered', () => {
  it('lists this computer’s zone, then UTC, then the rest, each once', () => {
    expect(zoneList('Europe/Berlin', ['Africa/Abidjan', 'Europe/Berlin', 'UTC', 'Asia/Tokyo'])).toEqual(['Europe/Berlin', 'UTC', 'Africa/Abidjan', 'Asia/Tokyo']);
    expect(zoneList('UTC', ['Africa/Abidjan', 'UTC'])).toEqual(['UTC', 'Africa/Abidjan']);
  });

  it('shows underscores as spaces', () => {
    expect(zoneName('America/Port_of_Spain')).toBe('America/Port of Spain');
  });
});
