// The one road by which screens open, raise and close panels: it keeps requests away from a
// stack that is animating, asks before unsaved changes are lost, and gives the focus back to
// where it was when a panel goes.
import { msg } from '@lingui/core/macro';
import { useLingui } from '@lingui/react';
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  type ReactNode,
} from 'react';

import { isInOpenList } from '../components/form/openList';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { GuardStore } from './guards';
import { descendantsOf } from './stackLayout';
import { useStackSheet, type StackPanel } from './StackSheet';
import { ExternalStore, useExternalStore } from '../lib/externalStore';
import { useLatest } from '../lib/useLatest';

export const COOLDOWN_MS = 280;
export const STANDARD_WIDTH = 460;
export const NARROW_WIDTH = 380;
export const COMPARE_WIDTH = 600;

const FOCUS_TARGET = 'input:not([aria-hidden="true"]), textarea, [data-panel-focus]';
const HEADINGS = '#projects-heading, #content-heading, #assets-heading, #channels-heading, #publishing-heading';

type Title = () => ReactNode;

export interface ProjectPanelsValue {
  openPanel: (title: Title, render: (panelId: string) => ReactNode, parentId?: string, width?: number, key?: string) => string | undefined;
  /** Brings the open panel with this key to the front and into focus; false when none is open. */
  raise: (key: string) => boolean;
  /** True while the stack takes no requests: paused, closing, or just moved. */
  busy: () => boolean;
  close: (panelId: string) => void;
  closeAll: () => void;
  locked: boolean;
  guards: GuardStore;
}

const Context = createContext<ProjectPanelsValue | null>(null);

export function useProjectPanels(): ProjectPanelsValue {
  const value = useContext(Context);
  if (value === null) throw new Error('Project panels context is missing');
  return value;
}

/** Registers a panel's unsaved-changes test while the calling component is mounted. */
export function usePanelGuard(panelId: string, test: () => boolean): void {
  const { guards } = useProjectPanels();
  const testRef = useLatest(test);
  useEffect(() => guards.register(panelId, () => testRef.current()), [guards, panelId, testRef]);
}

// Panel content is drawn by the stack (in a portal under it), outside this provider; the
// frames read the current value from a store of its own.
type ValueBox = ExternalStore<ProjectPanelsValue | null>;

function focusInto(panelId: string) {
  requestAnimationFrame(() => {
    const frame = document.querySelector(`[data-project-panel="${CSS.escape(panelId)}"]`);
    const target = frame?.querySelector<HTMLElement>(FOCUS_TARGET);
    target?.focus();
  });
}

function PanelFrame({ box, panelId, children }: { box: ValueBox; panelId: string; children: ReactNode }) {
  const value = useExternalStore(box);
  const { paused } = useProjectWorkspace();
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (paused) return;
    const target = ref.current?.querySelector<HTMLElement>(FOCUS_TARGET);
    if (target !== null && target !== undefined) requestAnimationFrame(() => target.focus());
  }, [paused]);
  if (value === null) return null;
  return (
    <Context.Provider value={value}>
      <div ref={ref} data-panel-frame={panelId} inert={value.locked || paused ? true : undefined} className="flex min-h-full flex-col">
        {children}
      </div>
    </Context.Provider>
  );
}

interface PanelMeta {
  focusBefore: Element | null;
  title: Title;
  key: string | undefined;
}

