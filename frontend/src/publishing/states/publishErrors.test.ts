import { i18n } from '@lingui/core';
import { describe, expect, it, vi } from 'vitest';

import { ApiError, ChannelsError, ChannelsUnreachableError } from '../../account/api';
import { contentSaveErrorText as contentModelText } from '../../content/model/contentErrors';
import { abortError } from '../../lib/abort';
import { contentSaveErrorText, publishErrorText } from './publishErrors';

function refusal(status: number, error: string, message?: string, details?: unknown): ApiError {
  return new ApiError(status, { error, ...(message === undefined ? {} : { message }), ...(details === undefined ? {} : { details }) });
}

describe('publishErrorText for a backend refusal with a code', () => {
  // code, platform → text (the backend's own message is given and must not win)
  it.each([
    ['scheduling_disabled', 'tiktok', 'This channel can’t schedule posts through orvanta. Publish now.'],
    ['mixed_providers', undefined, 'One post goes to one platform. Publish to each platform separately. Nothing was sent.'],
    ['destination_unsupported', 'x', 'Publishing to X is not available yet. Nothing was sent.'],
    ['destination_unsupported', undefined, 'Publishing to this platform is not available yet. Nothing was sent.'],
    ['variant_unsupported', 'youtube', 'YouTube does not review this content variant. Choose another copy.'],
    ['time_gap', 'facebook', 'That time does not exist on that day because clocks move forward. Choose another time.'],
    ['time_ambiguous', 'facebook', 'That time happens twice that day. Choose which one.'],
    ['time_invalid', 'youtube', 'Choose a valid date, time and time zone.'],
    [
      'publication_changed',
      'threads',
      'Something changed since you confirmed (the post, media, account or Threads settings). Check again and confirm again. Nothing was sent.',
    ],
    [
      'publication_changed',
      undefined,
      'Something changed since you confirmed (the post, media, account or settings). Check again and confirm again. Nothing was sent.',
    ],
    ['consent_outdated', 'tiktok', 'The consent wording changed. Read it again and give consent again. Nothing was sent.'],
    ['duplicate_destination', 'facebook', 'Each Facebook account can be chosen once.'],
    ['duplicate_destination', '', 'Each account can be chosen once.'],
    ['project_archived', 'facebook', 'This project is archived. Nothing was sent.'],
    ['publication_rate_limited', undefined, 'Too many publishing requests. Wait a minute and try again. Nothing was sent.'],
    ['publication_not_cancellable', 'youtube', 'Nothing left to cancel: sending already started or finished for every account.'],
    ['publication_in_progress', 'youtube', 'An account is being sent right now. Wait for its result, then try again.'],
    ['publication_not_reschedulable', 'facebook', 'No account is left to move: each one was sent or finished.'],
    ['publication_conflict', 'facebook', 'This post changed on the server. Reload it and try again.'],
    ['duplicate_risk_unacknowledged', 'tiktok', 'Confirm that you understand sending again may post twice.'],
    ['publication_reconnect', 'youtube', 'The YouTube account still needs to be reconnected in Channels. Nothing was sent.'],
    ['publication_reconnect', undefined, 'The account still needs to be reconnected in Channels. Nothing was sent.'],
    ['publication_media', 'tiktok', 'The media is still not uploaded. Upload the exact original file first. Nothing was sent.'],
    ['publication_creator', 'tiktok', 'TikTok still does not offer the approved settings. Nothing was sent.'],
    ['publication_creator', undefined, 'The platform still does not offer the approved settings. Nothing was sent.'],
    ['publication_project_archived', 'threads', 'The project is still archived. Nothing was sent.'],
    ['publication_content_archived', 'threads', 'The content is still archived. Nothing was sent.'],
    ['publication_content_deleted', 'threads', 'The content was deleted. Cancel this post instead.'],
    [
      'publication_account_deleted',
      'threads',
      "The Threads account’s data was deleted at its owner’s request, so it can no longer be sent to. Cancel this post instead.",
    ],
    ['publication_destination_not_linked', 'facebook', 'The account is still not linked to this project. Nothing was sent.'],
    [
      'publication_agent_publishing_off',
      'facebook',
      'Agent publishing is still off for this account. Turn it back on in Channels, or cancel this post. Nothing was sent.',
    ],
    ['publication_configuration', 'facebook', 'The Facebook media origin is still not verified. Nothing was sent.'],
    ['publication_configuration', undefined, 'The media origin is still not verified. Nothing was sent.'],
    ['media_not_in_content', 'youtube', 'Only media used by saved content can be uploaded for publishing.'],
  ])('%s (%s)', (code, platform, text) => {
    expect(publishErrorText(refusal(409, code, 'The backend’s own words.'), platform)).toBe(text);
  });

  it('an agent’s request that closed reads by its state', () => {
    const closed = (state: unknown) => refusal(409, 'publication_request_unavailable', 'Closed.', { state, jobId: null });
    expect(publishErrorText(closed('admitted'))).toBe(
      'This request was already approved, and its post is in Publishing. Do not publish it again.',
    );
    expect(publishErrorText(closed('superseded'))).toBe(
      'The agent’s request closed because its content or project was archived or deleted. Nothing was sent.',
    );
    const otherwise =
      'The agent’s request is no longer waiting for review (it was cancelled, declined or expired). Nothing was sent. You can still publish this content from Content.';
    expect(publishErrorText(closed('declined'))).toBe(otherwise);
    expect(publishErrorText(refusal(409, 'publication_request_unavailable'))).toBe(otherwise);
  });
});

