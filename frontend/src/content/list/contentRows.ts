// A loaded page's posts as the board and the table show them: each with its stage and the
// channels its placement went to.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';

import type { ContentType } from '../../workspace/records';
import { stageOf, type Stage } from './listRules';
import type { Placement } from './standIn';

/** A list row: the list read gives the post without its copy. */
export interface ListItem {
  id: string;
  projectId: string;
  version: number;
  contentType: ContentType | null;
  labels: string[];
  internalTitle: string;
  thumbMediaId: string | null;
  reviewRecorded: boolean;
  archivedAt: string | null;
  updatedAt: string;
}

export interface ContentRow extends ListItem {
  stage: Stage;
  destinations: string[];
  failed: boolean;
  /** The placement's time as text, when it has one. */
  placedWhen: string | undefined;
}

export const STAGE_LABELS: Record<Stage, MessageDescriptor> = {
  draft: msg`Draft`,
  review: msg`In review`,
  scheduled: msg`Scheduled`,
  published: msg`Published`,
};

export const TYPE_LABELS: Record<ContentType, MessageDescriptor> = {
  post: msg`Post`,
  short_video: msg`Short video`,
  video: msg`Video`,
};

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** A row of the list answer, or undefined when it can't be one. */
export function readListItem(value: unknown): ListItem | undefined {
  const v = (value ?? {}) as Record<string, unknown>;
  if (typeof v.id !== 'string' || typeof v.version !== 'number') return undefined;
  const type = v.contentType === 'post' || v.contentType === 'short_video' || v.contentType === 'video' ? v.contentType : null;
  return {
    id: v.id,
    projectId: text(v.projectId),
    version: v.version,
    contentType: type,
    labels: Array.isArray(v.labels) ? v.labels.filter((l): l is string => typeof l === 'string') : [],
    internalTitle: text(v.internalTitle),
    thumbMediaId: typeof v.thumbMediaId === 'string' ? v.thumbMediaId : null,
    reviewRecorded: v.reviewRecorded === true,
    archivedAt: typeof v.archivedAt === 'string' ? v.archivedAt : null,
    updatedAt: text(v.updatedAt),
  };
}

export function toRows(items: readonly ListItem[], placements: ReadonlyMap<string, Placement>): ContentRow[] {
  return items.map((item) => {
    const placement = placements.get(item.id);
    return {
      ...item,
      stage: stageOf(placement?.stage, item.reviewRecorded),
      destinations: placement?.destinations ?? [],
      failed: placement?.failed ?? false,
      placedWhen: placement?.when,
    };
  });
}
