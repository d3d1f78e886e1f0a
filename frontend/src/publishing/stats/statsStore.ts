// The counts each platform last reported for published posts, kept page-wide per signed-in
// account. Every read and refresh takes a number when it starts; per target, the answer of the
// later start wins, so an older answer never overwrites a newer one.
import { ExternalStore } from '../../lib/externalStore';

/** The platforms that report counts, and the counts of each in their order. */
export type Metric = 'views' | 'likes' | 'reactions' | 'comments' | 'shares';

export const METRIC_ORDER: readonly Metric[] = ['views', 'likes', 'reactions', 'comments', 'shares'];

const METRICS: Record<string, readonly Metric[]> = {
  youtube: ['views', 'likes', 'comments'],
  tiktok: ['views', 'likes', 'comments', 'shares'],
  facebook: ['views', 'reactions', 'comments', 'shares'],
};

export const STATS_PLATFORMS: readonly string[] = Object.keys(METRICS);

export function hasStats(provider: string): boolean {
  return Object.hasOwn(METRICS, provider);
}

/** The platform's counts in their order; none for a platform without stats. */
export function metricsOf(provider: string): readonly Metric[] {
  return hasStats(provider) ? METRICS[provider]! : [];
}

export type Freshness = 'current' | 'never' | 'stale' | 'not_enabled' | 'not_supported' | 'no_post' | 'account_erased';

export interface StatsIssue {
  code: string;
  /** Null for a standing condition. */
  at: string | null;
  retryAt: string | null;
}

export interface StatsItem {
  targetId: string;
  jobId: string;
  projectId: string;
  title: string;
  provider: string;
  connectionId: string;
  destinationId: string;
  destinationName: string;
  counts: Partial<Record<Metric, number | null>>;
  updatedAt: string | null;
  publishedAt: string | null;
  freshness: string;
  issue: StatsIssue | null;
}

export type NoteReason = 'authorize_on_this_computer' | 'token_expiring' | 'rate_limited' | 'temporary_failure';

const NOTE_REASONS: readonly string[] = ['authorize_on_this_computer', 'token_expiring', 'rate_limited', 'temporary_failure'];

export interface StatsNote {
  reason: NoteReason;
  retryAt: string | null;
}

export interface RefreshResult {
  targetId: string;
  outcome: string;
  reason?: string | undefined;
  retryAt?: string | undefined;
}

export interface RefreshAnswer {
  items: StatsItem[];
  results: RefreshResult[];
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

function readIssue(value: unknown): StatsIssue | null {
  if (!isObject(value) || typeof value.code !== 'string' || value.code === '') return null;
  return { code: value.code, at: textOrNull(value.at), retryAt: textOrNull(value.retryAt) };
}

/** A stats item as the backend sends it; undefined when it names no target. */
export function readStatsItem(value: unknown): StatsItem | undefined {
  if (!isObject(value) || typeof value.targetId !== 'string' || value.targetId === '') return undefined;
  const provider = text(value.provider);
  const counts: Partial<Record<Metric, number | null>> = {};
  const given = isObject(value.counts) ? value.counts : {};
  for (const metric of metricsOf(provider)) {
    const n = given[metric];
    counts[metric] = typeof n === 'number' && Number.isFinite(n) ? n : null;
  }
  return {
    targetId: value.targetId,
    jobId: text(value.jobId),
    projectId: text(value.projectId),
    title: text(value.title),
    provider,
    connectionId: text(value.connectionId),
    destinationId: text(value.destinationId),
    destinationName: text(value.destinationName ?? value.accountName),
    counts,
    updatedAt: textOrNull(value.updatedAt),
    publishedAt: textOrNull(value.publishedAt),
    freshness: text(value.freshness) || 'never',
    issue: readIssue(value.issue),
  };
}

export function readStatsItems(value: unknown): StatsItem[] {
  const list = isObject(value) && Array.isArray(value.items) ? value.items : [];
  return list.map(readStatsItem).filter((item): item is StatsItem => item !== undefined);
}

export function readRefreshAnswer(value: unknown): RefreshAnswer {
  const list = isObject(value) && Array.isArray(value.results) ? value.results : [];
  const results: RefreshResult[] = [];
  for (const r of list) {
    if (!isObject(r) || typeof r.targetId !== 'string' || typeof r.outcome !== 'string') continue;
    results.push({
      targetId: r.targetId,
      outcome: r.outcome,
      ...(typeof r.reason === 'string' ? { reason: r.reason } : {}),
      ...(typeof r.retryAt === 'string' ? { retryAt: r.retryAt } : {}),
    });
  }
  return { items: readStatsItems(value), results };
}

/** An issue whose time is unknown holds until something changes (a disconnected account). */
export function standingIssue(item: Pick<StatsItem, 'issue'>): boolean {
  return item.issue !== null && item.issue.at === null;
}

interface Entry {
  item: StatsItem;
  note: StatsNote | null;
  order: number;
}

/** An account as the refused marks name it. */
export interface AccountRef {
  connectionId: string;
  destinationId: string;
}

function accountKey(account: AccountRef): string {
  return `${account.connectionId}\n${account.destinationId}`;
}

function sameCounts(a: StatsItem, b: StatsItem): boolean {
  const keys = new Set([...Object.keys(a.counts), ...Object.keys(b.counts)]) as Set<Metric>;
  for (const key of keys) if ((a.counts[key] ?? null) !== (b.counts[key] ?? null)) return false;
  return a.updatedAt === b.updatedAt && (a.issue?.code ?? null) === (b.issue?.code ?? null);
}

/** What the Performance view keeps per project while the person is elsewhere. */
export interface PerformanceQuery {
  /** A project id; null for all projects. */
  project: string | null;
  /** A destination id; null for all channels. */
  channel: string | null;
  /** The cursors of the pages before the shown one. */
  cursors: (string | null)[];
  index: number;
}

export class StatsStore {
  private readonly entries = new Map<string, Entry>();
  private readonly refused = new Set<string>();
  private counter = 0;
  private clearedAt = 0;
  private rereadCount = 0;
  private readonly queries = new Map<string, PerformanceQuery>();
  /** The channel context's refresh counter last seen; a new one clears the notes. */
  private seenChannelRefresh: number | undefined;
  /** A manual refresh is running. */
  manualBusy = false;
  /** Rises with every change; views subscribe to it. */
  readonly changes = new ExternalStore(0);

