// The divider between the terminal pane and the session panel: dragged with the primary button,
// pulled onto 80 and 120 columns, the width kept once it is let go; a double click resets it.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useEffect, useRef, useState, type PointerEvent, type RefObject } from 'react';

import { uiStateGet, uiStateSet } from '../../state/uiState';
import { charMetrics, clampPaneWidth, columnsAt, dragPaneWidth, PANE_DEFAULT } from './layout';

const WIDTH_KEY = 'orvanta.sessions.termWidth';

const isWidth = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value > 0;

/** The pane width the person last chose (620 px until then). */
export function storedPaneWidth(): number {
  return uiStateGet(WIDTH_KEY, isWidth) ?? PANE_DEFAULT;
}

export function storePaneWidth(width: number): void {
  uiStateSet(WIDTH_KEY, Math.round(width));
}

export interface PaneDividerProps {
  /** The pane's width as shown. */
  width: number;
  body: number;
  onWidth: (width: number) => void;
  onStore: (width: number) => void;
}

export function PaneDivider({ width, body, onWidth, onStore }: PaneDividerProps) {
  const { t } = useLingui();
  const drag = useRef<{ x: number; width: number; last: number; charWidth: number } | null>(null);
  const [tip, setTip] = useState<number | null>(null);

  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { x: e.clientX, width, last: width, charWidth: charMetrics().width };
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (d === null) return;
    // A body not measured yet sets no upper bound.
    const next = dragPaneWidth(d.width + e.clientX - d.x, body > 0 ? body : Infinity, d.charWidth);
    d.last = next;
    onWidth(next);
    setTip(columnsAt(next, d.charWidth));
  };
  const up = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (d === null) return;
    drag.current = null;
    e.currentTarget.releasePointerCapture?.(e.pointerId);
    setTip(null);
    onStore(d.last);
  };

  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-valuenow={Math.round(width)}
      aria-label={t`Terminal width`}
      data-testid="pane-divider"
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
      onDoubleClick={() => {
        onWidth(PANE_DEFAULT);
        onStore(PANE_DEFAULT);
      }}
      className="group relative w-[5px] shrink-0 cursor-col-resize touch-none bg-border hover:bg-accent-line"
    >
      {tip !== null && (
        <span className="pointer-events-none absolute top-3 left-2 z-10 whitespace-nowrap rounded-md bg-text px-2 py-0.5 text-[12px] font-medium text-bg">
          {plural(tip, { one: '# column', other: '# columns' })}
        </span>
      )}
    </div>
  );
}

/** The element's inner width as it changes; 0 until measured. */
function useClientWidth(ref: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const element = ref.current;
    if (element === null || typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

/**
 * The terminal pane's width: the stored one, or the one being dragged, held inside the body the
 * pane shares with the panel (`body`, 0 until measured).
 */
export function usePaneWidth(bodyRef: RefObject<HTMLElement | null>) {
  const [storedWidth, setStoredWidth] = useState(storedPaneWidth);
  const [dragWidth, setDragWidth] = useState<number | null>(null);
  const body = useClientWidth(bodyRef);
  const wanted = dragWidth ?? storedWidth;
  const store = (w: number) => {
    storePaneWidth(w);
    setStoredWidth(Math.round(w));
    setDragWidth(null);
  };
  return { width: body > 0 ? clampPaneWidth(wanted, body) : wanted, body, drag: setDragWidth, store };
}
