// The page-wide context of the channel screens: the one connect or link draft, the connection
// removed last, and what this computer's credential store holds for each account.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
  type RefObject,
} from 'react';

import { channelsForget, channelsProbe } from '../account/api';
import { forgetInBatches, NO_ANSWERS, probeInBatches, probeRequest, type LocalAnswers, type ProbeStatus } from './localStatus';
import { useProjectWorkspace } from './ProjectWorkspace';
import type { ConnectionRecord, DestinationRecord } from './records';
import { useDraftState, useUnbusyWhenPaused, type DraftBase, type DraftUpdate } from './recordCache';

/** A connect or link draft; the channel sheets keep their own fields beside the key. */
export interface ChannelDraft extends DraftBase {
  kind?: string;
  [field: string]: unknown;
}

export interface ChannelsWorkspaceValue {
  draft: ChannelDraft | null;
  draftRef: RefObject<ChannelDraft | null>;
  setDraft: (update: DraftUpdate<ChannelDraft>) => void;
  refresh: number;
  removed: string | null;
  invalidate: (removedConnectionId?: string) => void;
  isRemoved: (connectionId: string) => boolean;
  local: LocalAnswers;
  localRevision: number;
  setLocal: (change: (local: LocalAnswers) => LocalAnswers) => void;
  recheckLocal: () => void;
  forgetLocal: (connectionIds: readonly string[], destinationIds: readonly string[]) => Promise<void>;
  userId: string;
}

const Context = createContext<ChannelsWorkspaceValue | null>(null);

export function useChannelsWorkspace(): ChannelsWorkspaceValue {
  const value = useContext(Context);
  if (value === null) throw new Error('Channels context is missing');
  return value;
}

function withStatus(map: ReadonlyMap<string, ProbeStatus>, ids: readonly string[], status: ProbeStatus) {
  const next = new Map(map);
  for (const id of ids) next.set(id, status);
  return next;
}

export function ChannelsWorkspace({ paused, userId, children }: { paused: boolean; userId: string; children?: ReactNode }) {
  const project = useProjectWorkspace();
  const projectInvalidate = project.invalidate;
  const { draft, draftRef, setDraft } = useDraftState<ChannelDraft>();
  const [refresh, setRefresh] = useState(0);
  const [removed, setRemoved] = useState<string | null>(null);
  const [local, setLocalState] = useState<LocalAnswers>(NO_ANSWERS);
  const [localRevision, setLocalRevision] = useState(0);
  const userRef = useRef(userId);

  useUnbusyWhenPaused(paused, draftRef, setDraft);
  useLayoutEffect(() => {
    userRef.current = userId;
    return () => {
      setDraft(null);
      setLocalState(NO_ANSWERS);
    };
  }, [userId, setDraft]);

  const invalidate = useCallback(
    (removedConnectionId?: string) => {
      setRemoved(removedConnectionId ?? null);
      setRefresh((n) => n + 1);
      projectInvalidate();
    },
    [projectInvalidate],
  );
  const isRemoved = useCallback((connectionId: string) => removed === connectionId, [removed]);
  const setLocal = useCallback((change: (local: LocalAnswers) => LocalAnswers) => setLocalState(change), []);
  const recheckLocal = useCallback(() => setLocalRevision((n) => n + 1), []);

  // Tokens may have been added or deleted by another window or the terminal meanwhile.
  useEffect(() => {
    window.addEventListener('focus', recheckLocal);
    return () => window.removeEventListener('focus', recheckLocal);
  }, [recheckLocal]);

  const forgetLocal = useCallback(
    async (connectionIds: readonly string[], destinationIds: readonly string[]) => {
      if (connectionIds.length === 0 && destinationIds.length === 0) return;
      const asked = userId;
      const done = await forgetInBatches(channelsForget, asked, connectionIds, destinationIds);
      if (userRef.current === asked) {
        setLocalState((was) => ({
          ...was,
          connections: withStatus(was.connections, done.connections, 'missing'),
          destinations: withStatus(was.destinations, done.destinations, 'missing'),
        }));
      }
      recheckLocal();
    },
    [userId, recheckLocal],
  );

  const value = useMemo<ChannelsWorkspaceValue>(
    () => ({ draft, draftRef, setDraft, refresh, removed, invalidate, isRemoved, local, localRevision, setLocal, recheckLocal, forgetLocal, userId }),
    [draft, draftRef, setDraft, refresh, removed, invalidate, isRemoved, local, localRevision, setLocal, recheckLocal, forgetLocal, userId],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export interface LocalStatusState {
  request: ReturnType<typeof probeRequest>;
  answers: LocalAnswers;
  /** Every asked id has an answer, or the probe failed. */
  answered: boolean;
  /** The credential store could not be read. */
  unavailable: boolean;
}

type ConnectionFacts = Pick<ConnectionRecord, 'id' | 'provider' | 'state' | 'broker' | 'removedAt'>;
type DestinationFacts = Pick<DestinationRecord, 'id' | 'connectionId' | 'provider'>;

/** Asks the broker about the accounts shown, again when they, the user or `localRevision` change. */
export function useLocalStatus(connections: readonly ConnectionFacts[], destinations: readonly DestinationFacts[]): LocalStatusState {
  const { local, localRevision, setLocal, userId } = useChannelsWorkspace();
  const { paused } = useProjectWorkspace();
  const request = useMemo(() => probeRequest(connections, destinations), [connections, destinations]);
  const requestKey = JSON.stringify(request);
  const requestRef = useRef(request);
  useLayoutEffect(() => {
    requestRef.current = request;
  }, [request]);

  useEffect(() => {
    const asked = requestRef.current;
    if (paused || (asked.connections.length === 0 && asked.destinations.length === 0)) return;
    let live = true;
    probeInBatches(
      channelsProbe,
      userId,
      asked,
      (connectionAnswers, destinationAnswers) =>
        setLocal((was) => ({
          failed: was.failed,
          connections: new Map([...was.connections, ...connectionAnswers]),
          destinations: new Map([...was.destinations, ...destinationAnswers]),
        })),
      () => live,
    ).then(
      () => {
        if (live) setLocal((was) => (was.failed ? { ...was, failed: false } : was));
      },
      () => {
        if (live) setLocal((was) => ({ ...was, failed: true }));
      },
    );
    return () => {
      live = false;
    };
  }, [requestKey, localRevision, userId, paused, setLocal]);

  return useMemo(() => summarise(request, local), [request, local]);
}

/** Whether the asked ids are all answered, and whether the store could not be read. */
export function summarise(request: ReturnType<typeof probeRequest>, answers: LocalAnswers): LocalStatusState {
  const asked = request.connections.length + request.destinations.length > 0;
  const connectionAnswers = request.connections.map((c) => answers.connections.get(c.id));
  const destinationAnswers = request.destinations.map((id) => answers.destinations.get(id));
  const all = [...connectionAnswers, ...destinationAnswers];
  return {
    request,
    answers,
    answered: answers.failed || all.every((a) => a !== undefined),
    unavailable: (answers.failed && asked) || all.includes('unavailable'),
  };
}
