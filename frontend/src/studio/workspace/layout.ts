// Sizes of the agents' terminals and of the pane that holds them: character metrics, the size an
// agent starts with, and the divider between the terminal pane and the session panel.

export const FONT_SIZE = 12.5;
export const LINE_HEIGHT = 1.2;
export const SCROLLBACK = 5000;
/** Room around the character grid (padding and the scroll bar). */
export const ALLOW_X = 32;
export const ALLOW_Y = 24;
export const MIN_COLS = 20;
export const MIN_ROWS = 8;
export const DEFAULT_SIZE: TermSize = { cols: 100, rows: 30 };

export const PANE_MIN = 360;
/** The panel keeps at least this much of the body. */
export const PANEL_ROOM = 421;
export const PANE_DEFAULT = 620;
const SNAP_COLUMNS = [80, 120] as const;
const SNAP_DISTANCE = 12;

export interface TermSize {
  cols: number;
  rows: number;
}

export interface CharMetrics {
  width: number;
  height: number;
}

/** The line height in pixels: ceil(12.5 × 1.2). */
export const CELL_HEIGHT = Math.ceil(FONT_SIZE * LINE_HEIGHT);
export const FALLBACK_METRICS: CharMetrics = { width: 7.5, height: CELL_HEIGHT };

/** The mono family of the page, as the CSS variable names it. */
export function monoFamily(): string {
  if (typeof document === 'undefined') return 'monospace';
  const value = getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim();
  return value === '' ? 'monospace' : value;
}

/** The face the terminals fall back to for symbols the mono family can't draw (terminalSymbols.css). */
export const SYMBOLS_FAMILY = "'Noto Sans Symbols 2'";

/**
 * The terminals' family: the page's mono family with the symbols face before its closing generic
 * family, since browsers look no further than a generic family for a character it lacks.
 */
export function terminalFamily(): string {
  const families = monoFamily()
    .split(',')
    .map((family) => family.trim())
    .filter((family) => family !== '');
  const generic = families.at(-1) === 'monospace' ? families.splice(-1) : [];
  return [...families, SYMBOLS_FAMILY, ...generic].join(', ');
}

export function fontShorthand(family = monoFamily()): string {
  return `${FONT_SIZE}px ${family}`;
}

let cached: CharMetrics | null = null;

/** Waits (briefly at most) until the mono face at the terminal's size can be drawn. */
export async function monoFontReady(): Promise<void> {
  const fonts = typeof document === 'undefined' ? undefined : document.fonts;
  if (fonts === undefined || typeof fonts.load !== 'function') return;
  try {
    await fonts.load(fontShorthand());
  } catch {
    // A face that can't load leaves the fallback face, which measures as well.
  }
}

/**
 * The width of one character (the average over 50 "W") and the line height. Kept once the mono
 * face is in, so the first measure before it loads is not the one that stays.
 */
export function charMetrics(): CharMetrics {
  if (cached !== null) return cached;
  const font = fontShorthand();
  let context: CanvasRenderingContext2D | null = null;
  try {
    context = document.createElement('canvas').getContext('2d');
  } catch {
    context = null;
  }
  if (context === null) return FALLBACK_METRICS;
  context.font = font;
  const width = context.measureText('W'.repeat(50)).width / 50;
  if (!(width > 0)) return FALLBACK_METRICS;
  const metrics = { width, height: CELL_HEIGHT };
  let loaded = true;
  try {
    loaded = document.fonts?.check(font) ?? true;
  } catch {
    loaded = true;
  }
  if (loaded) cached = metrics;
  return metrics;
}

/** Forgets the measured metrics (tests). */
export function resetCharMetricsForTests(): void {
  cached = null;
}

/** The terminal size an agent starts with in a pane of this size; 100 × 30 when unmeasured. */
export function startSize(pane: { width: number; height: number } | null, metrics: CharMetrics): TermSize {
  if (pane === null || !(pane.width > 0) || !(pane.height > 0)) return DEFAULT_SIZE;
  return {
    cols: Math.max(MIN_COLS, Math.floor((pane.width - ALLOW_X) / metrics.width)),
    rows: Math.max(MIN_ROWS, Math.floor((pane.height - ALLOW_Y) / metrics.height)),
  };
}

/** The pane's width as shown: at least 360 px, and leaving the panel 421 px of the body. */
export function clampPaneWidth(width: number, body: number): number {
  return Math.round(Math.max(PANE_MIN, Math.min(width, body - PANEL_ROOM)));
}

/** The pane width at which the terminal is exactly this many columns wide. */
export function widthForColumns(cols: number, charWidth: number): number {
  return ALLOW_X + cols * charWidth + charWidth / 2;
}

export function columnsAt(width: number, charWidth: number): number {
  return Math.max(0, Math.floor((width - ALLOW_X) / charWidth));
}

/**
 * Where a drag to `width` puts the divider: clamped to the body, and pulled onto the width of 80
 * or 120 columns when within 12 px of it (unless that width lies outside the clamp).
 */
export function dragPaneWidth(width: number, body: number, charWidth: number): number {
  const clamped = clampPaneWidth(width, body);
  for (const cols of SNAP_COLUMNS) {
    const target = widthForColumns(cols, charWidth);
    if (Math.abs(clamped - target) <= SNAP_DISTANCE && clampPaneWidth(target, body) === Math.round(target)) {
      return Math.round(target);
    }
  }
  return clamped;
}
