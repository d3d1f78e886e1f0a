// Where the review reads the project's review state and sends its commands: the desktop's
// `visibility_state`, kept per project, loaded once per project at a time and again whenever the
// desktop says the project's Visibility files changed.
import { t } from '@lingui/core/macro';
import { useEffect } from 'react';

import { ExternalStore, useExternalStore } from '../../lib/externalStore';
import { invoke, isDesktop, listen } from '../../lib/ipc';
import { useRequest } from '../../lib/useRequest';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { ReviewChangeView, ReviewProposalView, ReviewStateView, ReviewStatus } from './model';

export interface ReviewEntry {
  status: ReviewStatus;
  state: ReviewStateView | undefined;
  error: unknown;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);

function checkIdsOf(c: Obj): string[] {
  if (Array.isArray(c.checkIds)) return c.checkIds.filter((id): id is string => typeof id === 'string');
  return typeof c.checkId === 'string' ? [c.checkId] : [];
}

function readChange(value: unknown): ReviewChangeView | null {
  if (!isObj(value) || typeof value.id !== 'string') return null;
  const misfit = isObj(value.misfit) ? { reason: text(value.misfit.reason), message: text(value.misfit.message) } : undefined;
  return {
    id: value.id,
    title: text(value.title),
    file: text(value.file),
    op: text(value.op),
    impact: text(value.impact),
    checkId: text(value.checkId),
    checkIds: checkIdsOf(value),
    why: text(value.why),
    what: text(value.what),
    sha256: text(value.sha256),
    state: text(value.state),
    fits: typeof value.fits === 'boolean' ? value.fits : undefined,
    misfit,
  };
}

function readProposal(value: unknown): ReviewProposalView | null {
  if (!isObj(value) || typeof value.snapshotId !== 'string' || value.snapshotId === '') return null;
  const changes = Array.isArray(value.changes) ? value.changes.map(readChange).filter((c) => c !== null) : [];
  return {
    snapshotId: value.snapshotId,
    digest: text(value.digest),
    siteFolder: text(value.siteFolder),
    git: value.git === true,
    branch: typeof value.branch === 'string' && value.branch !== '' ? value.branch : null,
    proposedAt: typeof value.proposedAt === 'number' && Number.isFinite(value.proposedAt) ? value.proposedAt : null,
    sameFolder: value.sameFolder === true,
    state: text(value.state),
    pending: count(value.pending),
    changes,
  };
}

/** The review state as the review reads it; fields of another type read as empty and never throw. */
export function readReviewState(value: unknown): ReviewStateView {
  const v = isObj(value) ? value : {};
  const proposals = Array.isArray(v.proposals) ? v.proposals.map(readProposal).filter((p) => p !== null) : [];
  return { proposals };
}

/** Outside the desktop every command refuses at once, in the commands' own error form. */
export function desktopOnlyInvoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  if (!isDesktop()) return Promise.reject({ code: 'desktop_only', message: t`Only the desktop app can do this.` });
  return invoke<T>(cmd, args);
}

const entries = new ExternalStore<ReadonlyMap<string, ReviewEntry>>(new Map());
const running = new Map<string, { promise: Promise<void>; again: Promise<void> | null }>();
let changedListener: Promise<unknown> | null = null;

const defaultEntry = (): ReviewEntry => ({ status: isDesktop() ? 'loading' : 'browser', state: undefined, error: null });

function put(projectId: string, change: (was: ReviewEntry) => ReviewEntry) {
  entries.update((map) => new Map(map).set(projectId, change(map.get(projectId) ?? defaultEntry())));
}

async function loadOnce(projectId: string): Promise<void> {
  try {
    const answer = await invoke('visibility_state', { projectId });
    put(projectId, () => ({ status: 'ready', state: readReviewState(answer), error: null }));
  } catch (error) {
    // A failed reload keeps what was shown.
    put(projectId, (was) => ({ ...was, status: 'error', error }));
  }
}

/** Loads the project's review state; a load asked for while one runs follows it, once for all who ask. */
export function reviewStateLoad(projectId: string): Promise<void> {
  if (!isDesktop()) return Promise.resolve();
  const now = running.get(projectId);
  if (now !== undefined) {
    if (now.again === null) now.again = now.promise.then(() => reviewStateLoad(projectId));
    return now.again;
  }
  const promise = loadOnce(projectId).finally(() => running.delete(projectId));
  running.set(projectId, { promise, again: null });
  return promise;
}

function listenForChanges() {
  if (changedListener !== null || !isDesktop()) return;
  changedListener = listen<unknown>('visibility://changed', (event) => {
    const payload = event.payload;
    const projectId = isObj(payload) ? payload.projectId : undefined;
    if (typeof projectId === 'string' && (entries.get().has(projectId) || running.has(projectId))) void reviewStateLoad(projectId);
  }).catch(() => {
    changedListener = null;
  });
}

/** The project's review state, kept up to date while mounted; mounting a project not yet read loads it. */
function useReviewEntry(projectId: string): ReviewEntry {
  const entry = useExternalStore(entries, (map) => map.get(projectId));
  useEffect(() => {
    listenForChanges();
    if (!entries.get().has(projectId) && !running.has(projectId)) void reviewStateLoad(projectId);
  }, [projectId]);
  return entry ?? defaultEntry();
}

/** Forgets every project's state and the change listener (a fresh page in tests). */
export function resetReviewStateForTests(): void {
  entries.set(new Map());
  running.clear();
  changedListener = null;
}

/** The project's review state (a hook), under the name the page's stores give it. */
export const reviewStateUse = useReviewEntry;

export interface AuditCheckScore {
  id: string;
  score: string;
}

/** The checks of a saved audit with the score each counts toward; entries of another shape are left out. */
export function readAuditChecks(snapshot: unknown): AuditCheckScore[] {
  const checks = isObj(snapshot) && Array.isArray(snapshot.checks) ? snapshot.checks : [];
  return checks.filter(isObj).flatMap((c) => (typeof c.id === 'string' ? [{ id: c.id, score: text(c.score) }] : []));
}

/** The checks of the project's latest saved audit (none while unknown or unreadable). */
export function useLatestAuditChecks(projectId: string): AuditCheckScore[] {
  const { request, paused } = useProjectWorkspace();
  const base = `/projects/${encodeURIComponent(projectId)}/visibility/snapshots`;
  const { data } = useRequest(paused ? null : `audit\n${projectId}`, async (signal) => {
    const list = await request<unknown>(`${base}?kind=site_audit&limit=1`, { signal });
    const items = isObj(list) && Array.isArray(list.items) ? list.items : [];
    const first: unknown = items[0];
    if (!isObj(first) || typeof first.id !== 'string') return [];
    return readAuditChecks(await request<unknown>(`${base}/${encodeURIComponent(first.id)}`, { signal }));
  });
  return data ?? NO_CHECKS;
}

const NO_CHECKS: AuditCheckScore[] = [];
