// The words of post types' fit and warnings, shared by the editor, the type picker and the lists.
import { t } from '@lingui/core/macro';
import { i18n } from '@lingui/core';

import { platformName, type Platform } from './mediaTypes';
import { formatLength, TYPE_TEXTS, type Fit, type MediaCounts, type Mismatch } from './postTypes';
import type { ContentType } from './records';

export function typeName(type: ContentType): string {
  return i18n._(TYPE_TEXTS[type].name);
}

function fitWords(platform: Platform, type: ContentType, c: MediaCounts): string {
  if (platform === 'youtube') return type === 'short_video' ? t`Short` : t`Video`;
  if (platform === 'tiktok') return c.videos > 0 ? t`Video` : t`Photo post`;
  if (c.videos > 0) return t`Video post`;
  if (c.photos > 0 || c.other > 0) return t`Photo post`;
  if (platform === 'facebook' && c.link) return t`Text post with link preview`;
  return t`Text post`;
}

/** The line of a platform in the composer's "Goes to" panel. */
export function fitText(platform: Platform, fit: Fit, type: ContentType, c: MediaCounts): string {
  const count = c.photos;
  switch (fit.reason) {
    case null:
      return fitWords(platform, type, c);
    case 'needs_photo':
      return t`Needs a photo. Add one and TikTok is ticked too.`;
    case 'needs_video':
      return t`Needs a video. Add one and it is ticked too.`;
    case 'videos_only':
      return t`Takes videos only`;
    case 'facebook_link_text_only':
      return c.videos > 0
        ? t`Facebook only takes a link on a text post. Remove the link to post here.`
        : t`Facebook only takes a link on a text post. Remove the link, or the photo, to post here.`;
    case 'facebook_one_photo':
      return t`Facebook takes one photo per post for now. This post has ${count}.`;
    case 'facebook_one_media':
      return t`Facebook takes one photo or one video per post, not several.`;
    case 'not_in_type':
      return platform === 'tiktok' ? t`Takes it as a TikTok video. Tick it to post there too.` : t`Takes it as a video post. Tick it to post there too.`;
    case 'youtube_regular_video':
      return t`YouTube will show this as a regular video, not a Short.`;
    case 'youtube_short':
      return t`YouTube will show this as a Short.`;
    case 'youtube_decides':
      return t`YouTube decides from the file whether this is a Short`;
  }
}

/** The reminder under a short video's media. */
export function shortReminder(videoMs: number | null): string {
  if (videoMs === null) return t`YouTube shows a video as a Short when it is vertical or square and up to 3:00.`;
  const time = formatLength(videoMs);
  return t`YouTube shows a video as a Short when it is vertical or square and up to 3:00. This one is ${time}.`;
}

export interface MismatchTexts {
  title: string;
  text: string;
  /** The action's label; null when it offers none (or the type can't change). */
  action: string | null;
}

/** The warning of a type mismatch; actions only while the type can change. */
export function mismatchTexts(m: Mismatch, type: ContentType, canChange: boolean): MismatchTexts {
  const target = m.target === null ? '' : typeName(m.target);
  const act = (label: string) => (canChange ? label : null);
  switch (m.code) {
    case 'post_has_video':
      return {
        title: t`A post doesn’t take a video`,
        text: t`Remove the video, or change the type to Short video or Video. Nothing is cropped or converted.`,
        action: act(t`Change type`),
      };
    case 'photos_in_video':
      return {
        title: type === 'short_video' ? t`A short video takes one video, not photos` : t`A video takes one video, not photos`,
        text: m.withVideo ? t`Remove the photos to keep this type.` : t`Remove the photos, or switch the post to Post.`,
        action: m.target === null ? null : act(t`Switch to ${target}`),
      };
    case 'several_videos':
      return {
        title: t`This post holds one video`,
        text: t`Keep one video and remove the others. Each video can be its own post.`,
        action: null,
      };
    case 'short_is_landscape':
      return {
        title: t`This file is a video, not a short video`,
        text: t`It is landscape. A short video is vertical or square. Switch the post to Video, or choose another file. Nothing is cropped or converted.`,
        action: act(t`Switch to ${target}`),
      };
  }
}

export { platformName };
