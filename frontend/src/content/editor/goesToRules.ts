// Where a post goes: the project's platforms as the post's type and media fit them, in the order
// the composer lists them, and what a type (or a file to start from) would tick.
import { channelFit, countMedia, countVariants, OWN_VARIANT, videoShape, type Fit, type MediaCounts, type MediaFact, type VariantCounts } from '../model/postTypes';
import { PLATFORMS, type Platform } from '../model/mediaTypes';
import type { ContentType, ContentVariant } from './draft';
import type { ProjectChannel } from './projectChannels';

/** The platforms the project's accounts are on, in platform order. */
export function projectPlatforms(channels: readonly ProjectChannel[]): Platform[] {
  const providers = new Set(channels.map((c) => c.provider));
  return PLATFORMS.filter((p) => providers.has(p));
}

/** The counts a platform reads: YouTube the shared copy, the others their own copy when there is one. */
export function countsFor(platform: Platform, counts: VariantCounts): MediaCounts {
  if (platform === 'youtube') return counts.shared;
  return counts.own[platform] ?? counts.shared;
}

/** Ticked first, then notes, then disabled with a fix, then disabled without one. */
function rank(fit: Fit): number {
  if (fit.tick) return 0;
  if (fit.state !== 'disabled') return 1;
  return fit.fixes.length > 0 ? 2 : 3;
}

/** The platforms in the order of the "Goes to" panel; ties keep platform order. */
export function goesToOrder(platforms: readonly Platform[], fits: Record<Platform, Fit>): Platform[] {
  const ordered = PLATFORMS.filter((p) => platforms.includes(p));
  return ordered.map((p, i) => ({ p, i, r: rank(fits[p]) })).sort((a, b) => a.r - b.r || a.i - b.i).map(({ p }) => p);
}

/** The platforms ticked by default. */
export function tickedOf(platforms: readonly Platform[], fits: Record<Platform, Fit>): Platform[] {
  return PLATFORMS.filter((p) => platforms.includes(p) && fits[p].tick);
}

/** The fit of every platform for a post's copies. */
export function fitsOf(type: ContentType, variants: Record<string, ContentVariant>, facts: ReadonlyMap<string, MediaFact>, unlocked: boolean) {
  const counts = countVariants(variants, facts);
  return { counts, fits: channelFit({ type, shared: counts.shared, own: counts.own, unlocked }) };
}

/** The platforms that read one copy: its own platform, or for the shared copy those without their own. */
export function platformsOfCopy(key: string, variants: Record<string, unknown>): Platform[] {
  const own = (Object.entries(OWN_VARIANT) as [Platform, string][]).find(([, variant]) => variant === key);
  if (own !== undefined) return [own[0]];
  if (key !== 'shared') return [];
  return PLATFORMS.filter((p) => !(p in OWN_VARIANT) || variants[OWN_VARIANT[p as keyof typeof OWN_VARIANT]] === undefined);
}

const EMPTY: MediaCounts = { photos: 0, videos: 0, other: 0, link: false, title: false, video: 'none', orientation: null, videoMs: null };

/** A post of the type as the picker shows it: a post without media, else one video of the matching shape. */
export function exampleCounts(type: ContentType): MediaCounts {
  if (type === 'post') return EMPTY;
  return type === 'short_video'
    ? { ...EMPTY, videos: 1, video: 'short', orientation: 'vertical', videoMs: 30_000 }
    : { ...EMPTY, videos: 1, video: 'regular', orientation: 'landscape', videoMs: 600_000 };
}

export interface PickerLine {
  ticked: Platform[];
  /** Ticked once the post has a photo. */
  photo: Platform[];
  /** Taken, but only when the person ticks them. */
  tick: Platform[];
}

/** The picker's "Goes to" line of a type, for the given platforms. */
export function pickerLine(type: ContentType, platforms: readonly Platform[]): PickerLine {
  const fits = channelFit({ type, shared: exampleCounts(type), unlocked: true });
  const among = PLATFORMS.filter((p) => platforms.includes(p));
  return {
    ticked: among.filter((p) => fits[p].tick),
    photo: among.filter((p) => fits[p].reason === 'needs_photo'),
    tick: among.filter((p) => fits[p].state === 'note' && !fits[p].tick),
  };
}

/** The platforms a change of type ticks and unticks by default. */
export function tickChanges(from: Record<Platform, Fit>, to: Record<Platform, Fit>, platforms: readonly Platform[]): { ticked: Platform[]; unticked: Platform[] } {
  const among = PLATFORMS.filter((p) => platforms.includes(p));
  return {
    ticked: among.filter((p) => to[p].tick && !from[p].tick),
    unticked: among.filter((p) => from[p].tick && !to[p].tick),
  };
}

export type FileReason = 'photo' | 'short' | 'landscape' | 'long' | 'unknown' | 'not_media';

export interface FileSuggestion {
  type: ContentType | null;
  reason: FileReason;
  /** The file's counts, which rule types out. */
  counts: MediaCounts;
}

/** The type a file suggests when a post starts from it. */
export function fileSuggestion(fact: MediaFact): FileSuggestion {
  const counts = countMedia({ body: '', media: [{ mediaId: 'file', altText: '' }] }, new Map([['file', fact]]));
  if (fact.kind === 'other') return { type: null, reason: 'not_media', counts };
  if (fact.kind === 'image') return { type: 'post', reason: 'photo', counts };
  const shape = videoShape(fact);
  if (shape === 'short') return { type: 'short_video', reason: 'short', counts };
  if (shape === 'unknown') return { type: 'video', reason: 'unknown', counts };
  return { type: 'video', reason: counts.orientation === 'landscape' ? 'landscape' : 'long', counts };
}
