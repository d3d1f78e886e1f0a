// The list view of the Publishing section: the project's publications a page of 25 at a time,
// by filter, read again every 30 seconds and whenever a publication changes.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { FileText, Film, Image, Images } from 'lucide-react';
import { useCallback, useDeferredValue, useEffect, useMemo, useState, type ReactNode } from 'react';

import { DataTable, FilterSelect, Pager, PlatformTiles, TableToolbar, useDataTable, type DataColumn } from '../../components/table/DataTable';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { EmptyState } from '../../components/ui/EmptyState';
import { Notice } from '../../components/ui/Notice';
import { usePublicationsChanged, type Publication } from '../../content/model/placements';
import { useTicker } from '../../workspace/loaders';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { DestinationPair } from '../../workspace/records';
import { thisComputerZone, zoneName } from '../schedule/wallTime';
import { isPublicationFilter, publicationFilters, publishErrorText, summaryLabel, summaryTone, summaryTooltip, targetLabel, type PublicationFilter } from '../states';
import { formatLabel, postCount, readJobs, whenText } from './publishingModel';
import { nextPassing } from '../schedule/targets';
import { useOverdueChecks } from './useOverdueChecks';
import { usePagedList } from './usePagedList';

export const LIST_EVERY_MS = 30_000;
const PAGE = 25;

export interface JobsPage {
  items: Publication[];
  nextCursor: string | null;
  attention: number;
}

export function readJobsPage(answer: unknown): JobsPage {
  const a = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
  const items = readJobs(a.items);
  const next = a.nextCursor;
  const attention = typeof a.attention === 'number' && Number.isFinite(a.attention) && a.attention > 0 ? Math.floor(a.attention) : 0;
  return { items, nextCursor: typeof next === 'string' && next !== '' ? next : null, attention };
}

export function jobsPath(projectId: string, filter: PublicationFilter, cursor?: string): string {
  const base = `/projects/${encodeURIComponent(projectId)}/publications?filter=${filter}&limit=${PAGE}`;
  return cursor === undefined ? base : `${base}&cursor=${encodeURIComponent(cursor)}`;
}

function targetsOf(job: Publication): Publication['targets'] {
  return Array.isArray(job.targets) ? job.targets.filter((t) => typeof t === 'object' && t !== null) : [];
}

function FormatIcon({ job }: { job: Publication }) {
  const Icon = job.format === 'video' ? Film : job.format === 'photo' ? Image : job.format === 'photos' ? Images : FileText;
  return <Icon aria-hidden className="size-4 shrink-0 text-faint" />;
}

/** The attention banner of the list and the calendar. */
export function AttentionBanner({ count, onShow }: { count: number; onShow: () => void }) {
  const { t } = useLingui();
  if (count <= 0) return null;
  return (
    <Notice
      tone="bad"
      data-testid="attention-banner"
      title={plural(count, { one: '# post needs your decision', other: '# posts need your decision' })}
      action={
        <Button size="small" type="outlined" onClick={onShow}>
          {t`Show posts that need attention`}
        </Button>
      }
    >
      {t`Nothing is retried or sent again automatically when an outcome is unclear or something changed.`}
    </Notice>
  );
}

export interface JobsListProps {
  list: ReturnType<typeof useJobsList>;
  projectName: string;
  filter: PublicationFilter;
  onFilter: (filter: PublicationFilter) => void;
  /** The project's linked accounts, once loaded. */
  accounts: readonly DestinationPair[] | undefined;
  /** The empty list's own way on: publishing a post, or opening Content. */
  emptyAction: ReactNode;
  onOpen: (job: Publication) => void;
}

/** The list's pages; nothing loads while `shown` is false. */
export function useJobsList(projectId: string, filter: PublicationFilter, shown: boolean) {
  const { paused } = useProjectWorkspace();
  const changed = usePublicationsChanged();
  const tick = useTicker(LIST_EVERY_MS, !paused && shown);
  return usePagedList(shown ? `${projectId}\u0000${filter}` : null, (cursor) => jobsPath(projectId, filter, cursor), readJobsPage, `${changed}\u0000${tick}`);
}

/**
 * The clock the rows are drawn with. What it changes is a post's time column, which moves on only
 * when a held post comes due: the clock is read again then, not on a period, so the list isn't
 * drawn again while nothing in it changes.
 */
function useDrawnNow(rows: readonly Publication[]): number {
  const [now, setNow] = useState(Date.now);
  const next = nextPassing(rows, now);
  useEffect(() => {
    if (next === null) return;
    const timer = setTimeout(() => setNow(Date.now()), Math.min(Math.max(next - Date.now(), 0) + 1, MAX_TIMER_MS));
    return () => clearTimeout(timer);
  }, [next]);
  return now;
}

const MAX_TIMER_MS = 2 ** 31 - 1;

