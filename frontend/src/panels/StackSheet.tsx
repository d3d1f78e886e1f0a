// The stack of side sheets at the window edge: wide windows show the panels side by side (older
// ones folded into strips when room runs out); narrow windows show them as one draggable bottom
// sheet with the panels lying on top of each other.
import { ArrowLeft, ChevronLeft, ChevronRight, Maximize2, MoveHorizontal, X } from 'lucide-react';
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';

import { FloatingSheet } from '../components/ui/FloatingSheet';
import { cn } from '../lib/cn';
import { descendantsOf, draggedHeight, dragOutcome, expandedPanels, GAP, panelWidth, STRIP, type SheetDrag, type WidthStep } from './stackLayout';
import { useLatest } from '../lib/useLatest';

export const REMOVE_AFTER_MS = 220;
// The bottom sheet's two heights, in hundredths of the window height.
const LARGE_VH = 94;
const MEDIUM_VH = 60;

export interface StackEntry {
  id: string;
  parentId?: string | undefined;
  title: ReactNode;
  width?: number | undefined;
  extra?: ReactNode;
  content: ReactNode;
  initialWidthStep?: WidthStep | undefined;
}

export interface StackPanel extends StackEntry {
  closing: boolean;
  widthStep: WidthStep;
}

export interface StackSheetValue {
  panels: readonly StackPanel[];
  push: (entry: StackEntry) => void;
  pop: () => void;
  close: (index: number) => void;
  closeById: (id: string) => void;
  clear: () => void;
  /** Gives an open panel another title, leaving the panels above it open. */
  retitle: (id: string, title: ReactNode) => void;
}

export interface StackLabels {
  close: string;
  back: string;
  expand: string;
  fullscreen: string;
}

type Snap = 'large' | 'medium';

const Context = createContext<StackSheetValue | null>(null);

export function useStackSheet(): StackSheetValue {
  const value = useContext(Context);
  if (value === null) throw new Error('useStackSheet used outside StackSheet');
  return value;
}

/** The stack operations on a list of panels; exported for the tests of their rules. */
export function pushEntry(panels: readonly StackPanel[], entry: StackEntry): StackPanel[] {
  const panel: StackPanel = { ...entry, closing: false, widthStep: entry.initialWidthStep ?? 0 };
  const at = panels.findIndex((p) => p.id === entry.id);
  if (at >= 0) return [...panels.slice(0, at), panel];
  return [...panels, panel];
}

export interface StackSheetProps {
  isMobile: boolean;
  onClear?: () => void;
  initialSnap?: Snap;
  side?: 'right' | 'left';
  labels: StackLabels;
  children?: ReactNode;
}

function useWindowSize() {
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return size;
}

export function StackSheet({ isMobile, onClear, initialSnap = 'large', side = 'right', labels, children }: StackSheetProps) {
  const [panels, setPanels] = useState<StackPanel[]>([]);
  const [snap, setSnap] = useState<Snap>(initialSnap);
  const panelsRef = useLatest(panels);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const later = useCallback((run: () => void) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      run();
    }, REMOVE_AFTER_MS);
    timers.current.add(timer);
  }, []);
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
    };
  }, []);

  const push = useCallback(
    (entry: StackEntry) => {
      if (panelsRef.current.length === 0) setSnap(initialSnap);
      setPanels((list) => pushEntry(list, entry));
    },
    [initialSnap, panelsRef],
  );

  const close = useCallback(
    (index: number) => {
      const ids = new Set(panelsRef.current.slice(index).map((p) => p.id));
      if (ids.size === 0) return;
      setPanels((list) => list.map((p) => (ids.has(p.id) ? { ...p, closing: true } : p)));
      later(() => setPanels((list) => list.filter((p) => !ids.has(p.id))));
    },
    [later, panelsRef],
  );

  const closeById = useCallback(
    (id: string) => {
      if (!panelsRef.current.some((p) => p.id === id)) return;
      const ids = descendantsOf(panelsRef.current, id);
      setPanels((list) => list.map((p) => (ids.has(p.id) ? { ...p, closing: true } : p)));
      later(() => setPanels((list) => list.filter((p) => !p.closing)));
    },
    [later, panelsRef],
  );

  const pop = useCallback(() => {
    const newest = panelsRef.current.at(-1);
    if (newest === undefined) return;
    setPanels((list) => list.map((p) => (p.id === newest.id ? { ...p, closing: true } : p)));
    later(() => setPanels((list) => list.filter((p) => p.id !== newest.id)));
  }, [later, panelsRef]);

  const clear = useCallback(() => {
    const ids = new Set(panelsRef.current.map((p) => p.id));
    setPanels((list) => list.map((p) => ({ ...p, closing: true })));
    later(() => setPanels((list) => list.filter((p) => !ids.has(p.id))));
  }, [later, panelsRef]);

  const retitle = useCallback((id: string, title: ReactNode) => {
    setPanels((list) => (list.some((p) => p.id === id && p.title !== title) ? list.map((p) => (p.id === id ? { ...p, title } : p)) : list));
  }, []);

  const setWidthStep = useCallback((id: string, step: WidthStep) => {
    setPanels((list) => list.map((p) => (p.id === id ? { ...p, widthStep: step } : p)));
  }, []);

  // The stack became empty after having held panels.
  const held = useRef(false);
  const onClearRef = useLatest(onClear);
  useEffect(() => {
    if (panels.length > 0) held.current = true;
    else if (held.current) {
      held.current = false;
      onClearRef.current?.();
    }
  }, [onClearRef, panels.length]);

  const value = useMemo<StackSheetValue>(
    () => ({ panels, push, pop, close, closeById, clear, retitle }),
    [panels, push, pop, close, closeById, clear, retitle],
  );

  return (
    <Context.Provider value={value}>
      {children}
      {panels.length > 0 &&
        createPortal(
          isMobile ? (
            <NarrowStack panels={panels} snap={snap} setSnap={setSnap} labels={labels} onBack={pop} onCloseAll={clear} />
          ) : (
            <WideStack panels={panels} side={side} labels={labels} close={close} closeById={closeById} setWidthStep={setWidthStep} />
          ),
          document.body,
        )}
    </Context.Provider>
  );
}

