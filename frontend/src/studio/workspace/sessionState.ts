// The open session as the workspace shows it: the snapshot it was opened with, kept current by
// the session's agent and panel events. Events of other sessions change nothing.
import { useCallback, useEffect, useState } from 'react';

import { listen } from '../../lib/ipc';
import { useLatest } from '../../lib/useLatest';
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

  useEffect(() => {
    let live = true;
    const noop = async () => undefined;
    const listening = Promise.all(
      [
        listen('session://agent', (e) => setSnapshot((s) => applyAgentEvent(s, e.payload))),
        listen('session://panel', (e) => setSnapshot((s) => applyPanelEvent(s, e.payload))),
        listen('session://session', (e) => {
          const p = e.payload;
          if (live && isRecord(p) && p.sessionId === sessionId && p.reason !== 'created') ended.current();
        }),
      ].map((started) => started.catch(() => noop)),
    );
    // Loaded again only once the events are followed, so nothing in between is missed.
    listening
      .then(() => (live ? sessionsClient.get(sessionId) : null))
      .then(
        (fresh) => {
          if (live && fresh !== null) setSnapshot((s) => readSnapshot(fresh, s));
        },
        () => undefined,
      );
    return () => {
      live = false;
      void listening.then((stops) => stops.forEach((stop) => void stop()));
    };
  }, [sessionId, ended]);

  const update = useCallback((change: (s: SessionSnapshot) => SessionSnapshot) => setSnapshot(change), []);
  return { snapshot, update, latest };
}
