// What the channel screens say about a failed request, and the names of an account's permissions.
import { msg, t } from '@lingui/core/macro';
import { i18n, type MessageDescriptor } from '@lingui/core';

import { ApiError, ChannelsError, ChannelsUnreachableError } from '../account/api';

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function codeTexts(): Record<string, string> {
  return {
    provider_not_configured: t`This platform is not set up for your account yet.`,
    revocation_unresolved: t`orvanta isn’t signed out of this account on the platform yet. Remove orvanta in the platform’s app settings, confirm it in Channels, then try again.`,
    connection_connected: t`This account is still connected. Disconnect it first, then remove it.`,
    connection_removed: t`This account was removed from orvanta. Connect it again to use it.`,
    connection_changed: t`This account changed in the meantime. Review it and try again.`,
    connection_disconnected: t`This account was disconnected on orvanta. Reconnect it to post again.`,
    channel_authorization_required: t`This computer isn’t authorized for this account. Authorize it on this computer, then try again.`,
    channel_authorization_lost: t`The platform signed this computer out. Authorize again on this computer, then try again.`,
    handoff_expired: t`The sign-in expired before it reached this computer. Try again.`,
    handoff_taken: t`The sign-in was already picked up. Try again to authorize this computer.`,
  };
}

function retrySeconds(details: unknown): number {
  const after = isObject(details) ? details.retryAfter : undefined;
  return typeof after === 'number' && Number.isFinite(after) && after > 0 ? Math.ceil(after) : 60;
}

function backendText(error: ApiError): string {
  const body = isObject(error.body) ? error.body : {};
  const code = typeof body.error === 'string' ? body.error : '';
  if (error.status === 401) return t`Your session ended. Sign in again; unsaved choices remain in memory.`;
  if (error.status === 404) return t`This connection, attempt or project is no longer available to this session.`;
  if (error.status === 429) {
    const seconds = retrySeconds(body.details);
    return t`Please wait ${seconds} seconds before checking again.`;
  }
  const known = codeTexts()[code];
  if (known !== undefined) return known;
  if (typeof body.message === 'string' && body.message !== '') return body.message;
  if (error.status === 409) return t`Saved state changed. Reload and review the current identity, project and versions before retrying.`;
  if (error.status === 400 || error.status === 422) return t`Review your selection and required permissions. Nothing was confirmed.`;
  return t`The provider or server is unavailable. Keep your selections and try again.`;
}

/** The sentence a channel screen shows for a failure of the backend, the broker or the network. */
export function channelErrorText(error: unknown): string {
  if (error instanceof ApiError) return backendText(error);
  if (error instanceof ChannelsError) {
    const known = codeTexts()[error.code];
    if (known !== undefined) return known;
    if (error.code === 'channel_store_unavailable') {
      return t`Couldn’t read this computer’s credential store. Unlock it or allow orvanta access, then try again.`;
    }
    return t`Something went wrong on this computer. Try again.`;
  }
  if (error instanceof ChannelsUnreachableError || error instanceof TypeError || navigator.onLine === false) {
    return navigator.onLine === false
      ? t`You are offline. Reconnect before checking or saving.`
      : t`Could not reach the server. Your choices remain in memory.`;
  }
  return t`Something went wrong on this computer. Try again.`;
}

/** The platforms' published scopes for uploading to YouTube and for reading a channel. */
export const YOUTUBE_UPLOAD_SCOPE = 'https://www.googleapis.com/auth/youtube.upload';
export const YOUTUBE_READONLY_SCOPE = 'https://www.googleapis.com/auth/youtube.readonly';

const SCOPE_LABELS: Record<string, MessageDescriptor> = {
  'user.info.basic': msg`see your name and avatar`,
  'video.upload': msg`upload videos`,
  'video.publish': msg`publish videos`,
  'video.list': msg`read your videos and their counts`,
  pages_show_list: msg`see your Pages`,
  pages_read_engagement: msg`read Page activity`,
  pages_manage_posts: msg`post to your Pages`,
  read_insights: msg`read Page insights`,
  business_management: msg`see the businesses your Pages belong to`,
  public_profile: msg`see your public profile`,
  'users.read': msg`see your profile`,
  'tweet.read': msg`read posts`,
  'tweet.write': msg`post for you`,
  'offline.access': msg`stay connected`,
  'media.write': msg`upload media`,
  threads_basic: msg`see your Threads profile`,
  threads_content_publish: msg`publish to Threads`,
  [YOUTUBE_UPLOAD_SCOPE]: msg`upload videos`,
  [YOUTUBE_READONLY_SCOPE]: msg`see your YouTube channel`,
};

/** What an account's granted scopes let orvanta do, in words, without repeats. */
export function scopeLabels(scopes: readonly string[]): string {
  const labels: string[] = [];
  let other = false;
  for (const scope of scopes) {
    const descriptor = Object.hasOwn(SCOPE_LABELS, scope) ? SCOPE_LABELS[scope] : undefined;
    if (descriptor === undefined) {
      other = true;
      continue;
    }
    const label = i18n._(descriptor);
    if (!labels.includes(label)) labels.push(label);
  }
  if (other) labels.push(t`other permissions`);
  return labels.join(', ');
}

const PERMISSION_LABELS: Record<string, MessageDescriptor> = {
  observed: msg`Can post`,
  missing_scopes: msg`Missing permissions`,
  missing_page_task: msg`Your role on this Page can’t post`,
  recheck_required: msg`Checking access…`,
  authorization_lost: msg`Signed out`,
  destination_unavailable: msg`No longer available on the platform`,
};

/** The label of a destination's permission state; an unknown state gets its value as tooltip. */
export function permissionLabel(permission: string): { label: string; tooltip?: string } {
  const descriptor = Object.hasOwn(PERMISSION_LABELS, permission) ? PERMISSION_LABELS[permission] : undefined;
  if (descriptor !== undefined) return { label: i18n._(descriptor) };
  return { label: t`Access unknown`, tooltip: permission };
}
