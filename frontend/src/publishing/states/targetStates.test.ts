import { describe, expect, it } from 'vitest';

import {
  cancelOnlyClosesHere,
  isActiveState,
  isCancellable,
  isPublicationFilter,
  publicationFilters,
  summaryLabel,
  summaryTone,
  summaryTooltip,
  targetLabel,
  targetTone,
  type TargetFacts,
} from './targetStates';

describe('target states', () => {
  // provider, state, reason → label, tone, active
  it.each([
    ['facebook', 'scheduled_on_platform', null, 'Scheduled on Facebook', 'info', true],
    ['threads', 'queued', null, 'Sending soon', 'info', true],
    ['threads', 'dispatching', null, 'Sending soon', 'info', true],
    ['tiktok', 'sending', null, 'Sending to TikTok', 'info', true],
    ['youtube', 'sending', null, 'Uploading to YouTube', 'info', true],
    ['threads', 'processing', null, 'Processing on Threads', 'info', true],
    ['youtube', 'processing', null, 'YouTube is processing', 'info', true],
    ['facebook', 'published', null, 'Published', 'ok', false],
    ['facebook', 'action_required', 'quota', 'Needs your action', 'bad', true],
    ['youtube', 'action_required', 'needs_rescheduling', 'Needs rescheduling', 'bad', true],
    ['facebook', 'action_required', 'missed', 'Needs rescheduling', 'bad', true],
    ['tiktok', 'unknown', null, 'Outcome unknown', 'bad', true],
    ['threads', 'failed', 'OAuthException', 'Threads rejected it', 'bad', false],
    ['x', 'failed', null, 'X rejected it', 'bad', false],
    ['mastodon', 'scheduled_on_platform', null, 'Scheduled on mastodon', 'info', true],
    ['tiktok', 'cancelled', null, 'Cancelled', 'neutral', false],
    // A state this page does not know yet is shown as it is, neutral and finished.
    ['tiktok', 'archived_on_platform', null, 'archived_on_platform', 'neutral', false],
  ])('%s %s (%s) reads “%s”', (provider, state, reason, label, tone, active) => {
    expect(targetLabel({ provider, state, reason })).toBe(label);
    expect(targetTone(state)).toBe(tone);
    expect(isActiveState(state)).toBe(active);
  });

  it('a rescheduling reason on a state other than action_required keeps that state’s label', () => {
    expect(targetLabel({ provider: 'youtube', state: 'cancelled', reason: 'needs_rescheduling' })).toBe('Cancelled');
  });
});

describe('publication summaries', () => {
  it.each([
    ['attention', 'Needs attention', 'bad'],
    ['in_progress', 'In progress', 'info'],
    ['scheduled', 'Scheduled', 'info'],
    ['cancelled', 'Cancelled', 'neutral'],
    ['published', 'Published', 'ok'],
    ['partly_published', 'Partly published', 'info'],
    ['not_published', 'Not published', 'bad'],
    ['held', 'held', 'neutral'],
  ])('%s reads “%s” (%s)', (summary, label, tone) => {
    expect(summaryLabel(summary)).toBe(label);
    expect(summaryTone(summary)).toBe(tone);
  });

  const targets: TargetFacts[] = [
    { provider: 'threads', state: 'action_required', reason: 'quota', destinationName: 'Ana' },
    { provider: 'threads', state: 'published', destinationName: 'Bo' },
    { provider: 'threads', state: 'unknown', destinationName: 'Cy' },
    { provider: 'threads', state: 'failed', reason: 'spam', destinationName: 'Di' },
    { provider: 'threads', state: 'action_required', reason: 'missed', destinationName: 'Ed' },
  ];

  it('a bad summary’s tooltip names each bad target with its headline or state', () => {
    expect(summaryTooltip({ summary: 'attention', targets })).toBe(
      'Ana: Not sent: this Threads account reached its posting limit (250 posts in 24 hours).' +
        ' · Cy: Outcome unknown · Di: Threads rejected it · Ed: Needs rescheduling',
    );
  });

  it('other summaries, and answers without targets, have no tooltip to crash on', () => {
    expect(summaryTooltip({ summary: 'partly_published', targets })).toBe('');
    expect(summaryTooltip({ summary: 'not_published', targets: null })).toBe('');
  });
});

describe('list filters', () => {
  it('offers the five filters in order with their labels', () => {
    expect(publicationFilters()).toEqual([
      { value: 'all', label: 'All posts' },
      { value: 'active', label: 'In progress' },
      { value: 'attention', label: 'Needs attention' },
      { value: 'upcoming', label: 'Upcoming' },
      { value: 'finished', label: 'Finished' },
    ]);
  });

  it.each([
    ['all', true],
    ['finished', true],
    ['calendar', false],
    ['ALL', false],
    ['', false],
    [undefined, false],
    [3, false],
  ])('%s is a filter: %s', (value, member) => {
    expect(isPublicationFilter(value)).toBe(member);
  });
});

describe('cancelling', () => {
  const now = Date.parse('2026-12-17T10:00:00Z');
  const later = '2026-12-17T10:00:01Z';

  // target → can be cancelled, cancelling only closes it here
  it.each<[string, TargetFacts, boolean, boolean]>([
    ['queued', { provider: 'tiktok', state: 'queued' }, true, false],
    ['dispatching', { provider: 'tiktok', state: 'dispatching' }, true, false],
    ['needing action before any send', { provider: 'tiktok', state: 'action_required', reason: 'quota' }, true, false],
    ['needing action with a platform id', { provider: 'tiktok', state: 'action_required', publishId: 'p1' }, false, false],
    ['sending', { provider: 'threads', state: 'sending' }, false, false],
    ['held for a later time', { provider: 'youtube', state: 'scheduled_on_platform', dueAt: later, publishId: 'v1' }, true, false],
    ['held for a time just passed', { provider: 'facebook', state: 'scheduled_on_platform', dueAt: '2026-12-17T10:00:00Z' }, false, false],
    ['processing on Threads', { provider: 'threads', state: 'processing', publishId: 'c1' }, true, false],
    ['processing on Threads once asked to publish', { provider: 'threads', state: 'processing', reason: 'finalize_started' }, false, false],
    ['processing on YouTube', { provider: 'youtube', state: 'processing', publishId: 'v1' }, false, false],
    ['unknown', { provider: 'tiktok', state: 'unknown' }, false, false],
    ['published', { provider: 'tiktok', state: 'published', publishId: 'p1' }, false, false],
    ['unknown, account erased', { provider: 'tiktok', state: 'unknown', identityErased: true }, true, true],
    ['needing action with an id, account erased', { provider: 'facebook', state: 'action_required', publishId: 'p1', identityErased: true }, true, true],
    ['no reply, account erased', { provider: 'facebook', state: 'action_required', reason: 'no_reply', identityErased: true }, true, true],
    ['needing action before any send, account erased', { provider: 'facebook', state: 'action_required', reason: 'quota', identityErased: true }, true, false],
    ['processing on Threads, account erased', { provider: 'threads', state: 'processing', publishId: 'c1', identityErased: true }, true, false],
    ['failed, account erased', { provider: 'tiktok', state: 'failed', identityErased: true }, false, false],
    ['unknown, erased flag not a plain true', { provider: 'tiktok', state: 'unknown', identityErased: 'yes' }, false, false],
  ])('%s', (_, target, cancellable, onlyHere) => {
    expect(isCancellable(target, now)).toBe(cancellable);
    if (cancellable) expect(cancelOnlyClosesHere(target)).toBe(onlyHere);
  });
});
