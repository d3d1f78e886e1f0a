// The publishing vocabulary: the four platforms a post can go to, the copy each of them reads and
// how their names are listed in a sentence.
import { t } from '@lingui/core/macro';

import { OWN_VARIANT } from '../../content/model/postTypes';
import { isPlatform, platformName, PLATFORMS, type Platform } from '../../content/model/mediaTypes';
import { formattingLocale } from '../../i18n';

export { isPlatform, platformName, PLATFORMS, type Platform };

/** At most this many accounts of one platform take one post. */
export const MAX_TARGETS = 10;

export type VariantKey = 'shared' | (typeof OWN_VARIANT)[keyof typeof OWN_VARIANT];

/** The copy a platform reads: its own when the revision has it, else the shared one (YouTube always). */
export function variantKeyFor(platform: Platform, keysOfRevision: Iterable<string>): VariantKey {
  if (platform === 'youtube') return 'shared';
  const own = OWN_VARIANT[platform];
  for (const key of keysOfRevision) if (key === own) return own;
  return 'shared';
}

/** A copy variant's name as the person sees it; an unknown key shows itself. */
export function variantName(key: string): string {
  switch (key) {
    case 'shared':
      return t`All channels`;
    case 'facebook_page':
      return t`Facebook Page`;
    case 'tiktok':
    case 'threads':
    case 'x':
      return platformName(key);
    default:
      return key;
  }
}

/** "TikTok, YouTube and Facebook" in the page's language. */
export function joinNames(names: readonly string[]): string {
  return new Intl.ListFormat(formattingLocale(), { style: 'long', type: 'conjunction' }).format(names);
}

/** The platforms' display names as one list in the page's language. */
export function platformList(platforms: readonly string[]): string {
  return joinNames(platforms.map(platformName));
}
