// The words of a lane's card: its badge and the line that says where and how it posts.
import { i18n } from '@lingui/core';
import { plural, t } from '@lingui/core/macro';

import type { BadgeTone } from '../../components/ui/Badge';
import { formatLength, SHORT_MAX_MS, type Fit, type MediaCounts, type Orientation } from '../../content/model/postTypes';
import type { DestinationPair } from '../../workspace/records';
import type { Admission, Platform } from '../model';
import { facebookFormatName, threadsFormatName, type FacebookSettings, type PlatformSettings, type ThreadsSettings } from '../rules/settings';
import type { PreflightAnswer } from './preflight';
import type { PublishLane } from './usePublishLane';

export function badgeOf(lane: PublishLane, admission: Admission | undefined, consent: boolean): { text: string; tone: BadgeTone } {
  switch (admission?.state) {
    case 'sending':
      return { text: t`Sending…`, tone: 'info' };
    case 'sent':
      return { text: t`Sent`, tone: 'ok' };
    case 'unknown':
      return { text: t`Not confirmed`, tone: 'warn' };
    case 'failed':
      return { text: t`Didn’t send`, tone: 'bad' };
  }
  return phaseBadge(lane.status.phase, consent);
}

function phaseBadge(phase: string, consent: boolean): { text: string; tone: BadgeTone } {
  switch (phase) {
    case 'waiting':
      return { text: t`Waiting for upload`, tone: 'neutral' };
    case 'settings':
      return { text: t`Choose settings`, tone: 'warn' };
    case 'blocked':
      return { text: t`Can’t publish`, tone: 'bad' };
    case 'authorize':
      return { text: t`Not on this computer`, tone: 'warn' };
    case 'ready':
      return consent ? { text: t`Ready · confirmed`, tone: 'ok' } : { text: t`Confirm`, tone: 'info' };
    default:
      return { text: t`Checking…`, tone: 'neutral' };
  }
}

export function answerNote(platform: Platform, answer: PreflightAnswer | undefined, accounts: readonly DestinationPair[], settings: PlatformSettings): string {
  const several = accounts.length > 1;
  const first = accounts[0]?.destination.name ?? '';
  if (platform === 'tiktok') {
    const nickname = answer?.creator?.nickname ?? first;
    const username = answer?.creator?.username;
    const handle = username !== undefined && username !== '' ? ` · @${username}` : '';
    return several
      ? t`Posting as ${nickname}${handle}, with the same settings on every ticked TikTok account. Choose who can view it; privacy has no default. Interactions start off.`
      : t`Posting as ${nickname}${handle}. Choose who can view it; privacy has no default. Interactions start off.`;
  }
  if (platform === 'youtube') {
    const channel = answer?.channelTitle ?? first;
    return several
      ? t`Uploading to ${channel} and the other ticked channels, with the same settings on each. Visibility, audience and the altered-content answer have no default.`
      : t`Uploading to ${channel}. Visibility, audience and the altered-content answer have no default.`;
  }
  if (platform === 'facebook') {
    const format = i18n._(facebookFormatName((settings as FacebookSettings).format));
    return several
      ? t`${format} · public on the Page, the same on every ticked Page. Facebook has no audience setting for Page posts.`
      : t`${format} · public on the Page. Facebook has no audience setting for Page posts.`;
  }
  const descriptor = threadsFormatName((settings as ThreadsSettings).format, answer?.media);
  const format = descriptor === null ? '' : i18n._(descriptor);
  if (answer?.quota !== undefined) {
    const { remaining: left, total } = answer.quota;
    return t`${format} · ${left} of ${total} posts left in the last 24 hours. Posts follow your Threads profile privacy.`;
  }
  return t`${format} · Threads allows 250 posts per account in 24 hours. Posts follow your Threads profile privacy.`;
}

/** The note of an account's tick row: what the post becomes there, or why it can't go. */
export function rowNote(platform: Platform, fit: Fit, c: MediaCounts): string {
  const photos = c.photos;
  const time = c.videoMs === null ? null : formatLength(c.videoMs);
  const shape = c.orientation === null ? null : orientationName(c.orientation);
  switch (fit.reason) {
    case null:
      return fitWords(platform, c, shape, time);
    case 'needs_photo':
      return t`Needs a photo: TikTok takes photo posts, not text.`;
    case 'needs_video':
      return t`Needs a video.`;
    case 'videos_only':
      return t`Takes videos only`;
    case 'facebook_link_text_only':
      return t`Facebook only takes a link on a text post.`;
    case 'facebook_one_photo':
      return t`Facebook takes one photo per post for now. This post has ${photos}.`;
    case 'facebook_one_media':
      return t`Facebook takes one photo or one video per post, not several.`;
    case 'not_in_type':
      return platform === 'tiktok' ? t`Takes it as a TikTok video. Tick it to post there too.` : t`Takes it as a video post. Tick it to post there too.`;
    case 'youtube_decides':
      return t`YouTube decides from the file whether this is a Short`;
    case 'youtube_regular_video':
      if (c.videoMs !== null && c.videoMs > SHORT_MAX_MS && time !== null) return t`YouTube will show this as a regular video, not a Short. A Short is up to 3:00; this one is ${time}.`;
      if (c.orientation === 'landscape') return t`YouTube will show this as a regular video, not a Short. A Short is vertical or square; this one is landscape.`;
      return t`YouTube will show this as a regular video, not a Short.`;
    case 'youtube_short':
      return shape !== null && time !== null ? t`YouTube will show this as a Short: it is ${shape} and ${time}.` : t`YouTube will show this as a Short.`;
  }
}

export function orientationName(o: Orientation): string {
  return o === 'vertical' ? t`vertical` : o === 'square' ? t`square` : t`landscape`;
}

function fitWords(platform: Platform, c: MediaCounts, shape: string | null, time: string | null): string {
  const files = c.photos + c.videos + c.other;
  const photos = c.photos;
  switch (platform) {
    case 'youtube':
      if (c.video === 'short') return shape !== null && time !== null ? t`Short · ${shape} and ${time}, so YouTube shows it as a Short` : t`Short`;
      return t`Video`;
    case 'tiktok':
      if (c.videos > 0) return t`Video`;
      if (c.photos > 0 && c.other === 0) return plural(photos, { one: 'Photo post · # photo', other: 'Photo post · # photos' });
      return t`Takes this post`;
    case 'facebook':
      if (c.videos > 0) return t`Page video · public`;
      if (c.photos > 0) return t`Photo post · public`;
      if (files > 0) return t`Takes this post`;
      return c.link ? t`Text post with link preview · public` : t`Text post · public`;
    case 'threads':
      if (c.videos > 0 && files === 1) return t`Video post`;
      if (c.photos >= 2 && c.photos === files) return plural(photos, { one: 'Carousel · # photo', other: 'Carousel · # photos' });
      if (c.photos === 1 && files === 1) return t`Photo post`;
      if (files > 0) return t`Takes this post`;
      return t`Text post`;
  }
}

/** "vertical · 0:42": the orientation and length of a post's only video, as far as they are known. */
export function videoFacts(c: MediaCounts): string | null {
  if (c.videos !== 1) return null;
  const parts = [c.orientation === null ? null : orientationName(c.orientation), c.videoMs === null ? null : formatLength(c.videoMs)].filter((p): p is string => p !== null);
  return parts.length === 0 ? null : parts.join(' · ');
}
