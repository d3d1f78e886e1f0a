// Whether this computer holds the channel tokens an account needs. Tokens live only in the
// desktop's credential store; the page asks the broker which it has and shows per account
// whether it can post from here.
import type { ConnectionRecord, DestinationRecord } from './records';

export type ProbeStatus = 'ok' | 'missing' | 'refused' | 'unavailable';

export interface LocalAnswers {
  connections: ReadonlyMap<string, ProbeStatus>;
  destinations: ReadonlyMap<string, ProbeStatus>;
  failed: boolean;
}

export const NO_ANSWERS: LocalAnswers = { connections: new Map(), destinations: new Map(), failed: false };

export type LocalStatus = 'wait' | 'ready' | 'unknown' | 'checking' | 'here' | 'again';

export interface ProbeRequest {
  connections: { id: string; provider: string }[];
  destinations: string[];
}

type ConnectionFacts = Pick<ConnectionRecord, 'id' | 'provider' | 'state' | 'broker' | 'removedAt'>;
type DestinationFacts = Pick<DestinationRecord, 'id' | 'connectionId' | 'provider'>;

/** The broker takes at most this many ids of each list in one call. */
export const BATCH_SIZE = 200;

/** A partner service holds the access of a brokered connection, so it needs nothing here. */
export function needsLocalTokens(connection: ConnectionFacts): boolean {
  return connection.state === 'connected' && connection.broker !== true && (connection.removedAt ?? null) === null;
}

function needsOwnToken(destination: DestinationFacts, connection: ConnectionFacts): boolean {
  return destination.provider === 'facebook' && connection.provider === 'facebook' && needsLocalTokens(connection);
}

/** The distinct connections that need tokens here, and the Facebook Pages under them. */
export function probeRequest(connections: readonly ConnectionFacts[], destinations: readonly DestinationFacts[]): ProbeRequest {
  const byId = new Map<string, ConnectionFacts>();
  const out: ProbeRequest = { connections: [], destinations: [] };
  for (const c of connections) {
    if (byId.has(c.id)) continue;
    byId.set(c.id, c);
    if (needsLocalTokens(c)) out.connections.push({ id: c.id, provider: c.provider });
  }
  const seen = new Set<string>();
  for (const d of destinations) {
    const c = byId.get(d.connectionId);
    if (c === undefined || seen.has(d.id) || !needsOwnToken(d, c)) continue;
    seen.add(d.id);
    out.destinations.push(d.id);
  }
  return out;
}

/** Splits both lists into calls of at most `size` ids each, side by side. */
export function batches<C, D>(connections: readonly C[], destinations: readonly D[], size = BATCH_SIZE): { connections: C[]; destinations: D[] }[] {
  const calls = Math.max(Math.ceil(connections.length / size), Math.ceil(destinations.length / size));
  const out: { connections: C[]; destinations: D[] }[] = [];
  for (let i = 0; i < calls; i += 1) {
    out.push({ connections: connections.slice(i * size, (i + 1) * size), destinations: destinations.slice(i * size, (i + 1) * size) });
  }
  return out;
}

const STATUSES: readonly string[] = ['ok', 'missing', 'refused', 'unavailable'];

function statusMap(value: unknown): Map<string, ProbeStatus> {
  const out = new Map<string, ProbeStatus>();
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return out;
  for (const [id, status] of Object.entries(value)) {
    if (typeof status === 'string' && STATUSES.includes(status)) out.set(id, status as ProbeStatus);
  }
  return out;
}

export type BrokerCall = (args: Record<string, unknown>) => Promise<unknown>;

/**
 * Asks the broker about every entry, one batch after another; `onAnswer` gets each batch's
 * statuses as they come. Rejects with the first failure. `live()` false stops between batches.
 */
export async function probeInBatches(
  call: BrokerCall,
  userId: string,
  request: ProbeRequest,
  onAnswer: (connections: Map<string, ProbeStatus>, destinations: Map<string, ProbeStatus>) => void,
  live: () => boolean = () => true,
): Promise<void> {
  for (const batch of batches(request.connections, request.destinations)) {
    const answer = await call({ userId, connections: batch.connections, destinations: batch.destinations });
    if (!live()) return;
    const body = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
    onAnswer(statusMap(body.connections), statusMap(body.destinations));
  }
}

/** Tells the broker to delete the tokens of these ids; answers the ids each successful batch took. */
export async function forgetInBatches(
  call: BrokerCall,
  userId: string,
  connectionIds: readonly string[],
  destinationIds: readonly string[],
): Promise<{ connections: string[]; destinations: string[] }> {
  const done = { connections: [] as string[], destinations: [] as string[] };
  for (const batch of batches(connectionIds, destinationIds)) {
    try {
      await call({ userId, connections: batch.connections, destinations: batch.destinations });
      done.connections.push(...batch.connections);
      done.destinations.push(...batch.destinations);
    } catch {
      // A batch that failed keeps its tokens; the next probe shows what is left.
    }
  }
  return done;
}

function fromAnswer(answer: ProbeStatus | undefined): LocalStatus {
  if (answer === undefined) return 'checking';
  if (answer === 'missing') return 'here';
  if (answer === 'refused') return 'again';
  if (answer === 'unavailable') return 'unknown';
  return 'ready';
}

/** Whether this computer can post for the account (a connection, with a destination or not). */
export function localStatus(
  connection: ConnectionFacts,
  destination: DestinationFacts | null | undefined,
  answers: LocalAnswers,
  waiting = false,
): LocalStatus | null {
  if (waiting && connection.state !== 'disconnected') return 'wait';
  if (connection.state !== 'connected') return null;
  if (!needsLocalTokens(connection)) return 'ready';
  if (answers.failed) return 'unknown';
  const own = fromAnswer(answers.connections.get(connection.id));
  if (own !== 'ready') return own;
  if (destination !== null && destination !== undefined && needsOwnToken(destination, connection)) {
    return fromAnswer(answers.destinations.get(destination.id));
  }
  return 'ready';
}

export function needsAuthorizeHere(status: LocalStatus | null): boolean {
  return status === 'here' || status === 'again';
}
