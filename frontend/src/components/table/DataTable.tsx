// The page's data table: typed columns with remembered widths and order, skeleton rows while
// loading, and an inline empty or error state. Row data and paging belong to the screens.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';
import { Trans, useLingui } from '@lingui/react/macro';
import { getCoreRowModel, useReactTable, type ColumnDef, type Header, type Row, type Table as TanTable } from '@tanstack/react-table';
import { ArrowDown, ArrowUp, ChevronLeft, ChevronRight, CircleAlert, RefreshCw } from 'lucide-react';
import {
  Fragment,
  memo,
  useCallback,
  useDeferredValue,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
} from 'react';

import { cn } from '../../lib/cn';
import { useExternalStore } from '../../lib/externalStore';
import { Button } from '../ui/Button';
import { Notice } from '../ui/Notice';
import { Skeleton } from '../ui/Skeleton';
import {
  arrangeRows,
  columnSpecs,
  MAX_WIDTH_VARS,
  nextSort,
  readLayout,
  shownWidths,
  sortRows,
  WIDEST,
  writeLayout,
  type ColumnMetaInput,
  type ColumnSpec,
  type GroupSpan,
  type RowGroup,
  type SortState,
  type TableLayout,
} from './tableLayout';
import { useColumnResize } from './columnResize';
import { useWindowedRows } from './rowWindow';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from './TableElements';

export { EmptyCell, PlatformTiles, TitleCell, type PlatformTileItem } from './cells';
export { FilterSelect, TableSearch, type FilterSelectProps, type TableSearchProps } from './TableControls';
export { Table, TableBody, TableCaption, TableCell, TableFooter, TableHead, TableHeader, TableRow } from './TableElements';
export { BADGE_TONE_RANK, type RowGroup, type SortState } from './tableLayout';

export type DataColumn<R> = ColumnDef<R, unknown> & { meta?: ColumnMetaInput & { sortValue?: (row: R) => unknown } };

export interface DataTableOptions<R> {
  data?: readonly R[];
  /** Rows in groups, each shown under its own group row; takes the place of `data`. */
  groups?: readonly RowGroup<R>[];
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
  /** The table's rows in the order shown. */
  rows: Row<R>[];
  specs: ColumnSpec[];
  columns: readonly DataColumn<R>[];
  layout: TableLayout;
  setLayout: (layout: TableLayout, commit: boolean) => void;
  activeSort: SortState | undefined;
  sortBy: (spec: ColumnSpec) => void;
  fallback: SortState | undefined;
  /** Where each non-empty group starts among the rows; undefined without groups. */
  spans: GroupSpan[] | undefined;
  onOpen: ((row: R) => void) | undefined;
  loading: boolean;
  skeleton: boolean;
  skeletonRows: number;
  rowCount: number;
  selectedId: string | undefined;
}

const NO_ROWS: readonly never[] = [];

