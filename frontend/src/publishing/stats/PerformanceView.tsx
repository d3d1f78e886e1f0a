// The Performance view of Publishing: every published post with the counts its platform last
// reported, 25 a page, filtered by project and channel, refreshed by hand through the broker.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';

import { ApiError } from '../../account/api';
import { DataTable, FilterSelect, Pager, TableToolbar, useDataTable, type DataColumn } from '../../components/table/DataTable';
import { Button } from '../../components/ui/Button';
import { EmptyState } from '../../components/ui/EmptyState';
import { Notice } from '../../components/ui/Notice';
import { platformName } from '../../content/model/mediaTypes';
import { usePublicationsChanged } from '../../content/model/placements';
import { useAction } from '../../lib/useAction';
import { useRequest } from '../../lib/useRequest';
import { useChannelsWorkspace } from '../../workspace/ChannelsWorkspace';
import { loadAllPages, useAllPages } from '../../workspace/loaders';
import { localStatus, type LocalAnswers } from '../../workspace/localStatus';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { DestinationPair } from '../../workspace/records';
import { useOpenPublication } from '../detail/openPublication';
import { useNow } from '../schedule';
import { publishErrorText } from '../states';
import { accountOf, refreshTargetOf } from './PostCounts';
import { refreshStats } from './refresh';
import { countText, metricLabel, statsShort, statsState, updatedAgo } from './statsState';
import { hasStats, METRIC_ORDER, readStatsItems, type Metric, type PerformanceQuery, type StatsItem } from './statsStore';
import { useStatsRevision, useStatsStore } from './useStats';

const PAGE = 25;
const NO_ACCOUNTS: readonly DestinationPair[] = [];

export interface StatsPage {
  items: StatsItem[];
  nextCursor: string | null;
}

export function statsPath(query: Pick<PerformanceQuery, 'project' | 'channel'>, cursor: string | null): string {
  let path = `/publication-stats?limit=${PAGE}`;
  if (query.project !== null) path += `&projectId=${encodeURIComponent(query.project)}`;
  if (query.channel !== null) path += `&destinationId=${encodeURIComponent(query.channel)}`;
  if (cursor !== null) path += `&cursor=${encodeURIComponent(cursor)}`;
  return path;
}

/** The short relative time of the "Published" column: "3d", "5h", "12m". */
export function shortAgo(at: string | null, now: number): string {
  if (at === null) return '';
  const ms = now - Date.parse(at);
  if (Number.isNaN(ms)) return '';
  const minutes = Math.max(0, Math.floor(ms / 60_000));
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return `${hours}h`;
  return `${Math.floor(hours / 24)}d`;
}

/** The server no longer knows the page's cursor. */
function isInvalidCursor(error: unknown): boolean {
  if (!(error instanceof ApiError)) return false;
  const body = typeof error.body === 'object' && error.body !== null ? (error.body as Record<string, unknown>) : {};
  if (body.error === 'invalid_cursor') return true;
  const details = typeof body.details === 'object' && body.details !== null ? (body.details as Record<string, unknown>) : {};
  const issues = Array.isArray(details.issues) ? details.issues : [];
  return body.error === 'invalid_request' && issues.some((issue) => typeof issue === 'object' && issue !== null && (issue as Record<string, unknown>).path === 'cursor');
}

export interface PerformanceViewProps {
  /** The current project. */
  project: { id: string; name: string };
  /** Switches the section to its list. */
  onOpenList?: () => void;
}

function useProjectsList() {
  const { request, paused } = useProjectWorkspace();
  return useRequest(paused ? null : 'projects-all', (signal) => loadAllPages<{ id: string; name: string }>(request, '/projects?status=all', 'cursor', signal));
}

