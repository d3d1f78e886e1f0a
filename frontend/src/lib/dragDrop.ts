import { bridgeKind, listen, type UnlistenFn } from './ipc';

/** The event through which orvanta's window reports files dragged onto it. */
export const DRAG_DROP_EVENT = 'window://drag-drop';

export interface DragDropEvent {
  type: 'enter' | 'over' | 'leave' | 'drop';
  /** Local paths of the dragged files (empty on `leave`). */
  paths: string[];
  /** Where the pointer is, in CSS pixels of the page; absent on `leave`. */
  position?: { x: number; y: number };
}

const TYPES: ReadonlySet<string> = new Set(['enter', 'over', 'leave', 'drop']);

// The payload as the window sends it; anything else is dropped rather than handed on half-read.
function readEvent(payload: unknown): DragDropEvent | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { type, paths, position } = payload as Record<string, unknown>;
  if (typeof type !== 'string' || !TYPES.has(type)) return null;
  if (!Array.isArray(paths) || !paths.every((p) => typeof p === 'string')) return null;
  const event: DragDropEvent = { type: type as DragDropEvent['type'], paths: paths as string[] };
  if (typeof position === 'object' && position !== null) {
    const { x, y } = position as Record<string, unknown>;
    if (typeof x === 'number' && typeof y === 'number') event.position = { x, y };
  }
  return event;
}

/**
 * Calls `handler` for every file dragged over or dropped on orvanta's window. Files come this
 * way only in the desktop window: the page never sees them as a browser drop there. Elsewhere
 * (browser mode, a plain browser) nothing is dragged through orvanta and the returned unlisten
 * function does nothing.
 */
export async function onDragDrop(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  if (bridgeKind() !== 'window') return () => Promise.resolve();
  return listen<unknown>(DRAG_DROP_EVENT, ({ payload }) => {
    const event = readEvent(payload);
    if (event !== null) handler(event);
  });
}
