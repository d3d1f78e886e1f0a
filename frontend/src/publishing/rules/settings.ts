// The post settings of each platform (the `settings` of a preflight and of a publication target),
// the defaults built from a post's saved copy, and what is sent.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';

import type { Platform } from '../../content/model/mediaTypes';

export type FacebookFormat = 'text' | 'photo' | 'video';
export interface FacebookSettings {
  format: FacebookFormat;
  message: string;
  link?: string;
  /** Only for a video post. */
  title?: string;
}

export type TikTokPrivacy = 'PUBLIC_TO_EVERYONE' | 'MUTUAL_FOLLOW_FRIENDS' | 'FOLLOWER_OF_CREATOR' | 'SELF_ONLY';
export const TIKTOK_PRIVACY: readonly TikTokPrivacy[] = ['PUBLIC_TO_EVERYONE', 'MUTUAL_FOLLOW_FRIENDS', 'FOLLOWER_OF_CREATOR', 'SELF_ONLY'];

/** Content disclosure: null while it is off. */
export interface TikTokCommercial {
  yourBrand: boolean;
  brandedContent: boolean;
}

interface TikTokCommon {
  privacyLevel: TikTokPrivacy | null;
  allowComment: boolean;
  commercial: TikTokCommercial | null;
  aiGenerated: boolean;
}
export interface TikTokVideoSettings extends TikTokCommon {
  format: 'video';
  caption: string;
  allowDuet: boolean;
  allowStitch: boolean;
}
export interface TikTokPhotoSettings extends TikTokCommon {
  format: 'photos';
  title: string;
  description: string;
  autoAddMusic: boolean;
  coverIndex: number;
}
export type TikTokSettings = TikTokVideoSettings | TikTokPhotoSettings;

export type ThreadsFormat = 'text' | 'photo' | 'photos' | 'video';
export type ThreadsReplyControl = 'everyone' | 'accounts_you_follow' | 'mentioned_only';
export interface ThreadsSettings {
  format: ThreadsFormat;
  text: string;
  replyControl: ThreadsReplyControl;
  /** One entry per media, in order: its trimmed alt text or null. */
  altText: (string | null)[];
}

export type YouTubePrivacy = 'private' | 'unlisted' | 'public';
export const YOUTUBE_PRIVACY: readonly YouTubePrivacy[] = ['private', 'unlisted', 'public'];
export interface YouTubeSettings {
  /** Kept on the page only; never sent. */
  format: 'video';
  title: string;
  description: string;
  privacyStatus: YouTubePrivacy | null;
  madeForKids: boolean | null;
  syntheticMedia: boolean | null;
  notifySubscribers: boolean;
  categoryId?: string;
}

export interface SettingsOf {
  facebook: FacebookSettings;
  tiktok: TikTokSettings;
  threads: ThreadsSettings;
  youtube: YouTubeSettings;
}
export type PlatformSettings = SettingsOf[Platform];

/** What the defaults are built from: the saved copy a platform reads and the post's own title. */
export interface SettingsSource {
  /** The format the copy's media make on this platform (the preflight's `format`). */
  format: string | null;
  copy: { body?: string; publicTitle?: string; linkUrl?: string; media?: readonly { altText?: string }[] };
  internalTitle?: string;
}

const filled = (text: string | undefined): text is string => typeof text === 'string' && text.trim() !== '';

function oneOf<T extends string>(value: string | null, choices: readonly T[], otherwise: T): T {
  return choices.includes(value as T) ? (value as T) : otherwise;
}

