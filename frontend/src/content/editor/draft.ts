// The content draft the editor works on: how it is made from a saved item, the rule that every
// change of content takes a new mutation id (a retry without changes keeps it, so the backend
// recognises it), the checks before a save, the default name and the body that is sent.
import { t } from '@lingui/core/macro';

import { normalizeWebsite } from '../../components/form/website';

export type ContentType = 'post' | 'short_video' | 'video';
export type TypeSource = 'chosen' | 'inferred';
export const CONTENT_TYPES: readonly ContentType[] = ['post', 'short_video', 'video'];
export const VARIANT_KEYS = ['shared', 'tiktok', 'facebook_page', 'threads'] as const;

export interface ContentMedia {
  mediaId: string;
  altText: string;
}

export interface ContentVariant {
  body: string;
  media: ContentMedia[];
  publicTitle?: string;
  linkUrl?: string;
}

export interface ContentRevision {
  id?: string;
  number?: number;
  internalTitle: string;
  contentType?: ContentType | null;
  contentTypeSource?: TypeSource;
  variants: Record<string, ContentVariant>;
}

export interface ContentItem {
  id: string;
  projectId: string;
  version: number;
  contentType?: ContentType | null;
  contentTypeSource?: TypeSource;
  labels?: string[];
  currentRevisionId?: string;
  currentRevision?: ContentRevision;
  archivedAt?: string | null;
  internalTitle?: string;
}

export interface ContentDraft {
  key: string;
  projectId: string;
  id?: string;
  version: number;
  internalTitle: string;
  variants: Record<string, ContentVariant>;
  variant: string;
  contentType?: ContentType | undefined;
  typeSource: TypeSource;
  mutationId: string;
  busy: boolean;
  error: string;
  /** A passing word that isn't an error (after a comparison). */
  note?: string | undefined;
  latest?: ContentItem | undefined;
  invalid: Record<string, string>;
  publishedTo: string[];
  labels: string[];
  typeLocked: boolean;
  /** What the draft held when the editor opened, to tell whether closing loses anything. */
  opened: DraftContent;
  /** The shared media ids when the editor opened: the type is inferred only once they change. */
  openedMedia: string[];
  /** Whether any copy had a link when the editor opened (the link field stays for it). */
  openedWithLink: boolean;
  /** Marks the save in flight, so that only its own answer lands on the draft. */
  saveAttempt?: string | undefined;
}

interface DraftContent {
  internalTitle: string;
  contentType?: ContentType;
  typeSource: TypeSource;
  variants: Record<string, ContentVariant>;
  labels: string[];
}

export const isContentType = (value: unknown): value is ContentType => CONTENT_TYPES.includes(value as ContentType);

export const codePoints = (text: string) => [...text].length;
const cut = (text: string, most: number) => [...text].slice(0, most).join('');

function copyVariants(variants: Record<string, ContentVariant> | undefined): Record<string, ContentVariant> {
  const out: Record<string, ContentVariant> = {};
  for (const [key, v] of Object.entries(variants ?? {})) {
    if (v === null || typeof v !== 'object') continue;
    out[key] = {
      body: typeof v.body === 'string' ? v.body : '',
      media: Array.isArray(v.media) ? v.media.map((m) => ({ mediaId: m.mediaId, altText: m.altText ?? '' })) : [],
      ...(typeof v.publicTitle === 'string' ? { publicTitle: v.publicTitle } : {}),
      ...(typeof v.linkUrl === 'string' ? { linkUrl: v.linkUrl } : {}),
    };
  }
  if (out.shared === undefined) out.shared = { body: '', media: [] };
  return out;
}

export const sortedLabels = (labels: readonly string[] | undefined) => [...new Set(labels ?? [])].sort();

export interface DraftSource {
  projectId: string;
  item?: ContentItem;
  revision?: ContentRevision;
  variant?: string;
  labels?: string[];
  publishedTo?: string[];
  /** A new post from the item's copy (its id and version are not taken). */
  duplicate?: boolean;
}

