// Post types and channel fit: what a post holds decides, per platform, whether it can take the
// post, whether it is ticked for publishing by default and which fix would make it fit.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';

import type { ContentType, ContentTypeSource, ContentVariant, ContentVariants } from './records';
import type { Platform } from './mediaTypes';

export const TYPE_TEXTS: Record<ContentType, { name: MessageDescriptor; description: MessageDescriptor }> = {
  post: { name: msg`Post`, description: msg`Words, with or without photos.` },
  short_video: { name: msg`Short video`, description: msg`One vertical or square video.` },
  video: { name: msg`Video`, description: msg`One video of any shape or length, with a title and description.` },
};

export function isContentType(value: unknown): value is ContentType {
  return value === 'post' || value === 'short_video' || value === 'video';
}

export type MediaKind = 'image' | 'video' | 'other';

export interface MediaFact {
  kind: MediaKind;
  width?: number | undefined;
  height?: number | undefined;
  durationMs?: number | undefined;
}

export function mediaKind(mimeType: string): MediaKind {
  if (mimeType.startsWith('image/')) return 'image';
  if (mimeType.startsWith('video/')) return 'video';
  return 'other';
}

export type VideoShape = 'regular' | 'short' | 'unknown';
export type Orientation = 'landscape' | 'square' | 'vertical';

/** Longer than this is never a Short. */
export const SHORT_MAX_MS = 180_000;

const known = (n: number | undefined): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0;

export function videoShape(fact: Pick<MediaFact, 'width' | 'height' | 'durationMs'>): VideoShape {
  const sides = known(fact.width) && known(fact.height);
  if ((sides && fact.width! > fact.height!) || (known(fact.durationMs) && fact.durationMs > SHORT_MAX_MS)) return 'regular';
  if (sides && known(fact.durationMs)) return 'short';
  return 'unknown';
}

export function orientation(fact: Pick<MediaFact, 'width' | 'height'>): Orientation | null {
  if (!known(fact.width) || !known(fact.height)) return null;
  if (fact.width > fact.height) return 'landscape';
  return fact.width === fact.height ? 'square' : 'vertical';
}

/** No video → post; exactly one video, of Short shape → short video; else video. */
export function inferType(facts: readonly MediaFact[]): ContentType {
  const videos = facts.filter((f) => f.kind === 'video');
  if (videos.length === 0) return 'post';
  return videos.length === 1 && videoShape(videos[0]!) === 'short' ? 'short_video' : 'video';
}

/** The items of one type, or all of them for anything that is not a type. */
export function filterByType<T>(items: readonly T[], type: unknown, typeOf: (item: T) => unknown): T[] {
  return isContentType(type) ? items.filter((item) => typeOf(item) === type) : [...items];
}

export interface MediaCounts {
  photos: number;
  videos: number;
  other: number;
  /** The copy has a link. */
  link: boolean;
  /** The copy has a public title. */
  title: boolean;
  /** The shape of the only video; `unknown` for several, `none` without one. */
  video: VideoShape | 'none';
  /** Orientation and length of the only video, when known. */
  orientation: Orientation | null;
  videoMs: number | null;
}

/** Counts one copy's files by their facts; a file without facts yet counts as other. */
export function countMedia(variant: ContentVariant | undefined, facts: ReadonlyMap<string, MediaFact>): MediaCounts {
  const counts: MediaCounts = { photos: 0, videos: 0, other: 0, link: false, title: false, video: 'none', orientation: null, videoMs: null };
  if (variant === undefined) return counts;
  let onlyVideo: MediaFact | undefined;
  for (const medium of Array.isArray(variant.media) ? variant.media : []) {
    const fact = facts.get(medium.mediaId);
    if (fact?.kind === 'image') counts.photos += 1;
    else if (fact?.kind === 'video') {
      counts.videos += 1;
      onlyVideo = fact;
    } else counts.other += 1;
  }
  counts.link = typeof variant.linkUrl === 'string' && variant.linkUrl.trim() !== '';
  counts.title = typeof variant.publicTitle === 'string' && variant.publicTitle.trim() !== '';
  if (counts.videos > 1) counts.video = 'unknown';
  else if (onlyVideo !== undefined) {
    counts.video = videoShape(onlyVideo);
    counts.orientation = orientation(onlyVideo);
    counts.videoMs = known(onlyVideo.durationMs) ? onlyVideo.durationMs : null;
  }
  return counts;
}