function PanelHeader({
  panel,
  labels,
  back,
  narrow,
  onClose,
  onBack,
  onStep,
}: {
  panel: StackPanel;
  labels: StackLabels;
  back: boolean;
  narrow: boolean;
  onClose?: () => void;
  onBack?: () => void;
  onStep?: (step: WidthStep) => void;
}) {
  const iconButton =
    'inline-flex size-8 shrink-0 items-center justify-center rounded-md text-muted outline-none hover:bg-hover hover:text-text focus-visible:ring-[3px] focus-visible:ring-accent-soft';
  return (
    <div className="flex items-center gap-2 border-b border-border px-4 py-3">
      {back && (
        <button type="button" aria-label={labels.back} title={labels.back} className={iconButton} onClick={onBack}>
          <ArrowLeft aria-hidden className="size-4" />
        </button>
      )}
      <h2 className="min-w-0 flex-1 truncate text-base font-semibold">{panel.title}</h2>
      {panel.extra}
      {!narrow && onStep !== undefined && (
        <>
          <button
            type="button"
            aria-label={labels.expand}
            title={labels.expand}
            aria-pressed={panel.widthStep === 1}
            className={cn(iconButton, panel.widthStep === 1 && 'bg-hover text-text')}
            onClick={() => onStep(panel.widthStep === 1 ? 0 : 1)}
          >
            <MoveHorizontal aria-hidden className="size-4" />
          </button>
          <button
            type="button"
            aria-label={labels.fullscreen}
            title={labels.fullscreen}
            aria-pressed={panel.widthStep === 2}
            className={cn(iconButton, panel.widthStep === 2 && 'bg-hover text-text')}
            onClick={() => onStep(panel.widthStep === 2 ? 0 : 2)}
          >
            <Maximize2 aria-hidden className="size-4" />
          </button>
        </>
      )}
      {!narrow && (
        <button type="button" aria-label={labels.close} title={labels.close} className={iconButton} onClick={onClose}>
          <X aria-hidden className="size-4" />
        </button>
      )}
    </div>
  );
}

function WideStack({
  panels,
  side,
  labels,
  close,
  closeById,
  setWidthStep,
}: {
  panels: readonly StackPanel[];
  side: 'right' | 'left';
  labels: StackLabels;
  close: (index: number) => void;
  closeById: (id: string) => void;
  setWidthStep: (id: string, step: WidthStep) => void;
}) {
  const { width: windowWidth } = useWindowSize();
  const n = panels.length;
  const widths = panels.map((p) => panelWidth(p.width, p.widthStep, n, windowWidth));
  const expanded = expandedPanels(widths, windowWidth);
  const Chevron = side === 'right' ? ChevronRight : ChevronLeft;
  return (
    <div
      data-stack-sheet
      className={cn('fixed top-4 bottom-4 z-40 flex items-stretch', side === 'right' ? 'right-4 flex-row-reverse' : 'left-4 flex-row')}
      style={{ gap: GAP }}
    >
      {panels.map((panel, index) => {
        const open = expanded[index] ?? false;
        const style: CSSProperties = {
          width: open ? widths[index] : STRIP,
          transition: panel.closing ? 'none' : 'width 280ms cubic-bezier(0.32, 0.72, 0, 1)',
        };
        return (
          <section
            key={panel.id}
            data-project-panel={panel.id}
            data-closing={panel.closing || undefined}
            aria-label={typeof panel.title === 'string' ? panel.title : undefined}
            className={cn(
              'project-sheet flex min-h-0 flex-col overflow-hidden rounded-xl border border-border bg-surface',
              index === 0 ? 'shadow-sheet' : 'shadow-md',
              panel.closing ? 'animate-sheet-out' : 'animate-sheet-in',
            )}
            style={style}
          >
            {open ? (
              <div className="flex min-h-0 flex-1 animate-fade-in flex-col">
                <PanelHeader
                  panel={panel}
                  labels={labels}
                  back={false}
                  narrow={false}
                  onClose={() => closeById(panel.id)}
                  onStep={(step) => setWidthStep(panel.id, step)}
                />
                <div className="min-h-0 flex-1 overflow-y-auto overscroll-contain">{panel.content}</div>
              </div>
            ) : (
              <button
                type="button"
                data-panel-strip
                tabIndex={open ? -1 : 0}
                aria-label={typeof panel.title === 'string' ? panel.title : undefined}
                className="flex h-full w-full animate-strip-in flex-col items-center gap-3 pt-3 text-muted outline-none hover:bg-hover focus-visible:ring-[3px] focus-visible:ring-accent-soft"
                onClick={() => close(index + 1)}
              >
                <Chevron aria-hidden className="size-4 shrink-0" />
                {typeof panel.title === 'string' && (
                  <span className="max-h-[140px] truncate text-[11px] [writing-mode:vertical-rl] rotate-180">{panel.title}</span>
                )}
              </button>
            )}
          </section>
        );
      })}
    </div>
  );
}