/** The table's columns; they follow the language, the clock and what this computer holds. */
function usePerformanceColumns(accounts: readonly DestinationPair[], local: LocalAnswers, now: number, revision: number): DataColumn<StatsItem>[] {
  const { t, i18n } = useLingui();
  const store = useStatsStore();
  const metrics = METRIC_ORDER;
  return useMemo<DataColumn<StatsItem>[]>(
    () => [
      { id: 'post', header: t`Post`, meta: { kind: 'title', fill: true, min: 180 }, cell: ({ row }) => <span className="truncate">{row.original.title}</span> },
      {
        id: 'account',
        header: t`Account`,
        meta: { kind: 'text', width: 180, min: 120 },
        cell: ({ row }) => `${platformName(row.original.provider)} · ${row.original.destinationName}`,
      },
      {
        id: 'updated',
        header: t`Updated`,
        meta: { kind: 'text', width: 190, min: 120 },
        cell: ({ row }) => {
          const item = row.original;
          const pair = accountOf(accounts, item);
          const shown = statsState(item, pair?.connection ? localStatusOf(pair, local) : null, store.note(item.targetId), now);
          return [item.updatedAt === null ? '' : updatedAgo(item.updatedAt, now), statsShort(shown.state)].filter((part) => part !== '').join(' · ');
        },
      },
      ...metrics.map(
        (metric): DataColumn<StatsItem> => ({
          id: metric,
          header: metricLabel(metric),
          meta: { kind: 'text', width: 96, min: 72 },
          cell: ({ row }) => <MetricCell item={row.original} metric={metric} />,
        }),
      ),
      {
        id: 'published',
        header: t`Published`,
        meta: { kind: 'text', width: 96, min: 72 },
        cell: ({ row }) => shortAgo(row.original.publishedAt, now),
      },
    ],
    // The texts follow the active language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [t, i18n.locale, now, metrics, accounts, local, revision],
  );
}

