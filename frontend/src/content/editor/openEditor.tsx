// How screens open the content editor: one draft at a time, made from the post (or one of its
// revisions) they show, or an empty post.
import { msg } from '@lingui/core/macro';
import { useLingui } from '@lingui/react';
import { useCallback } from 'react';

import { STANDARD_WIDTH, useProjectPanels } from '../../panels/ProjectPanels';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { ContentEditor } from './ContentEditor';
import { newContentDraft, type ContentItem, type ContentRevision } from './draft';
import { useEditorWorkspace } from './workspace';

export const EDITOR_KEY = 'content-editor';
export const EDITOR_WIDTH = Math.max(STANDARD_WIDTH, 520);

/** The field the editor brings into view when it opens. */
export type EditorFocus = 'change-type' | 'media' | 'linkUrl' | 'body' | 'publicTitle';

export interface OpenEditorOptions {
  projectId: string;
  /** The saved post; none for a new one. */
  item?: ContentItem;
  /** A revision of the item to start from (restoring it) instead of its current one. */
  revision?: ContentRevision;
  parentId?: string;
  focus?: EditorFocus;
  /** Channels the post was published to (the type is then fixed). */
  publishedTo?: string[];
  variant?: string;
  /** Labels of a new post. */
  labels?: string[];
  /** A new post from the item's copy; pass the duplicate's name in `revision.internalTitle`. */
  duplicate?: boolean;
}

const NOTICE = msg`Resume or explicitly discard the existing draft/import before starting another.`;
const TITLES = { restore: msg`Restore a version`, edit: msg`Edit post`, create: msg`New post` };

export function useContentEditorOpener(): { open: (options: OpenEditorOptions) => void } {
  const { i18n } = useLingui();
  const { openPanel, raise, busy, locked } = useProjectPanels();
  const { paused, setNotice } = useProjectWorkspace();
  const { draftRef, setDraft, otherDraft } = useEditorWorkspace();

  const open = useCallback(
    (options: OpenEditorOptions) => {
      if (paused || locked || busy()) return;
      const held = draftRef.current;
      const editing = options.item !== undefined && options.duplicate !== true;
      const sameDraft =
        held !== null && held.projectId === options.projectId && held.id === (editing ? options.item!.id : undefined) && options.revision === undefined;
      if (otherDraft() || (held !== null && !sameDraft)) {
        setNotice(i18n._(NOTICE));
        return;
      }
      if (held === null) setDraft(newContentDraft(options));
      if (raise(EDITOR_KEY)) return;
      const title = options.revision !== undefined && editing ? TITLES.restore : editing ? TITLES.edit : TITLES.create;
      openPanel(
        () => i18n._(title),
        (id) => <ContentEditor panelId={id} focus={options.focus} />,
        options.parentId,
        EDITOR_WIDTH,
        EDITOR_KEY,
      );
    },
    [paused, locked, busy, draftRef, otherDraft, setNotice, i18n, setDraft, raise, openPanel],
  );
  return { open };
}