function NarrowStack({
  panels,
  snap,
  setSnap,
  labels,
  onBack,
  onCloseAll,
}: {
  panels: readonly StackPanel[];
  snap: Snap;
  setSnap: (snap: Snap) => void;
  labels: StackLabels;
  onBack: () => void;
  onCloseAll: () => void;
}) {
  const { height: windowHeight } = useWindowSize();
  const large = (windowHeight * LARGE_VH) / 100;
  const medium = (windowHeight * MEDIUM_VH) / 100;
  const [dragHeight, setDragHeight] = useState<number | null>(null);
  const drag = useRef<{ spec: SheetDrag; startY: number; lastY: number; lastT: number; velocity: number; height: number } | null>(null);
  const open = panels.some((p) => !p.closing);

  // The panel in place: the newest one that is not leaving.
  let current = panels.length - 1;
  while (current > 0 && panels[current]?.closing === true) current--;

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (target.closest('button, a, input, [role="button"]') !== null) return;
    const start = snap === 'large' ? large : medium;
    drag.current = { spec: { startHeight: start, large, medium, windowHeight }, startY: e.clientY, lastY: e.clientY, lastT: e.timeStamp, velocity: 0, height: start };
    setDragHeight(start);
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (d === null) return;
    const dt = Math.max(1, e.timeStamp - d.lastT);
    d.velocity = (e.clientY - d.lastY) / dt;
    d.lastY = e.clientY;
    d.lastT = e.timeStamp;
    d.height = draggedHeight(d.spec, e.clientY - d.startY);
    setDragHeight(d.height);
  };
  const onPointerUp = () => {
    const d = drag.current;
    if (d === null) return;
    drag.current = null;
    const outcome = dragOutcome(d.spec, d.height, d.velocity);
    setDragHeight(null);
    if (outcome === 'close') onCloseAll();
    else setSnap(outcome);
  };

  return (
    <FloatingSheet
      open={open}
      onClose={onCloseAll}
      placement="bottom"
      margin={0}
      height={dragHeight ?? `${snap === 'large' ? LARGE_VH : MEDIUM_VH}vh`}
      closeIcon={null}
      // Escape belongs to the panel controller, which asks before unsaved changes go.
      keyboard={false}
      // Panels open lists and menus at the top of the document; a modal sheet would shut them out.
      isOverlay={false}
      data-stack-sheet
      data-floating
      className="rounded-none rounded-t-[20px]"
      classNames={{ body: 'relative overflow-hidden p-0' }}
      styles={{ wrapper: { transition: dragHeight === null ? 'height 300ms, transform 300ms' : 'none' } }}
    >
      {panels.map((panel, index) => {
        const shift = panel.closing ? 'translate-x-full' : index < current ? '-translate-x-[28%]' : 'translate-x-0';
        return (
          <section
            key={panel.id}
            data-project-panel={panel.id}
            data-closing={panel.closing || undefined}
            aria-label={typeof panel.title === 'string' ? panel.title : undefined}
            inert={index !== current ? true : undefined}
            className={cn('project-sheet absolute inset-0 flex flex-col bg-surface transition-transform duration-[320ms]', shift)}
          >
            <div
              data-sheet-drag
              className="touch-none select-none"
              onPointerDown={onPointerDown}
              onPointerMove={onPointerMove}
              onPointerUp={onPointerUp}
              onPointerCancel={onPointerUp}
            >
              <div className="flex justify-center pt-2">
                <span aria-hidden className="h-1.5 w-10 rounded-full bg-border-strong" />
              </div>
              <PanelHeader panel={panel} labels={labels} back={index > 0} narrow onBack={onBack} />
            </div>
            <div className="min-h-0 flex-1 overflow-y-auto overscroll-contain pb-[env(safe-area-inset-bottom)]">{panel.content}</div>
          </section>
        );
      })}
    </FloatingSheet>
  );
}
