// The rules of the page's data tables: column specs, the widths shown and remembered, and the
// order of rows. Pure functions, so that a layout never depends on timing.
import type { ReactNode } from 'react';

import { formattingLocale } from '../../i18n';
import { uiStateGet, uiStateSet } from '../../state/uiState';

export type ColumnKind = 'text' | 'title' | 'badge' | 'date' | 'num' | 'tiles' | 'id' | 'action';
export type SortDirection = 'asc' | 'desc';

export interface ColumnMetaInput {
  kind?: ColumnKind;
  width?: number;
  min?: number;
  fill?: boolean;
  resizable?: boolean;
  sortable?: boolean;
  sortFirst?: SortDirection;
  label?: string;
  thumb?: boolean;
}

export interface ColumnSpec {
  id: string;
  kind: ColumnKind;
  width: number | undefined;
  min: number;
  fill: boolean;
  resizable: boolean;
  sortable: boolean;
  sortFirst: SortDirection;
  label: string;
  thumb: boolean;
  sizable: boolean;
}

export const WIDEST = 960;
export const KEY_STEP = 16;
export const KEY_STEP_LARGE = 64;
export const MAX_WIDTH_VARS = 12;

/** Rank of badge tones for sorting badge columns: ascending puts what needs the person first. */
export const BADGE_TONE_RANK = { bad: 0, warn: 1, info: 2, ok: 3, neutral: 4 } as const;

export interface SortState {
  id: string;
  desc: boolean;
}

export interface TableLayout {
  widths?: Record<string, number>;
  sort?: SortState;
}

interface ColumnInput {
  id?: string;
  accessorKey?: string;
  header?: unknown;
  meta?: ColumnMetaInput;
}

/** The specs of the columns, with the fill and last data columns settled. */
export function columnSpecs(columns: readonly ColumnInput[]): ColumnSpec[] {
  const specs = columns.map((column, index): ColumnSpec => {
    const meta = column.meta ?? {};
    const kind = meta.kind ?? 'text';
    const id = column.id ?? column.accessorKey ?? `col${index}`;
    const label = meta.label ?? (typeof column.header === 'string' ? column.header : id);
    const sortFirst: SortDirection = meta.sortFirst ?? (kind === 'date' || kind === 'num' || kind === 'tiles' ? 'desc' : 'asc');
    if (kind === 'action') {
      const width = meta.width ?? 44;
      return { id, kind, width, min: width, fill: false, resizable: false, sortable: false, sortFirst, label, thumb: false, sizable: false };
    }
    const min = meta.min ?? (kind === 'title' ? 180 : meta.width !== undefined ? Math.round(meta.width * 0.8) : 80);
    return {
      id,
      kind,
      width: meta.width,
      min,
      fill: meta.fill === true,
      resizable: meta.resizable ?? true,
      sortable: meta.sortable === true,
      sortFirst,
      label,
      thumb: meta.thumb === true,
      sizable: true,
    };
  });
  const last = lastDataIndex(specs);
  if (last >= 0) specs[last] = { ...specs[last]!, sizable: false };
  return specs;
}

export function fillIndex(specs: readonly ColumnSpec[]): number {
  const fill = specs.findIndex((s) => s.fill);
  if (fill >= 0) return fill;
  return specs.findIndex((s) => s.kind === 'title' && s.width === undefined);
}

export function lastDataIndex(specs: readonly ColumnSpec[]): number {
  for (let i = specs.length - 1; i >= 0; i--) if (specs[i]!.kind !== 'action') return i;
  return -1;
}

export function clampWidth(spec: ColumnSpec, width: number): number {
  return Math.round(Math.min(WIDEST, Math.max(spec.min, width)));
}

/** Each column's width, and the index of the column that takes the rest (-1: none). */
export function shownWidths(specs: readonly ColumnSpec[], stored: Record<string, number> | undefined): { widths: number[]; rest: number } {
  const rest = stored === undefined ? fillIndex(specs) : lastDataIndex(specs);
  const widths = specs.map((spec, i) => {
    if (spec.kind === 'action') return spec.width ?? 44;
    if (i === rest) return spec.min;
    const kept = stored?.[spec.id];
    return kept ?? spec.width ?? spec.min;
  });
  return { widths, rest };
}

/** A column's natural width within a frame of `frame` pixels. */
export function naturalWidth(specs: readonly ColumnSpec[], index: number, frame: number): number {
  const spec = specs[index]!;
  const own = spec.width ?? spec.min;
  if (index !== fillIndex(specs)) return own;
  const others = specs.reduce((sum, s, i) => (i === index ? sum : sum + (s.width ?? s.min)), 0);
  return Math.round(Math.max(spec.min, frame - others));
}

function isSort(value: unknown): value is SortState {
  return typeof value === 'object' && value !== null && typeof (value as SortState).id === 'string' && typeof (value as SortState).desc === 'boolean';
}

