// Which file types each platform takes, and the words for a file's type and size.
import { t } from '@lingui/core/macro';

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

const SHORT_NAMES: Record<string, string> = {
  'image/jpeg': 'JPEG',
  'image/png': 'PNG',
  'image/webp': 'WebP',
  'video/mp4': 'MP4',
  'video/webm': 'WebM',
};

/** "JPEG", "MP4"…; any other type shows its subtype in capitals. */
export function shortTypeName(mimeType: string): string {
  if (Object.hasOwn(SHORT_NAMES, mimeType)) return SHORT_NAMES[mimeType]!;
  const slash = mimeType.indexOf('/');
  return (slash >= 0 ? mimeType.slice(slash + 1) : mimeType).toUpperCase();
}

const MB = 1_048_576;

export function isVideoType(mimeType: string): boolean {
  return mimeType.startsWith('video/');
}

/** "PNG image · 340 KB", "MP4 video · 12 MB". */
export function sizeLabel(mimeType: string, bytes: number): string {
  const size = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let amount: string;
  if (size < MB) amount = `${Math.max(1, Math.round(size / 1024))} KB`;
  else if (size < 10 * MB) amount = `${(size / MB).toFixed(1)} MB`;
  else amount = `${Math.round(size / MB)} MB`;
  const type = shortTypeName(mimeType);
  return isVideoType(mimeType) ? t`${type} video · ${amount}` : t`${type} image · ${amount}`;
}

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