  private changed(): void {
    this.changes.update((n) => n + 1);
  }

  /** The order of a read or refresh that starts now. */
  begin(): number {
    this.counter += 1;
    return this.counter;
  }

  read(order: number, items: readonly StatsItem[]): void {
    let reread = false;
    for (const item of items) {
      const kept = this.entries.get(item.targetId);
      if (kept !== undefined && kept.order > order) {
        if (!sameCounts(kept.item, item)) reread = true;
        continue;
      }
      this.entries.set(item.targetId, { item, note: kept?.note ?? null, order });
    }
    if (reread) this.rereadCount += 1;
    this.changed();
  }

  refreshed(start: number, answer: RefreshAnswer, { quiet = false }: { quiet?: boolean } = {}): void {
    const order = this.begin();
    const items = new Map(answer.items.map((item) => [item.targetId, item]));
    const handled = new Set<string>();
    for (const result of answer.results) {
      handled.add(result.targetId);
      const kept = this.entries.get(result.targetId);
      const item = items.get(result.targetId) ?? kept?.item;
      const account = item === undefined ? undefined : { connectionId: item.connectionId, destinationId: item.destinationId };
      if (account !== undefined && result.outcome === 'updated') this.refused.delete(accountKey(account));
      if (account !== undefined && result.reason === 'authorize_on_this_computer' && start > this.clearedAt) this.refused.add(accountKey(account));
      let note: StatsNote | null = null;
      if (result.outcome !== 'updated' && result.reason !== undefined && NOTE_REASONS.includes(result.reason)) {
        note = quiet ? (kept?.note ?? null) : { reason: result.reason as NoteReason, retryAt: result.retryAt ?? null };
      }
      if (kept !== undefined && kept.order > start) {
        this.entries.set(result.targetId, { ...kept, note });
        continue;
      }
      const fresh = items.get(result.targetId);
      if (fresh !== undefined) this.entries.set(result.targetId, { item: fresh, note, order });
      else if (kept !== undefined) this.entries.set(result.targetId, { ...kept, note });
    }
    // Items the answer carries without a result are read like any other answer of this refresh.
    const rest = answer.items.filter((item) => !handled.has(item.targetId));
    for (const item of rest) {
      const kept = this.entries.get(item.targetId);
      if (kept !== undefined && kept.order > start) continue;
      this.entries.set(item.targetId, { item, note: kept?.note ?? null, order });
    }
    this.changed();
  }

  get(targetId: string): StatsItem | undefined {
    return this.entries.get(targetId)?.item;
  }

  note(targetId: string): StatsNote | null {
    return this.entries.get(targetId)?.note ?? null;
  }

  refusedHere(target: AccountRef): boolean {
    return this.refused.has(accountKey(target));
  }

  clearNotes(): void {
    this.clearedAt = this.counter;
    this.refused.clear();
    for (const [id, entry] of this.entries) if (entry.note !== null) this.entries.set(id, { ...entry, note: null });
    this.changed();
  }

  /** The channel context refreshed (its counter): notes and refused marks no longer hold. */
  channelRefreshed(counter: number): void {
    if (this.seenChannelRefresh === counter) return;
    const first = this.seenChannelRefresh === undefined;
    this.seenChannelRefresh = counter;
    if (!first) this.clearNotes();
  }

  revision(): number {
    return this.changes.get();
  }

  rereads(): number {
    return this.rereadCount;
  }

  query(projectKey: string): PerformanceQuery | undefined {
    return this.queries.get(projectKey);
  }

  keepQuery(projectKey: string, query: PerformanceQuery): void {
    this.queries.set(projectKey, query);
  }
}

const stores = new Map<string, StatsStore>();

/** The store of a signed-in account; another account gets its own. */
export function statsStoreFor(userId: string): StatsStore {
  let store = stores.get(userId);
  if (store === undefined) {
    store = new StatsStore();
    stores.set(userId, store);
  }
  return store;
}

/** Forgets every account's counts (a fresh page in tests). */
export function resetStatsStoresForTests(): void {
  stores.clear();
}