export function useDataTable<R>(tableId: string | undefined, columns: readonly DataColumn<R>[], options: DataTableOptions<R> = {}): DenseTable<R> {
  const { data = NO_ROWS, groups, getRowId, onOpen, sortable = false, defaultSort, loading = false, skeletonRows = 5, selectedId } = options;
  const specs = useMemo(() => columnSpecs(columns as never), [columns]);
  // TanStack would name some columns its own way (by header text, or not at all); the engine's
  // ids keep both in step.
  const named = useMemo(() => columns.map((column, i) => ({ ...column, id: specs[i]!.id }) as ColumnDef<R, unknown>), [columns, specs]);
  const [layout, setLayoutState] = useState<TableLayout>(() => readLayout(tableId, specs));
  const setLayout = useCallback(
    (next: TableLayout, commit: boolean) => {
      setLayoutState(next);
      if (commit) writeLayout(tableId, next);
    },
    [tableId],
  );
  const activeSort = sortable ? (layout.sort ?? defaultSort) : undefined;
  // The header answers a click at once; the rows follow in a render of their own that React
  // spreads over several frames (a new order of a long table draws all of its visible rows anew).
  const sortId = useDeferredValue(activeSort?.id);
  const sortDesc = useDeferredValue(activeSort?.desc === true);
  // TanStack Table builds its row model (an object with its own functions for every row) from the
  // rows as given, so a new order only rearranges the rows it made: the model is rebuilt when the
  // data changes, not on every click of a header.
  const { rows: given, spans } = useMemo(() => arrangeRows(groups === undefined ? data : undefined, groups, (rows) => [...rows]), [data, groups]);
  // TanStack Table keeps its own mutable state: the hook rules can't follow it, and don't need to.
  // eslint-disable-next-line react-hooks/incompatible-library
  const table = useReactTable<R>({
    data: given,
    columns: named,
    getCoreRowModel: getCoreRowModel(),
    manualPagination: true,
    enableMultiRowSelection: false,
    state: { rowSelection: selectedId === undefined ? {} : { [selectedId]: true } },
    ...(getRowId === undefined ? {} : { getRowId }),
  });
  const model = table.getRowModel().rows;
  const rows = useMemo(() => {
    const index = sortId === undefined ? -1 : specs.findIndex((s) => s.id === sortId);
    const column = columns[index];
    if (column === undefined) return model;
    const { accessorKey, accessorFn } = column as { accessorKey?: string; accessorFn?: (row: R, index: number) => unknown };
    // Plain data is ordered as a whole, groups each within itself; an accessor is given a row's
    // place among the rows ordered with it.
    const order = (start: number, count: number) => {
      const valueOf =
        column.meta?.sortValue ??
        ((row: R, at: number) => {
          if (accessorFn !== undefined) return accessorFn(row, at);
          return accessorKey === undefined ? undefined : (row as Record<string, unknown>)[accessorKey];
        });
      const part = model.slice(start, start + count);
      return sortRows(part, (row) => valueOf(row.original, row.index - start), sortDesc);
    };
    if (spans === undefined) return order(0, model.length);
    return spans.flatMap((span) => order(span.start, span.count));
  }, [model, spans, sortId, sortDesc, specs, columns]);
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
    rows,
    activeSort,
    sortBy,
    fallback: defaultSort,
    spans,
    onOpen,
    loading,
    skeleton: loading && rows.length === 0,
    skeletonRows,
    rowCount: rows.length,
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

/**
 * Gives every shortened badge label in a cell a tooltip with its full text, followed by the
 * badge's own title when that says something else. Labels that fit lose a tooltip given earlier.
 */
function titleShortenedBadges(cell: HTMLElement) {
  for (const label of cell.querySelectorAll<HTMLElement>('[data-slot="badge-label"]')) {
    const full = (label.textContent ?? '').trim();
    const own = label.closest<HTMLElement>('[data-slot="badge"]')?.getAttribute('title') ?? '';
    if (full !== '' && label.scrollWidth > label.clientWidth) {
      label.title = own !== '' && own !== full ? `${full} · ${own}` : full;
      label.dataset.dtTip = '';
    } else if (label.dataset.dtTip !== undefined) {
      label.removeAttribute('title');
      delete label.dataset.dtTip;
    }
  }
}

function cellClass(spec: ColumnSpec) {
  return (
    cn(
      'h-11 text-[13.5px]',
      (spec.kind === 'num' || spec.kind === 'date' || spec.kind === 'id') && 'font-mono text-[12.5px] text-muted',
      (spec.kind === 'num' || spec.kind === 'action') && 'text-right',
    )
  );
}

function skeletonCell(spec: ColumnSpec) {
  if (spec.kind === 'action') return null;
  if (spec.kind === 'badge') return <Skeleton className="h-[18px] w-[70px] rounded-full" />;
  if (spec.kind === 'title') {
    return (
      <div className="flex items-center gap-2">
        {spec.thumb && <Skeleton className="size-[26px] shrink-0" />}
        <Skeleton className="h-[9px] w-[55%]" />
      </div>
    );
  }
  return <Skeleton className={cn('h-[9px] w-[60%]', spec.kind === 'num' && 'ml-auto')} />;
}

interface DataRowProps<R> {
  row: Row<R>;
  specs: ColumnSpec[];
  onOpen: ((row: R) => void) | undefined;
  selected: boolean;
  hoverable: boolean;
}

/**
 * One row of data. A row is drawn again only when its data, the columns or its marks change: a
 * new order or a scroll of a long table draws just the rows that come into view.
 */
function DataRowOf<R>({ row, specs, onOpen, selected, hoverable }: DataRowProps<R>) {
  const cells = row.getVisibleCells();
  const renderCell = (spec: ColumnSpec, index: number) => {
    const cell = cells[index];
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
    <TableRow
      data-row-id={row.id}
      data-state={selected ? 'selected' : undefined}
      aria-selected={selected || undefined}
      onClick={onOpen === undefined ? undefined : () => onOpen(row.original)}
      className={cn(onOpen !== undefined && 'cursor-pointer', hoverable && 'hover:bg-sunk', selected && 'bg-accent-soft hover:bg-accent-soft')}
    >
      {specs.map((spec, i) => (
        <TableCell
          key={spec.id}
          className={cellClass(spec)}
          onClick={spec.kind === 'action' ? (e) => e.stopPropagation() : undefined}
          onPointerEnter={spec.kind === 'badge' ? (e) => titleShortenedBadges(e.currentTarget) : undefined}
        >
          {renderCell(spec, i)}
        </TableCell>
      ))}
    </TableRow>
  );
}
const DataRow = memo(DataRowOf) as typeof DataRowOf;

/** What the body shows without rows: the failure with its retry, else the empty text. */
function EmptyRow({ colSpan, error, state }: { colSpan: number; error: string | null; state: DataTableState }) {
  const { t } = useLingui();
  return (
    <TableRow>
      <TableCell colSpan={colSpan} className="px-4 py-4 text-sm whitespace-normal text-muted first:pl-4 last:pr-4">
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
      </TableCell>
    </TableRow>
  );
}

/** A column's head: its sort button, named for what a press does next, and its resize handle. */
function HeaderCell<R>({
  header,
  index: i,
  dense,
  widths,
  resize,
}: {
  header: Header<R, unknown>;
  index: number;
  dense: DenseTable<R>;
  widths: readonly number[];
  resize: ReturnType<typeof useColumnResize>;
}) {
  const { t, i18n } = useLingui();
  const { sortable, specs, layout, activeSort, sortBy, fallback } = dense;
  const { resizing, measure, onHandleDown, onHandleDoubleClick, onHandleKey, onHandleKeyUp } = resize;
  const measured = useExternalStore(resize.measured);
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
        const after = nextSort(layout.sort, fallback, spec);
        if (after === undefined || after.id !== spec.id) name = t`${column}, sorted ${now}. Return to default order`;
        else {
          const then = word(after.desc);
          name = t`${column}, sorted ${now}. Sort ${then}`;
        }
      }
    }
    const Arrow = (sorted?.desc ?? spec.sortFirst === 'desc') ? ArrowDown : ArrowUp;
    return (
      <TableHead
        key={header.id}
        scope="col"
        aria-sort={sorted === undefined ? undefined : sorted.desc ? 'descending' : 'ascending'}
        className={cn('relative [&+&]:border-l [&+&]:border-border', spec.kind === 'num' && 'text-right')}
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
            aria-valuenow={measured[spec.id] ?? Math.round(layout.widths?.[spec.id] ?? widths[i] ?? spec.min)}
            tabIndex={0}
            className="absolute top-0 -right-2 z-10 h-full w-[17px] cursor-col-resize outline-none after:absolute after:inset-y-1 after:left-2 after:w-0.5 hover:after:bg-accent-line focus-visible:after:bg-accent"
            data-active={resizing === spec.id ? '' : undefined}
            onPointerDown={(e) => onHandleDown(e, i)}
            onDoubleClick={() => onHandleDoubleClick(i)}
            onFocus={measure}
            onKeyDown={(e) => onHandleKey(e, i)}
            onKeyUp={onHandleKeyUp}
            onClick={(e) => e.stopPropagation()}
          />
        )}
      </TableHead>
    );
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
  const { t } = useLingui();
  const { table, rows, specs, layout, setLayout, spans, onOpen, loading, skeleton, skeletonRows, rowCount } = dense;
  const frameRef = useRef<HTMLDivElement>(null);
  const { widths, rest } = shownWidths(specs, layout.widths);
  const minTotal = widths.reduce((sum, w) => sum + w, 0);
  const vars: Record<string, string> = { '--dt-min': `${minTotal}px` };
  widths.slice(0, MAX_WIDTH_VARS).forEach((w, i) => {
    vars[`--dt-w${i + 1}`] = `${w}px`;
  });

  const resize = useColumnResize(frameRef, specs, layout, setLayout, widths.join(','));
  const { resizing } = resize;

  const error = state.error ?? null;
  const colSpan = specs.length;
  const spanAt = useMemo(() => new Map((spans ?? []).map((span) => [span.start, span])), [spans]);

  const { bodyRef, windowed, shown, drawn, firstDrawn } = useWindowedRows(rows, spanAt, skeleton);

  return (
    <div className={cn('flex flex-col gap-2.5', className)}>
      {toolbar}
      {error !== null && rowCount > 0 && (
        <Notice
          tone="bad"
          action={
            state.onRetry === undefined ? undefined : (
              <Button type="outlined" size="small" onClick={state.onRetry}>
                {t`Retry`}
              </Button>
            )
          }
        >
          {state.stale ?? `${error} ${t`Existing rows are not a successful refresh.`}`}
        </Notice>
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
        <Table className="min-w-[var(--dt-min)] table-fixed">
          <colgroup>
            {specs.map((spec, i) => (
              <col key={spec.id} style={i === rest ? undefined : { width: i < MAX_WIDTH_VARS ? `var(--dt-w${i + 1})` : widths[i] }} />
            ))}
          </colgroup>
          <TableHeader>
            <TableRow className="border-b-0">
              {table.getHeaderGroups()[0]?.headers.map((header, i) => (
                <HeaderCell key={header.id} header={header} index={i} dense={dense} widths={widths} resize={resize} />
              ))}
            </TableRow>
          </TableHeader>
          <TableBody ref={bodyRef} className={cn(loading && rowCount > 0 && 'opacity-60')}>
            {skeleton &&
              Array.from({ length: skeletonRows }, (_, n) => (
                <TableRow key={`skeleton-${n}`} data-row-id={`skeleton-${n}`}>
                  {specs.map((spec) => (
                    <TableCell key={spec.id} className={cellClass(spec)}>
                      {skeletonCell(spec)}
                    </TableCell>
                  ))}
                </TableRow>
              ))}
            {!skeleton && rows.length === 0 && <EmptyRow colSpan={colSpan} error={error} state={state} />}
            {windowed && shown.before > 0 && <tr aria-hidden data-spacer="" style={{ height: shown.before }} />}
            {!skeleton &&
              drawn.map((row, k) => {
                const index = firstDrawn + k;
                const span = spanAt.get(index);
                return (
                  <Fragment key={row.id}>
                    {span !== undefined && (
                      <TableRow data-row-id={`group-${span.id}`} data-group="" className="bg-sunk">
                        <TableCell colSpan={colSpan} className="h-8 py-0">
                          <span className="text-[11px] font-semibold tracking-[0.08em] text-faint uppercase">{span.label}</span>
                          <span className="ml-1.5 text-[11px] text-faint">
                            · <span className="font-mono">{span.count}</span>
                          </span>
                        </TableCell>
                      </TableRow>
                    )}
                    <DataRow row={row} specs={specs} onOpen={onOpen} selected={row.getIsSelected()} hoverable={resizing === null} />
                  </Fragment>
                );
              })}
            {windowed && shown.after > 0 && <tr aria-hidden data-spacer="" style={{ height: shown.after }} />}
          </TableBody>
        </Table>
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
