// What the content screens say when saving or loading a post fails.
import { t } from '@lingui/core/macro';

import { ApiError } from '../../account/api';
import { isAbortError } from '../../lib/abort';

/** The backend's error code of a failure it answered, or ''. */
export function backendCode(error: unknown): string {
  if (!(error instanceof ApiError)) return '';
  const body = error.body;
  if (typeof body !== 'object' || body === null) return '';
  const code = (body as Record<string, unknown>).error;
  return typeof code === 'string' ? code : '';
}

/** The sentence for a failed save or load of content; '' for an abort, which is no failure. */
export function contentSaveErrorText(error: unknown): string {
  if (isAbortError(error)) return '';
  const status = error instanceof ApiError ? error.status : 0;
  const code = backendCode(error);
  if (status === 401) return t`Sign in again as the same user to resume. Your complete draft remains in memory.`;
  if (status === 404) return t`This record is no longer available. Your unsaved copy has not been discarded.`;
  if (code === 'content_type_locked') {
    return t`This was already published, so its type can’t change. Duplicate it to start a new one with a different type.`;
  }
  if (code === 'project_archived' || code === 'content_archived') {
    return t`The project or content is archived. Restore it before saving new work.`;
  }
  if (code === 'mutation_reused') return t`This retry identity was used for different input. Reload the saved record before retrying.`;
  if (code === 'review_dependencies_changed') {
    return t`The exact revision or its media changed. Refresh readiness, review the current selection and acknowledge it again.`;
  }
  if (code === 'content_media_unavailable') {
    return t`A selected asset is no longer eligible in this project. Refresh its status or detach it from this draft.`;
  }
  if (status === 409) return t`Saved content or its dependencies changed. Review the latest state before retrying.`;
  if (status === 400 || status === 422) return t`Check every variant and field. Nothing was saved.`;
  if (status === 413) return t`This draft is too large. Reduce the supplied copy before retrying.`;
  return t`Could not save or load from the server. Your complete draft remains in memory; reconnect and retry.`;
}
