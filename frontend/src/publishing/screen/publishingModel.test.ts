import { beforeEach, describe, expect, it } from 'vitest';

import type { Publication } from '../../content/model/placements';
import { dayOf, formatLabel, monthGrid, monthOf, monthRange, readPublishingView, savePublishingView, whenText } from './publishingModel';

describe('the month range on a zone’s clocks', () => {
  it.each([
    // Clocks go forward inside the month: the month is an hour short.
    ['New York, March', 'America/New_York', { year: 2026, month: 3 }, '2026-03-01T05:00:00Z', '2026-04-01T04:00:00Z'],
    // Clocks go back inside the month: the month is an hour long.
    ['Berlin, October', 'Europe/Berlin', { year: 2026, month: 10 }, '2026-09-30T22:00:00Z', '2026-10-31T23:00:00Z'],
    // Midnight of the first is skipped there: the month starts at 01:00.
    ['Asunción, October 2023', 'America/Asuncion', { year: 2023, month: 10 }, '2023-10-01T04:00:00Z', '2023-11-01T03:00:00Z'],
    // Across the year's end.
    ['Tokyo, December', 'Asia/Tokyo', { year: 2026, month: 12 }, '2026-11-30T15:00:00Z', '2026-12-31T15:00:00Z'],
    // A zone the runtime doesn't know counts from midnight UTC.
    ['an unknown zone', 'Mars/Olympus', { year: 2026, month: 2 }, '2026-02-01T00:00:00Z', '2026-03-01T00:00:00Z'],
  ])('%s', (_name, zone, month, from, to) => {
    expect(monthRange(month, zone)).toEqual({ from: Date.parse(from), to: Date.parse(to) });
  });

  it('places instants on the zone’s days and months, not UTC’s', () => {
    const lateOnNewYearsEve = Date.parse('2027-01-01T03:30:00Z');
    expect(dayOf(lateOnNewYearsEve, 'America/New_York')).toBe('2026-12-31');
    expect(monthOf(lateOnNewYearsEve, 'America/New_York')).toEqual({ year: 2026, month: 12 });
    expect(monthOf(lateOnNewYearsEve, 'UTC')).toEqual({ year: 2027, month: 1 });
  });

  it('lays a month out in weeks from Sunday', () => {
    // 1 March 2026 is a Sunday; 1 February 2026 too, in a 28-day February that fills four weeks exactly.
    const march = monthGrid({ year: 2026, month: 3 });
    expect(march[0]![0]).toBe('2026-03-01');
    expect(march.flat().filter((d) => d !== null)).toHaveLength(31);
    expect(monthGrid({ year: 2026, month: 2 })).toHaveLength(4);
    // 1 April 2026 is a Wednesday.
    expect(monthGrid({ year: 2026, month: 4 })[0]).toEqual([null, null, null, '2026-04-01', '2026-04-02', '2026-04-03', '2026-04-04']);
  });
});

describe('the remembered view', () => {
  beforeEach(() => window.localStorage.clear());

  it.each([
    ['month', 'month'],
    ['performance', 'performance'],
    ['jobs', 'jobs'],
    // Not one of the three.
    ['calendar', 'jobs'],
    ['', 'jobs'],
  ])('a stored %j opens %s', (stored, view) => {
    window.localStorage.setItem('orvanta.publishing-view.p1', stored);
    expect(readPublishingView('p1')).toBe(view);
  });

  it('is kept per project', () => {
    savePublishingView('p1', 'month');
    expect(readPublishingView('p1')).toBe('month');
    expect(readPublishingView('p2')).toBe('jobs');
  });
});

const job = (over: Partial<Publication>): Publication =>
  ({ id: 'j', projectId: 'p', contentId: 'c', title: 'T', dueAt: null, timeZone: 'UTC', summary: 'scheduled', targets: [], version: 1, ...over }) as Publication;

describe('a publication in the list', () => {
  const now = Date.parse('2026-12-10T10:00:05Z');
  const held = (dueAt: string) => ({ id: 't', provider: 'youtube', state: 'scheduled_on_platform', reason: null, dueAt, publishId: 'v1' });

  it.each([
    ['a held post past its time is being checked', job({ dueAt: '2026-12-10T10:00:00Z', targets: [held('2026-12-10T10:00:00Z')] as never }), false, 'Time passed · checking…'],
    ['not while checks are blocked', job({ dueAt: '2026-12-10T10:00:00Z', targets: [held('2026-12-10T10:00:00Z')] as never }), true, 'Time passed · not checked'],
    [
      'a post that missed its time says when it was',
      job({ dueAt: '2026-12-09T09:00:00Z', targets: [{ id: 't', provider: 'tiktok', state: 'action_required', reason: 'needs_rescheduling' }] as never }),
      false,
      /^Was /,
    ],
  ])('%s', (_name, shown, blocked, text) => {
    expect(whenText(shown, now, blocked)).toMatch(text);
  });

  it('shows a future time on the publication’s own clocks', () => {
    const tokyo = whenText(job({ dueAt: '2026-12-11T01:30:00Z', timeZone: 'Asia/Tokyo', targets: [held('2026-12-11T01:30:00Z')] as never }), now, false);
    expect(tokyo).toContain('10:30');
  });

  it.each([
    [{ format: 'video' }, 'Video'],
    [{ format: 'photos', media: [{}, {}, {}] }, 'Photos (3)'],
    [{ format: 'photo' }, 'Photo'],
    [{ media: [] }, 'Text post'],
    [{ media: [{}] }, ''],
  ])('reads its post as %j', (over, label) => {
    expect(formatLabel(job(over as Partial<Publication>))).toBe(label);
  });
});
