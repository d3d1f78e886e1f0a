// The consent sentences the person ticks before anything is sent, with the wording version each
// use sends along. The sentences are the agreement itself: they are always English, whatever the
// page's language, and a change of their words goes with a new version.
import { msg } from '@lingui/core/macro';

import { platformName, type Platform } from '../../content/model/mediaTypes';

export const CONSENT_VERSIONS = {
  facebook: 'facebook-page-post-2026-11-27',
  tiktok: 'tiktok-direct-post-2026-10-14',
  threads: 'threads-post-2026-10-16',
  youtube: 'youtube-upload-2026-11-27',
  preset: 'consent-preset-2026-11-18',
  agentPublishing: 'agent-publishing-2026-10-25',
} as const;

export type ConsentVersion = (typeof CONSENT_VERSIONS)[keyof typeof CONSENT_VERSIONS];

/** A preflight that names another wording version than this page's means the page is outdated. */
export function consentOutdated(platform: Platform, reported: unknown): boolean {
  return typeof reported === 'string' && reported !== CONSENT_VERSIONS[platform];
}

/** The policy pages a sentence links to; their addresses are settings of the build. */
export type Policy = 'tiktokMusic' | 'tiktokBrandedContent' | 'youtubeTerms';

const env = import.meta.env as Record<string, string | undefined>;
export const POLICY_URLS: Record<Policy, string> = {
  tiktokMusic: env.VITE_TIKTOK_MUSIC_POLICY_URL || 'https://www.tiktok.com/legal/page/global/music-usage-confirmation/en',
  tiktokBrandedContent: env.VITE_TIKTOK_BRANDED_POLICY_URL || 'https://www.tiktok.com/legal/page/global/bc-policy/en',
  youtubeTerms: env.VITE_YOUTUBE_TERMS_URL || 'https://www.youtube.com/t/terms',
};

/** A piece of a sentence: plain words, or a policy's name linking to its page. */
export type ConsentPart = string | { policy: Policy; text: string };

export interface Consent {
  textVersion: ConsentVersion;
  parts: ConsentPart[];
}

/** `now`, or at the time chosen above. */
export type ConsentWhen = 'now' | 'later';

const MUSIC: ConsentPart = { policy: 'tiktokMusic', text: 'Music Usage Confirmation' };
const BRANDED: ConsentPart = { policy: 'tiktokBrandedContent', text: 'Branded Content Policy' };
const YOUTUBE_TERMS: ConsentPart = { policy: 'youtubeTerms', text: 'YouTube’s Terms of Service' };

const joined = (names: readonly string[]) => names.join(', ');

function tiktokPolicies(branded: boolean): ConsentPart[] {
  return branded ? [MUSIC, ' and ', BRANDED, '.'] : [MUSIC, '.'];
}

export function tiktokConsent(names: readonly string[], when: ConsentWhen, branded: boolean): Consent {
  const several = names.length > 1;
  const head =
    'I reviewed this content, ' +
    (several ? 'these accounts' : 'account') +
    ' and settings and consent to orvanta sending this media to TikTok ' +
    (when === 'now' ? 'now' : 'at the time above') +
    (several ? ' on ' + joined(names) : '') +
    '. By posting, I agree to TikTok’s ';
  return { textVersion: CONSENT_VERSIONS.tiktok, parts: [head, ...tiktokPolicies(branded)] };
}

export function facebookConsent(names: readonly string[], when: ConsentWhen): Consent {
  const text =
    when === 'now'
      ? 'I consent to orvanta publishing this to ' + joined(names) + ' on Facebook now.'
      : 'I consent to orvanta sending this to ' + joined(names) + ' on Facebook now, for Facebook to publish at the time above.';
  return { textVersion: CONSENT_VERSIONS.facebook, parts: [text] };
}

export function threadsConsent(names: readonly string[], when: ConsentWhen): Consent {
  const text = 'I consent to orvanta publishing this to ' + joined(names) + ' on Threads ' + (when === 'now' ? 'now' : 'at the time above') + '.';
  return { textVersion: CONSENT_VERSIONS.threads, parts: [text] };
}

export function youtubeConsent(names: readonly string[], when: ConsentWhen): Consent {
  const head =
    'I consent to orvanta uploading this video to ' +
    joined(names) +
    ' on YouTube ' +
    (when === 'now' ? 'now' : 'now, for YouTube to publish at the time above,') +
    ' with these settings. By uploading, I agree to ';
  return { textVersion: CONSENT_VERSIONS.youtube, parts: [head, YOUTUBE_TERMS, '.'] };
}

/** The consent of a platform's review, from the chosen accounts' names. */
export function publishConsent(platform: Platform, names: readonly string[], when: ConsentWhen, branded = false): Consent {
  switch (platform) {
    case 'tiktok':
      return tiktokConsent(names, when, branded);
    case 'facebook':
      return facebookConsent(names, when);
    case 'threads':
      return threadsConsent(names, when);
    case 'youtube':
      return youtubeConsent(names, when);
  }
}

/** Letting agents post to one account with these settings, without asking each time. */
export function presetConsent(platform: 'youtube' | 'tiktok', account: string, branded = false): Consent {
  const parts: ConsentPart[] =
    platform === 'youtube'
      ? [
          'I let agents upload videos to ' + account + ' on YouTube with these settings, without asking me each time, until I revoke this. By uploading, I agree to ',
          YOUTUBE_TERMS,
          '.',
        ]
      : [
          'I let agents post to ' + account + ' on TikTok with these settings, without asking me each time, until I revoke this. By posting, I agree to TikTok’s ',
          ...tiktokPolicies(branded),
        ];
  return { textVersion: CONSENT_VERSIONS.preset, parts };
}

export function agentPublishingConsent(account: string, platform: string): Consent {
  return {
    textVersion: CONSENT_VERSIONS.agentPublishing,
    parts: ['I let agents publish to ' + account + ' on ' + platformName(platform) + ' without my review of each post.'],
  };
}

/** Moving a scheduled post to a new time (Facebook and YouTube, under their own wording versions). */
export function rescheduleConsent(platform: 'facebook' | 'youtube'): Consent {
  return {
    textVersion: CONSENT_VERSIONS[platform],
    parts: ['I consent to ' + platformName(platform) + ' publishing this approved post at the new time instead.'],
  };
}

/** The sentence as one plain text. */
export function consentText(consent: Consent): string {
  return consent.parts.map((part) => (typeof part === 'string' ? part : part.text)).join('');
}

/** The consent box's hint, unless a sheet sets another. */
export const CONSENT_HINT = msg`Required every time. Connecting an account is not consent.`;
