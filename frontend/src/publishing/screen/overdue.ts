// Checks of posts past their time. orvanta never holds a post itself, so what became of one a
// platform held until a time, or of one a platform is still processing, is only learned by
// asking. One page-wide scheduler runs those checks: a few at a time, each target not again
// within half a minute, and none at all once one failed because this computer lacks the
// account's tokens, until that changes.
import { ApiError, ChannelsError, channelNeeds, type ChannelNeeds, type NeedsConnection } from '../../account/api';
import type { Publication, PublicationTarget } from '../../content/model/placements';
import { ExternalStore } from '../../lib/externalStore';
import type { DestinationPair } from '../../workspace/records';

export const MAX_RUNNING = 4;
export const RECHECK_MS = 30_000;
export const OFFER_EVERY_MS = 10_000;
const MAX_IDS = 10;

function instant(value: unknown): number | undefined {
  if (typeof value !== 'string' || value === '') return undefined;
  const at = Date.parse(value);
  return Number.isNaN(at) ? undefined : at;
}

/** A target whose outcome the platform knows by now: processing and due for its next check, or held past its time. */
export function isOverdue(target: Pick<PublicationTarget, 'state' | 'publishId' | 'dueAt'> & { nextAt?: unknown }, now: number): boolean {
  if (typeof target.publishId !== 'string' || target.publishId === '') return false;
  const at = target.state === 'processing' ? instant(target.nextAt) : target.state === 'scheduled_on_platform' ? instant(target.dueAt) : undefined;
  return at !== undefined && at <= now;
}

type TargetAccount = Pick<PublicationTarget, 'provider' | 'destinationId' | 'connectionId'>;

/**
 * The tokens a call about these targets needs from this computer: those of the project's linked
 * accounts they go to, and for an account not among them its connection (and, for Facebook, its
 * Page); each list at most 10 long.
 */
export function targetNeeds(targets: readonly TargetAccount[], accounts: readonly DestinationPair[]): ChannelNeeds {
  const connections: NeedsConnection[] = [];
  for (const target of targets) {
    const pair = accounts.find((p) => p.destination?.id === target.destinationId && p.destination.connectionId === target.connectionId);
    const known = pair?.connection ?? null;
    connections.push(known !== null ? { id: known.id, provider: known.provider, broker: known.broker } : { id: target.connectionId, provider: target.provider });
  }
  const destinations = targets.map((t) => ({ id: t.destinationId, connectionId: t.connectionId, provider: t.provider }));
  const needs = channelNeeds(connections, destinations);
  return { connections: needs.connections.slice(0, MAX_IDS), destinations: needs.destinations.slice(0, MAX_IDS) };
}

/** One overdue target offered for a check. */
export interface OverdueItem {
  jobId: string;
  target: PublicationTarget;
  needs: ChannelNeeds;
}

/** The offer of every overdue target of these publications, in their order. */
export function overdueItems(jobs: readonly Publication[], accounts: readonly DestinationPair[], now: number): OverdueItem[] {
  const out: OverdueItem[] = [];
  for (const job of jobs) {
    if (typeof job?.id !== 'string' || !Array.isArray(job.targets)) continue;
    for (const target of job.targets) {
      if (typeof target?.id !== 'string' || !isOverdue(target, now)) continue;
      out.push({ jobId: job.id, target, needs: targetNeeds([target], accounts) });
    }
  }
  return out;
}

/** The account a failed authorization stopped the checks at. */
export interface BlockedAt {
  targetId: string;
  provider: string;
  destinationId: string;
  connectionId: string;
  destinationName: string;
}

export interface OverdueState {
  /** Targets being checked now. */
  running: ReadonlySet<string>;
  blocked: BlockedAt | null;
}

const AUTHORIZATION = new Set(['channel_authorization_required', 'channel_authorization_lost']);

/** The failure says this computer lacks or lost the account's tokens. */
export function isAuthorizationFailure(error: unknown): boolean {
  if (error instanceof ChannelsError) return AUTHORIZATION.has(error.code);
  if (error instanceof ApiError) {
    const body = error.body;
    const code = typeof body === 'object' && body !== null ? (body as Record<string, unknown>).error : undefined;
    return typeof code === 'string' && AUTHORIZATION.has(code);
  }
  return false;
}

export type CheckRun = (item: OverdueItem) => Promise<void>;

export class OverdueScheduler {
  readonly state = new ExternalStore<OverdueState>({ running: new Set(), blocked: null });
  private readonly last = new Map<string, number>();
  /** Rises at a reset: checks started before it report to nobody. */
  private round = 0;

  constructor(
    private readonly maxRunning = MAX_RUNNING,
    private readonly recheckMs = RECHECK_MS,
  ) {}

  /**
   * Starts checks of the offered targets in their order, as many as the free places allow,
   * skipping those running and those checked within the last 30 seconds. `onChecked` follows a
   * check that succeeded.
   */
  offer(items: readonly OverdueItem[], run: CheckRun, onChecked: () => void, now: number = Date.now()): void {
    const { running, blocked } = this.state.get();
    if (blocked !== null) return;
    const starting: OverdueItem[] = [];
    const taken = new Set(running);
    for (const item of items) {
      if (taken.size >= this.maxRunning) break;
      const id = item.target.id;
      if (taken.has(id)) continue;
      const at = this.last.get(id);
      if (at !== undefined && now - at < this.recheckMs) continue;
      taken.add(id);
      starting.push(item);
    }
    if (starting.length === 0) return;
    for (const item of starting) this.last.set(item.target.id, now);
    this.state.set({ running: taken, blocked: null });
    for (const item of starting) this.start(item, run, onChecked);
  }

  private start(item: OverdueItem, run: CheckRun, onChecked: () => void): void {
    const round = this.round;
    const id = item.target.id;
    const settle = (blockedAt: BlockedAt | null) => {
      if (round !== this.round) return;
      this.last.set(id, Date.now());
      const was = this.state.get();
      const running = new Set(was.running);
      running.delete(id);
      this.state.set({ running, blocked: was.blocked ?? blockedAt });
    };
    let started: Promise<void>;
    try {
      started = run(item);
    } catch (e) {
      started = Promise.reject(e);
    }
    started.then(
      () => {
        settle(null);
        if (round === this.round) onChecked();
      },
      (e: unknown) => {
        const t = item.target;
        settle(
          isAuthorizationFailure(e)
            ? { targetId: id, provider: t.provider, destinationId: t.destinationId, connectionId: t.connectionId, destinationName: t.destinationName }
            : null,
        );
      },
    );
  }

  /** The local token status changed: checking may work now. */
  resume(): void {
    const was = this.state.get();
    if (was.blocked !== null) this.state.set({ running: was.running, blocked: null });
  }

  /** Another user signed in: nothing of the last one's checks counts. */
  reset(): void {
    this.round += 1;
    this.last.clear();
    this.state.set({ running: new Set(), blocked: null });
  }
}

/** The page's one scheduler, shared by every view that shows publications. */
export const overdueScheduler = new OverdueScheduler();
