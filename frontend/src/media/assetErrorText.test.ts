import { afterEach, describe, expect, it, vi } from 'vitest';

import { ApiError } from '../account/api';
import { assetErrorText } from './assetErrorText';

describe('assetErrorText', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['401 before its code', new ApiError(401, { error: 'asset_archived' }), 'Sign in again as the same user. Your selected file remains in memory.'],
    ['404 before its message', new ApiError(404, { message: 'gone' }), 'This media or asset is unavailable or no longer belongs to this account. No file was replaced.'],
    ['a known code before the message', new ApiError(409, { error: 'asset_referenced', message: 'raw' }), 'Retained content or publication references prevent library deletion. Detaching the latest revision does not erase history.'],
    ['media_referenced', new ApiError(409, { error: 'media_referenced' }), 'Saved content history still references this media. Remove those references before deleting its identity.'],
    ['media_is_library_asset', new ApiError(409, { error: 'media_is_library_asset' }), 'This media belongs to project Assets; use its library lifecycle controls.'],
    ['project_archived', new ApiError(409, { error: 'project_archived' }), 'Restore the project before importing, transferring or changing media.'],
    ['asset_archived', new ApiError(409, { error: 'asset_archived' }), 'This asset is archived. Restore it in Assets before uploading its file.'],
    ['the backend’s message', new ApiError(422, { error: 'validation_failed', message: 'Use an asset name of 1–120 characters.' }), 'Use an asset name of 1–120 characters.'],
    ['409 without a message', new ApiError(409, {}), 'This record changed or a transfer is still active. Refresh its status before retrying.'],
    ['413', new ApiError(413, null), 'Choose a file no larger than 64 MiB.'],
    ['another status', new ApiError(500, 'not json'), 'Could not complete the asset request. Your selected file remains in memory; refresh and retry.'],
    ['a local error', new Error('The selected file changed while it was being read.'), 'The selected file changed while it was being read.'],
    ['anything else', 42, 'Could not complete the asset request. Your selected file remains in memory; refresh and retry.'],
  ])('%s', (_case, failure, text) => {
    expect(assetErrorText(failure)).toBe(text);
  });

  it.each([
    [true, 'Could not reach orvanta. Your file is kept; try again.'],
    [false, 'You’re offline. Your file is kept; reconnect and try again.'],
  ])('a network failure while online=%s', (online, text) => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(online);
    expect(assetErrorText(new TypeError('Failed to fetch'))).toBe(text);
  });
});
