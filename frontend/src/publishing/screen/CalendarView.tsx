// The calendar view of the Publishing section: one month on this computer's clocks, as a grid of
// days (in windows wide enough) and as a table, read again every minute and on every change.
import { plural } from '@lingui/core/macro';
import { Trans, useLingui } from '@lingui/react/macro';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { startTransition, useCallback, useDeferredValue, useEffect, useMemo, useState } from 'react';

import { DataTable, useDataTable, type DataColumn } from '../../components/table/DataTable';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { platformName } from '../../content/model/mediaTypes';
import { usePublicationsChanged, type Publication } from '../../content/model/placements';
import { clockTime, formatFull } from '../../i18n/time';
import { cn } from '../../lib/cn';
import { useRequest } from '../../lib/useRequest';
import { useTicker } from '../../workspace/loaders';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { DestinationPair } from '../../workspace/records';
import { formatAt } from '../schedule/scheduling';
import { useNow } from '../schedule/useWhen';
import { thisComputerZone, zoneName } from '../schedule/wallTime';
import { publishErrorText, summaryLabel, summaryTone, summaryTooltip } from '../states';
import { AttentionBanner } from './JobsList';
import { dayOf, readJobs, monthGrid, monthOf, monthRange, monthTitle, nextMonth, previousMonth, weekdayNames, zoneOf, type Month } from './publishingModel';
import { useOverdueChecks } from './useOverdueChecks';

export const CALENDAR_EVERY_MS = 60_000;
/** Narrower windows show the table alone. */
export const GRID_MIN_WIDTH = 700;

interface CalendarAnswer {
  month: string;
  items: Publication[];
  truncated: boolean;
}

type Look = 'scheduled' | 'published' | 'attention' | 'cancelled' | 'other';

function lookOf(summary: string): Look {
  if (summary === 'scheduled') return 'scheduled';
  if (summary === 'published') return 'published';
  if (summary === 'attention' || summary === 'not_published' || summary === 'partly_published') return 'attention';
  if (summary === 'cancelled') return 'cancelled';
  return 'other';
}

const LOOK_CLASS: Record<Look, string> = {
  scheduled: 'bg-info-soft text-info',
  published: 'bg-accent-soft text-accent',
  attention: 'bg-bad-soft text-bad',
  cancelled: 'bg-sunk text-faint line-through',
  other: 'bg-sunk text-muted',
};

function dueOf(job: Publication): number {
  const at = typeof job.dueAt === 'string' ? Date.parse(job.dueAt) : NaN;
  return Number.isNaN(at) ? Number.POSITIVE_INFINITY : at;
}

function providerOf(job: Publication): string {
  if (typeof job.provider === 'string' && job.provider !== '') return job.provider;
  const first = Array.isArray(job.targets) ? job.targets[0] : undefined;
  return typeof first?.provider === 'string' ? first.provider : '';
}

function monthKey(m: Month): string {
  return `${m.year}-${m.month}`;
}

/** Whether the window is narrower than the grid needs. */
function useNarrowWindow(): boolean {
  const query = `(max-width: ${GRID_MIN_WIDTH - 0.02}px)`;
  const read = useCallback(() => (typeof window.matchMedia === 'function' ? window.matchMedia(query).matches : window.innerWidth < GRID_MIN_WIDTH), [query]);
  const [narrow, setNarrow] = useState(read);
  useEffect(() => {
    const change = () => setNarrow(read());
    window.addEventListener('resize', change);
    const media = typeof window.matchMedia === 'function' ? window.matchMedia(query) : null;
    media?.addEventListener?.('change', change);
    return () => {
      window.removeEventListener('resize', change);
      media?.removeEventListener?.('change', change);
    };
  }, [query, read]);
  return narrow;
}

