// What the audit screens read: the page's saved audits and review state (the Visibility stores)
// in the shapes of the audit model, and the audit automation's runs. Every screen of one project
// reads the same entries, so a reload after undo or dismiss shows in all of them.
import { useCallback, useEffect, useMemo } from 'react';

import { automationsStore, useAutomations } from '../../automations/store';
import { useExternalStore } from '../../lib/externalStore';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { auditSnapshotsLoad, auditSnapshotsStore, useReviewState, type AuditSnapshotsEntry } from '../stores';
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

// The sheets open over the page, which has loaded the audits already: only a screen shown first
// loads them.
function useHeldAudits(projectId: string): AuditSnapshotsEntry {
  const { request } = useProjectWorkspace();
  const select = useCallback((entries: ReadonlyMap<string, AuditSnapshotsEntry>) => entries.get(projectId) ?? auditSnapshotsStore.fallback(), [projectId]);
  const entry = useExternalStore(auditSnapshotsStore.store, select);
  useEffect(() => {
    if (!auditSnapshotsStore.has(projectId)) void auditSnapshotsLoad(projectId, request, false);
  }, [projectId, request]);
  return entry;
}

/** The audit screens' data of a project. */
export function useAuditData(projectId: string): AuditData {
  const { session } = useProjectWorkspace();
  const audits = useHeldAudits(projectId);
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
