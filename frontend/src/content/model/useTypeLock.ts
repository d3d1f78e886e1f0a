// Whether a post's type may still change: only until it is first published.
import { useRequest } from '../../lib/useRequest';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';

export type TypeLock = 'locked' | 'open' | 'checking';

/** The number of publications in a post's history, or null when the answer has none. */
export function historyJobs(impact: unknown): number | null {
  if (typeof impact !== 'object' || impact === null) return null;
  const pub = (impact as Record<string, unknown>).publicationImpact;
  if (typeof pub !== 'object' || pub === null) return null;
  const jobs = (pub as Record<string, unknown>).historyJobs;
  return typeof jobs === 'number' && Number.isFinite(jobs) ? jobs : null;
}

/**
 * `refused`: the service already refused a type change of this post. A post not saved yet, or
 * whose count can't be read, is open; a new `revision` reads the count again.
 */
export function useTypeLock(contentId: string | null | undefined, { refused = false, revision = 0 as number | string } = {}): TypeLock {
  const { request, paused } = useProjectWorkspace();
  const key = contentId === null || contentId === undefined || paused || refused ? null : `${revision}\u0000${contentId}`;
  const state = useRequest(key, (signal) => request(`/content/${encodeURIComponent(contentId ?? '')}/impact`, { signal }));
  if (refused) return 'locked';
  if (contentId === null || contentId === undefined) return 'open';
  if (state.loading) return 'checking';
  const jobs = state.error === null ? historyJobs(state.data) : null;
  return jobs !== null && jobs > 0 ? 'locked' : 'open';
}
