// The four stages a post goes through, and the strip that shows how far one is.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';

export type ContentStage = 'draft' | 'review' | 'scheduled' | 'published';

export const CONTENT_STAGES: readonly ContentStage[] = ['draft', 'review', 'scheduled', 'published'];

export const STAGE_TEXTS: Record<ContentStage, { label: MessageDescriptor; hint: MessageDescriptor }> = {
  draft: { label: msg`Draft`, hint: msg`Media and caption being prepared` },
  review: { label: msg`In review`, hint: msg`Destinations, settings and consent` },
  scheduled: { label: msg`Scheduled`, hint: msg`Waiting for its publish time` },
  published: { label: msg`Published`, hint: msg`Results per destination` },
};

/** An unknown stage counts as a draft. */
export function contentStage(value: unknown): ContentStage {
  return typeof value === 'string' && (CONTENT_STAGES as readonly string[]).includes(value) ? (value as ContentStage) : 'draft';
}

/** Whether `a` lies further along than `b`. */
export function stageAfter(a: ContentStage, b: ContentStage): boolean {
  return CONTENT_STAGES.indexOf(a) > CONTENT_STAGES.indexOf(b);
}

export type StepState = 'done' | 'current' | 'todo';

/** The strip's steps: the scheduled one only for a scheduled post; the last one reached is done. */
export function stageStrip(value: unknown): { stage: ContentStage; state: StepState }[] {
  const current = contentStage(value);
  const shown = CONTENT_STAGES.filter((s) => s !== 'scheduled' || current === 'scheduled');
  const at = shown.indexOf(current);
  return shown.map((stage, i) => ({
    stage,
    state: i < at || (i === at && i === shown.length - 1) ? 'done' : i === at ? 'current' : 'todo',
  }));
}
