// What the audit screens read: the page's saved audits and review state (the Visibility stores)
// in the shapes of the audit model, and the audit automation's runs. Every screen of one project
// reads the same entries, so a reload after undo or dismiss shows in all of them.
import { useEffect, useMemo } from 'react';

import { automationsStore, useAutomations } from '../../automations/store';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { useHeldAuditSnapshots, useReviewState } from '../stores';
import { readAudit, readReview, type Audit, type Review, type RunLike } from './model';

export type LoadState = 'loading' | 'ready' | 'error' | 'browser';

export interface AuditData {
  auditsStatus: LoadState;
  /** Newest first. */
  items: Audit[];
  latest: Audit | undefined;
  previous: Audit | undefined;
  reviewStatus: LoadState;
  review: Review;
  /** The audit automation's runs (missed runs make the history's gaps). */
  runs: RunLike[];
}

/** The audit screens' data of a project. */
export function useAuditData(projectId: string): AuditData {
  const { request, session } = useProjectWorkspace();
  // The sheets open over the page, which has loaded the audits: only a screen shown first loads them.
  const audits = useHeldAuditSnapshots(projectId, request);
  const reviewEntry = useReviewState(projectId);
  const userId = session.user.id;
  const automations = useAutomations(userId);
  // The scheduler loads them at start; a screen opened first must not wait for it.
  useEffect(() => void automationsStore.load(userId), [userId]);
  const items = useMemo(() => audits.items.flatMap((i) => readAudit(i) ?? []), [audits.items]);
  const latest = useMemo(() => readAudit(audits.latest), [audits.latest]);
  const previous = useMemo(() => readAudit(audits.previous), [audits.previous]);
  const review = useMemo(() => readReview(reviewEntry.state), [reviewEntry.state]);
  const automationId = review.automationId;
  const allRuns = automations.file.runs;
  const runs = useMemo(() => (automationId === undefined ? [] : allRuns.filter((r) => r.automationId === automationId)), [allRuns, automationId]);
  return { auditsStatus: audits.status, items, latest, previous, reviewStatus: reviewEntry.status, review, runs };
}