function MonthGrid({ month, title, byDay, here, today, onOpen }: { month: Month; title: string; byDay: ReadonlyMap<string, Publication[]>; here: string; today: string; onOpen: (job: Publication) => void }) {
  const { t } = useLingui();
  const looks: { look: Look; label: string }[] = [
    { look: 'scheduled', label: t`Scheduled on the platform` },
    { look: 'published', label: t`Published` },
    { look: 'attention', label: t`Needs you` },
    { look: 'cancelled', label: t`Cancelled` },
  ];
  return (
        <div className="flex flex-col gap-2" data-testid="month-grid">
          <div role="grid" aria-label={title} className="grid grid-cols-7 overflow-hidden rounded-xl border border-border bg-surface text-xs">
            <div role="row" className="contents">
              {weekdayNames().map((name) => (
                <div key={name} role="columnheader" className="border-b border-border bg-sunk px-2 py-1.5 font-medium text-muted">
                  {name}
                </div>
              ))}
            </div>
            {monthGrid(month).map((week, w) => (
              <div key={w} role="row" className="contents">
                {week.map((day, d) => (
                  <div
                    key={day ?? `empty-${w}-${d}`}
                    role="gridcell"
                    aria-current={day === today ? 'date' : undefined}
                    className={cn('flex min-h-20 flex-col gap-1 border-b border-r border-border p-1.5', day === null && 'bg-sunk/50', day === today && 'bg-accent-soft/40')}
                  >
                    {day !== null && (
                      <>
                        <span className={cn('text-faint', day === today && 'font-semibold text-accent')}>{Number(day.slice(8))}</span>
                        {(byDay.get(day) ?? []).map((job) => (
                          <button
                            key={job.id}
                            type="button"
                            data-look={lookOf(job.summary)}
                            title={summaryLabel(job.summary)}
                            className={cn('truncate rounded px-1 py-0.5 text-left', LOOK_CLASS[lookOf(job.summary)])}
                            onClick={() => onOpen(job)}
                          >
                            {clockTime(dueOf(job), here)} {platformName(providerOf(job))} · {job.title}
                          </button>
                        ))}
                      </>
                    )}
                  </div>
                ))}
              </div>
            ))}
          </div>
          <div role="list" aria-label={t`Status colours`} className="flex flex-wrap items-center gap-3 text-xs text-muted">
            {looks.map(({ look, label }) => (
              <span key={look} role="listitem" className="inline-flex items-center gap-1.5">
                <span aria-hidden className={cn('inline-block size-3 rounded-sm', LOOK_CLASS[look])} />
                {label}
              </span>
            ))}
          </div>
        </div>
  );
}

