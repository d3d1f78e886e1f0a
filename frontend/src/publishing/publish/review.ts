// The rules and words of a review sheet, which publishes one saved revision to one platform:
// which account it starts with, when its settings count as checked, what an extra account's
// refusal says, the preset an agent may reuse, and the notice after sending.
import { t } from '@lingui/core/macro';

import type { Platform } from '../model';
import { CONSENT_VERSIONS } from '../rules/consent';
import { settingsToSend, type PlatformSettings, type TikTokSettings, type YouTubeSettings } from '../rules/settings';
import type { PreflightAnswer } from './preflight';

/** The account a review starts with: the one there is, else the first suggested one still linked. */
export function initialAccount(linked: readonly string[], suggested: readonly string[] | undefined): string | null {
  const first = suggested?.find((id) => linked.includes(id));
  if (first !== undefined) return first;
  return linked.length === 1 ? linked[0]! : null;
}

/** The other suggested accounts still linked: they start ticked among the extras. */
export function initialExtras(linked: readonly string[], suggested: readonly string[] | undefined, chosen: string | null): string[] {
  return (suggested ?? []).filter((id, i, all) => id !== chosen && linked.includes(id) && all.indexOf(id) === i);
}

/** The settings as a check or a publication carries them, as text to compare. */
export function sentSettings(platform: Platform, settings: PlatformSettings | null): string {
  return settings === null ? '' : JSON.stringify(settingsToSend(platform, settings));
}

/** The wording version a publication sends: Threads repeats the answer's, the others their own. */
export function consentVersionFor(platform: Platform, answer: PreflightAnswer | undefined): string {
  if (platform === 'threads' && answer?.consentTextVersion !== undefined) return answer.consentTextVersion;
  return CONSENT_VERSIONS[platform];
}

/** The answer names other wording than this page shows. */
export function wordingOutdated(platform: Platform, answer: PreflightAnswer | undefined, refusedAsOutdated: boolean): boolean {
  if (platform === 'youtube' && refusedAsOutdated) return true;
  return answer?.consentTextVersion !== undefined && answer.consentTextVersion !== CONSENT_VERSIONS[platform];
}

export function outdatedText(platform: Platform): string {
  return platform === 'youtube'
    ? t`This app shows outdated consent wording. Update orvanta before uploading. Nothing was sent.`
    : t`This app shows outdated consent wording. Update orvanta before posting. Nothing was sent.`;
}

/** Why an extra account stops the whole send. */
export function extraRefusal(platform: Platform, name: string, answer: PreflightAnswer): string {
  const messages = answer.blockers.map((b) => b.message).filter((m) => m !== '');
  const reasons = messages.length > 0 ? messages.join(' ') : t`not eligible.`;
  switch (platform) {
    case 'facebook':
      return t`${name} cannot take this post: ${reasons} Untick it or review it on its own. Nothing was sent.`;
    case 'youtube':
      return t`${name} cannot take this video with these settings: ${reasons} Untick it or review it on its own. Nothing was sent.`;
    default:
      return t`${name} cannot take this post with these settings: ${reasons} Untick it or review it on its own. Nothing was sent.`;
  }
}

export function firstTimeText(platform: Platform): string {
  switch (platform) {
    case 'facebook':
      return t`These post settings are not checked yet. Review them, then check.`;
    case 'threads':
      return t`These settings are not checked yet. Review the text and who can reply, then check them.`;
    case 'tiktok':
      return t`These settings are not checked yet. Open TikTok settings and choose who can view the post.`;
    case 'youtube':
      return t`These settings are not checked yet. Open YouTube settings and choose visibility, audience and the altered-content answer.`;
  }
}

