// How often a terminal draws while bulk output streams into it. xterm.js draws once per animation
// frame whenever output changed the screen, and with the DOM renderer a frame of a scrolling
// screen costs rows rebuilt, layout, text shaping and paint: while megabytes stream in, those
// frames take most of the main thread and the output is parsed several times slower. So once
// more than a little output has come since the last frame drawn (or waits to be parsed), the
// next frame waits until a frame interval of its own has passed: a lower frame rate while output
// streams. Small output (an echo, a prompt, a program redrawing its screen) is drawn at the next
// frame as always, and so is anything after a frame interval without one.
import type { Terminal } from '@xterm/xterm';

export interface DrawPaceOptions {
  /** Output since the last frame drawn, or waiting to be parsed, from which on it streams. */
  burstBytes: number;
  /** At most one frame this often while output streams. */
  intervalMs: number;
}

export const DRAW_PACE: DrawPaceOptions = { burstBytes: 16384, intervalMs: 100 };

/** The pacing rule, on times the caller gives (milliseconds on one clock). */
export class DrawPace {
  private given = 0;
  private parsedBytes = 0;
  private sinceDrawn = 0;
  private lastDrawn = -Infinity;
  private streamedBefore = false;

  constructor(private readonly options: DrawPaceOptions = DRAW_PACE) {}

  /** `bytes` of output were given to the terminal. */
  arrived(bytes: number): void {
    this.given += bytes;
    this.sinceDrawn += bytes;
  }

  /** The terminal parsed `bytes` of what it was given. */
  parsed(bytes: number): void {
    this.parsedBytes = Math.min(this.given, this.parsedBytes + bytes);
  }

  /** A frame was drawn at `now`. */
  drawn(now: number): void {
    this.streamedBefore = this.burst;
    this.lastDrawn = now;
    this.sinceDrawn = 0;
  }

  /** Much output came since the last frame, or waits to be parsed. */
  private get burst(): boolean {
    const { burstBytes } = this.options;
    return this.sinceDrawn >= burstBytes || this.given - this.parsedBytes >= burstBytes;
  }

  /**
   * Whether output streams: a burst now, or at the last frame (what comes in the moment after a
   * frame is the same stream even before it adds up to a burst again).
   */
  get streaming(): boolean {
    return this.burst || this.streamedBefore;
  }

  /** How long a frame asked for at `now` waits: 0 to draw at the next animation frame. */
  wait(now: number): number {
    if (!this.streaming) return 0;
    return Math.max(0, this.lastDrawn + this.options.intervalMs - now);
  }
}

type Cell = [number, number] | undefined;

/** Whether a selection selects nothing: no ends, or both at the same cell. */
function selectsNothing(start: Cell, end: Cell): boolean {
  return start === undefined || end === undefined || (start[0] === end[0] && start[1] === end[1]);
}

interface RenderService {
  refreshRows: (start: number, end: number, isRedrawOnly?: boolean) => void;
  handleSelectionChanged: (start: Cell, end: Cell, columnSelectMode: boolean) => void;
}

function renderServiceOf(term: Terminal): RenderService | null {
  const service = (term as unknown as { _core?: { _renderService?: Partial<RenderService> } })._core?._renderService;
  if (typeof service?.refreshRows !== 'function' || typeof service.handleSelectionChanged !== 'function') return null;
  return service as RenderService;
}

export interface PacedDrawing {
  /** Counts output given to the terminal. */
  arrived: (bytes: number) => void;
  /** Counts output the terminal has parsed (a write's callback). */
  parsed: (bytes: number) => void;
  dispose: () => void;
}

/**
 * Paces the terminal's frames by `pace`. The frames are asked for through xterm.js's render
 * service, which isn't public: this reaches it by its own names, and without them the terminal
 * draws as it always does.
 *
 * Besides its rows' frames, xterm.js redraws the selection in a frame of its own after every line
 * that scrolls, and with the DOM renderer that rebuilds every row a second time, selection or
 * not. A redraw from nothing selected to nothing selected changes nothing on the screen (the rows'
 * own frames draw their text), so it is left out; others are paced with the rows.
 */
export function paceDrawing(term: Terminal, pace: DrawPace = new DrawPace(), now: () => number = () => performance.now()): PacedDrawing {
  const service = renderServiceOf(term);
  if (service === null) {
    console.error('orvanta: the terminal draws every frame of bulk output (its render service is not there)');
    return { arrived: () => undefined, parsed: () => undefined, dispose: () => undefined };
  }
  const own = {
    refreshRows: Object.prototype.hasOwnProperty.call(service, 'refreshRows'),
    handleSelectionChanged: Object.prototype.hasOwnProperty.call(service, 'handleSelectionChanged'),
  };
  const { refreshRows, handleSelectionChanged } = service;
  let rows: { start: number; end: number; redrawOnly: boolean } | null = null;
  let selection: { start: Cell; end: Cell; columnSelectMode: boolean } | null = null;
  let shownEmpty = true;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const select = (start: Cell, end: Cell, columnSelectMode: boolean) => {
    shownEmpty = selectsNothing(start, end);
    handleSelectionChanged.call(service, start, end, columnSelectMode);
  };
  // Draws what is held once its wait is over; otherwise (re)sets the timer for it.
  const release = () => {
    if (rows === null && selection === null) return;
    const wait = pace.wait(now());
    clearTimeout(timer);
    if (wait > 0) {
      timer = setTimeout(release, wait);
      return;
    }
    timer = undefined;
    const heldRows = rows;
    const heldSelection = selection;
    rows = null;
    selection = null;
    if (heldRows !== null) refreshRows.call(service, heldRows.start, heldRows.end, heldRows.redrawOnly);
    if (heldSelection !== null && !(shownEmpty && selectsNothing(heldSelection.start, heldSelection.end))) {
      select(heldSelection.start, heldSelection.end, heldSelection.columnSelectMode);
    }
  };
  const hold = () => {
    if (timer === undefined) timer = setTimeout(release, Math.max(0, pace.wait(now())));
  };

  service.refreshRows = (start, end, redrawOnly = false) => {
    if (rows !== null) {
      rows.start = Math.min(rows.start, start);
      rows.end = Math.max(rows.end, end);
      rows.redrawOnly &&= redrawOnly;
    } else if (pace.wait(now()) > 0) {
      rows = { start, end, redrawOnly };
      hold();
    } else {
      refreshRows.call(service, start, end, redrawOnly);
    }
  };
  service.handleSelectionChanged = (start, end, columnSelectMode) => {
    if (selection === null && shownEmpty && selectsNothing(start, end)) return;
    if (pace.wait(now()) > 0) {
      selection = { start, end, columnSelectMode };
      hold();
    } else {
      selection = null;
      select(start, end, columnSelectMode);
    }
  };
  const rendered = term.onRender(() => pace.drawn(now()));

  const settle = () => {
    if ((rows !== null || selection !== null) && pace.wait(now()) <= 0) release();
  };
  return {
    arrived: (bytes) => {
      pace.arrived(bytes);
      settle();
    },
    parsed: (bytes) => {
      pace.parsed(bytes);
      settle();
    },
    dispose: () => {
      rendered.dispose();
      clearTimeout(timer);
      rows = null;
      selection = null;
      const mutable = service as Partial<RenderService>;
      if (own.refreshRows) service.refreshRows = refreshRows;
      else delete mutable.refreshRows;
      if (own.handleSelectionChanged) service.handleSelectionChanged = handleSelectionChanged;
      else delete mutable.handleSelectionChanged;
    },
  };
}