/** The copy each platform reads: its own when the post has one, else the shared copy. */
export const OWN_VARIANT = { tiktok: 'tiktok', facebook: 'facebook_page', threads: 'threads' } as const;

export interface VariantCounts {
  shared: MediaCounts;
  own: Partial<Record<'tiktok' | 'facebook' | 'threads', MediaCounts>>;
}

export function countVariants(variants: ContentVariants, facts: ReadonlyMap<string, MediaFact>): VariantCounts {
  const own: VariantCounts['own'] = {};
  for (const [platform, key] of Object.entries(OWN_VARIANT) as ['tiktok' | 'facebook' | 'threads', keyof ContentVariants][]) {
    if (variants[key] !== undefined) own[platform] = countMedia(variants[key], facts);
  }
  return { shared: countMedia(variants.shared, facts), own };
}

export type FitReason =
  | 'needs_photo'
  | 'needs_video'
  | 'videos_only'
  | 'facebook_link_text_only'
  | 'facebook_one_photo'
  | 'facebook_one_media'
  | 'not_in_type'
  | 'youtube_decides'
  | 'youtube_regular_video'
  | 'youtube_short';

export type Fix = 'addPhoto' | 'addVideo' | 'removeLink' | 'changePhotos';

export interface Fit {
  state: 'fit' | 'note' | 'disabled';
  reason: FitReason | null;
  fixes: Fix[];
  /** Ticked for publishing by default. */
  tick: boolean;
  /** Changing the post's type would make it fit. */
  changeType: boolean;
}

const FIT: Fit = { state: 'fit', reason: null, fixes: [], tick: true, changeType: false };
const disabled = (reason: FitReason, fixes: Fix[] = []): Fit => ({ state: 'disabled', reason, fixes, tick: false, changeType: false });
const note = (reason: FitReason, tick: boolean, changeType: boolean): Fit => ({ state: 'note', reason, fixes: [], tick, changeType });

const fileCount = (c: MediaCounts) => c.photos + c.videos + c.other;

function tiktokFit(type: ContentType, c: MediaCounts, unlocked: boolean): Fit {
  if (type === 'post') {
    if (c.photos > 0 || c.other > 0) return FIT;
    return c.videos > 0 ? note('not_in_type', false, unlocked) : disabled('needs_photo', ['addPhoto']);
  }
  if (fileCount(c) === 0) return disabled('needs_video', ['addVideo']);
  if (type === 'short_video' && (c.videos > 0 || c.other > 0)) return FIT;
  return note('not_in_type', false, unlocked);
}

function youtubeFit(type: ContentType, c: MediaCounts, unlocked: boolean): Fit {
  if (type === 'post') return disabled('videos_only');
  if (c.videos === 0 && c.other === 0) return disabled('needs_video', ['addVideo']);
  if (c.video !== 'short' && c.video !== 'regular') return note('youtube_decides', true, false);
  if (type === 'short_video') return c.video === 'short' ? FIT : note('youtube_regular_video', false, unlocked);
  return c.video === 'regular' ? FIT : note('youtube_short', false, unlocked);
}

function facebookFit(c: MediaCounts): Fit {
  const onlyPhotos = c.photos > 0 && c.videos === 0 && c.other === 0;
  if (c.link && fileCount(c) > 0) return disabled('facebook_link_text_only', onlyPhotos ? ['removeLink', 'changePhotos'] : ['removeLink']);
  if (onlyPhotos && c.photos >= 2) return disabled('facebook_one_photo', ['changePhotos']);
  if (fileCount(c) > 1) return disabled('facebook_one_media', ['changePhotos']);
  return FIT;
}

