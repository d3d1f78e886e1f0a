// What the audit screens read: the saved audits, the desktop's review state and the audit
// automation's runs, shared by the overview and the sheets it opens, and the two commands the
// finding sheet sends. Every screen of one project shares one entry, so a reload after undo or
// dismiss shows in all of them.
import { t } from '@lingui/core/macro';
import { useEffect, useMemo } from 'react';

import { automationsStore, useAutomations } from '../../automations/store';
import { ExternalStore, useExternalStore } from '../../lib/externalStore';
import { invoke, isDesktop } from '../../lib/ipc';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { comparisonSnapshot, readAudit, readReview, type Audit, type Review, type RunLike } from './model';

export type LoadState = 'loading' | 'ready' | 'error' | 'browser';

export interface AuditInputs {
  auditsStatus: LoadState;
  /** Newest first. */
  items: Audit[];
  latest: Audit | undefined;
  previous: Audit | undefined;
  reviewStatus: LoadState;
  review: Review;
}

const EMPTY_REVIEW = readReview(undefined);
const blank = (): AuditInputs => ({
  auditsStatus: 'loading',
  items: [],
  latest: undefined,
  previous: undefined,
  reviewStatus: isDesktop() ? 'loading' : 'browser',
  review: EMPTY_REVIEW,
});

const entries = new ExternalStore<ReadonlyMap<string, AuditInputs>>(new Map());
const loading = new Map<string, Promise<void>>();

function put(projectId: string, change: (was: AuditInputs) => AuditInputs) {
  entries.update((all) => new Map(all).set(projectId, change(all.get(projectId) ?? blank())));
}

/** Refuses at once outside the desktop, as every desktop command of this page does. */
export async function desktopCommand<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  if (!isDesktop()) throw { code: 'desktop_only', message: t`Only the desktop app can do this.` };
  return invoke<T>(cmd, args);
}

/** Reads the review state again; a failure keeps what was read before. */
export async function reloadReview(projectId: string): Promise<void> {
  if (!isDesktop()) return;
  try {
    const state = await invoke('visibility_state', { projectId });
    put(projectId, (was) => ({ ...was, reviewStatus: 'ready', review: readReview(state) }));
  } catch {
    put(projectId, (was) => ({ ...was, reviewStatus: 'error' }));
  }
}

type Request = <T = unknown>(path: string) => Promise<T>;

async function loadAudits(projectId: string, request: Request): Promise<void> {
  const base = `/projects/${encodeURIComponent(projectId)}/visibility/snapshots`;
  try {
    const list = await request<{ items?: unknown }>(`${base}?kind=site_audit&limit=26`);
    const items = (Array.isArray(list.items) ? list.items : []).flatMap((i) => readAudit(i) ?? []);
    const full = (a: Audit | undefined) => (a === undefined || a.id === '' ? undefined : request(`${base}/${encodeURIComponent(a.id)}`).then(readAudit));
    const [latest, previous] = await Promise.all([full(items[0]), full(comparisonSnapshot(items))]);
    put(projectId, (was) => ({ ...was, auditsStatus: 'ready', items, latest, previous }));
  } catch {
    put(projectId, (was) => ({ ...was, auditsStatus: 'error' }));
  }
}

export interface AuditData extends AuditInputs {
  /** The audit automation's runs (missed runs make the history's gaps). */
  runs: RunLike[];
}

/** The audit screens' data of a project; the first screen to mount loads it. */
export function useAuditData(projectId: string): AuditData {
  const { request, session } = useProjectWorkspace();
  const inputs = useExternalStore(entries, (all) => all.get(projectId));
  const userId = session.user.id;
  const automations = useAutomations(userId);
  // The scheduler loads them at start; a screen opened first must not wait for it.
  useEffect(() => void automationsStore.load(userId), [userId]);
  useEffect(() => {
    if (entries.get().has(projectId) || loading.has(projectId)) return;
    const run = Promise.all([reloadReview(projectId), loadAudits(projectId, request)]).then(() => undefined);
    loading.set(projectId, run);
    void run.finally(() => loading.delete(projectId));
  }, [projectId, request]);
  const shown = inputs ?? blank();
  const automationId = shown.review.automationId;
  const allRuns = automations.file.runs;
  const runs = useMemo(() => (automationId === undefined ? [] : allRuns.filter((r) => r.automationId === automationId)), [allRuns, automationId]);
  return { ...shown, runs };
}

/** Forgets every project's data (a fresh page in tests). */
export function resetAuditDataForTests(): void {
  entries.set(new Map());
  loading.clear();
}
