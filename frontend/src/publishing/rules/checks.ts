// The page's own checks of each platform's post settings, run before the backend's, so that the
// person reads the exact limit in words. Nothing here ever shortens or changes a text.
import { i18n } from '@lingui/core';
import { t } from '@lingui/core/macro';

import type { FacebookSettings, PlatformSettings, TikTokPrivacy, SettingsOf, ThreadsSettings, TikTokSettings, YouTubeSettings } from './settings';
import type { Platform } from '../../content/model/mediaTypes';
import { codePointLength, distinctWebLinks, threadsUnits, utf16Length, utf8Bytes } from './units';

/** Field → message; empty when the settings pass. */
export type Issues = Partial<Record<string, string>>;

export const FACEBOOK_MAX_LINK = 2_048;
export const FACEBOOK_MAX_MESSAGE = 100_000;
export const FACEBOOK_MAX_TITLE = 1_000;
export const TIKTOK_MAX_CAPTION = 2_200;
export const TIKTOK_MAX_PHOTO_TITLE = 90;
export const TIKTOK_MAX_DESCRIPTION = 4_000;
export const THREADS_MAX_UNITS = 500;
export const THREADS_MAX_LINKS = 5;
export const THREADS_TYPES: readonly string[] = ['image/jpeg', 'image/png', 'video/mp4'];
export const YOUTUBE_MAX_TITLE = 100;
export const YOUTUBE_MAX_DESCRIPTION_BYTES = 5_000;

/** A number as the messages show it ("2,200"). */
export const count = (n: number): string => i18n.number(n);

