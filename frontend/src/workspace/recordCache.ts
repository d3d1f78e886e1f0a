// The record cache the content and asset contexts share: a record removed in this page never
// comes back, and an older copy never replaces a newer one (answers arrive out of order).
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';

export interface DraftBase {
  /** Tells drafts apart: a new draft gets a new key. */
  key: string;
  busy?: boolean;
}

export type DraftUpdate<D> = D | null | ((latest: D | null) => D | null);

export interface RecordCache<R> {
  records: ReadonlyMap<string, R>;
  remember: (record: R) => void;
  remove: (id: string) => boolean;
}

/** `replaces(kept, next)` (a function that never changes): whether `next` may take the place of `kept`. */
export function useRecordCache<R extends { id: string }>(replaces: (kept: R, next: R) => boolean): RecordCache<R> {
  const [records, setRecords] = useState<ReadonlyMap<string, R>>(() => new Map());
  const removed = useRef(new Set<string>());

  const remember = useCallback((record: R) => {
    if (removed.current.has(record.id)) return;
    setRecords((map) => {
      const kept = map.get(record.id);
      if (kept !== undefined && !replaces(kept, record)) return map;
      const next = new Map(map);
      next.set(record.id, record);
      return next;
    });
  }, [replaces]);

  /** Forgets the record for good; false when it was forgotten before. */
  const remove = useCallback((id: string) => {
    if (removed.current.has(id)) return false;
    removed.current.add(id);
    setRecords((map) => {
      if (!map.has(id)) return map;
      const next = new Map(map);
      next.delete(id);
      return next;
    });
    return true;
  }, []);

  return { records, remember, remove };
}

/** A draft held in state and in a ref, so that handlers read the latest at once. */
export function useDraftState<D>() {
  const [draft, setDraftState] = useState<D | null>(null);
  const draftRef = useRef<D | null>(null);
  const setDraft = useCallback((update: DraftUpdate<D>) => {
    const next = typeof update === 'function' ? (update as (latest: D | null) => D | null)(draftRef.current) : update;
    draftRef.current = next;
    setDraftState(next);
  }, []);
  return { draft, draftRef, setDraft };
}

/** Drops a held draft's busy mark once the session pauses: the save it waited for was cut off. */
export function useUnbusyWhenPaused<D extends DraftBase>(paused: boolean, draftRef: RefObject<D | null>, setDraft: (d: D) => void) {
  useLayoutEffect(() => {
    const held = draftRef.current;
    if (paused && held !== null && held.busy === true) setDraft({ ...held, busy: false });
  }, [paused, draftRef, setDraft]);
}

/**
 * What the content and asset contexts hold alike: the one draft (unbusied when the session
 * pauses, gone when the account changes), the records loaded so far and the counter that makes
 * lists load again; removing a record also makes them load again.
 */
export function useRecordWorkspace<D extends DraftBase, R extends { id: string }>(paused: boolean, userId: string, replaces: (kept: R, next: R) => boolean) {
  const { draft, draftRef, setDraft } = useDraftState<D>();
  const { records, remember, remove: forget } = useRecordCache<R>(replaces);
  const [refresh, setRefresh] = useState(0);
  const invalidate = useCallback(() => setRefresh((n) => n + 1), []);
  const remove = useCallback(
    (id: string) => {
      forget(id);
      invalidate();
    },
    [forget, invalidate],
  );
  useUnbusyWhenPaused(paused, draftRef, setDraft);
  // Another account never inherits this one's draft.
  useLayoutEffect(() => () => setDraft(null), [userId, setDraft]);
  return { draft, draftRef, setDraft, records, remember, remove, refresh, invalidate };
}
