// What a publication and each of its accounts (targets) are doing, in words and colours: the
// target states, the publication summaries, the list filters and what can still be cancelled.
// The backend decides every state; the page only names it.
import { msg, t } from '@lingui/core/macro';
import { i18n, type MessageDescriptor } from '@lingui/core';

import type { BadgeTone } from '../../components/ui/Badge';
import { platformName } from '../../content/model/mediaTypes';
import { needsRescheduling, scheduledInFuture } from '../schedule/targets';
import { reasonTexts } from './reasonTexts';

export type TargetState =
  | 'scheduled_on_platform'
  | 'queued'
  | 'dispatching'
  | 'sending'
  | 'processing'
  | 'published'
  | 'action_required'
  | 'unknown'
  | 'failed'
  | 'cancelled';

export type StateTone = Extract<BadgeTone, 'info' | 'ok' | 'bad' | 'neutral'>;

/** What the state texts and rules read of a target; the backend's target record fits. */
export interface TargetFacts {
  provider: string;
  state: string;
  reason?: string | null;
  publishId?: string | null;
  /** When the platform publishes a post it holds (ISO text). */
  dueAt?: string | null;
  /** The account's data was deleted at its owner's request. */
  identityErased?: unknown;
  destinationName?: string;
}

const STATES: Record<TargetState, { tone: StateTone; active: boolean }> = {
  scheduled_on_platform: { tone: 'info', active: true },
  queued: { tone: 'info', active: true },
  dispatching: { tone: 'info', active: true },
  sending: { tone: 'info', active: true },
  processing: { tone: 'info', active: true },
  published: { tone: 'ok', active: false },
  action_required: { tone: 'bad', active: true },
  unknown: { tone: 'bad', active: true },
  failed: { tone: 'bad', active: false },
  cancelled: { tone: 'neutral', active: false },
};

export const TARGET_STATES = Object.keys(STATES) as readonly TargetState[];

function isTargetState(state: string): state is TargetState {
  return Object.hasOwn(STATES, state);
}

/** Still waiting for something: the platform, the sender or the person. */
export function isActiveState(state: string): boolean {
  return isTargetState(state) && STATES[state].active;
}

/** An unlisted state is shown as neutral. */
export function targetTone(state: string): StateTone {
  return isTargetState(state) ? STATES[state].tone : 'neutral';
}

function stateLabel(state: string, provider: string): string {
  const name = platformName(provider);
  switch (state) {
    case 'scheduled_on_platform':
      return t`Scheduled on ${name}`;
    case 'queued':
    case 'dispatching':
      return t`Sending soon`;
    case 'sending':
      return provider === 'youtube' ? t`Uploading to YouTube` : t`Sending to ${name}`;
    case 'processing':
      return provider === 'youtube' ? t`YouTube is processing` : t`Processing on ${name}`;
    case 'published':
      return t`Published`;
    case 'action_required':
      return t`Needs your action`;
    case 'unknown':
      return t`Outcome unknown`;
    case 'failed':
      return t`${name} rejected it`;
    case 'cancelled':
      return t`Cancelled`;
    default:
      return state;
  }
}

/** The target's state in words; an unlisted state shows its value. */
export function targetLabel(target: Pick<TargetFacts, 'provider' | 'state' | 'reason'>): string {
  if (needsRescheduling(target)) return t`Needs rescheduling`;
  return stateLabel(target.state, target.provider);
}

export type PublicationSummary =
  | 'attention'
  | 'in_progress'
  | 'scheduled'
  | 'cancelled'
  | 'published'
  | 'partly_published'
  | 'not_published';