export function passedText(platform: Platform): string {
  switch (platform) {
    case 'facebook':
      return t`Content, media, Page and settings passed the current checks. Facebook can still reject a post after it is sent.`;
    case 'threads':
      return t`Content, media, account and settings passed the current checks. Threads can still reject a post after it is sent.`;
    case 'tiktok':
      return t`Content, media, account and settings passed the current checks. TikTok can still reject a post after it is sent.`;
    case 'youtube':
      return t`Content, video, channel and settings passed the current checks. YouTube can still reject or restrict a video after it is uploaded.`;
  }
}

/** The notice after a publication was made. */
export function sentNotice(platform: Platform, title: string, due: string | null): string {
  switch (platform) {
    case 'facebook':
      return due === null
        ? t`${title} is being published to Facebook. Follow each Page’s result in Publishing.`
        : t`${title} is being sent to Facebook, which holds it and publishes it at ${due}. Follow each Page’s result in Publishing.`;
    case 'threads':
      return t`${title} is being sent to Threads. Follow each account’s result in Publishing.`;
    case 'tiktok':
      return t`${title} is being sent to TikTok. Follow each account’s result in Publishing.`;
    case 'youtube':
      return due === null
        ? t`${title} is being uploaded to YouTube. Follow each channel’s result in Publishing.`
        : t`${title} is being uploaded to YouTube, which holds it private and makes it public at ${due}. Follow each channel’s result in Publishing.`;
  }
}

/** The settings a preset keeps: the choices only, switches true only when set. */
export function presetSettings(platform: 'youtube' | 'tiktok', settings: PlatformSettings): Record<string, unknown> {
  if (platform === 'youtube') {
    const y = settings as YouTubeSettings;
    return {
      privacyStatus: y.privacyStatus,
      madeForKids: y.madeForKids === true,
      syntheticMedia: y.syntheticMedia === true,
      notifySubscribers: y.notifySubscribers,
      ...(y.categoryId === undefined ? {} : { categoryId: y.categoryId }),
    };
  }
  const k = settings as TikTokSettings;
  return {
    privacyLevel: k.privacyLevel,
    allowComment: k.allowComment === true,
    allowDuet: k.format === 'video' && k.allowDuet === true,
    allowStitch: k.format === 'video' && k.allowStitch === true,
    commercial: k.commercial ?? null,
    aiGenerated: k.aiGenerated === true,
    ...(k.format === 'photos' ? { autoAddMusic: k.autoAddMusic === true } : {}),
  };
}

export function presetBody(platform: 'youtube' | 'tiktok', settings: PlatformSettings, consentTextVersion: string): string {
  return JSON.stringify({ settings: presetSettings(platform, settings), consentTextVersion, presetTextVersion: CONSENT_VERSIONS.preset, accepted: true });
}

// ---- the media table ----------------------------------------------------------------------

export interface StoredFacts {
  accessible: boolean;
  mimeType: string;
  format?: string;
  width?: number;
  height?: number;
  animated?: boolean;
  container?: string;
  codec?: string;
  durationMs?: number;
}

/** What the backend holds of a medium, in one line. */
export function storedFactsText(facts: StoredFacts | null): string {
  if (facts === null) return t`Could not be read`;
  if (!facts.accessible) return t`Not uploaded yet`;
  const sides = facts.width !== undefined && facts.height !== undefined ? `${facts.width} × ${facts.height}` : null;
  if (facts.mimeType.startsWith('video/')) {
    const container = (facts.container ?? facts.mimeType.slice('video/'.length)).toUpperCase();
    const codec = facts.codec ?? t`unknown codec`;
    const seconds = facts.durationMs === undefined ? t`duration unknown` : `${(facts.durationMs / 1000).toFixed(1)} s`;
    return [container, codec, ...(sides === null ? [] : [sides]), seconds].join(' · ');
  }
  const format = (facts.format ?? facts.mimeType.slice(facts.mimeType.indexOf('/') + 1)).toUpperCase();
  return [format, ...(sides === null ? [] : [sides]), ...(facts.animated === true ? [t`animated`] : [])].join(' · ');
}

