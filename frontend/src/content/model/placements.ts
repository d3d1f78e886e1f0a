// Where each post of a project stands in publishing: scheduled or published, to which
// platforms, and whether something failed. Read from the project's publications.
import { useCallback } from 'react';

import { formatFull, formatWhen } from '../../i18n/time';
import { ExternalStore, useExternalStore } from '../../lib/externalStore';
import { useRequest } from '../../lib/useRequest';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { Requester } from '../../workspace/loaders';
import { stageAfter, type ContentStage } from './stages';

/** Raised after any publish, target action, reschedule or cancel: every publishing view reloads. */
export const publicationsChanged = new ExternalStore(0);

export function raisePublicationsChanged(): void {
  publicationsChanged.update((n) => n + 1);
}

export function usePublicationsChanged(): number {
  return useExternalStore(publicationsChanged);
}

export interface PublicationTarget {
  id: string;
  provider: string;
  state: string;
  reason: string | null;
  destinationId: string;
  destinationName: string;
  connectionId: string;
  dueAt: string | null;
  publishId: string | null;
  [field: string]: unknown;
}

export interface Publication {
  id: string;
  projectId: string;
  contentId: string | null;
  title: string;
  dueAt: string | null;
  timeZone: string;
  summary: string;
  targets: PublicationTarget[];
  version: number;
  [field: string]: unknown;
}

export interface Placement {
  stage: ContentStage;
  /** The platforms it went or goes to. */
  destinations: string[];
  failed: boolean;
  when: string;
  whenFull: string;
}

const FAILED = new Set(['attention', 'partly_published']);

function merged(a: readonly string[], b: readonly string[]): string[] {
  return [...new Set([...a, ...b])];
}

function platformsOf(job: Publication): string[] {
  return merged([], (Array.isArray(job.targets) ? job.targets : []).map((t) => t?.provider).filter((p): p is string => typeof p === 'string'));
}

/** Per post, the furthest stage its publications reached. */
export function placementsOf(jobs: readonly Publication[]): Map<string, Placement> {
  const out = new Map<string, Placement>();
  for (const job of jobs) {
    if (typeof job?.contentId !== 'string' || job.contentId === '' || job.summary === 'cancelled') continue;
    const stage: ContentStage = job.summary === 'published' || job.summary === 'partly_published' ? 'published' : 'scheduled';
    const platforms = platformsOf(job);
    const failed = FAILED.has(job.summary);
    const kept = out.get(job.contentId);
    if (kept !== undefined && !stageAfter(stage, kept.stage)) {
      out.set(job.contentId, { ...kept, destinations: merged(kept.destinations, platforms), failed: kept.failed || failed });
      continue;
    }
    const due = job.dueAt ?? '';
    const zone = typeof job.timeZone === 'string' && job.timeZone !== '' ? job.timeZone : undefined;
    out.set(job.contentId, {
      stage,
      destinations: merged(kept?.destinations ?? [], platforms),
      failed,
      when: due === '' ? '' : formatWhen(due, { clock: true, zone }),
      whenFull: due === '' ? '' : formatFull(due, zone),
    });
  }
  return out;
}

export const PLACEMENT_PAGE = 25;
export const PLACEMENT_PAGES = 4;

/** The project's publications, 25 a page, at most 4 pages. */
export async function loadPlacementJobs(request: Requester, projectId: string, signal?: AbortSignal): Promise<Publication[]> {
  const base = `/projects/${encodeURIComponent(projectId)}/publications?filter=all&limit=${PLACEMENT_PAGE}`;
  const jobs: Publication[] = [];
  let cursor: string | null = null;
  for (let page = 0; page < PLACEMENT_PAGES; page += 1) {
    const path = cursor === null ? base : `${base}&cursor=${encodeURIComponent(cursor)}`;
    const answer: { items?: unknown; nextCursor?: unknown } | null = await request(path, { signal: signal ?? null });
    if (Array.isArray(answer?.items)) jobs.push(...(answer.items as Publication[]));
    const next: unknown = answer?.nextCursor;
    if (typeof next !== 'string' || next === '' || next === cursor) break;
    cursor = next;
  }
  return jobs;
}

export interface PlacementsState {
  placements: ReadonlyMap<string, Placement>;
  failed: boolean;
  loaded: boolean;
  reload: () => void;
}

const NONE: ReadonlyMap<string, Placement> = new Map();

/** Placement summary of a project's posts; reloads on the publications-changed signal. */
export function usePlacements(project: { id: string } | null | undefined, revision = 0): PlacementsState {
  const { request, paused } = useProjectWorkspace();
  const changed = usePublicationsChanged();
  const projectId = project?.id ?? null;
  const key = projectId === null || paused ? null : `${changed}\u0000${revision}\u0000${projectId}`;
  const state = useRequest(key, async (signal) => placementsOf(await loadPlacementJobs(request, projectId ?? '', signal)), { keep: true });
  const { reload } = state;
  const again = useCallback(() => reload(), [reload]);
  return {
    placements: state.data ?? NONE,
    failed: state.error !== null && state.error !== undefined,
    loaded: state.data !== undefined || (state.error !== null && state.error !== undefined),
    reload: again,
  };
}