export interface FitInput {
  type: ContentType;
  shared: MediaCounts;
  own?: VariantCounts['own'];
  /** The type may still change. */
  unlocked: boolean;
}

/** Whether each platform takes the post, ticks it by default, and what would make it fit. */
export function channelFit({ type, shared, own = {}, unlocked }: FitInput): Record<Platform, Fit> {
  return {
    tiktok: tiktokFit(type, own.tiktok ?? shared, unlocked),
    youtube: youtubeFit(type, shared, unlocked),
    facebook: facebookFit(own.facebook ?? shared),
    threads: type === 'video' ? note('not_in_type', false, unlocked) : FIT,
  };
}

/** The saved type of a post whose type change was refused, read from the refusal. */
export function typeConflict(status: number, body: unknown): { contentType: ContentType; contentTypeSource: ContentTypeSource } | null {
  if (status !== 409 || typeof body !== 'object' || body === null) return null;
  const b = body as Record<string, unknown>;
  if (b.error !== 'content_type_locked') return null;
  const details = typeof b.details === 'object' && b.details !== null ? (b.details as Record<string, unknown>) : {};
  const latest = typeof details.latest === 'object' && details.latest !== null ? (details.latest as Record<string, unknown>) : {};
  if (!isContentType(latest.contentType)) return null;
  return { contentType: latest.contentType, contentTypeSource: latest.contentTypeSource === 'chosen' ? 'chosen' : 'inferred' };
}

export interface ComposerLayout {
  link: boolean;
  title: 'hidden' | 'optional' | 'required';
  body: 'caption' | 'description';
  maxMedia: number;
  shortReminder: boolean;
}

/** Which fields the post editor shows for a type. */
export function composerLayout(type: ContentType, typeSource: ContentTypeSource, counts: MediaCounts): ComposerLayout {
  const chosen = typeSource === 'chosen';
  if (type === 'post') {
    return { link: true, title: counts.photos > 0 || counts.title ? 'optional' : 'hidden', body: 'caption', maxMedia: 10, shortReminder: false };
  }
  if (type === 'short_video') {
    return { link: counts.link, title: 'optional', body: 'caption', maxMedia: chosen ? 1 : 10, shortReminder: true };
  }
  return { link: counts.link, title: chosen ? 'required' : 'optional', body: 'description', maxMedia: chosen ? 1 : 10, shortReminder: false };
}

/** h:mm:ss or m:ss, from whole seconds. */
export function formatLength(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

export type MismatchCode = 'post_has_video' | 'photos_in_video' | 'several_videos' | 'short_is_landscape';

export interface Mismatch {
  code: MismatchCode;
  /** The type the warning's action switches to, when it offers one. */
  target: ContentType | null;
  /** For `photos_in_video`: the post also holds a video. */
  withVideo: boolean;
}

/** What a chosen type and the post's media disagree about, or null. */
export function postTypeMismatch(type: ContentType, typeSource: ContentTypeSource, counts: MediaCounts): Mismatch | null {
  if (typeSource !== 'chosen') return null;
  if (type === 'post') return counts.videos > 0 ? { code: 'post_has_video', target: null, withVideo: true } : null;
  if (counts.photos > 0) {
    return counts.videos === 0
      ? { code: 'photos_in_video', target: 'post', withVideo: false }
      : { code: 'photos_in_video', target: null, withVideo: true };
  }
  if (counts.videos > 1) return { code: 'several_videos', target: null, withVideo: true };
  if (type === 'short_video' && counts.videos === 1 && counts.orientation === 'landscape') {
    return { code: 'short_is_landscape', target: 'video', withVideo: true };
  }
  return null;
}
