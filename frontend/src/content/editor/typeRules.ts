// The type rules the editor applies to a copy's media (stands in until the shared post-type
// model is in place).
import type { ContentType, ContentVariant, TypeSource } from './draft';
import type { MediaFact } from './mediaFacts';

export type Shape = 'short' | 'regular' | 'unknown';
const SHORT_MS = 180_000;

export function videoShape(fact: Pick<MediaFact, 'width' | 'height' | 'durationMs'>): Shape {
  const { width, height, durationMs } = fact;
  if ((width !== undefined && height !== undefined && width > height) || (durationMs !== undefined && durationMs > SHORT_MS)) return 'regular';
  if (width !== undefined && height !== undefined && durationMs !== undefined) return 'short';
  return 'unknown';
}

export function inferType(facts: readonly MediaFact[]): ContentType {
  const videos = facts.filter((f) => f.kind === 'video');
  if (videos.length === 0) return 'post';
  if (videos.length === 1 && videoShape(videos[0]!) === 'short') return 'short_video';
  return 'video';
}

export interface Counts {
  photos: number;
  videos: number;
  other: number;
  link: boolean;
  landscape: boolean;
}

export function countMedia(variant: ContentVariant | undefined, facts: ReadonlyMap<string, MediaFact>): Counts {
  const counts: Counts = { photos: 0, videos: 0, other: 0, link: (variant?.linkUrl ?? '').trim() !== '', landscape: false };
  for (const m of variant?.media ?? []) {
    const fact = facts.get(m.mediaId);
    if (fact?.kind === 'image') counts.photos += 1;
    else if (fact?.kind === 'video') {
      counts.videos += 1;
      if (fact.width !== undefined && fact.height !== undefined && fact.width > fact.height) counts.landscape = true;
    } else if (fact !== undefined) counts.other += 1;
  }
  return counts;
}

export type Mismatch = 'post_has_video' | 'photos_in_video' | 'several_videos' | 'short_is_landscape';

export function postTypeMismatch(type: ContentType | undefined, source: TypeSource, counts: Counts): Mismatch | undefined {
  if (source !== 'chosen' || type === undefined) return undefined;
  if (type === 'post') return counts.videos > 0 ? 'post_has_video' : undefined;
  if (counts.photos > 0) return 'photos_in_video';
  if (counts.videos > 1) return 'several_videos';
  if (type === 'short_video' && counts.videos === 1 && counts.landscape) return 'short_is_landscape';
  return undefined;
}
