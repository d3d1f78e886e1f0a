// The Content list's query state and its read: search settles 250 ms after the last key, and any
// change of search, status, labels, project or a refresh goes back to the first page.
import { useEffect, useState } from 'react';

import { useRequest } from '../../lib/useRequest';
import { useContentWorkspace } from '../../workspace/ContentWorkspace';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { readListItem, type ListItem } from './contentRows';
import { contentListPath, type ListStatus } from './listRules';

export const SEARCH_DELAY_MS = 250;

interface ListPage {
  items: ListItem[];
  nextCursor: string | null;
}

function readPage(answer: unknown): ListPage {
  const a = (answer ?? {}) as { items?: unknown; nextCursor?: unknown };
  const items = Array.isArray(a.items) ? a.items.flatMap((v: unknown) => readListItem(v) ?? []) : [];
  return { items, nextCursor: typeof a.nextCursor === 'string' && a.nextCursor !== '' ? a.nextCursor : null };
}

export function useContentList(projectId: string) {
  const { request, paused, refresh: projectRefresh } = useProjectWorkspace();
  const { refresh } = useContentWorkspace();
  const [searchText, setSearchText] = useState('');
  const [search, setSearch] = useState('');
  const [status, setStatus] = useState<ListStatus>('active');
  const [labels, setLabels] = useState<string[]>([]);
  const [cursors, setCursors] = useState<Array<string | undefined>>([undefined]);
  const [page, setPage] = useState(0);

  useEffect(() => {
    const timer = setTimeout(() => setSearch(searchText.trim()), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searchText]);

  // Reset while rendering, so no read pairs the new query with a cursor of the old one.
  const listKey = JSON.stringify([projectId, status, search, labels, refresh, projectRefresh]);
  const [pagedKey, setPagedKey] = useState(listKey);
  if (pagedKey !== listKey) {
    setPagedKey(listKey);
    setPage(0);
    setCursors([undefined]);
  }
  const cursor = cursors[page];
  const path = contentListPath(projectId, status, search, labels, cursor);
  const read = useRequest(paused ? null : `${path}\u0000${refresh}\u0000${projectRefresh}`, async (signal) => readPage(await request(path, { signal })), {
    keep: true,
  });
  const next = read.data?.nextCursor ?? null;

  return {
    searchText,
    setSearchText,
    search,
    status,
    setStatus,
    labels,
    setLabels,
    page,
    read,
    hasPrev: page > 0,
    hasNext: next !== null,
    prev: () => setPage((p) => Math.max(0, p - 1)),
    next: () => {
      if (next === null) return;
      setCursors((stack) => [...stack.slice(0, page + 1), next]);
      setPage((p) => p + 1);
    },
  };
}
