// What a target's counts say about themselves: fresh, old, never fetched, or why they can't be
// updated, as a full line (a post's detail) or a short one (the Performance table).
import { msg, t } from '@lingui/core/macro';
import { i18n, type MessageDescriptor } from '@lingui/core';

import { platformName } from '../../content/model/mediaTypes';
import { relativeTime } from '../../i18n/time';
import type { LocalStatus } from '../../workspace/localStatus';
import { standingIssue, type Metric, type StatsItem, type StatsNote } from './statsStore';

export type StatsStateCode =
  | 'current'
  | 'never'
  | 'stale'
  | 'not_enabled'
  | 'not_supported'
  | 'no_post'
  | 'account_erased'
  | 'permission_missing'
  | 'disconnected'
  | 'not_here'
  | 'post_not_found'
  | 'rate_limited'
  | 'temporary_failure'
  | (string & {});

export interface StatsState {
  state: StatsStateCode;
  /** When trying again makes sense; only a time still ahead. */
  retryAt?: string | undefined;
}

const TRANSIENT_ISSUES = new Set(['rate_limited', 'temporary_failure', 'post_not_found']);

function ahead(at: string | null | undefined, now: number): string | undefined {
  if (typeof at !== 'string') return undefined;
  const when = Date.parse(at);
  return Number.isNaN(when) || when <= now ? undefined : at;
}

/** The state shown for a target's counts. */
export function statsState(
  item: Pick<StatsItem, 'issue' | 'freshness'>,
  local: LocalStatus | null | undefined,
  note: StatsNote | null | undefined,
  now: number,
): StatsState {
  const code = item.issue?.code ?? null;
  const notHere = local === 'here' || local === 'again' || (local === 'ready' && note?.reason === 'authorize_on_this_computer');
  if (!standingIssue(item) && (code === null || TRANSIENT_ISSUES.has(code)) && notHere) return { state: 'not_here' };
  if (item.issue !== null) return { state: item.issue.code, retryAt: ahead(item.issue.retryAt, now) };
  if (note?.reason === 'rate_limited' || note?.reason === 'temporary_failure') return { state: note.reason, retryAt: ahead(note.retryAt, now) };
  if (note?.reason === 'token_expiring') return { state: 'temporary_failure' };
  return { state: item.freshness };
}

const NEUTRAL = new Set(['current', 'never', 'not_supported', 'not_enabled', 'no_post', 'account_erased']);

export function statsTone(state: StatsStateCode): 'neutral' | 'warn' {
  return NEUTRAL.has(state) ? 'neutral' : 'warn';
}

export interface LineFacts {
  provider: string;
  updatedAt: string | null;
  retryAt?: string | undefined;
  counts?: Partial<Record<Metric, number | null>>;
  /** How many public post ids the target has. */
  postIds?: number;
  now: number;
}

/**
 * When counts were fetched, as the time since. The page reads its clock once a minute, so counts
 * fetched a moment ago can be newer than that reading: they read "just now", never as ahead.
 */
export function updatedAgo(updatedAt: string, now: number): string {
  const at = Date.parse(updatedAt);
  return relativeTime(Number.isNaN(at) ? updatedAt : Math.min(at, now - 1), now);
}

function withUpdated(line: string, updatedAt: string | null, now: number): string {
  if (updatedAt === null) return line;
  const updated = updatedAgo(updatedAt, now);
  return `${line} ${t`Updated ${updated}`}.`;
}

/** The state's full line in a post's detail; '' when there is nothing to say. */
export function statsLine(state: StatsStateCode, facts: LineFacts): string {
  const platform = platformName(facts.provider);
  const { updatedAt, now } = facts;
  const retry = facts.retryAt === undefined ? undefined : relativeTime(facts.retryAt, now);
  switch (state) {
    case 'current': {
      if (updatedAt === null) return '';
      const updated = updatedAgo(updatedAt, now);
      return t`Updated ${updated}`;
    }
    case 'stale': {
      if (updatedAt === null) return t`Out of date`;
      const updated = updatedAgo(updatedAt, now);
      return t`Out of date. Updated ${updated}.`;
    }
    case 'never':
      return t`Counts haven’t been fetched yet. Use Refresh to get them.`;
    case 'not_enabled':
      return t`${platform} stats are not available yet.`;
    case 'not_supported':
      return t`orvanta doesn’t show stats for ${platform}.`;
    case 'no_post': {
      const ids = facts.postIds ?? 0;
      if (ids > 1) return t`Not available. This post has several ${platform} post IDs, and orvanta doesn’t add up their counts.`;
      if (ids === 1) return t`Not available. orvanta can’t read counts for this post.`;
      return t`Not available. orvanta has no ${platform} post ID for this post.`;
    }
    case 'account_erased':
      return t`Not available. This account’s data was deleted.`;
    case 'permission_missing':
      return withUpdated(t`This connection can’t read counts. Reconnect ${platform} to allow it; publishing still works.`, updatedAt, now);
    case 'disconnected':
      return withUpdated(t`This account is disconnected. Reconnect it to update these counts.`, updatedAt, now);
    case 'not_here':
      return withUpdated(t`This account isn’t authorized on this computer. Authorize it to update these counts.`, updatedAt, now);
    case 'post_not_found': {
      const known = Object.values(facts.counts ?? {}).some((n) => typeof n === 'number');
      return withUpdated(known ? t`${platform} no longer finds this post. These are its last counts.` : t`${platform} no longer finds this post.`, updatedAt, now);
    }
    case 'rate_limited':
      return withUpdated(retry !== undefined ? t`${platform} is limiting requests. Try again ${retry}.` : t`${platform} is limiting requests. Try again.`, updatedAt, now);
    case 'temporary_failure':
      return withUpdated(retry !== undefined ? t`${platform} didn’t answer. Try again ${retry}.` : t`${platform} didn’t answer. Try again.`, updatedAt, now);
    default:
      return withUpdated(`${t`Couldn’t update`}.`, updatedAt, now);
  }
}

const SHORT: Record<string, MessageDescriptor | null> = {
  current: null,
  never: msg`Not fetched yet`,
  stale: msg`Out of date`,
  not_enabled: msg`Not available yet`,
  not_supported: msg`Not available`,
  no_post: msg`Not available`,
  account_erased: msg`Data deleted`,
  permission_missing: msg`Permission missing`,
  disconnected: msg`Disconnected`,
  not_here: msg`Not on this computer`,
  post_not_found: msg`Post not found`,
  rate_limited: msg`Rate limited`,
  temporary_failure: msg`Couldn’t update`,
};

/** The state's short form in the table; '' for current counts. */
export function statsShort(state: StatsStateCode): string {
  const found = Object.hasOwn(SHORT, state) ? SHORT[state] : msg`Couldn’t update`;
  return found === null || found === undefined ? '' : i18n._(found);
}

const LABELS: Record<Metric, MessageDescriptor> = {
  views: msg`Views`,
  likes: msg`Likes`,
  reactions: msg`Reactions`,
  comments: msg`Comments`,
  shares: msg`Shares`,
};

export function metricLabel(metric: Metric): string {
  return i18n._(LABELS[metric]);
}

/** A count as shown: compact from 100,000 up (one decimal at most); "Not available" for none. */
export function countText(n: number | null | undefined): string {
  if (typeof n !== 'number' || !Number.isFinite(n)) return t`Not available`;
  if (Math.abs(n) >= 100_000) return i18n.number(n, { notation: 'compact', maximumFractionDigits: 1 });
  return i18n.number(n);
}
