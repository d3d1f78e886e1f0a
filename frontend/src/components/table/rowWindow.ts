// Long tables draw only the rows near the visible part of the page: a thousand rows of cells
// take the browser far longer to lay out than the person can see at once. Spacer rows above and
// below the drawn rows keep the scroll height of the whole table, so where each row starts must
// be known without drawing it: a row that has been drawn is placed by its measured height, any
// other by the average of those measured (the stylesheet's sizes until the first is drawn).
// Scrolling changes the drawn rows only when the visible part comes near an edge of them; the
// table is not drawn again for every pixel scrolled.
import { startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';

/** Tables with at most this many rows draw every row. */
export const WINDOW_FROM_ROWS = 150;
/** Rows drawn beyond each edge of the visible part, so fast scrolling rarely shows a gap. */
export const OVERSCAN_PX = 600;
/** The drawn rows follow the scrolling once fewer than this many pixels of them are left beyond an edge. */
export const KEEP_PX = OVERSCAN_PX / 2;

export interface RowWindow {
  /** First and one-past-last row drawn. */
  start: number;
  end: number;
  /** Heights of the spacers above and below the drawn rows. */
  before: number;
  after: number;
}

/** Where each row starts: offsets[i] is the top of row i, offsets[n] the total height. */
export function rowOffsets(heights: readonly number[]): number[] {
  const offsets = new Array<number>(heights.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < heights.length; i++) offsets[i + 1] = offsets[i]! + heights[i]!;
  return offsets;
}

// The last row whose top is at or above y (0 when y is above the first).
function rowAt(offsets: readonly number[], y: number): number {
  let lo = 0;
  let hi = offsets.length - 2;
  if (hi < 0) return 0;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid]! <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The rows to draw for the visible band [top, bottom) in the table body's own coordinates. */
export function rowWindow(offsets: readonly number[], top: number, bottom: number, overscan = OVERSCAN_PX): RowWindow {
  const count = offsets.length - 1;
  const total = offsets[count] ?? 0;
  if (count <= 0) return { start: 0, end: 0, before: 0, after: 0 };
  const from = Math.max(0, top - overscan);
  const to = Math.min(total, Math.max(from, bottom + overscan));
  const start = rowAt(offsets, from);
  const end = Math.min(count, rowAt(offsets, to) + 1);
  return { start, end, before: offsets[start]!, after: total - offsets[end]! };
}

/**
 * Whether the rows drawn for the band `drawnFor` still reach `keep` pixels beyond the visible
 * band [top, bottom) on both sides (or the end of the table, where that comes first).
 */
export function covers(offsets: readonly number[], drawnFor: { top: number; bottom: number }, top: number, bottom: number, keep = KEEP_PX, overscan = OVERSCAN_PX): boolean {
  const total = offsets[offsets.length - 1] ?? 0;
  const drawn = rowWindow(offsets, drawnFor.top, drawnFor.bottom, overscan);
  const from = offsets[drawn.start] ?? 0;
  const to = offsets[drawn.end] ?? 0;
  return from <= Math.max(0, top - keep) && to >= Math.min(total, Math.max(0, bottom + keep));
}

function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node !== null; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if ((overflowY === 'auto' || overflowY === 'scroll') && node.scrollHeight > node.clientHeight) return node;
  }
  return null;
}

/**
 * The rows of a table body to draw, following the scrolling of the page or of the nearest
 * scrolling box. Every row is drawn while the table is short (`enabled` false).
 */
export function useRowWindow(bodyRef: RefObject<HTMLElement | null>, offsets: readonly number[], enabled: boolean): RowWindow {
  const count = offsets.length - 1;
  const all: RowWindow = { start: 0, end: count, before: 0, after: 0 };
  const [band, setBand] = useState<{ top: number; bottom: number }>({ top: 0, bottom: typeof window === 'undefined' ? 800 : window.innerHeight });
  // The band last asked for and the latest offsets, for the scroll handler. A band the drawn rows
  // still cover asks for no render at all: an update from the layout effect below would be drawn
  // at once, with a flush of every pending effect before it.
  const asked = useRef(band);
  const latest = useRef(offsets);
  useLayoutEffect(() => {
    latest.current = offsets;
  }, [offsets]);

  // `exact`: the band as it is, even where the drawn rows cover it (a new table, new rows).
  const measure = useCallback((exact: boolean) => {
    const body = bodyRef.current;
    if (body === null) return;
    const box = body.getBoundingClientRect();
    const scroller = scrollParent(body);
    const viewTop = scroller === null ? 0 : scroller.getBoundingClientRect().top;
    const viewBottom = scroller === null ? window.innerHeight : viewTop + scroller.clientHeight;
    const top = Math.floor(viewTop - box.top);
    const bottom = Math.ceil(viewBottom - box.top);
    const old = asked.current;
    if ((old.top === top && old.bottom === bottom) || (!exact && covers(latest.current, old, top, bottom))) return;
    const next = { top, bottom };
    asked.current = next;
    // The rows that come into view are drawn in a render React can spread over several frames;
    // the overscan covers the scrolling meanwhile.
    startTransition(() => setBand(next));
  }, [bodyRef]);

  useLayoutEffect(() => {
    if (enabled) measure(true);
  }, [enabled, offsets, measure]);

  useEffect(() => {
    if (!enabled) return;
    let frame = 0;
    const soon = () => {
      if (frame !== 0) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        measure(false);
      });
    };
    // Scroll events don't bubble, but every one of them passes the document in the capture phase.
    document.addEventListener('scroll', soon, { capture: true, passive: true });
    window.addEventListener('resize', soon);
    return () => {
      document.removeEventListener('scroll', soon, { capture: true });
      window.removeEventListener('resize', soon);
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [enabled, measure]);

  if (!enabled) return all;
  return rowWindow(offsets, band.top, band.bottom);
}

