// Column widths changed by dragging a header's handle or by keys on it, and the widths the
// handles announce.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from 'react';

import { ExternalStore } from '../../lib/externalStore';
import { clampWidth, KEY_STEP, KEY_STEP_LARGE, naturalWidth, type ColumnSpec, type TableLayout } from './tableLayout';

export function useColumnResize(
  frameRef: RefObject<HTMLDivElement | null>,
  specs: readonly ColumnSpec[],
  layout: TableLayout,
  setLayout: (layout: TableLayout, commit: boolean) => void,
  widthsKey: string,
) {
  const before = useRef<TableLayout | null>(null);
  const keyPending = useRef(false);
  const [resizing, setResizing] = useState<string | null>(null);
  // The header widths the handles announce, held apart from the table's state: a new measure
  // redraws the header cells only, not the rows.
  const measured = useMemo(() => new ExternalStore<Record<string, number>>({}), []);

  const frameWidth = () => frameRef.current?.clientWidth ?? 0;
  const heads = () => frameRef.current?.querySelectorAll<HTMLElement>('thead th') ?? [];
  const currentWidths = (): Record<string, number> => {
    if (layout.widths !== undefined) return { ...layout.widths };
    const out: Record<string, number> = {};
    const cells = heads();
    specs.forEach((spec, i) => {
      if (!spec.sizable) return;
      const width = cells[i]?.getBoundingClientRect().width ?? 0;
      out[spec.id] = clampWidth(spec, width > 0 ? width : (spec.width ?? spec.min));
    });
    return out;
  };

  // The handles announce the widths the headers really have, which the browser settles.
  const measure = useCallback(() => {
    const cells = frameRef.current?.querySelectorAll<HTMLElement>('thead th') ?? [];
    const next: Record<string, number> = {};
    specs.forEach((spec, i) => {
      const width = cells[i]?.getBoundingClientRect().width ?? 0;
      if (width > 0) next[spec.id] = Math.round(width);
    });
    const old = measured.get();
    const keys = Object.keys(next);
    if (keys.length === Object.keys(old).length && keys.every((k) => old[k] === next[k])) return;
    measured.set(next);
  }, [specs, frameRef, measured]);
  // Measured once the frame that shows the new widths has been painted: a measure before would
  // make the browser lay the new rows out in the middle of that frame's work.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(measure, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [measure, widthsKey]);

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
      window.removeEventListener('pointercancel', cancel);
      window.removeEventListener('keydown', key, true);
      document.body.classList.remove('dt-resizing');
      setResizing(null);
      if (keep) commit(latest);
      else if (before.current !== null) setLayout(before.current, false);
    };
    const up = () => end(true);
    const cancel = () => end(false);
    const key = (ev: globalThis.KeyboardEvent) => {
      if (ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
        end(false);
      }
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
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
    keyPending.current = true;
    setLayout({ ...layout, widths: { ...now, [spec.id]: clampWidth(spec, next) } }, false);
  };
  // Only a key that changed a width commits; the release of the Tab that arrived here does not.
  const onHandleKeyUp = () => {
    if (!keyPending.current) return;
    keyPending.current = false;
    if (layout.widths !== undefined) commit(layout.widths);
  };

  // A double click gives the column its natural width back.
  const onHandleDoubleClick = (index: number) => {
    const spec = specs[index]!;
    commit({ ...currentWidths(), [spec.id]: naturalWidth(specs, index, frameWidth()) });
  };

  return { resizing, measured, measure, onHandleDown, onHandleDoubleClick, onHandleKey, onHandleKeyUp };
}