const SUMMARIES: Record<PublicationSummary, { label: MessageDescriptor; tone: StateTone }> = {
  attention: { label: msg`Needs attention`, tone: 'bad' },
  in_progress: { label: msg`In progress`, tone: 'info' },
  scheduled: { label: msg`Scheduled`, tone: 'info' },
  cancelled: { label: msg`Cancelled`, tone: 'neutral' },
  published: { label: msg`Published`, tone: 'ok' },
  partly_published: { label: msg`Partly published`, tone: 'info' },
  not_published: { label: msg`Not published`, tone: 'bad' },
};

function isSummary(summary: string): summary is PublicationSummary {
  return Object.hasOwn(SUMMARIES, summary);
}

/** A publication's summary in words; an unlisted summary shows its value. */
export function summaryLabel(summary: string): string {
  return isSummary(summary) ? i18n._(SUMMARIES[summary].label) : summary;
}

export function summaryTone(summary: string): StateTone {
  return isSummary(summary) ? SUMMARIES[summary].tone : 'neutral';
}

/**
 * The tooltip of a bad summary's badge: each bad target as "name: headline" (for one that needs
 * action) or "name: state", joined by " · "; '' for a summary that is not bad.
 */
export function summaryTooltip(job: { summary: string; targets?: readonly TargetFacts[] | null }): string {
  if (summaryTone(job.summary) !== 'bad') return '';
  const targets = Array.isArray(job.targets) ? job.targets : [];
  return targets
    .filter((target) => targetTone(target.state) === 'bad')
    .map((target) => {
      const what = target.state === 'action_required' ? reasonTexts(target).headline : targetLabel(target);
      const name = target.destinationName ?? '';
      return `${name}: ${what}`;
    })
    .join(' · ');
}

export type PublicationFilter = 'all' | 'active' | 'attention' | 'upcoming' | 'finished';

const FILTERS: { value: PublicationFilter; label: MessageDescriptor }[] = [
  { value: 'all', label: msg`All posts` },
  { value: 'active', label: msg`In progress` },
  { value: 'attention', label: msg`Needs attention` },
  { value: 'upcoming', label: msg`Upcoming` },
  { value: 'finished', label: msg`Finished` },
];

export const PUBLICATION_FILTERS: readonly PublicationFilter[] = FILTERS.map((f) => f.value);

export function isPublicationFilter(value: unknown): value is PublicationFilter {
  return typeof value === 'string' && (PUBLICATION_FILTERS as readonly string[]).includes(value);
}

/** The list filters in their order, with their labels in the page's language. */
export function publicationFilters(): { value: PublicationFilter; label: string }[] {
  return FILTERS.map((f) => ({ value: f.value, label: i18n._(f.label) }));
}

/** Platforms that still let a post be cancelled while they process it. */
const CANCEL_WHILE_PROCESSING = new Set(['threads']);

function hasPublishId(target: TargetFacts): boolean {
  return typeof target.publishId === 'string' && target.publishId !== '';
}

/** Processing on a platform that lets it be cancelled meanwhile, whatever its reason. */
function processingHere(target: TargetFacts): boolean {
  return target.state === 'processing' && CANCEL_WHILE_PROCESSING.has(target.provider);
}

/** Whether a cancel of the publication still reaches this target. */
export function isCancellable(target: TargetFacts, now: number = Date.now()): boolean {
  const { state } = target;
  if (state === 'queued' || state === 'dispatching') return true;
  if (state === 'action_required' && !hasPublishId(target)) return true;
  if (scheduledInFuture(target, now)) return true;
  // Once the platform was asked to publish, it can no longer be stopped.
  if (processingHere(target)) return target.reason !== 'finalize_started';
  return target.identityErased === true && (state === 'action_required' || state === 'unknown');
}

/**
 * Cancelling only closes the target here: the account's data was erased and the platform may
 * already have the post, which orvanta can no longer check.
 */
export function cancelOnlyClosesHere(target: TargetFacts): boolean {
  if (target.identityErased !== true || processingHere(target)) return false;
  return target.state === 'unknown' || hasPublishId(target) || target.reason === 'no_reply' || target.reason === 'finalize_started';
}
