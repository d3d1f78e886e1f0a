// One line that sums up a platform's settings, as lists and review rows show it.
import { i18n, type MessageDescriptor } from '@lingui/core';
import { t } from '@lingui/core/macro';

import type { Platform } from '../../content/model/mediaTypes';
import {
  facebookFormatName,
  THREADS_REPLY_LABELS,
  threadsFormatName,
  TIKTOK_PRIVACY_LABELS,
  YOUTUBE_PRIVACY_LABELS,
  type FacebookSettings,
  type PlatformSettings,
  type SettingsOf,
  type ThreadsSettings,
  type TikTokSettings,
  type YouTubeSettings,
} from './settings';

const labelOf = <K extends string>(labels: Record<K, MessageDescriptor>, key: K | null | undefined): string | null =>
  key !== null && key !== undefined && Object.hasOwn(labels, key) ? i18n._(labels[key]) : null;

function facebookSummary(s: FacebookSettings): string[] {
  const parts = [i18n._(facebookFormatName(s.format)), t`public`];
  if ((s.link ?? '').trim() !== '') parts.push(t`with link`);
  const title = (s.title ?? '').trim();
  if (title !== '') parts.push(t`title “${title}”`);
  return parts;
}

function tiktokSummary(s: TikTokSettings): string[] {
  let disclosure = t`no disclosure`;
  if (s.commercial?.brandedContent === true) disclosure = t`paid partnership`;
  else if (s.commercial !== null && s.commercial !== undefined) disclosure = t`promotional`;
  return [labelOf(TIKTOK_PRIVACY_LABELS, s.privacyLevel) ?? t`Privacy not set`, s.allowComment ? t`comments on` : t`comments off`, disclosure];
}

function threadsSummary(s: ThreadsSettings, media?: readonly { mimeType: string }[]): string[] {
  const format = threadsFormatName(s.format, media);
  const replies = labelOf(THREADS_REPLY_LABELS, s.replyControl) ?? t`not set`;
  return [format === null ? t`Post` : i18n._(format), t`replies: ${replies}`];
}

function youtubeSummary(s: YouTubeSettings): string[] {
  return [
    labelOf(YOUTUBE_PRIVACY_LABELS, s.privacyStatus) ?? t`Visibility not set`,
    s.madeForKids === true ? t`made for kids` : t`not made for kids`,
    s.syntheticMedia === true ? t`altered content disclosed` : t`no altered content`,
  ];
}

/** "Everyone · comments off · no disclosure". `media` lets a Threads post of one video read "Video post". */
export function settingsSummary<P extends Platform>(platform: P, settings: SettingsOf[P], media?: readonly { mimeType: string }[]): string;
export function settingsSummary(platform: Platform, settings: PlatformSettings, media?: readonly { mimeType: string }[]): string {
  let parts: string[];
  if (platform === 'facebook') parts = facebookSummary(settings as FacebookSettings);
  else if (platform === 'tiktok') parts = tiktokSummary(settings as TikTokSettings);
  else if (platform === 'threads') parts = threadsSummary(settings as ThreadsSettings, media);
  else parts = youtubeSummary(settings as YouTubeSettings);
  return parts.join(' · ');
}