export interface ReviewWords {
  intro: string;
  accountLabel: string;
  choose: string;
  loading: string;
  retry: string;
  empty: string;
  checking: string;
  alsoTo: string;
  eachChecked: string;
  consentHint: string;
  settingsTitle: string;
  edit: string;
  noMedia: string;
}

export function reviewWords(platform: Platform): ReviewWords {
  switch (platform) {
    case 'facebook':
      return {
        intro: t`Pick the account and settings, then confirm. Nothing is sent to Facebook until you do.`,
        accountLabel: t`Facebook Page`,
        choose: t`Choose a Facebook Page`,
        loading: t`Loading linked Facebook Pages`,
        retry: t`Retry Pages`,
        empty: t`No Facebook Page is connected to this project. Connect one in Channels, then come back.`,
        checking: t`Checking saved content, stored media and the Page…`,
        alsoTo: t`Also publish to`,
        eachChecked: t`Each Page is checked with the same settings when you confirm, gets its own result and is never sent twice.`,
        consentHint: t`Your consent is recorded with the post. Changing settings or Pages needs consent again.`,
        settingsTitle: t`Facebook post settings`,
        edit: t`Edit post settings`,
        noMedia: t`This content has no media. It is published as a text post.`,
      };
    case 'threads':
      return {
        intro: t`Pick the account and settings, then confirm. Nothing is sent to Threads until you do.`,
        accountLabel: t`Threads account`,
        choose: t`Choose a Threads account`,
        loading: t`Loading linked Threads accounts…`,
        retry: t`Retry accounts`,
        empty: t`No Threads account is connected to this project. Connect one in Channels, then come back.`,
        checking: t`Checking saved content, stored media and the Threads account…`,
        alsoTo: t`Also send to`,
        eachChecked: t`Each account is checked with the same settings when you confirm, gets its own result and is never sent twice.`,
        consentHint: t`Your consent is recorded with the post. Changing settings, accounts or time needs consent again.`,
        settingsTitle: t`Threads settings`,
        edit: t`Edit Threads settings`,
        noMedia: t`No media: this is a text post.`,
      };
    case 'tiktok':
      return {
        intro: t`Pick the account and settings, then confirm. Nothing is sent to TikTok until you do.`,
        accountLabel: t`TikTok account`,
        choose: t`Choose a TikTok account`,
        loading: t`Loading linked TikTok accounts…`,
        retry: t`Retry accounts`,
        empty: t`No TikTok account is connected to this project. Connect one in Channels, then come back.`,
        checking: t`Checking your post, its media and your TikTok account…`,
        alsoTo: t`Also send to`,
        eachChecked: t`Each account is checked with the same settings when you confirm, gets its own result and is never sent twice.`,
        consentHint: t`Your consent is recorded with the post. Changing settings, accounts or time needs consent again.`,
        settingsTitle: t`TikTok settings`,
        edit: t`Edit TikTok settings`,
        noMedia: t`This content has no media. TikTok needs one video or at least one photo.`,
      };
    case 'youtube': {
      const version = CONSENT_VERSIONS.youtube;
      return {
        intro: t`Pick the channel and settings, then confirm. Nothing is uploaded to YouTube until you do.`,
        accountLabel: t`Channel`,
        choose: t`Choose a YouTube channel`,
        loading: t`Loading linked YouTube channels…`,
        retry: t`Retry channels`,
        empty: t`No YouTube channel is connected to this project. Connect one in Channels, then come back.`,
        checking: t`Checking saved content, the stored video and the channel…`,
        alsoTo: t`Also upload to`,
        eachChecked: t`Each channel is checked with the same settings when you confirm, gets its own result and is never sent twice.`,
        consentHint: t`Your consent is recorded with the upload (wording ${version}). Changing settings, channels or time needs consent again.`,
        settingsTitle: t`YouTube settings`,
        edit: t`Edit YouTube settings`,
        noMedia: t`This content has no media. YouTube needs exactly one video.`,
      };
    }
  }
}
