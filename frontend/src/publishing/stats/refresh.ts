// Asking the platforms for new counts. The backend fetches counts only when asked, and asking
// needs the accounts' tokens, so every refresh goes through the channel-token broker: by hand for
// the posts on screen, and in the background for the posts the backend says are due.
import { t } from '@lingui/core/macro';

import { ApiError, ChannelsError, ChannelsUnreachableError, type ChannelNeeds } from '../../account/api';
import { channelErrorText } from '../../workspace/channelErrors';
import type { Requester } from '../../workspace/loaders';
import { localStatus, type LocalAnswers, type LocalStatus } from '../../workspace/localStatus';
import type { DestinationPair } from '../../workspace/records';
import { hasStats, readRefreshAnswer, readStatsItems, standingIssue, type StatsItem, type StatsStore } from './statsStore';

/** At most this many targets in one refresh request. */
export const REFRESH_CHUNK = 10;

/** A target to refresh, with what this computer knows of its account. */
export interface RefreshTarget {
  targetId: string;
  provider: string;
  connectionId: string;
  destinationId: string;
  /** A partner service holds the account's access; no token is needed from here. */
  brokered: boolean;
  local: LocalStatus | null;
  standing: boolean;
}

export type SendOutcome = { ok: true } | { ok: false; kind: 'limited'; wait: number; error: unknown } | { ok: false; kind: 'failed'; error: unknown };

/** The tokens a refresh of these targets needs from this computer. */
export function refreshNeeds(targets: readonly RefreshTarget[]): ChannelNeeds {
  const connections: string[] = [];
  const destinations: string[] = [];
  for (const target of targets) {
    if (target.brokered) continue;
    if (!connections.includes(target.connectionId)) connections.push(target.connectionId);
    if (target.provider === 'facebook' && !destinations.includes(target.destinationId)) destinations.push(target.destinationId);
  }
  return { connections, destinations };
}

function retryAfter(error: ApiError): number {
  const body = typeof error.body === 'object' && error.body !== null ? (error.body as Record<string, unknown>) : {};
  const details = typeof body.details === 'object' && body.details !== null ? (body.details as Record<string, unknown>) : {};
  // The backend gives the wait among the refusal's details; a bare answer may give it at the top.
  const wait = body.retryAfter ?? details.retryAfter;
  return typeof wait === 'number' && Number.isFinite(wait) && wait > 0 ? Math.ceil(wait) : 0;
}

/** Posts one chunk and records its answer; a 429 counts as limited, anything else as failed. */
export async function sendRefresh(store: StatsStore, request: Requester, targets: readonly RefreshTarget[], quiet = false): Promise<SendOutcome> {
  const order = store.begin();
  try {
    const answer = await request('/publication-stats/refresh', {
      method: 'POST',
      body: JSON.stringify({ targetIds: targets.map((target) => target.targetId) }),
      channels: refreshNeeds(targets),
    });
    store.refreshed(order, readRefreshAnswer(answer), { quiet });
    return { ok: true };
  } catch (error) {
    if (error instanceof ApiError && error.status === 429) return { ok: false, kind: 'limited', wait: retryAfter(error), error };
    return { ok: false, kind: 'failed', error };
  }
}

function chunks<T>(list: readonly T[], size = REFRESH_CHUNK): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

export interface ManualResult {
  /** Some chunk failed. */
  failed: boolean;
  /** Every target asked about was sent. */
  sent: boolean;
  /** The message to show; '' when all went well. */
  message: string;
}

function failureText(outcome: SendOutcome): string {
  const first = t`Could not refresh all counts. Earlier counts are kept.`;
  if (outcome.ok) return '';
  if (outcome.kind === 'limited') {
    const seconds = outcome.wait;
    return seconds > 0 ? `${first} ${t`Please wait ${seconds} seconds before checking again.`}` : first;
  }
  const error = outcome.error;
  if (error instanceof ChannelsError || error instanceof ChannelsUnreachableError) return `${first} ${channelErrorText(error)}`;
  return first;
}

/** Whether a target is worth asking about by hand. */
export function refreshable(target: RefreshTarget): boolean {
  return hasStats(target.provider) && !target.standing && target.local !== 'here' && target.local !== 'again';
}

/**
 * Refreshes the given targets by hand: the accounts that can answer first, in chunks of 10 sent
 * one after another, stopping at the first limited chunk or once `stillCurrent()` turns false.
 * One at a time per store; a second call while one runs answers at once with nothing sent.
 */
