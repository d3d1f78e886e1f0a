// The page-wide context of the content screens: the one post draft being edited, the posts
// loaded so far and the counters that make lists and labels load again.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode, type RefObject } from 'react';

import type { ContentRecord } from './records';
import { useRecordWorkspace, type DraftBase, type DraftUpdate } from './recordCache';

/** The post draft; the editor keeps its own fields beside the key. */
export interface ContentDraft extends DraftBase {
  [field: string]: unknown;
}

export interface ContentWorkspaceValue {
  draft: ContentDraft | null;
  draftRef: RefObject<ContentDraft | null>;
  setDraft: (update: DraftUpdate<ContentDraft>) => void;
  records: ReadonlyMap<string, ContentRecord>;
  remember: (record: ContentRecord) => void;
  remove: (id: string) => void;
  refresh: number;
  invalidate: () => void;
  labelsRefresh: number;
  labelsChanged: () => void;
}

const Context = createContext<ContentWorkspaceValue | null>(null);

export function useContentWorkspace(): ContentWorkspaceValue {
  const value = useContext(Context);
  if (value === null) throw new Error('Content workspace context is missing');
  return value;
}

const newerContent = (kept: ContentRecord, next: ContentRecord) => next.version >= kept.version;

export function ContentWorkspace({ paused, userId, children }: { paused: boolean; userId: string; children?: ReactNode }) {
  const { draft, draftRef, setDraft, records, remember, remove, refresh, invalidate } = useRecordWorkspace<ContentDraft, ContentRecord>(paused, userId, newerContent);
  const [labelsRefresh, setLabelsRefresh] = useState(0);
  const labelsChanged = useCallback(() => setLabelsRefresh((n) => n + 1), []);

  const value = useMemo<ContentWorkspaceValue>(
    () => ({ draft, draftRef, setDraft, records, remember, remove, refresh, invalidate, labelsRefresh, labelsChanged }),
    [draft, draftRef, setDraft, records, remember, remove, refresh, invalidate, labelsRefresh, labelsChanged],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
