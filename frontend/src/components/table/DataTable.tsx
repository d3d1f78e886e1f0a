// The page's data table: typed columns with remembered widths and order, skeleton rows while
// loading, and an inline empty or error state. Row data and paging belong to the screens.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';
import { Trans, useLingui } from '@lingui/react/macro';
import { getCoreRowModel, useReactTable, type ColumnDef, type Row, type Table as TanTable } from '@tanstack/react-table';
import { ArrowDown, ArrowUp, ChevronLeft, ChevronRight, CircleAlert, RefreshCw } from 'lucide-react';
import {
  useCallback,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from 'react';

import { cn } from '../../lib/cn';
import { Button } from '../ui/Button';
import {
  clampWidth,
  columnSpecs,
  KEY_STEP,
  KEY_STEP_LARGE,
  MAX_WIDTH_VARS,
  naturalWidth,
  nextSort,
  readLayout,
  shownWidths,
  sortRows,
  WIDEST,
  writeLayout,
  type ColumnMetaInput,
  type ColumnSpec,
  type SortState,
  type TableLayout,
} from './tableLayout';

export type DataColumn<R> = ColumnDef<R, unknown> & { meta?: ColumnMetaInput & { sortValue?: (row: R) => unknown } };

export interface DataTableOptions<R> {
  data?: readonly R[];
  getRowId?: (row: R, index: number) => string;
  onOpen?: (row: R) => void;
  sortable?: boolean;
  defaultSort?: SortState;
  loading?: boolean;
  skeletonRows?: number;
  selectedId?: string;
}

export interface DenseTable<R> {
  sortable: boolean;
  table: TanTable<R>;
  specs: ColumnSpec[];
  columns: readonly DataColumn<R>[];
  layout: TableLayout;
  setLayout: (layout: TableLayout, commit: boolean) => void;
  activeSort: SortState | undefined;
  sortBy: (spec: ColumnSpec) => void;
  fallback: SortState | undefined;
  onOpen: ((row: R) => void) | undefined;
  loading: boolean;
  skeleton: boolean;
  skeletonRows: number;
  rowCount: number;
  selectedId: string | undefined;
}

export function useDataTable<R>(tableId: string | undefined, columns: readonly DataColumn<R>[], options: DataTableOptions<R> = {}): DenseTable<R> {
  const { data = [], getRowId, onOpen, sortable = false, defaultSort, loading = false, skeletonRows = 5, selectedId } = options;
  const specs = useMemo(() => columnSpecs(columns as never), [columns]);
  const [layout, setLayoutState] = useState<TableLayout>(() => readLayout(tableId, specs));
  const setLayout = useCallback(
    (next: TableLayout, commit: boolean) => {
      setLayoutState(next);
      if (commit) writeLayout(tableId, next);
    },
    [tableId],
  );
  const activeSort = sortable ? (layout.sort ?? defaultSort) : undefined;
  const sorted = useMemo(() => {
    if (activeSort === undefined) return [...data];
    const index = specs.findIndex((s) => s.id === activeSort.id);
    const column = columns[index];
    if (index < 0 || column === undefined) return [...data];
    const valueOf =
      column.meta?.sortValue ??
      ((row: R) => {
        const key = (column as { accessorKey?: string }).accessorKey;
        return key === undefined ? undefined : (row as Record<string, unknown>)[key];
      });
    return sortRows(data, valueOf, activeSort.desc);
  }, [data, activeSort, specs, columns]);
  const table = useReactTable<R>({
    data: sorted,
    columns: columns as ColumnDef<R, unknown>[],
    getCoreRowModel: getCoreRowModel(),
    manualPagination: true,
    ...(getRowId === undefined ? {} : { getRowId }),
  });
  const sortBy = useCallback(
    (spec: ColumnSpec) => {
      if (!sortable || !spec.sortable) return;
      const next = nextSort(layout.sort, defaultSort, spec);
      const { sort: _old, ...kept } = layout;
      setLayout(next === undefined ? kept : { ...kept, sort: next }, true);
    },
    [sortable, layout, defaultSort, setLayout],
  );
  return {
    sortable,
    table,
    specs,
    columns,
    layout,
    setLayout,
    activeSort,
    sortBy,
    fallback: defaultSort,
    onOpen,
    loading,
    skeleton: loading && data.length === 0,
    skeletonRows,
    rowCount: data.length,
    selectedId,
  };
}

const DIRECTION_WORDS: Record<string, { asc: MessageDescriptor; desc: MessageDescriptor }> = {
  date: { desc: msg`newest first`, asc: msg`oldest first` },
  num: { desc: msg`largest first`, asc: msg`smallest first` },
  tiles: { desc: msg`most first`, asc: msg`fewest first` },
  badge: { asc: msg`needs you first`, desc: msg`needs you last` },
  text: { asc: msg`A to Z`, desc: msg`Z to A` },
};

export interface DataTableState {
  error?: string | null;
  stale?: string;
  onRetry?: () => void;
  empty?: ReactNode;
  onClear?: () => void;
  loadingLabel?: string;
}

export function DataTable<R>({
  dense,
  label,
  toolbar,
  top,
  pager,
  state = {},
  className,
}: {
  dense: DenseTable<R>;
  label: string;
  toolbar?: ReactNode;
  top?: ReactNode;
  pager?: ReactNode;
  state?: DataTableState;
  className?: string;
}) {
  const { t, i18n } = useLingui();
  const { sortable, table, specs, layout, setLayout, activeSort, sortBy, fallback, onOpen, loading, skeleton, skeletonRows, rowCount, selectedId } = dense;
  const frameRef = useRef<HTMLDivElement>(null);
  const before = useRef<TableLayout | null>(null);
  const [resizing, setResizing] = useState<string | null>(null);
  const { widths, rest } = shownWidths(specs, layout.widths);
  const minTotal = widths.reduce((sum, w) => sum + w, 0);
  const vars: Record<string, string> = { '--dt-min': `${minTotal}px` };
  widths.slice(0, MAX_WIDTH_VARS).forEach((w, i) => {
    vars[`--dt-w${i + 1}`] = `${w}px`;
  });

  const frameWidth = () => frameRef.current?.clientWidth ?? 0;
  const currentWidths = (): Record<string, number> => {
    if (layout.widths !== undefined) return { ...layout.widths };
    const out: Record<string, number> = {};
    const heads = frameRef.current?.querySelectorAll<HTMLElement>('thead th') ?? [];
    specs.forEach((spec, i) => {
      if (!spec.sizable) return;
      const measured = heads[i]?.getBoundingClientRect().width ?? 0;
      out[spec.id] = clampWidth(spec, measured > 0 ? measured : (spec.width ?? spec.min));
    });
    return out;
  };
  const commit = (next: Record<string, number>) => {
    const frame = frameWidth();
    const natural = specs.every((spec, i) => !spec.sizable || Math.abs((next[spec.id] ?? naturalWidth(specs, i, frame)) - naturalWidth(specs, i, frame)) <= 1);
    const { widths: _dropped, ...restLayout } = layout;
    setLayout(natural ? restLayout : { ...layout, widths: next }, true);
  };

  const onHandleDown = (e: ReactPointerEvent<HTMLElement>, index: number) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const spec = specs[index]!;
    const start = currentWidths();
    const startWidth = start[spec.id] ?? spec.width ?? spec.min;
    const startX = e.clientX;
    before.current = layout;
    let frame = 0;
    let latest = start;
    setResizing(spec.id);
    document.body.classList.add('dt-resizing');
    const move = (ev: PointerEvent) => {
      latest = { ...start, [spec.id]: clampWidth(spec, startWidth + ev.clientX - startX) };
      if (frame !== 0) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        setLayout({ ...layout, widths: latest }, false);
      });
    };
    const end = (keep: boolean) => {
      cancelAnimationFrame(frame);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('keydown', key, true);
      document.body.classList.remove('dt-resizing');
      setResizing(null);
      if (keep) commit(latest);
      else if (before.current !== null) setLayout(before.current, false);
    };
    const up = () => end(true);
    const key = (ev: globalThis.KeyboardEvent) => {
      if (ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
        end(false);
      }
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('keydown', key, true);
  };

  const onHandleKey = (e: KeyboardEvent<HTMLElement>, index: number) => {
    const spec = specs[index]!;
    const now = currentWidths();
    const width = now[spec.id] ?? spec.width ?? spec.min;
    let next: number | undefined;
    if (e.key === 'ArrowLeft') next = width - (e.shiftKey ? KEY_STEP_LARGE : KEY_STEP);
    else if (e.key === 'ArrowRight') next = width + (e.shiftKey ? KEY_STEP_LARGE : KEY_STEP);
    else if (e.key === 'Home') next = spec.min;
    else if (e.key === 'Enter') next = naturalWidth(specs, index, frameWidth());
    if (next === undefined) return;
    e.preventDefault();
    e.stopPropagation();
    setLayout({ ...layout, widths: { ...now, [spec.id]: clampWidth(spec, next) } }, false);
  };
  const onHandleKeyUp = () => {
    if (layout.widths !== undefined) commit(layout.widths);
  };

  const rows = table.getRowModel().rows;
  const error = state.error ?? null;
  const colSpan = specs.length;

  const cellClass = (spec: ColumnSpec) =>
    cn(
      'h-11 overflow-hidden px-2.5 text-ellipsis whitespace-nowrap first:pl-3 last:pr-3 text-[13.5px]',
      (spec.kind === 'num' || spec.kind === 'date' || spec.kind === 'id') && 'font-mono text-[12.5px] text-muted',
      (spec.kind === 'num' || spec.kind === 'action') && 'text-right',
    );

  const renderCell = (row: Row<R>, spec: ColumnSpec, index: number) => {
    const cell = row.getVisibleCells()[index];
    if (cell === undefined) return null;
    const def = cell.column.columnDef.cell;
    const content = typeof def === 'function' ? def(cell.getContext()) : (cell.getValue() as ReactNode);
    if (spec.kind === 'title' && onOpen !== undefined) {
      return (
        <button
          type="button"
          className="max-w-full truncate text-left font-medium outline-none focus-visible:underline"
          onClick={(e) => {
            e.stopPropagation();
            onOpen(row.original);
          }}
        >
          {content}
        </button>
      );
    }
    return content;
  };

  return (
    <div className={cn('flex flex-col gap-2.5', className)}>
      {toolbar}
      {error !== null && rowCount > 0 && (
        <div role="alert" className="flex items-center gap-2 rounded-lg bg-bad-soft px-3.5 py-2.5 text-sm">
          <span className="min-w-0 flex-1">{state.stale ?? `${error} ${t`Existing rows are not a successful refresh.`}`}</span>
          {state.onRetry !== undefined && (
            <Button type="outlined" size="small" onClick={state.onRetry}>
              {t`Retry`}
            </Button>
          )}
        </div>
      )}
      <div
        ref={frameRef}
        role="region"
        aria-label={label}
        aria-busy={loading || undefined}
        className="overflow-hidden rounded-xl border border-border bg-surface shadow-xs"
        style={vars as CSSProperties}
        data-resizing={resizing ?? undefined}
      >
        {top !== undefined && <div className="border-b border-border">{top}</div>}
        {loading && (
          <span role="status" className="sr-only">
            {state.loadingLabel ?? t`Loading…`}
          </span>
        )}
        <div data-slot="table-container" className="overflow-x-auto">
          <table data-slot="table" className="w-full min-w-[var(--dt-min)] table-fixed border-collapse text-left">
            <colgroup>
              {specs.map((spec, i) => (
                <col key={spec.id} style={i === rest ? undefined : { width: i < MAX_WIDTH_VARS ? `var(--dt-w${i + 1})` : widths[i] }} />
              ))}
            </colgroup>
            <thead data-slot="table-header" className="border-b border-border">
              <tr data-slot="table-row">
                {table.getHeaderGroups()[0]?.headers.map((header, i) => {
                  const spec = specs[i]!;
                  const column = spec.label;
                  const def = header.column.columnDef.header;
                  const text = typeof def === 'function' ? def(header.getContext()) : def;
                  const sorted = activeSort?.id === spec.id ? activeSort : undefined;
                  const pair = DIRECTION_WORDS[spec.kind] ?? DIRECTION_WORDS.text!;
                  const word = (desc: boolean) => i18n._(desc ? pair.desc : pair.asc);
                  const canSort = sortable && spec.sortable;
                  let name = spec.label;
                  if (canSort) {
                    const first = word(spec.sortFirst === 'desc');
                    if (sorted === undefined) name = t`${column}. Sort ${first}`;
                    else {
                      const now = word(sorted.desc);
                      const after = nextSort(dense.layout.sort, fallback, spec);
                      if (after === undefined || after.id !== spec.id) name = t`${column}, sorted ${now}. Return to default order`;
                      else {
                        const then = word(after.desc);
                        name = t`${column}, sorted ${now}. Sort ${then}`;
                      }
                    }
                  }
                  const Arrow = (sorted?.desc ?? spec.sortFirst === 'desc') ? ArrowDown : ArrowUp;
                  return (
                    <th
                      key={header.id}
                      data-slot="table-head"
                      scope="col"
                      aria-sort={sorted === undefined ? undefined : sorted.desc ? 'descending' : 'ascending'}
                      className={cn(
                        'relative h-[34px] px-2.5 text-xs font-medium whitespace-nowrap text-faint first:pl-3 last:pr-3 [&+&]:border-l [&+&]:border-border',
                        spec.kind === 'num' && 'text-right',
                      )}
                    >
                      {canSort ? (
                        <button
                          type="button"
                          aria-label={name}
                          className={cn('group inline-flex max-w-full items-center gap-1 outline-none focus-visible:underline', sorted !== undefined && 'text-text')}
                          onClick={() => sortBy(spec)}
                        >
                          <span className="truncate">{text}</span>
                          <Arrow aria-hidden className={cn('size-3 shrink-0', sorted === undefined && 'opacity-0 group-hover:opacity-100 group-focus-visible:opacity-100')} />
                        </button>
                      ) : (
                        <span className="block truncate">{text}</span>
                      )}
                      {spec.sizable && spec.resizable && (
                        <span
                          role="separator"
                          aria-orientation="vertical"
                          aria-label={t`Resize ${column}`}
                          aria-valuemin={spec.min}
                          aria-valuemax={WIDEST}
                          aria-valuenow={Math.round(layout.widths?.[spec.id] ?? widths[i] ?? spec.min)}
                          tabIndex={0}
                          className="absolute top-0 -right-2 z-10 h-full w-[17px] cursor-col-resize outline-none after:absolute after:inset-y-1 after:left-2 after:w-0.5 hover:after:bg-accent-line focus-visible:after:bg-accent"
                          onPointerDown={(e) => onHandleDown(e, i)}
                          onDoubleClick={() => {
                            const now = currentWidths();
                            commit({ ...now, [spec.id]: naturalWidth(specs, i, frameWidth()) });
                          }}
                          onKeyDown={(e) => onHandleKey(e, i)}
                          onKeyUp={onHandleKeyUp}
                          onClick={(e) => e.stopPropagation()}
                        />
                      )}
                    </th>
                  );
                })}
              </tr>
            </thead>
            <tbody data-slot="table-body" className={cn(loading && rowCount > 0 && 'opacity-60')}>
              {skeleton &&
                Array.from({ length: skeletonRows }, (_, n) => (
                  <tr key={`skeleton-${n}`} data-slot="table-row" className="border-b border-border last:border-b-0">
                    {specs.map((spec) => (
                      <td key={spec.id} data-slot="table-cell" className={cellClass(spec)}>
                        {spec.kind === 'action' ? null : spec.kind === 'badge' ? (
                          <span className="block h-[18px] w-[70px] animate-skel rounded-full bg-sunk" />
                        ) : (
                          <span className={cn('block h-[9px] animate-skel rounded bg-sunk', spec.kind === 'title' ? 'w-[55%]' : 'w-[60%]', spec.kind === 'num' && 'ml-auto')} />
                        )}
                      </td>
                    ))}
                  </tr>
                ))}
              {!skeleton && rows.length === 0 && (
                <tr data-slot="table-row">
                  <td data-slot="table-cell" colSpan={colSpan} className="px-4 py-4 text-sm text-muted">
                    {error !== null ? (
                      <span className="flex flex-wrap items-center gap-2">
                        <CircleAlert aria-hidden className="size-4 text-bad" />
                        <span role="alert">{error}</span>
                        {state.onRetry !== undefined && (
                          <button type="button" className="text-accent underline-offset-2 hover:underline" onClick={state.onRetry}>
                            {t`Retry`}
                          </button>
                        )}
                      </span>
                    ) : (
                      <span className="flex flex-wrap items-center gap-2">
                        <span>{state.empty ?? t`Nothing here yet.`}</span>
                        {state.onClear !== undefined && (
                          <button type="button" className="text-accent underline-offset-2 hover:underline" onClick={state.onClear}>
                            {t`Clear filters`}
                          </button>
                        )}
                      </span>
                    )}
                  </td>
                </tr>
              )}
              {!skeleton &&
                rows.map((row) => (
                  <tr
                    key={row.id}
                    data-slot="table-row"
                    data-row-id={row.id}
                    aria-selected={row.id === selectedId || undefined}
                    onClick={onOpen === undefined ? undefined : () => onOpen(row.original)}
                    className={cn(
                      'border-b border-border last:border-b-0',
                      onOpen !== undefined && 'cursor-pointer',
                      resizing === null && 'hover:bg-sunk',
                      row.id === selectedId && 'bg-accent-soft',
                    )}
                  >
                    {specs.map((spec, i) => (
                      <td
                        key={spec.id}
                        data-slot="table-cell"
                        className={cellClass(spec)}
                        onClick={spec.kind === 'action' ? (e) => e.stopPropagation() : undefined}
                      >
                        {renderCell(row, spec, i)}
                      </td>
                    ))}
                  </tr>
                ))}
            </tbody>
          </table>
        </div>
        {pager}
      </div>
    </div>
  );
}