describe('publishErrorText and the backend’s own wording of a time', () => {
  const tooSoon = refusal(422, 'time_too_soon', 'Choose a time at least 10 minutes from now, or publish now.', { field: 'wallTime' });

  it('shows the backend’s message for a time refusal while the page is in English', () => {
    expect(publishErrorText(tooSoon, 'facebook')).toBe('Choose a time at least 10 minutes from now, or publish now.');
    expect(publishErrorText(refusal(422, 'scheduling_unavailable', 'TikTok posts can’t be scheduled through orvanta. Publish now.'), 'tiktok')).toBe(
      'TikTok posts can’t be scheduled through orvanta. Publish now.',
    );
  });

  it('shows the page’s own sentence in another language, or without a message', () => {
    i18n.loadAndActivate({ locale: 'vi', messages: {} });
    expect(publishErrorText(tooSoon, 'facebook')).toBe('That time is too soon for Facebook. Choose a later time, or publish now.');
    i18n.activate('en');
    expect(publishErrorText(refusal(422, 'time_too_far', ' '), 'youtube')).toBe('That time is too far ahead for YouTube. Choose an earlier time.');
    expect(publishErrorText(refusal(422, 'time_too_far'))).toBe('That time is too far ahead. Choose an earlier time.');
    expect(publishErrorText(refusal(422, 'scheduling_unavailable'))).toBe(
      'This platform’s posts can’t be scheduled through orvanta. Publish now instead. Nothing was sent.',
    );
  });

  it('keeps its own sentence for the other codes even in English', () => {
    const gap = refusal(422, 'time_gap', '02:30 doesn’t exist on that day in Europe/Berlin because the clocks move forward.');
    expect(publishErrorText(gap, 'youtube')).toBe('That time does not exist on that day because clocks move forward. Choose another time.');
  });
});

describe('publishErrorText for everything else', () => {
  it('a 404 without a known code is a post this session no longer has', () => {
    const gone = refusal(404, 'publication_not_found', 'This publication was deleted or is no longer available.');
    expect(publishErrorText(gone, 'youtube')).toBe('This post is no longer available to this session.');
    expect(publishErrorText(new ApiError(404, null))).toBe('This post is no longer available to this session.');
  });

  it.each([
    // Backend answers without a publishing text read as channel errors.
    [new ApiError(401, { error: 'invalid_token' }), 'Your session ended. Sign in again; unsaved choices remain in memory.'],
    [refusal(429, 'rate_limited', 'Slow down.', { retryAfter: 12 }), 'Please wait 12 seconds before checking again.'],
    [
      refusal(409, 'channel_authorization_required', 'Authorize it.'),
      'This computer isn’t authorized for this account. Authorize it on this computer, then try again.',
    ],
    [refusal(409, 'publication_blocked', 'This account can’t take this post right now. Nothing was sent.'), 'This account can’t take this post right now. Nothing was sent.'],
    [
      new ApiError(409, { error: 'version_conflict' }),
      'Saved state changed. Reload and review the current identity, project and versions before retrying.',
    ],
    [new ApiError(502, '<html>Bad gateway</html>'), 'The provider or server is unavailable. Keep your selections and try again.'],
    // The broker's own failures.
    [
      new ChannelsError('channel_authorization_lost', 'signed out'),
      'The platform signed this computer out. Authorize again on this computer, then try again.',
    ],
    [
      new ChannelsError('channel_store_unavailable', 'locked'),
      'Couldn’t read this computer’s credential store. Unlock it or allow orvanta access, then try again.',
    ],
    // No answer at all.
    [new TypeError('Failed to fetch'), 'Could not reach the server. Your choices remain in memory.'],
    [new ChannelsUnreachableError('connection refused'), 'Could not reach the server. Your choices remain in memory.'],
    // Anything else.
    [new Error('boom'), 'Something went wrong on this computer. Try again.'],
    ['boom', 'Something went wrong on this computer. Try again.'],
    [undefined, 'Something went wrong on this computer. Try again.'],
  ])('%s', (error, text) => {
    expect(publishErrorText(error, 'facebook')).toBe(text);
  });

  it('says the page is offline when a request found no network', () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    expect(publishErrorText(new TypeError('Failed to fetch'), 'threads')).toBe('You are offline. Reconnect before checking or saving.');
  });

  it('an aborted request is no failure', () => {
    expect(publishErrorText(abortError('left the screen'), 'youtube')).toBe('');
  });

  it('content saves keep the one wording of the content screens', () => {
    expect(contentSaveErrorText).toBe(contentModelText);
  });
});
