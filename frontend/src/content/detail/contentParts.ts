// Reading the backend's content answers defensively: an answer of an unexpected shape is treated
// as missing rather than trusted, so no screen breaks on it.
import { t } from '@lingui/core/macro';

import type { ContentRecord, ContentRevision } from '../../workspace/records';

export function isContentRecord(value: unknown): value is ContentRecord {
  const v = value as Partial<ContentRecord> | null | undefined;
  return typeof v === 'object' && v !== null && typeof v.id === 'string' && typeof v.version === 'number' && Array.isArray(v.labels);
}

export function isRevision(value: unknown): value is ContentRevision {
  const v = value as Partial<ContentRevision> | null | undefined;
  return typeof v === 'object' && v !== null && typeof v.id === 'string' && typeof v.variants === 'object' && v.variants !== null;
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
  const a = (answer ?? {}) as { content?: unknown; blockers?: unknown; publicationImpact?: { publicationRequests?: unknown } };
  if (!isContentRecord(a.content)) return undefined;
  const requests = a.publicationImpact?.publicationRequests;
  return {
    content: a.content,
    title: a.content.currentRevision?.internalTitle ?? '',
    blockers: readBlockers(a.blockers),
    publicationRequests: typeof requests === 'number' && requests > 0 ? requests : 0,
  };
}

/** Variant keys in the order channels are shown: all channels first, then the channels. */
export const VARIANT_ORDER = ['shared', 'tiktok', 'facebook_page', 'threads', 'x'] as const;

export function variantKeys(revision: ContentRevision | undefined): string[] {
  if (revision === undefined) return [];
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
