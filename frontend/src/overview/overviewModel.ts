// What the project overview shows, worked out from what it read: the readiness steps, what
// needs the person now and what comes next.
import type { Placement, Publication } from '../content/model/placements';
import type { ContentRecord, DestinationPair } from '../content/model/records';
import { localStatus, needsAuthorizeHere, type LocalAnswers } from '../workspace/localStatus';
import type { ProjectRecord } from '../workspace/projectErrors';
import type { ConnectionRecord, DestinationRecord } from '../workspace/records';

export type StepId = 'brand' | 'channels' | 'content';
export type BrandGap = 'description' | 'audience' | 'voice' | null;

export interface Readiness {
  brand: { done: boolean; missing: BrandGap };
  channels: { done: boolean; linked: number };
  content: { done: boolean; count: number };
}

const blank = (text: unknown) => typeof text !== 'string' || text.trim() === '';

export function readiness(project: Pick<ProjectRecord, 'description' | 'audience' | 'voice'>, linked: number, posts: number): Readiness {
  const missing: BrandGap = blank(project.description) ? 'description' : blank(project.audience) ? 'audience' : blank(project.voice) ? 'voice' : null;
  return {
    brand: { done: missing === null, missing },
    channels: { done: linked > 0, linked },
    content: { done: posts > 0, count: posts },
  };
}

export type Section = 'visibility' | 'channels' | 'content' | 'publishing';

export type NeedItem =
  | { kind: 'site'; key: string; pending: number; from: number | null; to: Section }
  | {
      kind: 'authorize';
      key: string;
      provider: string;
      name: string;
      again: boolean;
      connectionId: string;
      destinationId: string | null;
      /** What the authorization starts from: the connection, and the Page when only its token is missing. */
      connection: ConnectionRecord;
      destination: DestinationRecord | null;
      to: Section;
    }
  | { kind: 'draft'; key: string; title: string; updatedAt: string; to: Section }
  | { kind: 'reschedule'; key: string; title: string; to: Section }
  | { kind: 'attention'; key: string; title: string; channels: string[]; to: Section }
  | { kind: 'reconnect'; key: string; provider: string; name: string; to: Section };

export const MAX_NEEDS = 6;

export interface NeedsInput {
  sitePending: number;
  siteFrom: number | null;
  destinations: readonly DestinationPair[];
  local: LocalAnswers;
  content: readonly ContentRecord[];
  placements: ReadonlyMap<string, Placement>;
  attention: readonly Publication[];
}

function authorizeItems(pairs: readonly DestinationPair[], local: LocalAnswers): NeedItem[] {
  const out: NeedItem[] = [];
  const seen = new Set<string>();
  for (const pair of pairs) {
    const { destination, connection } = pair ?? {};
    if (destination === undefined || connection === null || connection === undefined) continue;
    const status = localStatus(connection, destination, local);
    if (!needsAuthorizeHere(status)) continue;
    // The connection's own token missing covers every Page under it: one item for all of them.
    const own = local.connections.get(connection.id);
    const whole = own === 'missing' || own === 'refused';
    const key = whole ? `authorize:${connection.id}` : `authorize:${connection.id}:${destination.id}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({
      kind: 'authorize',
      key,
      provider: connection.provider,
      name: whole ? connection.name : destination.name,
      again: status === 'again',
      connectionId: connection.id,
      destinationId: whole ? null : destination.id,
      connection,
      destination: whole ? null : destination,
      to: 'channels',
    });
  }
  return out;
}

const RESCHEDULE = new Set(['needs_rescheduling', 'missed']);

function targetsOf(job: Publication) {
  return Array.isArray(job.targets) ? job.targets.filter((t) => typeof t === 'object' && t !== null) : [];
}

export function needsRescheduling(job: Publication): boolean {
  return targetsOf(job).some((t) => t.state === 'action_required' && typeof t.reason === 'string' && RESCHEDULE.has(t.reason));
}

function publicationItems(jobs: readonly Publication[]): { reschedule: NeedItem[]; attention: NeedItem[] } {
  const reschedule: NeedItem[] = [];
  const attention: NeedItem[] = [];
  for (const job of jobs) {
    if (typeof job !== 'object' || job === null) continue;
    const title = typeof job.title === 'string' ? job.title : '';
    if (needsRescheduling(job)) {
      reschedule.push({ kind: 'reschedule', key: `reschedule:${job.id}`, title, to: 'publishing' });
      continue;
    }
    const channels = [
      ...new Set(
        targetsOf(job)
          .filter((t) => t.state === 'failed' || t.state === 'action_required')
          .map((t) => t.destinationName)
          .filter((n): n is string => typeof n === 'string' && n !== ''),
      ),
    ];
    attention.push({ kind: 'attention', key: `attention:${job.id}`, title, channels, to: 'publishing' });
  }
  return { reschedule, attention };
}

function reconnectItems(pairs: readonly DestinationPair[]): NeedItem[] {
  const out: NeedItem[] = [];
  const seen = new Set<string>();
  for (const pair of pairs) {
    const connection = pair?.connection;
    if (connection === null || connection === undefined || connection.state !== 'reconnect_required' || seen.has(connection.id)) continue;
    seen.add(connection.id);
    out.push({ kind: 'reconnect', key: `reconnect:${connection.id}`, provider: connection.provider, name: connection.name, to: 'channels' });
  }
  return out;
}

/** Everything waiting on the person, in the order of its kinds; the screen shows the first six. */
export function needsYou(input: NeedsInput): NeedItem[] {
  const items: NeedItem[] = [];
  if (input.sitePending > 0) {
    items.push({ kind: 'site', key: 'site', pending: input.sitePending, from: input.siteFrom, to: 'visibility' });
  }
  items.push(...authorizeItems(input.destinations, input.local));
  for (const post of input.content) {
    if (typeof post !== 'object' || post === null || input.placements.has(post.id)) continue;
    items.push({ kind: 'draft', key: `draft:${post.id}`, title: post.internalTitle, updatedAt: post.updatedAt, to: 'content' });
  }
  const jobs = publicationItems(input.attention);
  items.push(...jobs.reschedule, ...jobs.attention);
  items.push(...reconnectItems(input.destinations));
  return items;
}

const IN_PROGRESS = new Set(['dispatching', 'sending', 'processing']);

export type ComingItem =
  | { kind: 'running'; key: string; provider: string; title: string; passed: boolean }
  | { kind: 'due'; key: string; title: string; dueAt: string | null; timeZone: string; providers: string[] };

/** The upcoming publications: those already under way by platform, the others by their time. */
export function comingUp(jobs: readonly Publication[], now: number): ComingItem[] {
  const out: ComingItem[] = [];
  for (const job of jobs) {
    if (typeof job !== 'object' || job === null) continue;
    const targets = targetsOf(job);
    const title = typeof job.title === 'string' ? job.title : '';
    const running = targets.find((t) => IN_PROGRESS.has(t.state));
    if (running !== undefined) {
      const passed = targets.some((t) => typeof t.dueAt === 'string' && Date.parse(t.dueAt) <= now);
      out.push({ kind: 'running', key: job.id, provider: running.provider, title, passed });
      continue;
    }
    const providers = [...new Set(targets.map((t) => t.provider).filter((p): p is string => typeof p === 'string'))];
    out.push({ kind: 'due', key: job.id, title, dueAt: job.dueAt ?? null, timeZone: job.timeZone, providers });
  }
  return out;
}