/** The type a draft starts with: the item's, unless the revision's own was chosen (and the item's wasn't inferred). */
function startingType(item: ContentItem | undefined, revision: ContentRevision | undefined): { type?: ContentType | undefined; source: TypeSource } {
  if (item !== undefined && item.contentTypeSource === 'inferred') {
    return { type: isContentType(item.contentType) ? item.contentType : undefined, source: 'inferred' };
  }
  if (revision !== undefined && revision.contentTypeSource === 'chosen' && isContentType(revision.contentType)) {
    return { type: revision.contentType, source: 'chosen' };
  }
  if (item !== undefined && isContentType(item.contentType)) return { type: item.contentType, source: item.contentTypeSource ?? 'chosen' };
  if (revision !== undefined && isContentType(revision.contentType)) return { type: revision.contentType, source: revision.contentTypeSource ?? 'chosen' };
  return { type: undefined, source: 'chosen' };
}

export function hasLink(variants: Record<string, ContentVariant>): boolean {
  return Object.values(variants).some((v) => (v.linkUrl ?? '').trim() !== '');
}

export function newContentDraft(source: DraftSource): ContentDraft {
  const { item, duplicate = false } = source;
  const revision = source.revision ?? item?.currentRevision;
  const variants = copyVariants(revision?.variants);
  const { type, source: typeSource } = startingType(item, revision);
  const saved = item !== undefined && !duplicate;
  const labels = saved ? [] : sortedLabels(source.labels);
  const internalTitle = revision?.internalTitle ?? '';
  const variant = source.variant !== undefined && variants[source.variant] !== undefined ? source.variant : 'shared';
  const draft: ContentDraft = {
    key: crypto.randomUUID(),
    projectId: source.projectId,
    ...(saved ? { id: item.id } : {}),
    version: saved ? item.version : 0,
    internalTitle,
    variants,
    variant,
    ...(type === undefined ? {} : { contentType: type }),
    // A copy of an inferred post is a new post whose type is chosen by whoever saves it.
    typeSource: duplicate && typeSource === 'inferred' ? 'chosen' : typeSource,
    mutationId: crypto.randomUUID(),
    busy: false,
    error: '',
    invalid: {},
    publishedTo: [...(source.publishedTo ?? [])],
    labels,
    typeLocked: false,
    opened: { internalTitle: '', typeSource: 'chosen', variants: {}, labels: [] },
    openedMedia: variants.shared!.media.map((m) => m.mediaId),
    openedWithLink: hasLink(variants),
  };
  draft.opened = contentOf(draft);
  return draft;
}

function contentOf(draft: ContentDraft): DraftContent {
  return {
    internalTitle: draft.internalTitle,
    ...(draft.contentType === undefined ? {} : { contentType: draft.contentType }),
    typeSource: draft.typeSource,
    variants: copyVariants(draft.variants),
    labels: [...draft.labels],
  };
}

/** A change of the draft's content: a new mutation id, and earlier field errors cleared. */
export function changeDraft(draft: ContentDraft, patch: Partial<ContentDraft>): ContentDraft {
  return { ...draft, ...patch, mutationId: crypto.randomUUID(), invalid: {}, error: '', note: undefined };
}

/** Changes one copy variant of the draft. */
export function changeVariant(draft: ContentDraft, key: string, patch: Partial<ContentVariant>): ContentDraft {
  const was = draft.variants[key];
  if (was === undefined) return draft;
  return changeDraft(draft, { variants: { ...draft.variants, [key]: { ...was, ...patch } } });
}

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** Whether closing would lose something: the name, the type of a saved post, the copy, the labels of a new post. */
export function draftDiffers(draft: ContentDraft): boolean {
  const now = contentOf(draft);
  const was = draft.opened;
  if (now.internalTitle !== was.internalTitle || !sameJson(now.variants, was.variants)) return true;
  if (draft.id !== undefined && (now.contentType !== was.contentType || now.typeSource !== was.typeSource)) return true;
  return draft.id === undefined && !sameJson(now.labels, was.labels);
}

