// Panel widths and which panels stay expanded, computed from numbers so that a layout never
// depends on a measurement taken mid-animation.

export const STRIP = 44;
export const GAP = 8;
export const MARGIN = 32; // 16 on each side
export const WIDEN_BY = 280;
export const WIDEN_CAP = 1000;
export const BASE_WIDTH = 440;

export type WidthStep = 0 | 1 | 2;

/** The drawn width of a panel of base width `base` in a stack of `count` on a window of `windowWidth`. */
export function panelWidth(base: number | undefined, step: WidthStep, count: number, windowWidth: number): number {
  const b = base ?? BASE_WIDTH;
  const limit = windowWidth - MARGIN;
  if (step === 1) return Math.min(b + WIDEN_BY, WIDEN_CAP, limit);
  if (step === 2) return Math.min(Math.max(windowWidth - MARGIN - (count - 1) * (STRIP + GAP), b), limit);
  return Math.min(b, limit);
}

/** Per panel (oldest first), whether it is drawn expanded rather than as a strip. */
export function expandedPanels(widths: readonly number[], windowWidth: number): boolean[] {
  const n = widths.length;
  const out = widths.map(() => false);
  if (n === 0) return out;
  let left = windowWidth - MARGIN - (n * STRIP + (n - 1) * GAP);
  out[n - 1] = true;
  left -= (widths[n - 1] ?? 0) - STRIP;
  if (left < 0) return out;
  for (let i = n - 2; i >= 0; i--) {
    const need = (widths[i] ?? 0) - STRIP;
    if (need <= left) {
      out[i] = true;
      left -= need;
    }
  }
  return out;
}

/** The ids of a panel and of every panel whose parent chain leads to it. */
export function descendantsOf<T extends { id: string; parentId?: string | undefined }>(entries: readonly T[], id: string): Set<string> {
  const ids = new Set<string>([id]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const entry of entries) {
      if (entry.parentId !== undefined && ids.has(entry.parentId) && !ids.has(entry.id)) {
        ids.add(entry.id);
        grew = true;
      }
    }
  }
  return ids;
}

export interface SheetDrag {
  startHeight: number;
  large: number;
  medium: number;
  windowHeight: number;
}

/** The sheet height while dragging by `moved` pixels downward (negative: upward), with resistance at the ends. */
export function draggedHeight(drag: SheetDrag, moved: number): number {
  const h = drag.startHeight - moved;
  if (h > drag.large) return drag.large + (h - drag.large) * 0.15;
  if (h < 80) return 80 - (80 - h) * 0.1;
  return h;
}

/** What a released drag does: close everything, or settle on one of the two heights. */
export function dragOutcome(drag: SheetDrag, height: number, velocity: number): 'close' | 'large' | 'medium' {
  // velocity in pixels per millisecond, positive downward
  if (velocity > 0.5 || height < drag.windowHeight / 2) return 'close';
  if (-velocity > 0.5 || height >= (drag.large + drag.medium) / 2) return 'large';
  return 'medium';
}
