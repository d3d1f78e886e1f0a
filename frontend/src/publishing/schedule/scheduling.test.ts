import { i18n } from '@lingui/core';
import { describe, expect, it } from 'vitest';

import {
  choiceFields,
  combineScheduling,
  defaultChoice,
  disabledReason,
  FALLBACK_WINDOWS,
  resolveChoice,
  scheduleOption,
  timeProblem,
  type ScheduleChoice,
} from './scheduling';
import { DAY, MINUTE } from './wallTime';

const YOUTUBE = { min: 15 * MINUTE, max: 60 * DAY };

describe('combineScheduling', () => {
  const closed = { available: false, reason: 'tiktok_scheduling_unavailable', message: 'No.' };
  it.each([
    ['no list', undefined, undefined],
    ['an empty list', [], undefined],
    ['an answer still missing', [true, undefined], undefined],
    ['a refusal beside a missing answer', [closed, undefined], undefined],
    ['an answer with no scheduling', [true, null], { available: false }],
    ['one yes', [true], { available: true }],
    ['a bool no', [true, false], { available: false }],
    ['the account that can’t', [{ available: true, windowMs: YOUTUBE }, closed], closed],
    ['a text for available', [{ available: 'true' }], { available: false }],
    ['neither bool nor object', ['yes'], { available: false }],
    [
      'two YouTube channels: the later minimum, the earlier maximum',
      [
        { available: true, windowMs: YOUTUBE },
        { available: true, windowMs: { min: 30 * MINUTE, max: 30 * DAY } },
      ],
      { available: true, windowMs: { min: 30 * MINUTE, max: 30 * DAY } },
    ],
    ['only the accounts with a window count', [{ available: true, windowMs: YOUTUBE }, true], { available: true, windowMs: YOUTUBE }],
    ['a malformed window is no window', [{ available: true, windowMs: { min: '15', max: 1 } }], { available: true }],
  ])('%s', (_name, list, expected) => {
    expect(combineScheduling(list)).toEqual(expected);
  });
});

describe('scheduleOption', () => {
  it('is checking until the accounts have answered', () => {
    expect(scheduleOption('youtube', undefined)).toEqual({ kind: 'checking' });
  });

  it.each([
    [
      'youtube',
      YOUTUBE,
      'YouTube holds the video private and makes it public at this time. 15 minutes to 60 days ahead. You can change or cancel it from Publishing until then.',
    ],
    [
      'facebook',
      { min: 1 * MINUTE + 20_000, max: 1.4 * DAY },
      'Facebook holds the post and publishes it at this time. 1 minute to 1 day ahead. You can change or cancel it from Publishing until then.',
    ],
    ['threads', undefined, 'Threads holds the post and publishes it at this time. You can change or cancel it from Publishing until then.'],
  ])('offers %s with its hint', (platform, windowMs, hint) => {
    const option = scheduleOption(platform, windowMs === undefined ? { available: true } : { available: true, windowMs });
    expect(option).toMatchObject({ kind: 'native', hint });
    expect(option.kind === 'native' && option.label).toMatch(/^Schedule on (YouTube|Facebook|Threads)$/);
    expect(option.kind === 'native' && option.window).toEqual(windowMs ?? undefined);
  });

  it('is disabled with the reason when an account can’t schedule', () => {
    expect(scheduleOption('tiktok', { available: false, reason: 'tiktok_scheduling_unavailable' })).toEqual({
      kind: 'disabled',
      label: 'Schedule for a time',
      aside: 'Not available',
      reason: 'TikTok posts can’t be scheduled through orvanta. Publish now.',
    });
  });

  it.each([
    ['the backend’s message in English', { reason: 'x_publishing_unavailable', message: 'X is off today.' }, 'X is off today.'],
    ['the page’s sentence without a message', { reason: 'facebook_broker_scheduling_unavailable' }, 'Scheduling Facebook posts opens with orvanta’s own Meta app. Publish now.'],
    ['the message for an unknown reason', { reason: 'scheduling_unavailable', message: 'TikTok posts can’t be scheduled.' }, 'TikTok posts can’t be scheduled.'],
    ['the general sentence with nothing known', { reason: 'new_reason', message: '  ' }, 'This channel can’t schedule posts through orvanta. Publish now.'],
  ])('a disabled reason is %s', (_name, scheduling, text) => {
    expect(disabledReason(scheduling)).toBe(text);
  });

  it('in Vietnamese a known reason is the page’s own sentence, not the backend’s English', () => {
    const pageOwn = disabledReason({ reason: 'threads_scheduling_unavailable' });
    i18n.loadAndActivate({ locale: 'vi', messages: {} });
    const english = 'Threads posts can’t be scheduled through orvanta right now.';
    expect(disabledReason({ reason: 'threads_scheduling_unavailable', message: english })).toBe(pageOwn);
    // An unknown reason has no sentence of the page's: the backend's words are all there is.
    expect(disabledReason({ reason: 'something_new', message: english })).toBe(english);
  });
});