// ---- Checks ---------------------------------------------------------------------------------

export const MAX_NAME = 120;
export const MAX_BODY = 10_000;
export const MAX_PUBLIC_TITLE = 300;
export const MAX_LINK = 2048;
export const MAX_MEDIA = 10;
export const MAX_ALT = 1000;
const FIELDS = ['body', 'publicTitle', 'linkUrl', 'media'] as const;

function linkError(): string {
  return t`Enter a web address that starts with http:// or https://, such as https://example.com.`;
}

/** The link to store, or its error: a missing scheme gets https://, anything but http(s) is refused. */
export function normalizeLink(text: string): { value: string } | { error: string } {
  const normal = normalizeWebsite(text);
  if ('error' in normal) return normal;
  const value = normal.value;
  if (value === '') return { value };
  if (codePoints(value) > MAX_LINK || !/^https?:\/\//i.test(value)) return { error: linkError() };
  try {
    const url = new URL(value);
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.hostname === '') return { error: linkError() };
  } catch {
    return { error: linkError() };
  }
  return { value };
}

export function variantOrder(variants: Record<string, ContentVariant>): string[] {
  const known = VARIANT_KEYS.filter((key) => variants[key] !== undefined);
  return [...known, ...Object.keys(variants).filter((key) => !known.includes(key as (typeof VARIANT_KEYS)[number]))];
}

export interface CheckResult {
  variants: Record<string, ContentVariant>;
  invalid: Record<string, string>;
}

/** The draft's copy with links normalised, and the errors that keep it from being saved. */
export function checkDraft(draft: ContentDraft): CheckResult {
  const invalid: Record<string, string> = {};
  if (codePoints(draft.internalTitle.trim()) > MAX_NAME) invalid.internalTitle = t`Use at most 120 characters.`;
  const variants: Record<string, ContentVariant> = {};
  for (const key of variantOrder(draft.variants)) {
    const v = draft.variants[key]!;
    const next: ContentVariant = { ...v, media: v.media.map((m) => ({ ...m })) };
    if ((v.linkUrl ?? '') !== '') {
      const link = normalizeLink(v.linkUrl ?? '');
      if ('error' in link) invalid[`${key}.linkUrl`] = link.error;
      else next.linkUrl = link.value;
    }
    const body = v.body.trim();
    if ((body === '' && v.media.length === 0) || codePoints(body) > MAX_BODY) {
      invalid[`${key}.body`] = t`Supply copy or media; captions allow at most 10,000 characters.`;
    }
    const title = (v.publicTitle ?? '').trim();
    if (codePoints(title) > MAX_PUBLIC_TITLE) invalid[`${key}.publicTitle`] = t`Use at most 300 characters.`;
    else if (key === 'shared' && title === '' && draft.contentType === 'video' && draft.typeSource === 'chosen') {
      invalid[`${key}.publicTitle`] = t`Add a title. YouTube needs one.`;
    }
    if (v.media.length > MAX_MEDIA || v.media.some((m) => codePoints(m.altText) > MAX_ALT)) {
      invalid[`${key}.media`] = t`Use at most 10 files, with at most 1,000 characters of description each.`;
    }
    variants[key] = next;
  }
  return { variants, invalid };
}

/** The field to show first of a set of errors, in the order the editor shows them. */
export function firstInvalid(invalid: Record<string, string>, variants: Record<string, ContentVariant>): string | undefined {
  const order = ['internalTitle', 'labels'];
  for (const key of variantOrder(variants)) for (const field of FIELDS) order.push(`${key}.${field}`);
  return order.find((key) => invalid[key] !== undefined) ?? Object.keys(invalid)[0];
}

/** The variant a field key belongs to, if any. */
export function variantOfField(field: string | undefined, variants: Record<string, ContentVariant>): string | undefined {
  if (field === undefined) return undefined;
  const key = field.split('.')[0] ?? '';
  return variants[key] === undefined ? undefined : key;
}

