// What asset and media screens say about a failed request or a refused file.
import { t } from '@lingui/core/macro';

import { ApiError } from '../account/api';
import { isAbortError } from '../lib/abort';

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The backend's error code of a failed request, or undefined. */
export function apiErrorCode(failure: unknown): string | undefined {
  if (!(failure instanceof ApiError) || !isObject(failure.body)) return undefined;
  const code = failure.body.error ?? failure.body.code;
  return typeof code === 'string' ? code : undefined;
}

const CODE_TEXTS: Record<string, () => string> = {
  asset_referenced: () =>
    t`Retained content or publication references prevent library deletion. Detaching the latest revision does not erase history.`,
  media_referenced: () => t`Saved content history still references this media. Remove those references before deleting its identity.`,
  media_is_library_asset: () => t`This media belongs to project Assets; use its library lifecycle controls.`,
  project_archived: () => t`Restore the project before importing, transferring or changing media.`,
  asset_archived: () => t`This asset is archived. Restore it in Assets before uploading its file.`,
};

export function assetErrorText(failure: unknown): string {
  if (failure instanceof ApiError) {
    if (failure.status === 401) return t`Sign in again as the same user. Your selected file remains in memory.`;
    if (failure.status === 404) {
      return t`This media or asset is unavailable or no longer belongs to this account. No file was replaced.`;
    }
    const code = apiErrorCode(failure);
    const byCode = code === undefined ? undefined : CODE_TEXTS[code];
    if (byCode !== undefined) return byCode();
    const message = isObject(failure.body) ? failure.body.message : undefined;
    if (typeof message === 'string' && message.trim() !== '') return message;
    if (failure.status === 409) return t`This record changed or a transfer is still active. Refresh its status before retrying.`;
    if (failure.status === 413) return t`Choose a file no larger than 64 MiB.`;
    return t`Could not complete the asset request. Your selected file remains in memory; refresh and retry.`;
  }
  if (failure instanceof TypeError && !isAbortError(failure)) {
    return navigator.onLine === false
      ? t`You’re offline. Your file is kept; reconnect and try again.`
      : t`Could not reach orvanta. Your file is kept; try again.`;
  }
  if (failure instanceof Error && failure.message.trim() !== '') return failure.message;
  return t`Could not complete the asset request. Your selected file remains in memory; refresh and retry.`;
}
