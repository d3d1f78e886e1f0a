// Long tables draw only the rows near the visible part of the page: a thousand rows of cells
// take the browser far longer to lay out than the person can see at once. Rows have fixed
// heights (body rows 44 pixels, group rows 32), so where each one starts is known without
// measuring, and spacer rows above and below keep the scroll height of the whole table.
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

/**
 * Long tables draw only the rows near the visible band; a row and the group row before it count
 * as one unit of known height (measured once drawn, the stylesheet's sizes until then).
 */
export function useWindowedRows<T>(rows: readonly T[], spanAt: ReadonlyMap<number, unknown>, skeleton: boolean) {
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const [heights, setHeights] = useState({ row: 44, group: 32 });
  const windowed = !skeleton && rows.length > WINDOW_FROM_ROWS;
  // A new order of the same rows keeps the offsets (and the drawn band) as they were.
  const count = rows.length;
  const offsets = useMemo(
    () => (windowed ? rowOffsets(Array.from({ length: count }, (_, i) => heights.row + (spanAt.has(i) ? heights.group : 0))) : []),
    [windowed, count, spanAt, heights],
  );
  const shown = useRowWindow(bodyRef, offsets, windowed);
  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!windowed || body === null) return;
    const row = body.querySelector<HTMLElement>('tr[data-row-id]:not([data-group])')?.offsetHeight ?? 0;
    const group = body.querySelector<HTMLElement>('tr[data-group]')?.offsetHeight ?? 0;
    // Only a change is set: see `asked` above.
    const next = { row: row > 0 ? row : heights.row, group: group > 0 ? group : heights.group };
    if (next.row !== heights.row || next.group !== heights.group) setHeights(next);
  }, [windowed, shown.start, heights]);
  const drawn = windowed ? rows.slice(shown.start, shown.end) : rows;
  const firstDrawn = windowed ? shown.start : 0;

  return { bodyRef, windowed, shown, drawn, firstDrawn };
}