export async function refreshStats(
  store: StatsStore,
  request: Requester,
  targets: readonly RefreshTarget[],
  stillCurrent: () => boolean = () => true,
): Promise<ManualResult> {
  if (store.manualBusy) return { failed: false, sent: false, message: '' };
  const wanted = targets.filter(refreshable);
  const first = wanted.filter((target) => target.brokered || target.local === 'ready');
  const rest = wanted.filter((target) => !(target.brokered || target.local === 'ready'));
  const list = [...chunks(first), ...chunks(rest)];
  store.manualBusy = true;
  let sentCount = 0;
  let failure: SendOutcome | null = null;
  try {
    for (const chunk of list) {
      if (!stillCurrent()) break;
      const outcome = await sendRefresh(store, request, chunk);
      sentCount += chunk.length;
      if (!outcome.ok) {
        failure ??= outcome;
        if (outcome.kind === 'limited') break;
      }
    }
  } finally {
    store.manualBusy = false;
  }
  return { failed: failure !== null, sent: sentCount === wanted.length, message: failure === null ? '' : failureText(failure) };
}

// ---- in the background ----------------------------------------------------------------------

export const FIRST_RUN_MS = 60_000;
export const RUN_EVERY_MS = 900_000;
export const DUE_PAGES = 3;
export const DUE_PAGE_SIZE = 100;
export const DUE_MAX = 50;

export interface BackgroundDeps {
  store: StatsStore;
  request: Requester;
  /** Every linked account (Part of the channels screen's list). */
  loadAccounts: () => Promise<DestinationPair[]>;
  /** What this computer's credential store holds for these accounts. */
  probe: (pairs: readonly DestinationPair[]) => Promise<LocalAnswers>;
  online?: () => boolean;
}

function accountOf(pairs: readonly DestinationPair[], item: StatsItem): DestinationPair | undefined {
  return pairs.find((pair) => pair.destination.id === item.destinationId && pair.connection?.id === item.connectionId);
}

/**
 * Refreshes, in the background, the counts the backend says are due: a first run a minute after
 * start, then every 15 minutes while online. Stopping abandons a running run.
 */
export class DueStatsRefresher {
  private generation = 0;
  private running = false;
  private firstTimer: ReturnType<typeof setTimeout> | undefined;
  private repeatTimer: ReturnType<typeof setInterval> | undefined;

  constructor(private readonly deps: BackgroundDeps) {}

  start(): void {
    this.stop();
    this.firstTimer = setTimeout(() => {
      this.tick();
      this.repeatTimer = setInterval(() => this.tick(), RUN_EVERY_MS);
    }, FIRST_RUN_MS);
  }

  stop(): void {
    this.generation += 1;
    this.running = false;
    if (this.firstTimer !== undefined) clearTimeout(this.firstTimer);
    if (this.repeatTimer !== undefined) clearInterval(this.repeatTimer);
    this.firstTimer = undefined;
    this.repeatTimer = undefined;
  }

  private tick(): void {
    const online = this.deps.online ?? (() => typeof navigator === 'undefined' || navigator.onLine !== false);
    if (this.running || !online()) return;
    const generation = this.generation;
    this.running = true;
    this.run(() => generation === this.generation)
      .catch(() => {
        // A run that failed leaves the counts as they were; the next one tries again.
      })
      .finally(() => {
        if (generation === this.generation) this.running = false;
      });
  }

  /** One run; `live()` false abandons it between steps. */
  async run(live: () => boolean = () => true): Promise<void> {
    const { store, request } = this.deps;
    const picked: RefreshTarget[] = [];
    let pairs: DestinationPair[] | undefined;
    let answers: LocalAnswers | undefined;
    let cursor: string | null = null;
    for (let page = 0; page < DUE_PAGES && picked.length < DUE_MAX; page += 1) {
      const path = `/publication-stats?due=true&limit=${DUE_PAGE_SIZE}${cursor === null ? '' : `&cursor=${encodeURIComponent(cursor)}`}`;
      const answer: unknown = await request(path);
      if (!live()) return;
      const items = readStatsItems(answer);
      if (items.length > 0 && pairs === undefined) {
        pairs = await this.deps.loadAccounts();
        if (!live()) return;
        const wanted = pairs.filter((pair) => !store.refusedHere({ connectionId: pair.connection?.id ?? '', destinationId: pair.destination.id }));
        answers = await this.deps.probe(wanted);
        if (!live()) return;
      }
      for (const item of items) {
        if (picked.length >= DUE_MAX || pairs === undefined || answers === undefined) break;
        if (!hasStats(item.provider) || standingIssue(item) || store.refusedHere(item)) continue;
        const pair = accountOf(pairs, item);
        if (pair === undefined || pair.connection === null) continue;
        if (localStatus(pair.connection, pair.destination, answers) !== 'ready') continue;
        picked.push({
          targetId: item.targetId,
          provider: item.provider,
          connectionId: item.connectionId,
          destinationId: item.destinationId,
          brokered: pair.connection.broker === true,
          local: 'ready',
          standing: false,
        });
      }
      const next = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>).nextCursor : null;
      if (typeof next !== 'string' || next === '' || next === cursor) break;
      cursor = next;
    }
    for (const chunk of chunks(picked.slice(0, DUE_MAX))) {
      if (!live()) return;
      const outcome = await sendRefresh(store, request, chunk, true);
      if (!outcome.ok && outcome.kind === 'limited') return;
    }
  }
}
