// Where the editor keeps its draft and the records it saves: the content workspace, whose draft
// outlives the sheet (closing the editor keeps it until it is saved or discarded).
import { useCallback, useMemo, type RefObject } from 'react';

import { useAssetWorkspace } from '../../workspace/AssetWorkspace';
import { useContentWorkspace, type ContentDraft as HeldDraft } from '../../workspace/ContentWorkspace';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { ContentRecord } from '../../workspace/records';
import type { ContentDraft, ContentItem } from './draft';

type DraftUpdate = ContentDraft | null | ((latest: ContentDraft | null) => ContentDraft | null);

export interface EditorWorkspace {
  draft: ContentDraft | null;
  draftRef: RefObject<ContentDraft | null>;
  setDraft: (update: DraftUpdate) => void;
  /** Keeps an answer as the newest record of its item. */
  remember: (record: ContentItem) => void;
  /** Asks every content list to load again. */
  invalidate: () => void;
  /** Whether a draft of another kind (project, asset import) is held. */
  otherDraft: () => boolean;
}

export function useEditorWorkspace(): EditorWorkspace {
  const content = useContentWorkspace();
  const projectDraftRef = useProjectWorkspace().draftRef;
  const assetDraftRef = useAssetWorkspace().draftRef;
  const { setDraft: setHeld, remember: rememberRecord, invalidate } = content;
  // The workspace holds any post draft by its key; this editor's is the only kind put there.
  const draft = content.draft as unknown as ContentDraft | null;
  const draftRef = content.draftRef as unknown as RefObject<ContentDraft | null>;
  const setDraft = useCallback(
    (update: DraftUpdate) => {
      if (typeof update === 'function') setHeld((held) => update(held as unknown as ContentDraft | null) as unknown as HeldDraft | null);
      else setHeld(update as unknown as HeldDraft | null);
    },
    [setHeld],
  );
  const remember = useCallback((record: ContentItem) => rememberRecord(record as unknown as ContentRecord), [rememberRecord]);
  return useMemo(
    () => ({
      draft,
      draftRef,
      setDraft,
      remember,
      invalidate,
      otherDraft: () => projectDraftRef.current !== null || assetDraftRef.current !== null,
    }),
    [draft, draftRef, setDraft, remember, invalidate, projectDraftRef, assetDraftRef],
  );
}
