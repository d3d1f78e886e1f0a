import { useCallback, useMemo, useState } from 'react';

import { useRequest } from '../lib/useRequest';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { projectErrorText, type ProjectRecord } from '../workspace/projectErrors';

const PAGE_SIZE = 25;

interface Page {
  items?: unknown;
  nextCursor?: unknown;
}

interface FirstPage {
  rows: ProjectRecord[];
  cursor: string | null;
}

/** Pages loaded with "Load more" after one first page. */
interface MorePages {
  after: FirstPage;
  rows: ProjectRecord[];
  cursor: string | null;
}

function pageItems(answer: Page | null): ProjectRecord[] {
  return Array.isArray(answer?.items) ? (answer.items as ProjectRecord[]) : [];
}

const pageCursor = (answer: Page | null) => (typeof answer?.nextCursor === 'string' ? answer.nextCursor : null);
const pagePath = (cursor: string | null) =>
  `/projects?status=active&search=&limit=${PAGE_SIZE}${cursor === null ? '' : `&cursor=${encodeURIComponent(cursor)}`}`;

/** The active projects of the sidebar, with the current project's record in its place (or first). */
export function useSidebarProjects(current: ProjectRecord | undefined) {
  const { request, paused, refresh } = useProjectWorkspace();
  const first = useRequest<FirstPage>(paused ? null : String(refresh), async (signal) => {
    const answer = await request<Page>(pagePath(null), { signal });
    return { rows: pageItems(answer), cursor: pageCursor(answer) };
  });
  const [more, setMore] = useState<MorePages | null>(null);
  const [wanted, setWanted] = useState<{ after: FirstPage; cursor: string } | null>(null);

  // What was loaded after an older first page (before a refresh or a retry) no longer counts.
  const base = first.data;
  const extra = base !== undefined && more?.after === base ? more : null;
  const asked = base !== undefined && wanted?.after === base ? wanted : null;
  const next = useRequest(asked === null ? null : asked.cursor, async (signal) => {
    const answer = await request<Page>(pagePath(asked?.cursor ?? null), { signal });
    if (signal.aborted || asked === null) return;
    setMore((was) => {
      const listed = [...asked.after.rows, ...(was?.after === asked.after ? was.rows : [])];
      const added = pageItems(answer).filter((row) => !listed.some((l) => l.id === row.id));
      return { after: asked.after, rows: [...listed.slice(asked.after.rows.length), ...added], cursor: pageCursor(answer) };
    });
  });

  const rows = useMemo(() => [...(base?.rows ?? []), ...(extra?.rows ?? [])], [base, extra]);
  const cursor = base === undefined ? null : extra !== null ? extra.cursor : base.cursor;
  const moreLoading = asked !== null && next.loading;
  const loading = first.loading || moreLoading;
  const failure = first.error ?? (asked !== null ? next.error : null);
  const error = failure === null ? null : projectErrorText(failure);

  const loadMore = useCallback(() => {
    if (cursor === null || loading || paused || base === undefined) return;
    setWanted({ after: base, cursor });
  }, [cursor, loading, paused, base]);

  const items = useMemo(() => {
    if (current === undefined) return rows;
    if (!rows.some((row) => row.id === current.id)) return [current, ...rows];
    return rows.map((row) => (row.id === current.id ? current : row));
  }, [rows, current]);

  return { items, cursor, loading, error, loadMore, retry: first.reload };
}