/** The remembered layout of a table, keeping only what still fits its columns. */
export function readLayout(tableId: string | undefined, specs: readonly ColumnSpec[]): TableLayout {
  if (tableId === undefined) return {};
  const record = uiStateGet(`table:${tableId}`, (v): v is Record<string, unknown> => typeof v === 'object' && v !== null);
  if (record === undefined || record.v !== 1) return {};
  const out: TableLayout = {};
  if (typeof record.widths === 'object' && record.widths !== null) {
    const widths: Record<string, number> = {};
    for (const [id, value] of Object.entries(record.widths as Record<string, unknown>)) {
      const spec = specs.find((s) => s.id === id);
      if (spec === undefined || !spec.sizable || typeof value !== 'number' || !Number.isFinite(value)) continue;
      widths[id] = clampWidth(spec, value);
    }
    if (Object.keys(widths).length > 0) out.widths = widths;
  }
  if (isSort(record.sort) && specs.some((s) => s.id === (record.sort as SortState).id && s.sortable)) {
    out.sort = { id: record.sort.id, desc: record.sort.desc };
  }
  return out;
}

export function writeLayout(tableId: string | undefined, layout: TableLayout): void {
  if (tableId === undefined) return;
  const widths = layout.widths !== undefined && Object.keys(layout.widths).length > 0 ? layout.widths : undefined;
  if (widths === undefined && layout.sort === undefined) {
    uiStateSet(`table:${tableId}`, undefined);
    return;
  }
  uiStateSet(`table:${tableId}`, {
    v: 1,
    ...(widths === undefined ? {} : { widths }),
    ...(layout.sort === undefined ? {} : { sort: { id: layout.sort.id, desc: layout.sort.desc } }),
  });
}

const same = (a: SortState | undefined, b: SortState | undefined) => a?.id === b?.id && a?.desc === b?.desc;

/** The chosen order after a click on a sortable header (undefined: the default order). */
export function nextSort(chosen: SortState | undefined, fallback: SortState | undefined, spec: ColumnSpec): SortState | undefined {
  const firstDesc = spec.sortFirst === 'desc';
  let next: SortState | undefined;
  if ((chosen === undefined || same(chosen, fallback)) && fallback?.id === spec.id) {
    next = { id: spec.id, desc: !fallback.desc };
  } else {
    const current = chosen ?? fallback;
    if (current === undefined || current.id !== spec.id) next = { id: spec.id, desc: firstDesc };
    else if (current.desc === firstDesc) next = { id: spec.id, desc: !firstDesc };
    else next = undefined;
  }
  return same(next, fallback) ? undefined : next;
}

function isEmpty(value: unknown): boolean {
  return value === undefined || value === null || value === '' || (typeof value === 'number' && Number.isNaN(value));
}

// Building a collator costs more than many comparisons with one: one for each locale.
const collators = new Map<string, Intl.Collator>();

function collatorFor(locale: string): Intl.Collator {
  let collator = collators.get(locale);
  if (collator === undefined) {
    collator = new Intl.Collator(locale, { numeric: true, sensitivity: 'base' });
    collators.set(locale, collator);
  }
  return collator;
}

/** Rows in a stable order by one value; empty values always last. */
export function sortRows<R>(rows: readonly R[], valueOf: (row: R) => unknown, desc: boolean): R[] {
  const collator = collatorFor(formattingLocale());
  const indexed = rows.map((row, index) => ({ row, index, value: valueOf(row) }));
  indexed.sort((a, b) => {
    const ea = isEmpty(a.value);
    const eb = isEmpty(b.value);
    if (ea || eb) return ea === eb ? a.index - b.index : ea ? 1 : -1;
    let c: number;
    if (typeof a.value === 'number' && typeof b.value === 'number') c = a.value - b.value;
    else c = collator.compare(String(a.value), String(b.value));
    if (desc) c = -c;
    return c !== 0 ? c : a.index - b.index;
  });
  return indexed.map((entry) => entry.row);
}

export interface RowGroup<R> {
  id: string;
  label: ReactNode;
  rows: readonly R[];
}

/** Where a group starts among the arranged rows and how many rows it holds. */
export interface GroupSpan {
  id: string;
  label: ReactNode;
  start: number;
  count: number;
}

/**
 * The rows in the order shown: plain data ordered as a whole, or groups one after another, each
 * ordered within itself. Empty groups take no place at all.
 */
export function arrangeRows<R>(
  data: readonly R[] | undefined,
  groups: readonly RowGroup<R>[] | undefined,
  order: (rows: readonly R[]) => R[],
): { rows: R[]; spans: GroupSpan[] | undefined } {
  if (groups === undefined) return { rows: order(data ?? []), spans: undefined };
  const rows: R[] = [];
  const spans: GroupSpan[] = [];
  for (const group of groups) {
    if (group.rows.length === 0) continue;
    spans.push({ id: group.id, label: group.label, start: rows.length, count: group.rows.length });
    rows.push(...order(group.rows));
  }
  return { rows, spans };
}