/** Heights a body row and a group row are given by the stylesheet, until one is measured. */
export const ROW_PX = 44;
export const GROUP_PX = 32;
// Measured heights this close to the known ones are the same: sub-pixel differences in where a
// row happens to fall must not move the drawn rows.
const SAME_PX = 0.5;

/** Heights measured of drawn rows (and of the group rows before them) by their place in the table. */
export interface RowHeights {
  rows: ReadonlyMap<number, number>;
  groups: ReadonlyMap<number, number>;
}

export const NO_HEIGHTS: RowHeights = { rows: new Map(), groups: new Map() };

function average(heights: ReadonlyMap<number, number>, otherwise: number): number {
  if (heights.size === 0) return otherwise;
  let sum = 0;
  for (const h of heights.values()) sum += h;
  return sum / heights.size;
}

/**
 * Where each row starts: a row with its group row before it is one unit, measured where it has
 * been drawn, else as tall as the average measured unit of its kind.
 */
export function unitOffsets(count: number, spanAt: ReadonlyMap<number, unknown>, known: RowHeights): number[] {
  const row = average(known.rows, ROW_PX);
  const group = average(known.groups, GROUP_PX);
  return rowOffsets(Array.from({ length: count }, (_, i) => (known.rows.get(i) ?? row) + (spanAt.has(i) ? (known.groups.get(i) ?? group) : 0)));
}

/**
 * The heights of the drawn rows of a table body, the first of them at `first`, added to `known`;
 * `known` itself when nothing new was measured. Every row keeps its own height: taken from one
 * row for all, the heights would change with whichever row is drawn first, the changed heights
 * would draw other rows, and so on without end. Rows not laid out (no height) are left out.
 */
export function measureRows(body: HTMLElement, first: number, known: RowHeights): RowHeights {
  let rows: Map<number, number> | undefined;
  let groups: Map<number, number> | undefined;
  let index = first;
  let group = 0;
  for (const tr of body.querySelectorAll<HTMLElement>(':scope > tr[data-row-id]')) {
    const height = tr.getBoundingClientRect().height;
    if (tr.dataset.group !== undefined) {
      group = height;
      continue;
    }
    if (height > 0 && !(Math.abs((known.rows.get(index) ?? -1) - height) < SAME_PX)) (rows ??= new Map(known.rows)).set(index, height);
    if (group > 0 && !(Math.abs((known.groups.get(index) ?? -1) - group) < SAME_PX)) (groups ??= new Map(known.groups)).set(index, group);
    group = 0;
    index++;
  }
  return rows === undefined && groups === undefined ? known : { rows: rows ?? known.rows, groups: groups ?? known.groups };
}

/**
 * Long tables draw only the rows near the visible band; a row and the group row before it count
 * as one unit, placed by its measured height once drawn (see `unitOffsets`).
 */
export function useWindowedRows<T>(rows: readonly T[], spanAt: ReadonlyMap<number, unknown>, skeleton: boolean) {
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const windowed = !skeleton && rows.length > WINDOW_FROM_ROWS;
  const count = rows.length;
  // Heights are kept by place: a new order of the same rows keeps the offsets (and the drawn band)
  // as they were, and the rows drawn in a new place are measured again. Other rows or groups
  // start anew.
  const [measured, setMeasured] = useState<{ count: number; spanAt: ReadonlyMap<number, unknown>; known: RowHeights }>({ count, spanAt, known: NO_HEIGHTS });
  const known = measured.count === count && measured.spanAt === spanAt ? measured.known : NO_HEIGHTS;
  const offsets = useMemo(() => (windowed ? unitOffsets(count, spanAt, known) : []), [windowed, count, spanAt, known]);
  const shown = useRowWindow(bodyRef, offsets, windowed);
  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!windowed || body === null) return;
    // Only a change is set (see `asked` above). Every row measured keeps its height, so the
    // measuring ends once the drawn rows are all known.
    const next = measureRows(body, shown.start, known);
    if (next !== known) setMeasured({ count, spanAt, known: next });
  }, [windowed, rows, count, spanAt, known, shown.start, shown.end]);
  const drawn = windowed ? rows.slice(shown.start, shown.end) : rows;
  const firstDrawn = windowed ? shown.start : 0;

  return { bodyRef, windowed, shown, drawn, firstDrawn };
}
