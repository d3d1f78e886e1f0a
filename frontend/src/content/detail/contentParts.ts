// Reading the backend's content answers defensively: an answer of an unexpected shape is treated
// as missing rather than trusted, so no screen breaks on it.
import { t } from '@lingui/core/macro';

import type {
  ContentRecord,
  ContentReview,
  ContentRevision,
  ContentType,
  ContentTypeSource,
  ContentVariant,
  ContentVariants,
  VariantKey,
} from '../../workspace/records';

const CONTENT_TYPES: readonly string[] = ['post', 'short_video', 'video'];

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const typeOf = (value: unknown): ContentType | null => (typeof value === 'string' && CONTENT_TYPES.includes(value) ? (value as ContentType) : null);
const sourceOf = (value: unknown): ContentTypeSource => (value === 'chosen' ? 'chosen' : 'inferred');

/** One variant's copy with every field of the expected kind; anything but an object is no copy. */
export function readVariant(value: unknown): ContentVariant | undefined {
  if (!isObject(value)) return undefined;
  const media = Array.isArray(value.media)
    ? value.media.flatMap((m: unknown) => (isObject(m) && typeof m.mediaId === 'string' ? [{ ...m, mediaId: m.mediaId, altText: text(m.altText) }] : []))
    : [];
  const variant: ContentVariant = { ...value, body: text(value.body), media };
  if (typeof value.publicTitle === 'string') variant.publicTitle = value.publicTitle;
  else delete variant.publicTitle;
  if (typeof value.linkUrl === 'string') variant.linkUrl = value.linkUrl;
  else delete variant.linkUrl;
  return variant;
}

/** A revision as the screens read it, or undefined when it names no revision. */
export function readRevision(value: unknown): ContentRevision | undefined {
  if (!isObject(value) || typeof value.id !== 'string' || value.id === '') return undefined;
  const variants: Record<string, ContentVariant> = {};
  if (isObject(value.variants)) {
    for (const [key, copy] of Object.entries(value.variants)) {
      const read = readVariant(copy);
      if (read !== undefined) variants[key] = read;
    }
  }
  return {
    ...value,
    id: value.id,
    number: typeof value.number === 'number' && Number.isFinite(value.number) ? value.number : 0,
    internalTitle: text(value.internalTitle),
    contentType: typeOf(value.contentType),
    contentTypeSource: sourceOf(value.contentTypeSource),
    variants: variants as ContentVariants,
    createdAt: text(value.createdAt),
  };
}

function readReviews(value: unknown): ContentReview[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((r: unknown) =>
    isObject(r) && typeof r.revisionId === 'string' && typeof r.variantKey === 'string' && typeof r.reviewedAt === 'string'
      ? [{ ...r, id: text(r.id), revisionId: r.revisionId, variantKey: r.variantKey as VariantKey, reviewedAt: r.reviewedAt }]
      : [],
  );
}

// Each answer object is read once, so a record keeps one identity however often it is read.
const readRecords = new WeakMap<object, ContentRecord | null>();

/**
 * A content item as every screen may trust it: fields of unexpected kinds are replaced by empty
 * ones, and an answer without an id, a version or a readable current revision is no item.
 */
export function readContentRecord(value: unknown): ContentRecord | undefined {
  if (!isObject(value)) return undefined;
  const known = readRecords.get(value);
  if (known !== undefined) return known ?? undefined;
  const record = normalise(value);
  readRecords.set(value, record ?? null);
  return record;
}

function normalise(v: Record<string, unknown>): ContentRecord | undefined {
  if (typeof v.id !== 'string' || v.id === '' || typeof v.version !== 'number' || !Number.isFinite(v.version)) return undefined;
  const revision = readRevision(v.currentRevision);
  if (revision === undefined) return undefined;
  const reviews = readReviews(v.reviews);
  return {
    ...v,
    id: v.id,
    projectId: text(v.projectId),
    version: v.version,
    contentType: typeOf(v.contentType),
    contentTypeSource: sourceOf(v.contentTypeSource),
    labels: Array.isArray(v.labels) ? v.labels.filter((l): l is string => typeof l === 'string') : [],
    currentRevisionId: typeof v.currentRevisionId === 'string' && v.currentRevisionId !== '' ? v.currentRevisionId : revision.id,
    currentRevision: revision,
    internalTitle: typeof v.internalTitle === 'string' ? v.internalTitle : revision.internalTitle,
    thumbMediaId: textOrNull(v.thumbMediaId),
    reviews,
    reviewRecorded: v.reviewRecorded === true,
    archivedAt: textOrNull(v.archivedAt),
    sessionId: textOrNull(v.sessionId),
    createdAt: text(v.createdAt),
    updatedAt: text(v.updatedAt),
  };
}

/** The recorded check of a variant of the item's current revision, if any. */
export function reviewOf(item: ContentRecord, variantKey: string): ContentReview | undefined {
  return Array.isArray(item.reviews) ? item.reviews.find((r) => r?.variantKey === variantKey && r.revisionId === item.currentRevisionId) : undefined;
}

export interface Blocker {
  code: string;
  message: string;
}

export function readBlockers(value: unknown): Blocker[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((b: unknown) => {
    const { code, message } = (b ?? {}) as { code?: unknown; message?: unknown };
    return typeof message === 'string' ? [{ code: typeof code === 'string' ? code : '', message }] : [];
  });
}

export interface ContentImpact {
  content: ContentRecord;
  title: string;
  blockers: Blocker[];
  publicationRequests: number;
}

export function readContentImpact(answer: unknown): ContentImpact | undefined {
  const a = (answer ?? {}) as { content?: unknown; blockers?: unknown; publicationImpact?: unknown };
  const content = readContentRecord(a.content);
  if (content === undefined) return undefined;
  const requests = isObject(a.publicationImpact) ? a.publicationImpact.publicationRequests : undefined;
  return {
    content,
    title: content.currentRevision.internalTitle,
    blockers: readBlockers(a.blockers),
    publicationRequests: typeof requests === 'number' && Number.isFinite(requests) && requests > 0 ? requests : 0,
  };
}

/** Variant keys in the order channels are shown: all channels first, then the channels. */
export const VARIANT_ORDER = ['shared', 'tiktok', 'facebook_page', 'threads', 'x'] as const;

export function variantKeys(revision: ContentRevision | undefined): string[] {
  if (revision === undefined || !isObject(revision.variants)) return [];
  const keys = Object.keys(revision.variants);
  const rank = (k: string) => {
    const i = (VARIANT_ORDER as readonly string[]).indexOf(k);
    return i < 0 ? VARIANT_ORDER.length : i;
  };
  return keys.sort((a, b) => rank(a) - rank(b) || a.localeCompare(b));
}

/** The name of a variant as the person reads it. */
export function variantLabel(key: string): string {
  switch (key) {
    case 'shared':
      return t`All channels`;
    case 'tiktok':
      return 'TikTok';
    case 'facebook_page':
      return 'Facebook Page';
    case 'threads':
      return 'Threads';
    case 'x':
      return 'X';
    default:
      return key;
  }
}
