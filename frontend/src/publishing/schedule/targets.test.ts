import { describe, expect, it } from 'vitest';

import { canReschedule, isMovable, needsRescheduling, nextPassing, schedulePassed, timeColumn, type TimedTarget } from './targets';

const now = Date.parse('2026-06-01T12:00:00Z');
const held = (provider: string, dueAt: string | null): TimedTarget => ({ provider, state: 'scheduled_on_platform', dueAt, publishId: 'p1', reason: null });
const ahead = (provider = 'youtube') => held(provider, '2026-06-02T12:00:00Z');
const passed = (provider = 'youtube') => held(provider, '2026-06-01T12:00:00Z');
const missed = (provider = 'facebook', reason = 'missed'): TimedTarget => ({ provider, state: 'action_required', reason, dueAt: null, publishId: null });
const queued = (provider = 'facebook'): TimedTarget => ({ provider, state: 'queued', reason: null, dueAt: null, publishId: null });
const sending = (provider = 'facebook'): TimedTarget => ({ provider, state: 'sending', reason: null, dueAt: null, publishId: null });
const published = (provider = 'facebook'): TimedTarget => ({ provider, state: 'published', reason: null, dueAt: null, publishId: 'p2' });

describe('targets in time', () => {
  it('a held time has passed at its instant, not before', () => {
    expect(schedulePassed(passed(), now)).toBe(true);
    expect(schedulePassed(passed(), now - 1)).toBe(false);
    expect(schedulePassed(ahead(), now)).toBe(false);
    expect(schedulePassed({ ...passed(), state: 'published' }, now)).toBe(false);
  });

  it.each([
    [missed('facebook', 'missed'), true, true],
    [missed('facebook', 'needs_rescheduling'), true, true],
    [missed('facebook', 'token_expired'), false, true],
    [{ ...missed(), publishId: 'p9' }, true, false],
    [queued(), false, true],
    [sending(), false, false],
    [ahead(), false, false],
  ])('%j needs rescheduling: %s, movable: %s', (target, needs, movable) => {
    expect(needsRescheduling(target)).toBe(needs);
    expect(isMovable(target)).toBe(movable);
  });
});

describe('publications', () => {
  it.each([
    ['held ahead on YouTube', { targets: [ahead()] }, true],
    ['a missed Facebook post', { targets: [missed()] }, true],
    ['queued on Facebook beside a published account', { targets: [queued(), published()] }, true],
    ['only passed and published', { targets: [passed(), published('youtube')] }, false],
    ['one account sending', { targets: [ahead(), sending('youtube')] }, false],
    ['marked not movable', { targets: [ahead()], scheduling: false }, false],
    ['TikTok can’t hold posts', { targets: [{ ...missed(), provider: 'tiktok' }] }, false],
    ['the first target decides the platform', { targets: [missed('threads'), missed('facebook')] }, false],
    ['no targets', { targets: [] }, false],
    ['targets that aren’t a list', { targets: 'x' }, false],
  ])('%s: can reschedule %s', (_name, publication, can) => {
    expect(canReschedule(publication, now)).toBe(can);
  });

  it.each([
    ['a passed time before a missed one', [missed(), passed()], 'passed'],
    ['a missed post', [missed('facebook', 'needs_rescheduling'), ahead()], 'was'],
    ['a time ahead', [ahead(), published()], 'at'],
    ['a held target without a time', [held('youtube', null)], 'at'],
  ])('the time column of %s is %s', (_name, targets, column) => {
    expect(timeColumn({ targets }, now)).toBe(column);
  });
});

describe('when a list must read its clock again', () => {
  const soon = held('facebook', '2026-06-01T13:00:00Z');
  it.each([
    ['nothing held', [{ targets: [queued(), published()] }], null],
    ['only times that passed', [{ targets: [passed()] }], null],
    ['the earliest time ahead among every publication', [{ targets: [ahead()] }, { targets: [passed(), soon] }], Date.parse('2026-06-01T13:00:00Z')],
    ['a held target without a time, and odd targets', [{ targets: [held('youtube', null), null, 4] }, { targets: 'x' }], null],
  ])('%s', (_name, publications, next) => {
    expect(nextPassing(publications, now)).toBe(next);
  });
});