/** An http or https address written with its scheme, with a host, up to 2,048 characters. */
export function isWebAddress(link: string): boolean {
  if (utf16Length(link) > FACEBOOK_MAX_LINK || !/^https?:\/\//i.test(link)) return false;
  try {
    const url = new URL(link);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}

export function facebookIssues(settings: FacebookSettings): Issues {
  const issues: Issues = {};
  const link = (settings.link ?? '').trim();
  if (link !== '' && !isWebAddress(link)) issues.link = t`Enter a full web address starting with https://, up to 2,048 characters.`;
  if (utf16Length(settings.message) > FACEBOOK_MAX_MESSAGE) issues.message = t`Keep this under 100,000 characters.`;
  else if (settings.format === 'text' && settings.message.trim() === '' && link === '') {
    issues.message = t`Write a message or add a link. An empty post cannot be published.`;
  }
  if (settings.format === 'video' && utf16Length((settings.title ?? '').trim()) > FACEBOOK_MAX_TITLE) {
    issues.title = t`Keep the title under 1,000 characters.`;
  }
  return issues;
}

function tiktokTooLong(text: string, limit: number): string | undefined {
  const n = utf16Length(text);
  if (n <= limit) return undefined;
  const length = count(n);
  const max = count(limit);
  return t`${length} of ${max} characters. Shorten it; orvanta never cuts your text.`;
}

export function tiktokIssues(settings: TikTokSettings): Issues {
  const issues: Issues = {};
  const put = (field: string, message: string | undefined) => {
    if (message !== undefined) issues[field] = message;
  };
  if (settings.format === 'photos') {
    put('title', tiktokTooLong(settings.title, TIKTOK_MAX_PHOTO_TITLE));
    put('description', tiktokTooLong(settings.description, TIKTOK_MAX_DESCRIPTION));
  } else {
    put('caption', tiktokTooLong(settings.caption, TIKTOK_MAX_CAPTION));
  }
  if (settings.privacyLevel === null) issues.privacyLevel = t`Choose who can view this post. Nothing is selected by default.`;
  const commercial = settings.commercial;
  if (commercial !== null) {
    if (!commercial.yourBrand && !commercial.brandedContent) {
      issues.commercial = t`Choose Your brand, Branded content or both, or turn disclosure off.`;
    } else if (commercial.brandedContent && settings.privacyLevel === 'SELF_ONLY') {
      issues.commercial = t`Branded content cannot be posted as “Only me”. Change the disclosure or the privacy yourself.`;
    }
  }
  return issues;
}

/** What TikTok says of the creator now (the TikTok preflight's `creator`). */
export interface TikTokCreator {
  nickname?: string;
  username?: string;
  privacyOptions: readonly string[];
  commentDisabled?: boolean;
  duetDisabled?: boolean;
  stitchDisabled?: boolean;
}

/** The problem of a chosen privacy level this creator can't use now, if any. */
export function creatorPrivacyIssue(privacy: TikTokPrivacy | null, creator: Pick<TikTokCreator, 'privacyOptions'>, audited: boolean): string | undefined {
  if (privacy === null) return undefined;
  if (!audited && privacy !== 'SELF_ONLY') return t`Only “Only me” (private) is available until TikTok approves orvanta for public posts.`;
  if (!creator.privacyOptions.includes(privacy)) return t`Only options TikTok currently offers this creator are listed.`;
  return undefined;
}

/** A file of the post as the checks see it. */
export interface CheckedFile {
  name: string;
  mimeType: string;
}

export function threadsIssues(settings: ThreadsSettings, files: readonly CheckedFile[] = []): Issues {
  const issues: Issues = {};
  const text: string[] = [];
  const n = threadsUnits(settings.text);
  if (n > THREADS_MAX_UNITS) {
    const units = count(n);
    const max = count(THREADS_MAX_UNITS);
    text.push(t`${units} of ${max} characters (emoji count as 2–4). Shorten it; nothing is truncated automatically.`);
  } else if (settings.format === 'text' && settings.text.trim() === '') {
    text.push(t`A text post needs text.`);
  }
  if (distinctWebLinks(settings.text) > THREADS_MAX_LINKS) {
    const maxLinks = count(THREADS_MAX_LINKS);
    text.push(t`Use at most ${maxLinks} different links.`);
  }
  // Both can be wrong at once; neither hides the other.
  if (text.length > 0) issues.text = text.join(' ');
  const refused = files.filter((f) => !THREADS_TYPES.includes(f.mimeType)).map((f) => f.name);
  if (refused.length > 0) {
    const names = refused.join(', ');
    issues.media = t`Threads can’t post ${names}. It takes JPEG or PNG images and MP4 videos.`;
  }
  return issues;
}

export function youtubeIssues(settings: YouTubeSettings): Issues {
  const issues: Issues = {};
  const trimmed = settings.title.trim();
  const titleLength = codePointLength(trimmed);
  if (trimmed === '') issues.title = t`Add a title. YouTube needs one.`;
  else if (titleLength > YOUTUBE_MAX_TITLE) {
    const title = count(titleLength);
    const maxTitle = count(YOUTUBE_MAX_TITLE);
    issues.title = t`${title} of ${maxTitle} characters. Shorten it; nothing is truncated automatically.`;
  } else if (/[<>]/.test(trimmed)) issues.title = t`YouTube does not accept < or > in titles.`;
  const byteLength = utf8Bytes(settings.description);
  if (byteLength > YOUTUBE_MAX_DESCRIPTION_BYTES) {
    const bytes = count(byteLength);
    const maxBytes = count(YOUTUBE_MAX_DESCRIPTION_BYTES);
    issues.description = t`${bytes} of ${maxBytes} bytes. Shorten it; nothing is truncated automatically.`;
  } else if (/[<>]/.test(settings.description)) issues.description = t`YouTube does not accept < or > in descriptions.`;
  if (settings.privacyStatus === null) issues.privacyStatus = t`Choose who can watch this video. Nothing is selected by default.`;
  if (settings.madeForKids === null) issues.madeForKids = t`Say whether this video is made for kids. YouTube requires the answer.`;
  if (settings.syntheticMedia === null) issues.syntheticMedia = t`Say whether this video has realistic altered or synthetic content.`;
  return issues;
}

/** The checks of one platform's settings. */
export function settingsIssues<P extends Platform>(platform: P, settings: SettingsOf[P], files?: readonly CheckedFile[]): Issues;
export function settingsIssues(platform: Platform, settings: PlatformSettings, files: readonly CheckedFile[] = []): Issues {
  switch (platform) {
    case 'facebook':
      return facebookIssues(settings as FacebookSettings);
    case 'tiktok':
      return tiktokIssues(settings as TikTokSettings);
    case 'threads':
      return threadsIssues(settings as ThreadsSettings, files);
    case 'youtube':
      return youtubeIssues(settings as YouTubeSettings);
  }
}

export const hasIssues = (issues: Issues): boolean => Object.values(issues).some((m) => m !== undefined);
