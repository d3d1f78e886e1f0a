// What the publishing screens say when the backend refuses a publication, a target action, a
// reschedule or a cancel. Failures that are not the backend's answer read as channel errors.
import { t } from '@lingui/core/macro';
import { i18n } from '@lingui/core';

import { ApiError } from '../../account/api';
import { backendCode } from '../../content/model/contentErrors';
import { platformName } from '../../content/model/mediaTypes';
import { isAbortError } from '../../lib/abort';
import { channelErrorText } from '../../workspace/channelErrors';

// Saving and loading content speaks the same way wherever publishing needs it.
export { backendCode, contentSaveErrorText } from '../../content/model/contentErrors';

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Refusals whose backend wording names the exact limit: shown as sent while the page is in English. */
const OWN_WORDS = new Set(['time_too_soon', 'time_too_far', 'scheduling_unavailable', 'youtube_schedule_public']);

// The sentence for a code, with the platform's name when one is known.
function codeText(code: string, platform: string | undefined): string | undefined {
  const name = platform === undefined || platform === '' ? undefined : platformName(platform);
  switch (code) {
    case 'scheduling_disabled':
      return t`This channel can’t schedule posts through orvanta. Publish now.`;
    case 'scheduling_unavailable':
      return name !== undefined
        ? t`${name} posts can’t be scheduled through orvanta. Publish now instead. Nothing was sent.`
        : t`This platform’s posts can’t be scheduled through orvanta. Publish now instead. Nothing was sent.`;
    case 'mixed_providers':
      return t`One post goes to one platform. Publish to each platform separately. Nothing was sent.`;
    case 'destination_unsupported':
      return name !== undefined
        ? t`Publishing to ${name} is not available yet. Nothing was sent.`
        : t`Publishing to this platform is not available yet. Nothing was sent.`;
    case 'variant_unsupported':
      return name !== undefined
        ? t`${name} does not review this content variant. Choose another copy.`
        : t`This platform does not review this content variant. Choose another copy.`;
    case 'time_gap':
      return t`That time does not exist on that day because clocks move forward. Choose another time.`;
    case 'time_ambiguous':
      return t`That time happens twice that day. Choose which one.`;
    case 'time_too_soon':
      return name !== undefined
        ? t`That time is too soon for ${name}. Choose a later time, or publish now.`
        : t`That time is too soon. Choose a later time, or publish now.`;
    case 'time_too_far':
      return name !== undefined
        ? t`That time is too far ahead for ${name}. Choose an earlier time.`
        : t`That time is too far ahead. Choose an earlier time.`;
    case 'youtube_schedule_public':
      return t`YouTube makes a scheduled video public at its time. Choose Public to schedule it, or publish now.`;
    case 'time_invalid':
      return t`Choose a valid date, time and time zone.`;
    case 'publication_changed':
      return name !== undefined
        ? t`Something changed since you confirmed (the post, media, account or ${name} settings). Check again and confirm again. Nothing was sent.`
        : t`Something changed since you confirmed (the post, media, account or settings). Check again and confirm again. Nothing was sent.`;
    case 'consent_outdated':
      return t`The consent wording changed. Read it again and give consent again. Nothing was sent.`;
    case 'duplicate_destination':
      return name !== undefined ? t`Each ${name} account can be chosen once.` : t`Each account can be chosen once.`;
    case 'project_archived':
      return t`This project is archived. Nothing was sent.`;
    case 'publication_rate_limited':
      return t`Too many publishing requests. Wait a minute and try again. Nothing was sent.`;
    case 'publication_not_cancellable':
      return t`Nothing left to cancel: sending already started or finished for every account.`;
    case 'publication_in_progress':
      return t`An account is being sent right now. Wait for its result, then try again.`;
    case 'publication_not_reschedulable':
      return t`No account is left to move: each one was sent or finished.`;
    case 'publication_conflict':
      return t`This post changed on the server. Reload it and try again.`;
    case 'duplicate_risk_unacknowledged':
      return t`Confirm that you understand sending again may post twice.`;
    case 'publication_reconnect':
      return name !== undefined
        ? t`The ${name} account still needs to be reconnected in Channels. Nothing was sent.`
        : t`The account still needs to be reconnected in Channels. Nothing was sent.`;
    case 'publication_media':
      return t`The media is still not uploaded. Upload the exact original file first. Nothing was sent.`;
    case 'publication_creator':
      return name !== undefined
        ? t`${name} still does not offer the approved settings. Nothing was sent.`
        : t`The platform still does not offer the approved settings. Nothing was sent.`;
    case 'publication_project_archived':
      return t`The project is still archived. Nothing was sent.`;
    case 'publication_content_archived':
      return t`The content is still archived. Nothing was sent.`;
    case 'publication_content_deleted':
      return t`The content was deleted. Cancel this post instead.`;
    case 'publication_account_deleted':
      return name !== undefined
        ? t`The ${name} account’s data was deleted at its owner’s request, so it can no longer be sent to. Cancel this post instead.`
        : t`The account’s data was deleted at its owner’s request, so it can no longer be sent to. Cancel this post instead.`;
    case 'publication_destination_not_linked':
      return t`The account is still not linked to this project. Nothing was sent.`;
    case 'publication_agent_publishing_off':
      return t`Agent publishing is still off for this account. Turn it back on in Channels, or cancel this post. Nothing was sent.`;
    case 'publication_configuration':
      return name !== undefined
        ? t`The ${name} media origin is still not verified. Nothing was sent.`
        : t`The media origin is still not verified. Nothing was sent.`;
    case 'media_not_in_content':
      return t`Only media used by saved content can be uploaded for publishing.`;
    case 'publication_request_unavailable':
      return t`The agent’s request is no longer waiting for review (it was cancelled, declined or expired). Nothing was sent. You can still publish this content from Content.`;
    default:
      return undefined;
  }
}

function requestUnavailableText(details: unknown): string | undefined {
  const state = isObject(details) ? details.state : undefined;
  if (state === 'admitted') return t`This request was already approved, and its post is in Publishing. Do not publish it again.`;
  if (state === 'superseded') return t`The agent’s request closed because its content or project was archived or deleted. Nothing was sent.`;
  return undefined;
}

/**
 * The sentence for a failed publishing request; `platform` is the provider id of the publication
 * or lane when known. '' for an abort, which is no failure.
 */
export function publishErrorText(error: unknown, platform?: string): string {
  if (isAbortError(error)) return '';
  if (!(error instanceof ApiError)) return channelErrorText(error);
  const body = isObject(error.body) ? error.body : {};
  const code = backendCode(error);
  if (code === 'publication_request_unavailable') {
    const text = requestUnavailableText(body.details);
    if (text !== undefined) return text;
  }
  if (OWN_WORDS.has(code) && i18n.locale === 'en' && typeof body.message === 'string' && body.message.trim() !== '') {
    return body.message;
  }
  const known = codeText(code, platform);
  if (known !== undefined) return known;
  if (error.status === 404) return t`This post is no longer available to this session.`;
  return channelErrorText(error);
}
