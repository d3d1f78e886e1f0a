import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { isAbortError } from '../account/session';
import { useProjectWorkspace } from './ProjectWorkspace';
import { projectErrorText, type ProjectRecord } from './projectErrors';

const PAGE_SIZE = 25;

interface Page {
  items?: unknown;
  nextCursor?: unknown;
}

function pageItems(answer: Page | null): ProjectRecord[] {
  return Array.isArray(answer?.items) ? (answer.items as ProjectRecord[]) : [];
}

/** The active projects of the sidebar, with the current project's record in its place (or first). */
export function useSidebarProjects(current: ProjectRecord | undefined) {
  const { request, paused, refresh } = useProjectWorkspace();
  const [rows, setRows] = useState<ProjectRecord[]>([]);
  const [cursor, setCursor] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [retries, setRetries] = useState(0);
  const sequence = useRef(0);
  const more = useRef<AbortController | null>(null);

  useEffect(() => {
    if (paused) return;
    more.current?.abort();
    const call = ++sequence.current;
    const controller = new AbortController();
    setRows([]);
    setCursor(null);
    setLoading(true);
    setError(null);
    request<Page>(`/projects?status=active&search=&limit=${PAGE_SIZE}`, { signal: controller.signal }).then(
      (answer) => {
        if (call !== sequence.current) return;
        setRows(pageItems(answer));
        setCursor(typeof answer?.nextCursor === 'string' ? answer.nextCursor : null);
        setLoading(false);
      },
      (e: unknown) => {
        if (call !== sequence.current || isAbortError(e)) return;
        setError(projectErrorText(e));
        setLoading(false);
      },
    );
    return () => controller.abort();
  }, [paused, refresh, retries, request]);

  const loadMore = useCallback(() => {
    if (cursor === null || loading || paused) return;
    const call = sequence.current;
    const controller = new AbortController();
    more.current = controller;
    setLoading(true);
    request<Page>(`/projects?status=active&search=&limit=${PAGE_SIZE}&cursor=${encodeURIComponent(cursor)}`, {
      signal: controller.signal,
    }).then(
      (answer) => {
        if (call !== sequence.current) return;
        setRows((listed) => [...listed, ...pageItems(answer).filter((row) => !listed.some((l) => l.id === row.id))]);
        setCursor(typeof answer?.nextCursor === 'string' ? answer.nextCursor : null);
        setLoading(false);
      },
      (e: unknown) => {
        if (call !== sequence.current || isAbortError(e)) return;
        setError(projectErrorText(e));
        setLoading(false);
      },
    );
  }, [cursor, loading, paused, request]);

  const items = useMemo(() => {
    if (current === undefined) return rows;
    if (!rows.some((row) => row.id === current.id)) return [current, ...rows];
    return rows.map((row) => (row.id === current.id ? current : row));
  }, [rows, current]);

  const retry = useCallback(() => setRetries((n) => n + 1), []);
  return { items, cursor, loading, error, loadMore, retry };
}