describe('timeProblem', () => {
  const now = Date.parse('2026-06-01T12:00Z');
  const facebook = FALLBACK_WINDOWS.facebook;
  const youtube = FALLBACK_WINDOWS.youtube;
  const tooSoon = 'Choose a time at least 10 minutes from now, or publish now.';
  const tooFar = 'Choose a time within the next 60 days.';
  it.each([
    ['Facebook 9 minutes ahead', now + 9 * MINUTE, facebook, tooSoon],
    ['a millisecond before the earliest', now + 10 * MINUTE - 1, facebook, tooSoon],
    ['the earliest itself', now + 10 * MINUTE, facebook, ''],
    ['the latest itself', now + 60 * DAY, youtube, ''],
    ['a millisecond after the latest', now + 60 * DAY + 1, youtube, tooFar],
    ['YouTube 61 days ahead', now + 61 * DAY, youtube, tooFar],
    ['a time in the past', now - MINUTE, youtube, 'Choose a time at least 15 minutes from now, or publish now.'],
    ['any time without a window', now - DAY, undefined, ''],
  ])('%s', (_name, instant, window, problem) => {
    expect(timeProblem('ok', instant, '12:00', 'UTC', window, now)).toBe(problem);
  });

  it('asks for a date and time when there is none, and names the zone of a skipped time', () => {
    expect(timeProblem('incomplete', undefined, '', 'UTC', youtube, now)).toBe('Choose a date and time.');
    expect(timeProblem('ok', undefined, '10:00', 'UTC', youtube, now)).toBe('Choose a date and time.');
    expect(timeProblem('gap', undefined, '02:30', 'America/New_York', youtube, now)).toBe(
      '02:30 doesn’t exist on that day in America/New York because the clocks move forward. Choose another time.',
    );
  });
});

describe('choosing a time', () => {
  const now = Date.parse('2026-10-01T00:00Z');
  const twice: ScheduleChoice = { date: '2026-10-25', time: '02:30', zone: 'Europe/Berlin', occurrence: 'first' };

  it('a skipped time in Berlin is a gap with its message', () => {
    const resolved = resolveChoice({ ...twice, date: '2026-03-29' }, YOUTUBE, Date.parse('2026-03-01T00:00Z'));
    expect(resolved).toEqual({
      kind: 'gap',
      instants: [],
      instant: undefined,
      problem: '02:30 doesn’t exist on that day in Europe/Berlin because the clocks move forward. Choose another time.',
    });
  });

  it('the second reading of a repeated time is the later instant and goes out as second', () => {
    const first = resolveChoice(twice, YOUTUBE, now);
    const second = resolveChoice({ ...twice, occurrence: 'second' }, YOUTUBE, now);
    expect(first.instant).toBe(Date.parse('2026-10-25T00:30Z'));
    expect(second.instant).toBe(Date.parse('2026-10-25T01:30Z'));
    expect(second.problem).toBe('');
    expect(choiceFields({ ...twice, occurrence: 'second' })).toEqual({ wallTime: '2026-10-25T02:30', timeZone: 'Europe/Berlin', occurrence: 'second' });
    expect(choiceFields(twice)).toEqual({ wallTime: '2026-10-25T02:30', timeZone: 'Europe/Berlin', occurrence: 'first' });
  });

  it('a time that happens once carries no occurrence, whatever was chosen for another', () => {
    const once: ScheduleChoice = { ...twice, time: '04:30', occurrence: 'second' };
    expect(choiceFields(once)).toEqual({ wallTime: '2026-10-25T04:30', timeZone: 'Europe/Berlin' });
    expect(resolveChoice(once, YOUTUBE, now).instant).toBe(Date.parse('2026-10-25T03:30Z'));
  });

  it.each([
    ['10:07 becomes tomorrow at 10:15', '2026-06-01T10:07', '2026-06-02', '10:15', 'first'],
    ['a quarter hour stays as it is', '2026-06-01T10:15', '2026-06-02', '10:15', 'first'],
    ['a minute before midnight moves to the next day', '2026-06-01T23:59', '2026-06-03', '00:00', 'first'],
  ])('the default time: %s', (_name, at, date, time, occurrence) => {
    const [day, clock] = at.split('T') as [string, string];
    const instant = resolveChoice({ date: day, time: clock, zone: 'Asia/Tokyo', occurrence: 'first' }, undefined, 0).instant!;
    expect(defaultChoice(instant + DAY, 'Asia/Tokyo')).toEqual({ date, time, zone: 'Asia/Tokyo', occurrence });
  });

  it('a default in the repeated hour is the reading that is that instant', () => {
    // 01:05 UTC on 25 October is 02:05 in Berlin for the second time; a quarter hour up is 02:15 again.
    const choice = defaultChoice(Date.parse('2026-10-25T01:05Z'), 'Europe/Berlin');
    expect(choice).toEqual({ date: '2026-10-25', time: '02:15', zone: 'Europe/Berlin', occurrence: 'second' });
    expect(resolveChoice(choice, undefined, now).instant).toBe(Date.parse('2026-10-25T01:15Z'));
  });
});
