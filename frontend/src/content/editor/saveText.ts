// The sentence for a failed save of content (stands in until the shared one is in place).
import { t } from '@lingui/core/macro';

import { ApiError } from '../../account/api';
import { errorCodeOf } from './draft';

export function saveErrorText(failure: unknown): string {
  if (!(failure instanceof ApiError)) return t`Could not save or load from the server. Your complete draft remains in memory; reconnect and retry.`;
  const code = errorCodeOf(failure.body);
  if (failure.status === 401) return t`Sign in again as the same user to resume. Your complete draft remains in memory.`;
  if (failure.status === 404) return t`This record is no longer available. Your unsaved copy has not been discarded.`;
  if (code === 'content_type_locked') return t`This was already published, so its type can’t change. Duplicate it to start a new one with a different type.`;
  if (code === 'project_archived' || code === 'content_archived') return t`The project or content is archived. Restore it before saving new work.`;
  if (code === 'mutation_reused') return t`This retry identity was used for different input. Reload the saved record before retrying.`;
  if (code === 'content_media_unavailable') return t`A selected asset is no longer eligible in this project. Refresh its status or detach it from this draft.`;
  if (failure.status === 409) return t`Saved content or its dependencies changed. Review the latest state before retrying.`;
  if (failure.status === 400 || failure.status === 422) return t`Check every variant and field. Nothing was saved.`;
  if (failure.status === 413) return t`This draft is too large. Reduce the supplied copy before retrying.`;
  return t`Could not save or load from the server. Your complete draft remains in memory; reconnect and retry.`;
}