export function TableToolbar({ children, count, onRefresh, busy = false }: { children?: ReactNode; count?: string; onRefresh?: () => void; busy?: boolean }) {
  const { t } = useLingui();
  return (
    <div className="flex flex-wrap items-center gap-2">
      {children}
      <span className="flex-1" />
      {count !== undefined && count !== '' && <span className="font-mono text-xs text-faint">{count}</span>}
      {onRefresh !== undefined && (
        <Button type="text" size="small" aria-label={t`Refresh`} title={t`Refresh`} disabled={busy} icon={<RefreshCw aria-hidden className="size-4" />} onClick={onRefresh} />
      )}
    </div>
  );
}

export function Pager({
  label,
  page,
  hasPrev,
  hasNext,
  onPrev,
  onNext,
  busy = false,
  pageSize = 25,
  note,
  prevLabel,
  nextLabel,
  bare = false,
}: {
  label: string;
  page: number;
  hasPrev: boolean;
  hasNext: boolean;
  onPrev: () => void;
  onNext: () => void;
  busy?: boolean;
  pageSize?: number;
  note?: string | null;
  prevLabel?: string;
  nextLabel?: string;
  bare?: boolean;
}) {
  const { t } = useLingui();
  if (!hasPrev && !hasNext) return null;
  const shownNote = note === null ? null : (note ?? t`up to ${pageSize} per page`);
  return (
    <nav aria-label={label} className={cn('flex items-center gap-2 text-[13px] text-muted', !bare && 'h-10 border-t border-border px-3')}>
      <span className="flex-1">
        <Trans>
          Page <span className="font-mono">{page}</span>
        </Trans>
        {shownNote !== null && ` · ${shownNote}`}
      </span>
      <Button type="text" size="small" className="size-[26px]" aria-label={prevLabel ?? t`Previous page`} disabled={busy || !hasPrev} onClick={onPrev} icon={<ChevronLeft aria-hidden className="size-4" />} />
      <Button type="text" size="small" className="size-[26px]" aria-label={nextLabel ?? t`Next page`} disabled={busy || !hasNext} onClick={onNext} icon={<ChevronRight aria-hidden className="size-4" />} />
    </nav>
  );
}
