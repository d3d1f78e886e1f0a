// Saving the content draft: checks first, then one request per attempt. The draft keeps its
// mutation id until its content changes, so a retry after a lost answer is recognised.
import { useLingui } from '@lingui/react/macro';
import { useCallback } from 'react';

import { ApiError } from '../../account/api';
import { isAbortError } from '../../lib/abort';
import { useProjectPanels } from '../../panels/ProjectPanels';
import { useUploadRegistry } from '../../media/uploads';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import {
  asContentItem,
  checkDraft,
  defaultName,
  errorCodeOf,
  firstInvalid,
  isContentType,
  latestOf,
  saveBody,
  saveIssues,
  variantOfField,
  type ContentDraft,
} from './draft';
import { saveErrorText } from './saveText';
import { useEditorWorkspace } from './workspace';

export const fieldDomId = (field: string) => `content-field-${field.replace(/\./g, '-')}`;

export function focusField(field: string | undefined) {
  if (field === undefined) return;
  requestAnimationFrame(() => {
    const element = document.getElementById(fieldDomId(field));
    element?.scrollIntoView?.({ block: 'nearest' });
    element?.focus();
  });
}

/** Shows a field's errors: the variant of the first one on screen, its field focused. */
function withFirstError(draft: ContentDraft, invalid: Record<string, string>): { draft: ContentDraft; field?: string } {
  const field = firstInvalid(invalid, draft.variants);
  const variant = variantOfField(field, draft.variants);
  return { draft: { ...draft, invalid, ...(variant === undefined ? {} : { variant }) }, ...(field === undefined ? {} : { field }) };
}

export function useSaveDraft(panelId: string) {
  const { t } = useLingui();
  const { request, paused, setNotice } = useProjectWorkspace();
  const { close } = useProjectPanels();
  const { draftRef, setDraft, remember, invalidate } = useEditorWorkspace();
  const registry = useUploadRegistry();

  const fileName = useCallback(
    async (mediaId: string) => {
      const media = await request<{ originalName?: unknown }>(`/media/${encodeURIComponent(mediaId)}`);
      return typeof media.originalName === 'string' ? media.originalName : undefined;
    },
    [request],
  );

  const fail = useCallback(
    (held: ContentDraft, attempt: string, e: unknown) => {
      const current = draftRef.current;
      if (current === null || current.key !== held.key || current.saveAttempt !== attempt) return;
      const body = e instanceof ApiError ? e.body : undefined;
      const latest = latestOf(body);
      if (latest !== undefined) remember(latest);
      if (e instanceof ApiError && e.status === 409 && errorCodeOf(body) === 'content_type_locked') {
        const type = latest?.contentType;
        const source = latest?.contentTypeSource;
        setDraft({
          ...current,
          busy: false,
          saveAttempt: undefined,
          typeLocked: true,
          ...(isContentType(type) && (source === 'chosen' || source === 'inferred') ? { contentType: type, typeSource: source } : {}),
          mutationId: crypto.randomUUID(),
          error: saveErrorText(e),
        });
        return;
      }
      const issues = saveIssues(body);
      const shown = withFirstError({ ...current, busy: false, saveAttempt: undefined, error: saveErrorText(e), ...(latest === undefined ? {} : { latest }) }, issues);
      setDraft(shown.draft);
      focusField(shown.field);
    },
    [draftRef, remember, setDraft],
  );

  return useCallback(async () => {
    const held = draftRef.current;
    if (held === null || held.busy || held.latest !== undefined || paused) return;
    const { variants, invalid } = checkDraft(held);
    if (Object.keys(invalid).length > 0) {
      const shown = withFirstError({ ...held, error: t`Check the highlighted fields.` }, invalid);
      setDraft(shown.draft);
      focusField(shown.field);
      return;
    }
    const attempt = crypto.randomUUID();
    setDraft({ ...held, busy: true, saveAttempt: attempt, invalid: {}, error: '', note: undefined });
    try {
      const typed = held.internalTitle.trim();
      const name = typed !== '' ? typed : await defaultName({ variants }, fileName);
      const body = saveBody(held, variants, name);
      const editing = held.id !== undefined;
      const answer = await request<unknown>(editing ? `/content/${encodeURIComponent(held.id!)}` : `/projects/${encodeURIComponent(held.projectId)}/content`, {
        method: editing ? 'PUT' : 'POST',
        body: JSON.stringify(body),
      });
      const current = draftRef.current;
      if (current === null || current.key !== held.key || current.saveAttempt !== attempt) return;
      const record = asContentItem(answer);
      if (record !== undefined) remember(record);
      invalidate();
      setDraft(null);
      const title = record?.currentRevision?.internalTitle ?? name;
      setNotice(t`Saved “${title}”.`);
      close(panelId);
      // Each file of the saved copy gets its private publishing copy now, so Publish finds it ready.
      const saved = Object.values(record?.currentRevision?.variants ?? variants).flatMap((v) => v.media.map((m) => m.mediaId));
      void registry.ensureUploadedAll([...new Set(saved)]);
    } catch (e) {
      if (isAbortError(e)) {
        setDraft((now) => (now !== null && now.key === held.key && now.saveAttempt === attempt ? { ...now, busy: false, saveAttempt: undefined } : now));
        return;
      }
      fail(held, attempt, e);
    }
  }, [draftRef, paused, setDraft, t, fileName, request, remember, invalidate, setNotice, close, panelId, registry, fail]);
}