export function JobsList({ list, projectName, filter, onFilter, accounts, emptyAction, onOpen }: JobsListProps) {
  const { t, i18n } = useLingui();
  const data = list.read.data;
  // A page's rows are drawn in a render that gives way to frames meanwhile; so are the first
  // ones when the list opens at once (from the calendar's attention banner, say; the view switch
  // draws the whole view in such a render already), which show loading rows until then, so the
  // click that opened it isn't held up by them.
  const drawn = useDeferredValue<typeof data | null>(data, null) ?? undefined;
  const rows = useMemo(() => drawn?.items ?? [], [drawn]);
  const now = useDrawnNow(rows);
  const overdue = useOverdueChecks(data?.items, accounts);
  const blocked = overdue.blocked !== null;
  const error = list.read.error === null ? null : publishErrorText(list.read.error);

  const columns = useMemo<DataColumn<Publication>[]>(
    () => [
      {
        id: 'content',
        header: t`Content`,
        meta: { kind: 'title', fill: true, min: 200 },
        cell: ({ row }) => {
          const label = formatLabel(row.original);
          return (
            <span className="flex min-w-0 items-center gap-2">
              <FormatIcon job={row.original} />
              <span className="truncate">{row.original.title}</span>
              {label !== '' && <span className="shrink-0 text-xs text-faint">{label}</span>}
            </span>
          );
        },
      },
      {
        id: 'when',
        header: t`When`,
        meta: { kind: 'text', width: 190, min: 130 },
        cell: ({ row }) => whenText(row.original, now, blocked),
      },
      {
        id: 'accounts',
        header: t`Accounts`,
        meta: { kind: 'text', width: 120, min: 90 },
        cell: ({ row }) => (
          <PlatformTiles tiles={targetsOf(row.original).map((target) => ({ key: target.id, platform: target.provider, title: `${target.destinationName} · ${targetLabel(target)}` }))} />
        ),
      },
      {
        id: 'status',
        header: t`Status`,
        meta: { kind: 'badge', width: 150, min: 110 },
        cell: ({ row }) => {
          const tip = summaryTooltip({ summary: row.original.summary, targets: targetsOf(row.original) });
          return (
            <Badge tone={summaryTone(row.original.summary)} title={tip === '' ? undefined : tip}>
              {summaryLabel(row.original.summary)}
            </Badge>
          );
        },
      },
    ],
    // The texts follow the active language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [t, i18n.locale, now, blocked],
  );
  const open = useCallback((job: Publication) => onOpen(job), [onOpen]);
  const dense = useDataTable<Publication>('publishing.jobs', columns, { data: rows, getRowId: (j) => j.id, onOpen: open, loading: (list.read.loading && data === undefined) || (data !== undefined && drawn === undefined) });

  const firstOfAll = filter === 'all' && list.page === 0;
  const empty = firstOfAll ? (
    <EmptyState title={t`Nothing sent or scheduled from ${projectName} yet`} actions={emptyAction}>
      {t`Publish from a content item. YouTube and Facebook can hold a post until a time you choose; TikTok and Threads publish now.`}
    </EmptyState>
  ) : (
    <p className="px-3 py-6 text-center text-sm text-muted">{t`Nothing in this view.`}</p>
  );
  const zone = zoneName(thisComputerZone());

  return (
    <div className="flex flex-col gap-3" data-testid="jobs-list">
      <AttentionBanner count={data?.attention ?? 0} onShow={() => onFilter('attention')} />
      <DataTable
        dense={dense}
        label={t`Publishing jobs`}
        toolbar={
          <TableToolbar count={data === undefined ? '' : postCount(rows.length)} onRefresh={list.read.reload} busy={list.read.loading}>
            <FilterSelect label={t`Show`} value={filter} defaultValue="all" options={publicationFilters()} onChange={(v) => onFilter(isPublicationFilter(v) ? v : 'all')} />
          </TableToolbar>
        }
        pager={<Pager label={t`Publishing job pages`} page={list.page + 1} hasPrev={list.hasPrev} hasNext={list.hasNext} busy={list.read.loading} onPrev={list.prev} onNext={list.next} />}
        state={{
          error:
            error === null
              ? null
              : data === undefined
                ? t`Could not load publishing jobs. This is not an empty schedule. ${error}`
                : t`Could not refresh. Showing the last list this computer loaded; times and states may be out of date. ${error}`,
          ...(error !== null && data !== undefined ? { stale: t`Could not refresh. Showing the last list this computer loaded; times and states may be out of date. ${error}` } : {}),
          onRetry: list.read.reload,
          empty,
          loadingLabel: t`Loading posts…`,
        }}
      />
      <p className="text-xs text-muted">{t`Times in this computer’s time zone (${zone}). States past their time are checked with the platform while orvanta is open.`}</p>
    </div>
  );
}