export function defaultSettings<P extends Platform>(platform: P, source: SettingsSource): SettingsOf[P];
export function defaultSettings(platform: Platform, source: SettingsSource): PlatformSettings {
  const { copy } = source;
  const body = copy.body ?? '';
  switch (platform) {
    case 'facebook': {
      const format = oneOf<FacebookFormat>(source.format, ['text', 'photo', 'video'], 'text');
      const settings: FacebookSettings = { format, message: body };
      if (filled(copy.linkUrl)) settings.link = copy.linkUrl;
      if (format === 'video' && filled(copy.publicTitle)) settings.title = copy.publicTitle;
      return settings;
    }
    case 'tiktok': {
      const common = { privacyLevel: null, allowComment: false, commercial: null, aiGenerated: false };
      if (source.format === 'photos') {
        return { format: 'photos', title: copy.publicTitle ?? '', description: body, autoAddMusic: false, coverIndex: 0, ...common };
      }
      return { format: 'video', caption: body, allowDuet: false, allowStitch: false, ...common };
    }
    case 'threads': {
      const format = oneOf<ThreadsFormat>(source.format, ['text', 'photo', 'photos', 'video'], 'text');
      const altText = format === 'text' ? [] : (copy.media ?? []).map((m) => (filled(m.altText) ? m.altText.trim() : null));
      return { format, text: body, replyControl: 'everyone', altText };
    }
    case 'youtube':
      return {
        format: 'video',
        title: filled(copy.publicTitle) ? copy.publicTitle : (source.internalTitle ?? ''),
        description: body,
        privacyStatus: null,
        madeForKids: null,
        syntheticMedia: null,
        notifySubscribers: false,
      };
  }
}

/** Facebook settings as sent: the link and the title trimmed, and left out when empty. */
export function normaliseFacebook(settings: FacebookSettings): FacebookSettings {
  const { link, title, ...rest } = settings;
  const out: FacebookSettings = { ...rest };
  if (typeof link === 'string' && link.trim() !== '') out.link = link.trim();
  if (typeof title === 'string' && title.trim() !== '') out.title = title.trim();
  return out;
}

/** The settings object a preflight or a publication target carries. */
export function settingsToSend(platform: Platform, settings: PlatformSettings): Record<string, unknown> {
  if (platform === 'facebook') return { ...normaliseFacebook(settings as FacebookSettings) };
  if (platform === 'youtube') {
    const { format: _format, ...sent } = settings as YouTubeSettings;
    return sent;
  }
  return { ...settings };
}

export const TIKTOK_PRIVACY_LABELS: Record<TikTokPrivacy, MessageDescriptor> = {
  PUBLIC_TO_EVERYONE: msg`Everyone`,
  MUTUAL_FOLLOW_FRIENDS: msg`Friends`,
  FOLLOWER_OF_CREATOR: msg`Followers`,
  SELF_ONLY: msg`Only me`,
};

export const THREADS_REPLY_LABELS: Record<ThreadsReplyControl, MessageDescriptor> = {
  everyone: msg`Everyone`,
  accounts_you_follow: msg`Accounts you follow`,
  mentioned_only: msg`Only accounts you mention`,
};
/** Only `everyone` is offered for now. */
export const THREADS_REPLY_OFFERED: readonly ThreadsReplyControl[] = ['everyone'];
export const THREADS_REPLY_NOTE = msg`Posts are open to replies from everyone. Limiting replies is not available yet.`;

export const YOUTUBE_PRIVACY_LABELS: Record<YouTubePrivacy, MessageDescriptor> = {
  private: msg`Private`,
  unlisted: msg`Unlisted`,
  public: msg`Public`,
};

const FACEBOOK_FORMAT_NAMES: Record<FacebookFormat, MessageDescriptor> = {
  text: msg`Text post`,
  photo: msg`Photo post`,
  video: msg`Video post`,
};
const FACEBOOK_OTHER_FORMAT = msg`Page post`;

export function facebookFormatName(format: string | null | undefined): MessageDescriptor {
  return format === 'text' || format === 'photo' || format === 'video' ? FACEBOOK_FORMAT_NAMES[format] : FACEBOOK_OTHER_FORMAT;
}

const THREADS_FORMAT_NAMES: Record<ThreadsFormat, MessageDescriptor> = {
  text: msg`Text post`,
  photo: msg`Image post`,
  video: msg`Video post`,
  photos: msg`Carousel`,
};

/** A Threads format's name; one video alone always reads "Video post", whatever the format says. */
export function threadsFormatName(format: string | null | undefined, media?: readonly { mimeType: string }[]): MessageDescriptor | null {
  if (media !== undefined && media.length === 1 && media[0]!.mimeType.startsWith('video/')) return THREADS_FORMAT_NAMES.video;
  return format === 'text' || format === 'photo' || format === 'video' || format === 'photos' ? THREADS_FORMAT_NAMES[format] : null;
}
