// The page-wide context of a signed-in account. Its request function is the only way screens
// reach the backend service, so pausing (the session ended) or switching accounts cancels all
// their work at once.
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

import { ApiError, apiRequest, type ApiRequestOptions } from '../account/api';
import { abortError } from '../lib/abort';
import type { AccountSession } from '../account/session';
import { useLatest } from '../lib/useLatest';
import type { ProjectDraft, ProjectRecord } from './projectErrors';

type DraftUpdate = ProjectDraft | null | ((latest: ProjectDraft | null) => ProjectDraft | null);

export interface ProjectWorkspaceValue {
  session: AccountSession;
  paused: boolean;
  draft: ProjectDraft | null;
  draftRef: RefObject<ProjectDraft | null>;
  setDraft: (update: DraftUpdate) => void;
  records: ReadonlyMap<string, ProjectRecord>;
  remember: (record: ProjectRecord) => void;
  remove: (projectId: string) => void;
  refresh: number;
  invalidate: () => void;
  notice: string;
  /** Counts every setting of the notice, the same text again included (its timer starts anew). */
  noticeSeq: number;
  setNotice: (text: string) => void;
  request: <T = unknown>(path: string, options?: ApiRequestOptions) => Promise<T>;
}

const Context = createContext<ProjectWorkspaceValue | null>(null);

export function useProjectWorkspace(): ProjectWorkspaceValue {
  const value = useContext(Context);
  if (value === null) throw new Error('Project workspace context is missing');
  return value;
}

export interface ProjectWorkspaceProps {
  session: AccountSession;
  paused: boolean;
  onSessionExpired: () => void;
  children?: ReactNode;
}

export function ProjectWorkspace({ session, paused, onSessionExpired, children }: ProjectWorkspaceProps) {
  const [draft, setDraftState] = useState<ProjectDraft | null>(null);
  const draftRef = useRef<ProjectDraft | null>(null);
  const [records, setRecords] = useState<ReadonlyMap<string, ProjectRecord>>(() => new Map());
  const removed = useRef(new Set<string>());
  const [refresh, setRefresh] = useState(0);
  const [noticeState, setNoticeState] = useState({ text: '', seq: 0 });
  const notice = noticeState.text;
  const noticeSeq = noticeState.seq;
  const setNotice = useCallback((text: string) => setNoticeState((was) => (text === '' && was.text === '' ? was : { text, seq: was.seq + 1 })), []);
  const generation = useRef(0);
  const inFlight = useRef(new Set<AbortController>());
  const pausedRef = useRef(paused);
  const expiredRef = useLatest(onSessionExpired);
  const userId = session.user.id;

  const setDraft = useCallback((update: DraftUpdate) => {
    const next = typeof update === 'function' ? update(draftRef.current) : update;
    draftRef.current = next;
    setDraftState(next);
  }, []);

  const invalidate = useCallback(() => setRefresh((n) => n + 1), []);

  const remember = useCallback((record: ProjectRecord) => {
    if (removed.current.has(record.id)) return;
    setRecords((map) => {
      const kept = map.get(record.id);
      if (kept !== undefined && kept.version >= record.version) return map;
      const next = new Map(map);
      next.set(record.id, record);
      return next;
    });
  }, []);

  const remove = useCallback(
    (projectId: string) => {
      if (removed.current.has(projectId)) return;
      removed.current.add(projectId);
      setRecords((map) => {
        if (!map.has(projectId)) return map;
        const next = new Map(map);
        next.delete(projectId);
        return next;
      });
      invalidate();
    },
    [invalidate],
  );

  const abortAll = useCallback(() => {
    generation.current += 1;
    for (const controller of inFlight.current) controller.abort(abortError('Context changed'));
    inFlight.current.clear();
  }, []);

  // Before the screen paints: answers of the earlier state must never reach it.
  const first = useRef(true);
  useLayoutEffect(() => {
    pausedRef.current = paused;
    if (first.current) {
      first.current = false;
      return;
    }
    abortAll();
    if (paused) {
      const held = draftRef.current;
      if (held !== null && (held.busy || held.saveAttempt !== undefined)) {
        setDraft({ ...held, busy: false, saveAttempt: undefined });
      }
    }
  }, [paused, userId, abortAll, setDraft]);

  useLayoutEffect(() => () => abortAll(), [abortAll]);

  // A held draft makes the browser engine ask before the page goes away.
  useEffect(() => {
    if (draft === null) return;
    const onUnload = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', onUnload);
    return () => window.removeEventListener('beforeunload', onUnload);
  }, [draft]);

  const request = useCallback(
    async <T,>(path: string, options: ApiRequestOptions = {}): Promise<T> => {
      if (pausedRef.current) throw abortError('Sign-in required');
      const noted = generation.current;
      const controller = new AbortController();
      inFlight.current.add(controller);
      const callerSignal = options.signal ?? undefined;
      const onCallerAbort = () => controller.abort(callerSignal?.reason);
      if (callerSignal !== undefined && callerSignal !== null) {
        if (callerSignal.aborted) controller.abort(callerSignal.reason);
        else callerSignal.addEventListener('abort', onCallerAbort);
      }
      const changed = () => controller.signal.aborted || generation.current !== noted;
      try {
        const answer = await apiRequest<T>(path, { ...options, signal: controller.signal, accountId: userId });
        if (changed()) throw abortError('Context changed');
        return answer;
      } catch (e) {
        if (changed()) throw abortError('Context changed');
        if (e instanceof ApiError && e.status === 401) expiredRef.current();
        throw e;
      } finally {
        inFlight.current.delete(controller);
        callerSignal?.removeEventListener('abort', onCallerAbort);
      }
    },
    [expiredRef, userId],
  );

  const value = useMemo<ProjectWorkspaceValue>(
    () => ({
      session,
      paused,
      draft,
      draftRef,
      setDraft,
      records,
      remember,
      remove,
      refresh,
      invalidate,
      notice,
      noticeSeq,
      setNotice,
      request,
    }),
    [session, paused, draft, setDraft, records, remember, remove, refresh, invalidate, notice, noticeSeq, setNotice, request],
  );

  return <Context.Provider value={value}>{children}</Context.Provider>;
}
