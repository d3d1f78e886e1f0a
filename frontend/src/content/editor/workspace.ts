// Where the editor keeps its draft and the records it saves. The content draft outlives the
// sheet: closing the editor keeps it until it is saved or discarded.
import { useCallback, useMemo, type RefObject } from 'react';

import { ExternalStore, useExternalStore } from '../../lib/externalStore';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { ContentDraft, ContentItem } from './draft';

type DraftUpdate = ContentDraft | null | ((latest: ContentDraft | null) => ContentDraft | null);

const drafts = new ExternalStore<ContentDraft | null>(null);
const records = new ExternalStore<ReadonlyMap<string, ContentItem>>(new Map());
const refreshes = new ExternalStore(0);

export interface EditorWorkspace {
  draft: ContentDraft | null;
  draftRef: RefObject<ContentDraft | null>;
  setDraft: (update: DraftUpdate) => void;
  /** Keeps an answer as the newest record of its item. */
  remember: (record: ContentItem) => void;
  record: (contentId: string) => ContentItem | undefined;
  /** Asks every content list to load again. */
  invalidate: () => void;
  /** Whether a draft of another kind (project, asset import) is held. */
  otherDraft: () => boolean;
}

const draftRef: { current: ContentDraft | null } = {
  get current() {
    return drafts.get();
  },
};

export function useEditorWorkspace(): EditorWorkspace {
  const project = useProjectWorkspace();
  const draft = useExternalStore(drafts);
  const setDraft = useCallback((update: DraftUpdate) => {
    drafts.set(typeof update === 'function' ? update(drafts.get()) : update);
  }, []);
  const remember = useCallback((record: ContentItem) => {
    records.update((map) => {
      const kept = map.get(record.id);
      if (kept !== undefined && kept.version >= record.version) return map;
      return new Map(map).set(record.id, record);
    });
  }, []);
  const projectDraftRef = project.draftRef;
  return useMemo(
    () => ({
      draft,
      draftRef,
      setDraft,
      remember,
      record: (contentId: string) => records.get().get(contentId),
      invalidate: () => refreshes.update((n) => n + 1),
      otherDraft: () => projectDraftRef.current !== null,
    }),
    [draft, setDraft, remember, projectDraftRef],
  );
}