export function ProjectPanels({ children }: { children?: ReactNode }) {
  const { i18n } = useLingui();
  const stack = useStackSheet();
  const { paused, draftRef, setDraft } = useProjectWorkspace();
  const guards = useMemo(() => new GuardStore(), []);
  const box = useMemo<ValueBox>(() => new ExternalStore<ProjectPanelsValue | null>(null), []);
  const meta = useRef(new Map<string, PanelMeta>());
  const cooldownEnd = useRef(0);
  const panelsRef = useLatest(stack.panels);
  const locked = stack.panels.some((p) => p.closing);
  const lockedRef = useLatest(locked);
  const pausedRef = useLatest(paused);

  const busy = useCallback(() => pausedRef.current || lockedRef.current || Date.now() < cooldownEnd.current, [pausedRef, lockedRef]);
  const startCooldown = () => {
    cooldownEnd.current = Date.now() + COOLDOWN_MS;
  };

  const openPanel = useCallback<ProjectPanelsValue['openPanel']>(
    (title, render, parentId, width = STANDARD_WIDTH, key) => {
      if (busy()) return undefined;
      const panels = panelsRef.current;
      if (parentId !== undefined && !panels.some((p) => p.id === parentId)) return undefined;
      if (key !== undefined) {
        const index = panels.findIndex((p) => meta.current.get(p.id)?.key === key);
        const found = panels[index];
        if (found !== undefined) {
          if (index === panels.length - 1) {
            focusInto(found.id);
            return found.id;
          }
          const above = panels.slice(index + 1).map((p) => p.id).reverse();
          guards.run(above, () => {
            stack.push({ ...found, initialWidthStep: found.widthStep });
            startCooldown();
            setTimeout(() => focusInto(found.id), 300);
          });
          return found.id;
        }
      }
      const id = `project-panel-${crypto.randomUUID()}`;
      meta.current.set(id, { focusBefore: document.activeElement, title, key });
      stack.push({
        id,
        parentId,
        title: title(),
        width,
        extra: <span data-project-panel-header={id} />,
        content: (
          <PanelFrame box={box} panelId={id}>
            {render(id)}
          </PanelFrame>
        ),
      });
      return id;
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [stack.push, guards, box],
  );

  const raise = useCallback<ProjectPanelsValue['raise']>(
    (key) => {
      const open = panelsRef.current.find((p) => meta.current.get(p.id)?.key === key);
      if (open === undefined) return false;
      stack.push({ ...open, initialWidthStep: open.initialWidthStep });
      focusInto(open.id);
      return true;
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [stack.push],
  );

  const close = useCallback(
    (panelId: string) => {
      const panels = panelsRef.current;
      if (!panels.some((p) => p.id === panelId) || lockedRef.current || Date.now() < cooldownEnd.current) return;
      const ids = descendantsOf(panels, panelId);
      const order = panels.filter((p) => ids.has(p.id)).map((p) => p.id).reverse();
      guards.run(order, () => {
        startCooldown();
        stack.closeById(panelId);
      });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [guards, stack.closeById],
  );

  const closeAll = useCallback(() => {
    if (panelsRef.current.length === 0 || lockedRef.current) return;
    startCooldown();
    guards.keep();
    stack.clear();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [guards, stack.clear]);

  const value = useMemo<ProjectPanelsValue>(
    () => ({ openPanel, raise, busy, close, closeAll, locked, guards }),
    [openPanel, raise, busy, close, closeAll, locked, guards],
  );
  useLayoutEffect(() => box.set(value), [box, value]);

  // A pause (the session ended) clears the stack.
  useEffect(() => {
    if (paused && stack.panels.length > 0 && !locked) {
      guards.keep();
      stack.clear();
    }
  }, [paused, stack, locked, guards]);

  // Keys and clicks that would close panels go through the guard first; while the stack moves,
  // nothing reaches it.
  const closeLabelRef = useLatest(i18n._(PANEL_LABELS.close));
  const backLabelRef = useLatest(i18n._(PANEL_LABELS.back));
  const handlers = useLatest({ close, closeAll, stack });
  useEffect(() => {
    const inReauth = (target: EventTarget | null) => target instanceof Element && target.closest('[data-reauth]') !== null;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || inReauth(e.target)) return;
      const panels = panelsRef.current;
      if (lockedRef.current || Date.now() < cooldownEnd.current) {
        e.preventDefault();
        e.stopPropagation();
        return;
      }
      if (e.key !== 'Escape' || panels.length === 0) return;
      if (isInOpenList(e.target)) {
        // the open list closes by itself; the panel stays
        return;
      }
      e.preventDefault();
      e.stopPropagation();
      if (guards.prompt !== null) {
        guards.keep();
        return;
      }
      const newest = panels.at(-1);
      if (newest !== undefined) handlers.current.close(newest.id);
    };
    const onClick = (e: MouseEvent) => {
      const target = e.target instanceof Element ? e.target : null;
      if (target === null) return;
      const panels = panelsRef.current;
      if (panels.length === 0) return;
      const inStack = target.closest('[data-stack-sheet], #projects-workspace') !== null;
      if ((lockedRef.current || Date.now() < cooldownEnd.current) && inStack) {
        e.preventDefault();
        e.stopPropagation();
        return;
      }
      if (e.type !== 'click') return;
      const frame = target.closest<HTMLElement>('[data-project-panel]');
      const button = target.closest<HTMLElement>('button');
      const { stack: s } = handlers.current;
      const consume = () => {
        e.preventDefault();
        e.stopPropagation();
      };
      if (target.closest('[data-stack-sheet] [data-sheet-mask]') !== null) {
        consume();
        const all = panels.map((p) => p.id).reverse();
        guards.run(all, () => {
          startCooldown();
          s.clear();
        });
        return;
      }
      if (frame === null || button === null) return;
      const panelId = frame.dataset.projectPanel ?? '';
      const label = button.getAttribute('aria-label');
      if (button.hasAttribute('data-panel-strip')) {
        consume();
        const index = panels.findIndex((p) => p.id === panelId);
        const above = panels.slice(index + 1).map((p) => p.id).reverse();
        guards.run(above, () => {
          startCooldown();
          s.close(index + 1);
        });
      } else if (label === closeLabelRef.current && frame.querySelector('[data-panel-frame]')?.contains(button) !== true) {
        consume();
        handlers.current.close(panelId);
      } else if (label === backLabelRef.current && frame.querySelector('[data-panel-frame]')?.contains(button) !== true) {
        consume();
        const newest = panels.at(-1);
        if (newest === undefined) return;
        guards.run([newest.id], () => {
          startCooldown();
          s.pop();
        });
      }
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('click', onClick, true);
    document.addEventListener('pointerdown', onClick, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('click', onClick, true);
      document.removeEventListener('pointerdown', onClick, true);
    };
  }, [backLabelRef, closeLabelRef, guards, handlers, lockedRef, panelsRef]);


  // After the stack changes: the closing marker, focus return, and drafts whose views are gone.
  const previous = useRef<readonly StackPanel[]>([]);
  useEffect(() => {
    const before = previous.current;
    previous.current = stack.panels;
    if (locked) {
      startCooldown();
      document.body.classList.add('projects-closing');
    } else {
      document.body.classList.remove('projects-closing');
    }
    const ids = new Set(stack.panels.map((p) => p.id));
    const gone = before.filter((p) => !ids.has(p.id));
    if (gone.length === 0) return;
    const newestGone = gone.at(-1)!;
    const focusBefore = meta.current.get(newestGone.id)?.focusBefore ?? null;
    for (const p of gone) {
      meta.current.delete(p.id);
      guards.forget(p.id);
    }
    if (!pausedRef.current) {
      requestAnimationFrame(() => {
        if (panelsRef.current.some((p) => p.closing)) return;
        if (focusBefore instanceof HTMLElement && focusBefore.isConnected) focusBefore.focus();
        else document.querySelector<HTMLElement>(HEADINGS)?.focus();
      });
    }
    const held = draftRef.current;
    if (held !== null && !held.busy && document.querySelector('[data-project-editor]') === null) setDraft(null);
  }, [stack.panels, locked, guards, draftRef, setDraft, pausedRef, panelsRef]);

  // The room the stack leaves to the main area.
  useEffect(() => {
    const body = document.body;
    if (stack.panels.length === 0) {
      body.classList.remove('projects-sheet-open');
      body.removeAttribute('data-sheet-room');
      body.style.removeProperty('--sheet-stack');
      return;
    }
    body.classList.add('projects-sheet-open');
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => measure()) : null;
    let observed: Element | null = null;
    const measure = () => {
      const sheet = document.querySelector<HTMLElement>('[data-stack-sheet]');
      // The stack changes form (wide or floating) when the window crosses the narrow width.
      if (sheet !== observed) {
        observer?.disconnect();
        if (sheet !== null) observer?.observe(sheet);
        observed = sheet;
      }
      if (sheet === null) return;
      if (sheet.hasAttribute('data-floating')) {
        body.dataset.sheetRoom = 'floating';
        body.style.removeProperty('--sheet-stack');
        return;
      }
      const left = sheet.getBoundingClientRect().left;
      body.style.setProperty('--sheet-stack', `${Math.max(0, Math.round(window.innerWidth - left))}px`);
      const nav = document.getElementById('project-nav');
      const navRight = nav === null ? 0 : nav.getBoundingClientRect().right;
      body.dataset.sheetRoom = left - navRight < 360 ? 'tight' : 'wide';
    };
    measure();
    let frame = 0;
    const onResize = () => {
      measure();
      // again once the stack has taken its form for the new width
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(measure);
    };
    window.addEventListener('resize', onResize);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
      window.removeEventListener('resize', onResize);
    };
  }, [stack.panels]);

  useEffect(
    () => () => {
      document.body.classList.remove('projects-sheet-open', 'projects-closing');
      document.body.removeAttribute('data-sheet-room');
      document.body.style.removeProperty('--sheet-stack');
    },
    [],
  );

  // A change of language relabels the open panels without closing them.
  const shownLocale = useRef(i18n.locale);
  useEffect(() => {
    if (shownLocale.current === i18n.locale || locked) return;
    shownLocale.current = i18n.locale;
    const panels = panelsRef.current;
    const first = panels.findIndex((p) => {
      const title = meta.current.get(p.id)?.title;
      return title !== undefined && title() !== p.title;
    });
    if (first < 0) return;
    for (const p of panels.slice(first)) {
      const title = meta.current.get(p.id)?.title;
      stack.push({ ...p, title: title === undefined ? p.title : title(), initialWidthStep: p.widthStep });
    }
  }, [i18n.locale, locked, panelsRef, stack]);

  return <Context.Provider value={value}>{children}</Context.Provider>;
}

/** The accessible names of the stack's header buttons. */
export const PANEL_LABELS = {
  close: msg`Close panel`,
  back: msg`Back to parent`,
  expand: msg`Change panel width`,
  fullscreen: msg`Fill available width`,
};
