// A list read page by page with a stack of cursors: a new query starts at page one, and the page
// shown is read again whenever `again` changes, keeping what it showed until the answer comes.
import { useState } from 'react';

import { useRequest, type RequestState } from '../../lib/useRequest';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';

export interface PagedList<P> {
  read: RequestState<P>;
  page: number;
  hasPrev: boolean;
  hasNext: boolean;
  prev: () => void;
  next: () => void;
}

export function usePagedList<P extends { nextCursor: string | null }>(
  /** The query: a new one goes back to the first page. Null loads nothing. */
  query: string | null,
  pathOf: (cursor: string | undefined) => string,
  readPage: (answer: unknown) => P,
  again: string,
): PagedList<P> {
  const { request, paused } = useProjectWorkspace();
  const [cursors, setCursors] = useState<Array<string | undefined>>([undefined]);
  const [page, setPage] = useState(0);
  // Reset while rendering, so no read pairs the new query with a cursor of the old one.
  const [pagedQuery, setPagedQuery] = useState(query);
  if (pagedQuery !== query) {
    setPagedQuery(query);
    setPage(0);
    setCursors([undefined]);
  }
  const path = pathOf(cursors[page]);
  const read = useRequest(query === null || paused ? null : `${path}\u0000${again}`, async (signal) => readPage(await request(path, { signal })), { keep: true });
  const nextCursor = read.data?.nextCursor ?? null;
  return {
    read,
    page,
    hasPrev: page > 0,
    hasNext: nextCursor !== null,
    prev: () => setPage((p) => Math.max(0, p - 1)),
    next: () => {
      if (nextCursor === null) return;
      setCursors((stack) => [...stack.slice(0, page + 1), nextCursor]);
      setPage((p) => p + 1);
    },
  };
}