function useCalendarColumns(here: string): DataColumn<Publication>[] {
  const { t, i18n } = useLingui();
  return useMemo<DataColumn<Publication>[]>(
    () => [
      {
        id: 'time',
        header: t`Time`,
        meta: { kind: 'date', width: 170, min: 120, sortable: true, sortValue: (job) => dueOf(job) },
        cell: ({ row }) => {
          const due = dueOf(row.original);
          if (!Number.isFinite(due)) return '';
          const saved = zoneOf(row.original);
          const full = formatFull(due, here);
          const savedZone = zoneName(saved);
          return <span title={saved === here ? full : `${full} · ${t`Saved in ${savedZone}`}`}>{formatAt(due, here)}</span>;
        },
      },
      {
        id: 'content',
        header: t`Content`,
        meta: { kind: 'title', fill: true, min: 200, sortable: true, sortValue: (job) => job.title },
        cell: ({ row }) => {
          const count = Array.isArray(row.original.targets) ? row.original.targets.length : 0;
          return (
            <span className="flex min-w-0 flex-col">
              <span className="truncate">{row.original.title}</span>
              <span className="truncate text-xs text-faint">
                {platformName(providerOf(row.original))} · {plural(count, { one: '# account', other: '# accounts' })}
              </span>
            </span>
          );
        },
      },
      {
        id: 'status',
        header: t`Status`,
        meta: { kind: 'badge', width: 150, min: 110, sortable: true, sortValue: (job) => job.summary },
        cell: ({ row }) => {
          const tip = summaryTooltip({ summary: row.original.summary, targets: row.original.targets });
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
    [t, i18n.locale, here],
  );
}

export interface CalendarViewProps {
  projectId: string;
  accounts: readonly DestinationPair[] | undefined;
  onOpen: (job: Publication) => void;
  /** Switches to the list, with the attention filter when asked. */
  onList: (attention: boolean) => void;
}

export function CalendarView({ projectId, accounts, onOpen, onList }: CalendarViewProps) {
  const { t } = useLingui();
  const { request, paused } = useProjectWorkspace();
  const here = thisComputerZone();
  const [month, setMonth] = useState<Month>(() => monthOf(Date.now(), here));
  const changed = usePublicationsChanged();
  const tick = useTicker(CALENDAR_EVERY_MS, !paused);
  const { from, to } = monthRange(month, here);
  const shownKey = monthKey(month);
  const read = useRequest(
    paused ? null : `${projectId}\u0000${from}\u0000${to}\u0000${changed}\u0000${tick}`,
    async (signal): Promise<CalendarAnswer> => {
      const answer: { items?: unknown; truncated?: unknown } | null = await request(`/projects/${encodeURIComponent(projectId)}/publications/calendar?from=${from}&to=${to}`, { signal });
      const items = readJobs(answer?.items);
      return { month: shownKey, items: [...items].sort((a, b) => dueOf(a) - dueOf(b)), truncated: answer?.truncated === true };
    },
    { keep: true },
  );
  // What another month showed is never shown for this one.
  const data = read.data?.month === shownKey ? read.data : undefined;
  // A month's posts are drawn in renders that give way to frames meanwhile, so a full month never
  // holds one up: the grid first, then the table in a render of its own (loading until then).
  const deferred = useDeferredValue(data);
  const drawnData = deferred?.month === shownKey ? deferred : undefined;
  const items = useMemo(() => drawnData?.items ?? [], [drawnData]);
  const [tabled, setTabled] = useState(drawnData);
  useEffect(() => startTransition(() => setTabled(drawnData)), [drawnData]);
  const tableData = tabled?.month === shownKey ? tabled : undefined;
  const tableItems = useMemo(() => tableData?.items ?? [], [tableData]);
  const drawing = data !== undefined && tableData !== data;
  useOverdueChecks(data?.items, accounts);
  const narrow = useNarrowWindow();
  const title = monthTitle(month);
  const errorText = read.error === null || read.error === undefined ? null : publishErrorText(read.error);
  const attention = items.filter((j) => j.summary === 'attention').length;
  const now = useNow(60_000);
  const today = dayOf(now, here);

  const byDay = useMemo(() => {
    const days = new Map<string, Publication[]>();
    for (const job of items) {
      const due = dueOf(job);
      if (!Number.isFinite(due)) continue;
      const day = dayOf(due, here);
      days.set(day, [...(days.get(day) ?? []), job]);
    }
    return days;
  }, [items, here]);

  const columns = useCalendarColumns(here);
  const truncated = data?.truncated === true;
  const dense = useDataTable<Publication>('publishing.calendar', columns, {
    data: tableItems,
    getRowId: (j) => j.id,
    onOpen,
    sortable: !truncated,
    defaultSort: { id: 'time', desc: false },
    loading: (read.loading && data === undefined) || drawing,
  });

  const zone = zoneName(here);

  return (
    <div className="flex flex-col gap-3" data-testid="calendar">
      <AttentionBanner count={attention} onShow={() => onList(true)} />
      <div className="flex flex-wrap items-center gap-2">
        <h2 className="text-lg font-semibold" data-testid="month-title">
          {title}
        </h2>
        <span className="flex-1" />
        <Button size="small" type="text" aria-label={t`Previous month`} title={t`Previous month`} icon={<ChevronLeft aria-hidden className="size-4" />} onClick={() => setMonth(previousMonth)} />
        <Button size="small" type="outlined" color="neutral" onClick={() => setMonth(monthOf(Date.now(), here))}>
          {t`Today`}
        </Button>
        <Button size="small" type="text" aria-label={t`Next month`} title={t`Next month`} icon={<ChevronRight aria-hidden className="size-4" />} onClick={() => setMonth(nextMonth)} />
      </div>
      {errorText !== null && (
        <Notice
          tone="bad"
          action={
            <Button size="small" type="outlined" onClick={read.reload}>
              {t`Retry`}
            </Button>
          }
        >
          {data !== undefined ? t`Could not refresh the calendar. Showing what was last loaded. ${errorText}` : t`Could not load the calendar. This is not an empty month. ${errorText}`}
        </Notice>
      )}
      {truncated && (
        <Notice tone="warn">
          <Trans>
            This month has more posts than one view shows.{' '}
            <button type="button" className="font-medium underline" onClick={() => onList(false)}>
              Open All jobs
            </button>{' '}
            to page through all of them.
          </Trans>
        </Notice>
      )}
      {!narrow && <MonthGrid month={month} title={title} byDay={byDay} here={here} today={today} onOpen={onOpen} />}
      <section className="flex flex-col gap-2">
        <h3 className="font-semibold">{narrow ? t`Posts this month` : t`All posts this month`}</h3>
        <DataTable
          dense={dense}
          label={t`Posts in ${title}`}
          state={{
            error: data === undefined && errorText !== null ? t`Calendar unavailable.` : null,
            onRetry: read.reload,
            empty: <p className="px-3 py-6 text-center text-sm text-muted">{t`Nothing scheduled in ${title}.`}</p>,
            loadingLabel: t`Loading calendar…`,
          }}
        />
      </section>
      <p className="text-xs text-muted">
        {t`Shown in this computer’s time zone (${zone}). Each post keeps the time zone it was scheduled in; a daylight-saving change does not move a saved instant. Cancelled and finished posts stay on the calendar.`}
      </p>
    </div>
  );
}
