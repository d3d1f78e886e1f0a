// Agents' publication requests: their shape, states and filters, where they came from, the time
// they suggest, the words for their failures, and what a review opened from one is given.
import { msg, t } from '@lingui/core/macro';
import { i18n, type MessageDescriptor } from '@lingui/core';

import { ApiError } from '../../account/api';
import type { BadgeTone } from '../../components/ui/Badge';
import { backendCode } from '../../content/model/contentErrors';
import { isPlatform, platformName, type Platform } from '../../content/model/mediaTypes';
import { OWN_VARIANT } from '../../content/model/postTypes';
import { ExternalStore, useExternalStore } from '../../lib/externalStore';
import type { Occurrence } from '../schedule/scheduling';
import { resolveWallTime, zoneName } from '../schedule/wallTime';

export interface RequestDestination {
  id: string;
  /** Null for an account removed since. */
  name: string | null;
}

export interface PublicationRequest {
  id: string;
  state: string;
  provider: string;
  projectId: string;
  contentId: string;
  content: { title: string; currentRevisionId: string; stale: boolean } | null;
  revisionNumber: number | null;
  variantKey: string;
  destinations: RequestDestination[];
  mode: string;
  wallTime: string | null;
  timeZone: string | null;
  occurrence: string | null;
  note: string | null;
  requestedBy: { client: string; host: string | null } | null;
  createdAt: string;
  expiresAt: string;
  decidedAt: string | null;
  declineReason: string | null;
  jobId: string | null;
  version: number;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const textOrNull = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** A request as the service sent it, with every field of a wrong type made harmless; null for a non-record. */
export function readRequest(value: unknown): PublicationRequest | null {
  if (!isObject(value) || typeof value.id !== 'string' || value.id === '') return null;
  const content = isObject(value.content)
    ? { title: text(value.content.title), currentRevisionId: text(value.content.currentRevisionId), stale: value.content.stale === true }
    : null;
  const destinations = Array.isArray(value.destinations)
    ? value.destinations.flatMap((d: unknown) => (isObject(d) && typeof d.id === 'string' ? [{ id: d.id, name: textOrNull(d.name) }] : []))
    : [];
  const by = isObject(value.requestedBy) ? { client: text(value.requestedBy.client), host: textOrNull(value.requestedBy.host) } : null;
  const revision = value.revisionNumber;
  return {
    id: value.id,
    state: text(value.state),
    provider: text(value.provider),
    projectId: text(value.projectId),
    contentId: text(value.contentId),
    content,
    revisionNumber: typeof revision === 'number' && Number.isFinite(revision) ? revision : null,
    variantKey: text(value.variantKey) || 'shared',
    destinations,
    mode: text(value.mode),
    wallTime: textOrNull(value.wallTime),
    timeZone: textOrNull(value.timeZone),
    occurrence: textOrNull(value.occurrence),
    note: textOrNull(value.note),
    requestedBy: by,
    createdAt: text(value.createdAt),
    expiresAt: text(value.expiresAt),
    decidedAt: textOrNull(value.decidedAt),
    declineReason: textOrNull(value.declineReason),
    jobId: textOrNull(value.jobId),
    version: typeof value.version === 'number' ? value.version : 0,
  };
}

export interface RequestPage {
  items: PublicationRequest[];
  nextCursor: string | null;
  awaiting: number;
}

export function readRequestPage(answer: unknown): RequestPage {
  const a = isObject(answer) ? answer : {};
  const items = Array.isArray(a.items) ? a.items.flatMap((v: unknown) => readRequest(v) ?? []) : [];
  const next = a.nextCursor;
  const awaiting = typeof a.awaiting === 'number' && Number.isFinite(a.awaiting) && a.awaiting > 0 ? Math.floor(a.awaiting) : 0;
  return { items, nextCursor: typeof next === 'string' && next !== '' ? next : null, awaiting };
}

// ---- states and filters ------------------------------------------------------------------

export const WAITING = 'awaiting_review';

const STATES: Record<string, { label: MessageDescriptor; tone: BadgeTone }> = {
  awaiting_review: { label: msg`Waiting for your review`, tone: 'warn' },
  admitted: { label: msg`Approved · job created`, tone: 'ok' },
  declined: { label: msg`Declined`, tone: 'neutral' },
  cancelled: { label: msg`Cancelled by agent`, tone: 'neutral' },
  expired: { label: msg`Expired`, tone: 'neutral' },
  superseded: { label: msg`Closed · archived`, tone: 'neutral' },
};

/** A request's state in words; an unlisted state shows its value. */
export function requestStateLabel(state: string): string {
  const known = Object.hasOwn(STATES, state) ? STATES[state] : undefined;
  return known === undefined ? state : i18n._(known.label);
}

export function requestStateTone(state: string): BadgeTone {
  return Object.hasOwn(STATES, state) ? STATES[state]!.tone : 'neutral';
}

export type RequestFilter = 'awaiting_review' | 'all' | 'admitted' | 'declined' | 'cancelled' | 'expired' | 'superseded';

const FILTERS: { value: RequestFilter; label: MessageDescriptor }[] = [
  { value: 'awaiting_review', label: msg`Waiting for review` },
  { value: 'all', label: msg`All requests` },
  { value: 'admitted', label: msg`Approved` },
  { value: 'declined', label: msg`Declined` },
  { value: 'cancelled', label: msg`Cancelled by agent` },
  { value: 'expired', label: msg`Expired` },
  { value: 'superseded', label: msg`Closed by archive` },
];

export function requestFilters(): { value: RequestFilter; label: string }[] {
  return FILTERS.map((f) => ({ value: f.value, label: i18n._(f.label) }));
}

export function isRequestFilter(value: string): value is RequestFilter {
  return FILTERS.some((f) => f.value === value);
}

export const REQUEST_PAGE = 25;

export function requestListPath(projectId: string, filter: RequestFilter, cursor?: string): string {
  const base = `/publication-requests?state=${filter}&project=${encodeURIComponent(projectId)}&limit=${REQUEST_PAGE}`;
  return cursor === undefined ? base : `${base}&cursor=${encodeURIComponent(cursor)}`;
}

/** The waiting counter's one-item query. */
export const COUNTER_PATH = `/publication-requests?state=${WAITING}&limit=1`;

// ---- what a request says -----------------------------------------------------------------

/** "CLI · “host”": the kind of client that filed it and the computer it named. */
export function requestedFrom(by: PublicationRequest['requestedBy']): string {
  const client = by?.client;
  const kind = client === 'cli' ? t`CLI` : client === 'web' ? t`Website` : t`Desktop`;
  const host = by?.host ?? null;
  return host === null ? kind : `${kind} · “${host}”`;
}

export type SuggestedTime =
  | { kind: 'none' }
  | { kind: 'at'; instant: number; zone: string }
  /** The wall time names no instant in its zone (a clock gap, or an unknown zone). */
  | { kind: 'raw'; date: string; time: string; zone: string };

/** Splits "2026-03-08T02:30" (seconds, if any, dropped) into a date and an hour and minute. */
export function splitWallTime(wallTime: string): { date: string; time: string } {
  const [date = '', rest = ''] = wallTime.split('T');
  return { date, time: rest.slice(0, 5) };
}

/** The instant a request suggests: none for "now"; the second reading of a repeated hour when it asks so. */
export function suggestedTime(request: Pick<PublicationRequest, 'mode' | 'wallTime' | 'timeZone' | 'occurrence'>): SuggestedTime {
  if (request.mode === 'now' || request.wallTime === null || request.timeZone === null) return { kind: 'none' };
  const { date, time } = splitWallTime(request.wallTime);
  const zone = request.timeZone;
  const { instants } = resolveWallTime(date, time, zone);
  const instant = request.occurrence === 'second' ? instants[1] : instants[0];
  if (instant === undefined) return { kind: 'raw', date, time, zone };
  return { kind: 'at', instant, zone };
}

/** The raw wall time with its zone, for a time that can't be placed. */
export function rawWallTimeText(s: { date: string; time: string; zone: string }): string {
  return `${s.date} ${s.time} (${zoneName(s.zone)})`;
}

// ---- failures ----------------------------------------------------------------------------

/** The sentence for a failed request read or decline. */
export function requestErrorText(error: unknown): string {
  if (!(error instanceof ApiError)) {
    return typeof navigator !== 'undefined' && navigator.onLine === false
      ? t`You are offline. Nothing was approved or changed. Reconnect and try again.`
      : t`Could not reach orvanta. Nothing was approved or changed. Try again.`;
  }
  switch (backendCode(error)) {
    case 'publication_request_closed':
      return t`This request is no longer waiting for review. Nothing was sent.`;
    case 'publication_request_conflict':
      return t`This request changed. Review its latest version.`;
    case 'publication_request_not_found':
      return t`This request is no longer available.`;
    default:
      return t`The server could not complete this. Nothing was sent. Try again.`;
  }
}

// ---- declining ---------------------------------------------------------------------------

export const MAX_REASON = 500;

/** The decline body: the reason trimmed, sent only when something is left. */
export function declineBody(version: number, reason: string): { version: number; reason?: string } {
  const trimmed = reason.trim();
  return trimmed === '' ? { version } : { version, reason: trimmed };
}

/** The reason is longer than the service keeps (in code points, after trimming). */
export function reasonTooLong(reason: string): boolean {
  return [...reason.trim()].length > MAX_REASON;
}

// ---- continuing to review ----------------------------------------------------------------

export interface RequestSchedule {
  date: string;
  time: string;
  zone: string;
  occurrence: Occurrence;
}

/** What a review sheet opened from a request is told. */
export interface RequestContext {
  requestId: string;
  /** The suggested accounts that are still linked to the project. */
  destinationIds: string[];
  schedule: RequestSchedule | null;
}

/** The platforms this version of orvanta has a review sheet for. */
export function hasReviewSheet(provider: string): provider is Platform {
  return isPlatform(provider);
}

/** The copy the review reads: the platform's own when the request asks for it, else the shared one. */
export function reviewVariant(provider: Platform, variantKey: string): string {
  const own = provider === 'youtube' ? undefined : OWN_VARIANT[provider];
  return own !== undefined && variantKey === own ? own : 'shared';
}

export function requestContext(request: PublicationRequest, linkedIds: readonly string[]): RequestContext {
  const linked = new Set(linkedIds);
  let schedule: RequestSchedule | null = null;
  if (request.mode === 'scheduled' && request.wallTime !== null && request.timeZone !== null) {
    const { date, time } = splitWallTime(request.wallTime);
    schedule = { date, time, zone: request.timeZone, occurrence: request.occurrence === 'second' ? 'second' : 'first' };
  }
  return { requestId: request.id, destinationIds: request.destinations.map((d) => d.id).filter((id) => linked.has(id)), schedule };
}

export type ContinueBlock = 'closed' | 'no_sheet' | 'no_content' | 'accounts' | 'unlinked' | null;

/** Why a request can't go on to review yet; null when it can. */
export function continueBlock(request: PublicationRequest, linked: readonly string[] | undefined): ContinueBlock {
  if (request.state !== WAITING) return 'closed';
  if (!hasReviewSheet(request.provider)) return 'no_sheet';
  if (request.content === null) return 'no_content';
  if (linked === undefined) return 'accounts';
  return requestContext(request, linked).destinationIds.length === 0 ? 'unlinked' : null;
}

/** The name of the platform's review: its own name. */
export function reviewerName(provider: string): string {
  return platformName(provider);
}

// ---- the page-wide signal ----------------------------------------------------------------

/** Raised after a decline (done or failed) and after a review opened from a request sends or fails. */
export const requestsChanged = new ExternalStore(0);

export function raiseRequestsChanged(): void {
  requestsChanged.update((n) => n + 1);
}

export function useRequestsChanged(): number {
  return useExternalStore(requestsChanged);
}
