// The project's labels with the number of posts carrying each, read again whenever a post's
// labels changed anywhere on the page.
import { useRequest, type RequestState } from '../../lib/useRequest';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { useContentWorkspace } from '../../workspace/ContentWorkspace';
import type { ProjectLabel } from './labelRule';

export type LabelStatus = 'all' | 'active' | 'archived';

function readItems(answer: unknown): ProjectLabel[] {
  const items = (answer as { items?: unknown } | null)?.items;
  if (!Array.isArray(items)) return [];
  return items.flatMap((item: unknown) => {
    const { label, count } = (item ?? {}) as { label?: unknown; count?: unknown };
    return typeof label === 'string' && typeof count === 'number' ? [{ label, count }] : [];
  });
}

export function useProjectLabels(projectId: string | null, status: LabelStatus = 'all'): RequestState<ProjectLabel[]> {
  const { request, paused } = useProjectWorkspace();
  const { labelsRefresh, refresh } = useContentWorkspace();
  const key = projectId === null || paused ? null : `${projectId}:${status}:${labelsRefresh}:${refresh}`;
  return useRequest(
    key,
    async (signal) =>
      readItems(await request(`/projects/${encodeURIComponent(projectId ?? '')}/content/labels?status=${status}`, { signal })),
    { keep: true },
  );
}
