// The open session as the workspace shows it: the snapshot it was opened with, kept current by
// the session's agent and panel events. Events of other sessions change nothing.
import { useCallback, useState } from 'react';

import { holdUntilAborted } from '../../lib/abort';
import { listen } from '../../lib/ipc';
import { useLatest } from '../../lib/useLatest';
import { useRequest } from '../../lib/useRequest';
import { sessionsClient, type AgentEntry, type SessionSnapshot } from '../../sessions/client';
import { applyPanelEvent } from '../panel/panelViews';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isAgent(value: unknown): value is AgentEntry {
  return (
    isRecord(value) &&
    typeof value.id === 'string' &&
    typeof value.kind === 'string' &&
    typeof value.name === 'string' &&
    typeof value.status === 'string' &&
    typeof value.running === 'boolean'
  );
}

/** Puts an agent in the list in place of the one with its id, or at the end. */
export function mergeAgent(snapshot: SessionSnapshot, agent: AgentEntry): SessionSnapshot {
  const at = snapshot.agents.findIndex((a) => a.id === agent.id);
  const agents = at < 0 ? [...snapshot.agents, agent] : snapshot.agents.map((a, i) => (i === at ? agent : a));
  return { ...snapshot, agents };
}

/** A `session://agent` payload applied to the snapshot; anything else leaves it as it is. */
export function applyAgentEvent(snapshot: SessionSnapshot, payload: unknown): SessionSnapshot {
  if (!isRecord(payload) || payload.sessionId !== snapshot.id) return snapshot;
  if (typeof payload.removed === 'string') {
    const removed = payload.removed;
    if (!snapshot.agents.some((a) => a.id === removed)) return snapshot;
    return { ...snapshot, agents: snapshot.agents.filter((a) => a.id !== removed) };
  }
  return isAgent(payload.agent) ? mergeAgent(snapshot, payload.agent) : snapshot;
}

/** A snapshot from the backend, made safe to draw: the lists are lists. */
export function readSnapshot(value: unknown, fallback: SessionSnapshot): SessionSnapshot {
  if (!isRecord(value) || value.id !== fallback.id) return fallback;
  const v = value as Partial<SessionSnapshot>;
  return {
    ...fallback,
    ...v,
    name: typeof v.name === 'string' ? v.name : fallback.name,
    agents: Array.isArray(v.agents) ? v.agents.filter(isAgent) : fallback.agents,
    views: Array.isArray(v.views) ? v.views : fallback.views,
    saved: Array.isArray(v.saved) ? v.saved : fallback.saved,
    resumable: Array.isArray(v.resumable) ? v.resumable.filter((id): id is string => typeof id === 'string') : fallback.resumable,
  };
}

export interface SessionState {
  snapshot: SessionSnapshot;
  /** Changes the shown snapshot (an agent started, a rename, …). */
  update: (change: (snapshot: SessionSnapshot) => SessionSnapshot) => void;
  /** The latest snapshot, for handlers that run later. */
  latest: { readonly current: SessionSnapshot };
}

/**
 * Follows the session's events, then loads it again, so nothing that happened in between is
 * missed. `onEnded` runs when the session was closed or discarded elsewhere.
 */
export function useSessionState(initial: SessionSnapshot, onEnded: () => void): SessionState {
  const [snapshot, setSnapshot] = useState(() => readSnapshot(initial, initial));
  const latest = useLatest(snapshot);
  const ended = useLatest(onEnded);
  const sessionId = initial.id;

  // The events are followed for as long as the request lasts (the session shown), and the
  // session is read again only once they are.
  useRequest(sessionId, async (signal) => {
    // A listener that can't start leaves its events unheard; the reading goes ahead.
    const follow = (event: string, handler: (payload: unknown) => void) =>
      holdUntilAborted(listen(event, (e) => handler(e.payload)), signal).catch(() => undefined);
    await Promise.all([
      follow('session://agent', (payload) => setSnapshot((s) => applyAgentEvent(s, payload))),
      follow('session://panel', (payload) => setSnapshot((s) => applyPanelEvent(s, payload))),
      follow('session://session', (p) => {
        if (!signal.aborted && isRecord(p) && p.sessionId === sessionId && p.reason !== 'created') ended.current();
      }),
    ]);
    if (signal.aborted) return;
    const fresh = await sessionsClient.get(sessionId);
    if (!signal.aborted) setSnapshot((s) => readSnapshot(fresh, s));
  });

  const update = useCallback((change: (s: SessionSnapshot) => SessionSnapshot) => setSnapshot(change), []);
  return { snapshot, update, latest };
}
