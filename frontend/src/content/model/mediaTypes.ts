// Which file types each platform takes, and the words for a file's type and size.
import { t } from '@lingui/core/macro';
import { isVideoType, shortTypeName } from '../../media/sizeLabel';

export type Platform = 'tiktok' | 'youtube' | 'facebook' | 'threads';

/** The platforms in the order every list of them follows. */
export const PLATFORMS: readonly Platform[] = ['tiktok', 'youtube', 'facebook', 'threads'];

export const MEDIA_TYPES: Record<Platform, { photos: readonly string[]; video: readonly string[] }> = {
  tiktok: { photos: ['image/jpeg', 'image/webp'], video: ['video/mp4', 'video/webm'] },
  facebook: { photos: ['image/jpeg', 'image/png'], video: ['video/mp4'] },
  threads: { photos: ['image/jpeg', 'image/png'], video: ['video/mp4'] },
  youtube: { photos: [], video: ['video/mp4', 'video/webm'] },
};

const PLATFORM_NAMES: Record<string, string> = {
  tiktok: 'TikTok',
  facebook: 'Facebook',
  x: 'X',
  youtube: 'YouTube',
  threads: 'Threads',
};

/** A platform's display name; an unknown provider shows its id. */
export function platformName(provider: string): string {
  return Object.hasOwn(PLATFORM_NAMES, provider) ? PLATFORM_NAMES[provider]! : provider;
}

export function isPlatform(value: string): value is Platform {
  return (PLATFORMS as readonly string[]).includes(value);
}

export { isVideoType, shortTypeName, sizeLabel } from '../../media/sizeLabel';
/** "A", "A or B", "A, B or C". */
export function orList(items: readonly string[]): string {
  if (items.length <= 1) return items[0] ?? '';
  const first = items.slice(0, -1).join(', ');
  const last = items[items.length - 1]!;
  return t`${first} or ${last}`;
}

/** The warning for a file some of the chosen platforms won't take, or '' when all take it. */
export function typeMismatch(mimeType: string, platforms: readonly string[]): string {
  const video = isVideoType(mimeType);
  const listOf = (p: Platform) => (video ? MEDIA_TYPES[p].video : MEDIA_TYPES[p].photos);
  const refusing = PLATFORMS.filter((p) => platforms.includes(p) && !listOf(p).includes(mimeType));
  if (refusing.length === 0) return '';
  const taken = listOf(refusing[0]!).filter((type) => refusing.every((p) => listOf(p).includes(type)));
  const types = orList(taken.map(shortTypeName));
  const type = shortTypeName(mimeType);
  const channels = orList(refusing.map(platformName));
  let fix: string;
  if (video) fix = taken.length > 0 ? t`Use ${types}.` : t`Use a different video.`;
  else fix = taken.length > 0 ? t`Use ${types} photos.` : t`Use a video instead.`;
  return t`${type} won’t post to ${channels}. ${fix}`;
}
