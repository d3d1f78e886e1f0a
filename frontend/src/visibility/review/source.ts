// What the review reads of the project's review state (the Visibility stores' entry, kept up to
// date by the desktop's change events) and of the latest audit, in the review's own shapes.
import { useMemo } from 'react';

import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { useHeldAuditSnapshots, useReviewState } from '../stores';
import type { ReviewChange, ReviewProposal, ReviewState } from '../types';
import type { ReviewChangeView, ReviewProposalView, ReviewStateView, ReviewStatus } from './model';

export interface ReviewEntry {
  status: ReviewStatus;
  state: ReviewStateView | undefined;
  error: unknown;
}

function changeView(c: ReviewChange): ReviewChangeView | null {
  if (c.id === undefined) return null;
  const misfit = c.misfit === undefined ? undefined : { reason: c.misfit.reason ?? '', message: c.misfit.message ?? '' };
  return {
    id: c.id,
    title: c.title ?? '',
    file: c.file ?? '',
    op: c.op ?? '',
    impact: c.impact ?? '',
    checkId: c.checkId ?? '',
    checkIds: c.checkIds,
    why: c.why ?? '',
    what: c.what ?? '',
    sha256: c.sha256 ?? '',
    state: c.state ?? '',
    fits: c.fits,
    misfit,
  };
}

function proposalView(p: ReviewProposal): ReviewProposalView | null {
  if (p.snapshotId === '') return null;
  return {
    snapshotId: p.snapshotId,
    digest: p.digest ?? '',
    siteFolder: p.siteFolder ?? '',
    git: p.git,
    branch: p.branch !== undefined && p.branch !== '' ? p.branch : null,
    proposedAt: p.proposedAt ?? null,
    sameFolder: p.sameFolder,
    state: p.state ?? '',
    pending: Number.isFinite(p.pending) && p.pending > 0 ? p.pending : 0,
    changes: p.changes.map(changeView).filter((c) => c !== null),
  };
}

/** The review state in the review's shape: proposals without a snapshot and changes without an id are left out. */
export function reviewView(state: ReviewState): ReviewStateView {
  return { proposals: state.proposals.map(proposalView).filter((p) => p !== null) };
}

/** The project's review state as the review reads it; mounting a project not yet read loads it. */
export function useReviewEntry(projectId: string): ReviewEntry {
  const entry = useReviewState(projectId);
  const state = useMemo(() => (entry.state === null ? undefined : reviewView(entry.state)), [entry.state]);
  return useMemo(() => ({ status: entry.status, state, error: entry.error }), [entry.status, entry.error, state]);
}

export interface AuditCheckScore {
  id: string;
  score: string;
}

const NO_CHECKS: AuditCheckScore[] = [];

/** The checks of the project's latest saved audit with the score each counts toward (none while unknown). */
export function useLatestAuditChecks(projectId: string): AuditCheckScore[] {
  const { request } = useProjectWorkspace();
  const latest = useHeldAuditSnapshots(projectId, request).latest;
  return useMemo(
    () => (latest === null ? NO_CHECKS : latest.checks.flatMap((c) => (c.id === undefined ? [] : [{ id: c.id, score: c.score ?? '' }]))),
    [latest],
  );
}