// ---- Default name ---------------------------------------------------------------------------

const NAME_WORDS = 60;

/** The name used when the name is left blank; `fileName` reads a medium's original file name. */
export async function defaultName(draft: Pick<ContentDraft, 'variants'>, fileName: (mediaId: string) => Promise<string | undefined>): Promise<string> {
  const shared = draft.variants.shared;
  const words = (shared?.body ?? '').split(/\s+/u).filter((w) => w !== '');
  if (words.length > 0) {
    if (codePoints(words[0]!) > NAME_WORDS) return cut(words[0]!, NAME_WORDS);
    let name = words[0]!;
    for (const word of words.slice(1)) {
      const longer = `${name} ${word}`;
      if (codePoints(longer) > NAME_WORDS) break;
      name = longer;
    }
    return name;
  }
  const first = shared?.media[0];
  if (first !== undefined) {
    let original: string | undefined;
    try {
      original = await fileName(first.mediaId);
    } catch {
      original = undefined;
    }
    const whole = (original ?? '').trim();
    // A name that is all extension (".mp4") keeps it rather than becoming empty.
    const stem = whole.replace(/\.[\p{L}\p{N}]{2,5}$/u, '').trim() || whole;
    if (stem !== '') return cut(stem, MAX_NAME);
  }
  return t`Untitled post`;
}

// ---- Saving ---------------------------------------------------------------------------------

export function saveBody(draft: ContentDraft, variants: Record<string, ContentVariant>, name: string): Record<string, unknown> {
  const sent: Record<string, Record<string, unknown>> = {};
  for (const [key, v] of Object.entries(variants)) {
    const one: Record<string, unknown> = { body: v.body, media: v.media.map((m) => ({ mediaId: m.mediaId, altText: m.altText })) };
    if ((v.publicTitle ?? '').trim() !== '') one.publicTitle = v.publicTitle!.trim();
    if ((v.linkUrl ?? '').trim() !== '') one.linkUrl = v.linkUrl!.trim();
    sent[key] = one;
  }
  const body: Record<string, unknown> = { internalTitle: name, variants: sent, mutationId: draft.mutationId };
  if (draft.typeSource === 'chosen' && draft.contentType !== undefined) body.contentType = draft.contentType;
  if (draft.id !== undefined) body.version = draft.version;
  else if (draft.labels.length > 0) body.labels = [...draft.labels];
  return body;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** Field key → message from a refused save's issues. */
export function saveIssues(body: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isObject(body)) return out;
  const issues = body.issues ?? (isObject(body.details) ? body.details.issues : undefined);
  if (!Array.isArray(issues)) return out;
  for (const issue of issues) {
    if (!isObject(issue) || typeof issue.path !== 'string' || typeof issue.message !== 'string') continue;
    const parts = issue.path.split('.').filter((p) => p !== '');
    let key: string;
    if (parts[0] === 'variants' && parts.length >= 2) key = parts.slice(1, 3).join('.');
    else if (parts[0] === 'labels') key = 'labels';
    else key = parts.join('.');
    if (key !== '' && out[key] === undefined) out[key] = issue.message;
  }
  return out;
}

/** A content record from an answer, when it has what the editor relies on. */
export function asContentItem(value: unknown): ContentItem | undefined {
  if (!isObject(value) || typeof value.id !== 'string' || typeof value.projectId !== 'string' || typeof value.version !== 'number') return undefined;
  const revision = value.currentRevision;
  if (revision !== undefined && (!isObject(revision) || !isObject(revision.variants))) return undefined;
  return value as unknown as ContentItem;
}

/** The newer record a refused save carries. */
export function latestOf(body: unknown): ContentItem | undefined {
  if (!isObject(body) || !isObject(body.details)) return undefined;
  return asContentItem(body.details.latest);
}

export const errorCodeOf = (body: unknown): string | undefined => (isObject(body) && typeof body.error === 'string' ? body.error : undefined);