export function PerformanceView({ project, onOpenList }: PerformanceViewProps) {
  const { t } = useLingui();
  const store = useStatsStore();
  const revision = useStatsRevision(store);
  const { request, paused } = useProjectWorkspace();
  const { refresh: channelRefresh, local } = useChannelsWorkspace();
  const changed = usePublicationsChanged();
  const open = useOpenPublication();
  const now = useNow(60_000);
  const initial: PerformanceQuery = { project: project.id, channel: null, cursors: [null], index: 0 };
  const [query, setQueryState] = useState<PerformanceQuery>(() => store.query(project.id) ?? initial);
  const setQuery = useCallback(
    (next: PerformanceQuery) => {
      store.keepQuery(project.id, next);
      setQueryState(next);
    },
    [store, project.id],
  );
  const [reloads, setReloads] = useState(0);
  const [message, setMessage] = useState('');
  const [aboutOpen, setAboutOpen] = useState(false);
  const rereads = revision >= 0 ? store.rereads() : 0;

  const cursor = query.cursors[query.index] ?? null;
  const path = statsPath(query, cursor);
  const read = useRequest(
    paused ? null : [path, changed, channelRefresh, rereads, reloads].join('\u0000'),
    async (signal): Promise<StatsPage> => {
      const order = store.begin();
      const answer = await request(path, { signal });
      const items = readStatsItems(answer);
      store.read(order, items);
      const next = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>).nextCursor : null;
      return { items, nextCursor: typeof next === 'string' && next !== '' ? next : null };
    },
    { keep: true },
  );
  // An empty page past the first, or a cursor the server no longer knows, goes back to page one.
  const data = read.data;
  if (query.index > 0 && !read.loading && ((data !== undefined && data.items.length === 0 && read.error === null) || isInvalidCursor(read.error))) {
    setQuery({ ...query, cursors: [null], index: 0 });
  }

  const accountsPath = query.project === null ? '/social/destinations' : `/social/destinations?projectId=${encodeURIComponent(query.project)}`;
  const accountList = useAllPages<DestinationPair>(accountsPath);
  const allAccounts = useAllPages<DestinationPair>('/social/destinations');
  const accounts = allAccounts.data?.items ?? NO_ACCOUNTS;
  const projects = useProjectsList();

  const rows = useMemo(() => (revision >= 0 ? (data?.items ?? []).map((item) => store.get(item.targetId) ?? item) : []), [data, store, revision]);

  const queryKey = `${query.project}\u0000${query.channel}\u0000${query.index}`;
  const currentKey = useRef(queryKey);
  useLayoutEffect(() => {
    currentKey.current = queryKey;
  }, [queryKey]);

  const refreshing = useAction(async () => {
    setMessage('');
    const asked = queryKey;
    const targets = rows
      .filter((row) => hasStats(row.provider))
      .map((row) => refreshTargetOf({ id: row.targetId, provider: row.provider, state: 'published', connectionId: row.connectionId, destinationId: row.destinationId, publicPostIds: [] }, row, accounts, local));
    const result = await refreshStats(store, request, targets, () => currentKey.current === asked);
    setMessage(result.message);
    setReloads((n) => n + 1);
  });
  const busy = refreshing.busy;
  const refresh = () => {
    if (!paused) void refreshing.run();
  };

  const columns = usePerformanceColumns(accounts, local, now, revision);
  const openRow = useCallback((item: StatsItem) => open(item.jobId), [open]);
  const dense = useDataTable<StatsItem>('publishing.performance', columns, { data: rows, getRowId: (row) => row.targetId, onOpen: openRow, loading: read.loading && data === undefined });

  const projectOptions = [
    { value: project.id, label: project.name },
    ...(projects.data?.items ?? []).filter((p) => p.id !== project.id).map((p) => ({ value: p.id, label: p.name })),
    { value: '', label: t`All projects` },
  ];
  const channelOptions = [
    { value: '', label: t`All channels` },
    ...(accountList.data?.items ?? [])
      .filter((pair) => hasStats(pair.destination.provider))
      .map((pair) => ({ value: pair.destination.id, label: `${platformName(pair.destination.provider)} · ${pair.destination.name}` })),
  ];
  const defaults = query.project === project.id && query.channel === null;
  const firstOfDefaults = defaults && query.index === 0;
  const loadError = read.error === null || read.error === undefined ? null : publishErrorText(read.error);
  const clear = () => setQuery(initial);

  const empty = firstOfDefaults ? (
    <EmptyState
      title={t`No published posts yet`}
      actions={
        onOpenList !== undefined && (
          <Button type="outlined" onClick={onOpenList}>
            {t`Open list`}
          </Button>
        )
      }
    >
      {t`Posts published to TikTok, YouTube or Facebook appear here.`}
    </EmptyState>
  ) : (
    <p className="px-3 py-6 text-center text-sm text-muted">{t`No published posts match these filters.`}</p>
  );

  return (
    <div className="flex flex-col gap-3" data-testid="performance">
      {aboutOpen && (
        <Notice tone="info">
          {t`Each platform counts in its own way, so compare a post with itself, not across platforms. “—” means no number, not zero: the platform doesn’t report it, or it hasn’t been fetched. Facebook views count each time a post was played or displayed. orvanta shows counts as reported and adds nothing up.`}
        </Notice>
      )}
      {message !== '' && <Notice tone="warn">{message}</Notice>}
      <DataTable
        dense={dense}
        label={t`Performance`}
        toolbar={
          <TableToolbar count={data === undefined ? '' : plural(rows.length, { one: '# row', other: '# rows' })}>
            <FilterSelect label={t`Project`} value={query.project ?? ''} defaultValue={project.id} options={projectOptions} onChange={(v) => setQuery({ project: v === '' ? null : v, channel: null, cursors: [null], index: 0 })} />
            <FilterSelect label={t`Channel`} value={query.channel ?? ''} defaultValue="" options={channelOptions} onChange={(v) => setQuery({ ...query, channel: v === '' ? null : v, cursors: [null], index: 0 })} />
            <Button type="text" size="small" onClick={() => setAboutOpen((was) => !was)}>
              {t`About these counts`}
            </Button>
            <Button type="outlined" size="small" disabled={busy || paused || rows.length === 0} onClick={refresh}>
              {busy ? t`Refreshing…` : t`Refresh`}
            </Button>
          </TableToolbar>
        }
        pager={
          <Pager
            label={t`Performance pages`}
            page={query.index + 1}
            hasPrev={query.index > 0}
            hasNext={data?.nextCursor !== null && data?.nextCursor !== undefined}
            busy={read.loading}
            onPrev={() => setQuery({ ...query, index: Math.max(0, query.index - 1) })}
            onNext={() => {
              const next = data?.nextCursor ?? null;
              if (next !== null) setQuery({ ...query, cursors: [...query.cursors.slice(0, query.index + 1), next], index: query.index + 1 });
            }}
          />
        }
        state={{
          error: loadError === null ? null : data === undefined ? t`Could not load published posts. Check your connection, then retry.` : t`Could not reload. Showing the posts last loaded.`,
          ...(loadError !== null && data !== undefined ? { stale: t`Could not reload. Showing the posts last loaded.` } : {}),
          onRetry: () => setReloads((n) => n + 1),
          empty,
          ...(defaults ? {} : { onClear: clear }),
          loadingLabel: t`Loading published posts…`,
        }}
      />
    </div>
  );
}

function localStatusOf(pair: DestinationPair, answers: LocalAnswers) {
  return pair.connection === null ? null : localStatus(pair.connection, pair.destination, answers);
}

function MetricCell({ item, metric }: { item: StatsItem; metric: Metric }) {
  if (!Object.hasOwn(item.counts, metric)) return null;
  const n = item.counts[metric];
  return (
    <span className="tabular-nums" title={typeof n === 'number' ? String(n) : undefined}>
      {countText(n)}
    </span>
  );
}
