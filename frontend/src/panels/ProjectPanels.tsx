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
  type RefObject,
} from 'react';

import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { GuardStore } from './guards';
import { descendantsOf } from './stackLayout';
import { useStackSheet, type StackPanel, type StackSheetValue } from './StackSheet';
import { ExternalStore, useExternalStore } from '../lib/externalStore';
import { useLatest } from '../lib/useLatest';
import { usePanelKeys } from './panelKeys';
import { useSheetRoom } from './sheetRoom';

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
  /** A new title for an open panel, kept for a change of language too. */
  retitle: (panelId: string, title: Title) => void;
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

/** A change of language relabels the open panels without closing them. */
function useLanguageTitles(stack: StackSheetValue, panelsRef: RefObject<readonly StackPanel[]>, meta: RefObject<Map<string, PanelMeta>>, locked: boolean) {
  const { i18n } = useLingui();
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
  }, [i18n.locale, locked, panelsRef, stack, meta]);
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

  const retitle = useCallback(
    (panelId: string, title: Title) => {
      const held = meta.current.get(panelId);
      if (held === undefined) return;
      held.title = title;
      stack.retitle(panelId, title());
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [stack.retitle],
  );

  const value = useMemo<ProjectPanelsValue>(
    () => ({ openPanel, raise, busy, close, closeAll, retitle, locked, guards }),
    [openPanel, raise, busy, close, closeAll, retitle, locked, guards],
  );
  useLayoutEffect(() => box.set(value), [box, value]);

  // A pause (the session ended) clears the stack.
  useEffect(() => {
    if (paused && stack.panels.length > 0 && !locked) {
      guards.keep();
      stack.clear();
    }
  }, [paused, stack, locked, guards]);

  usePanelKeys({
    closeLabel: i18n._(PANEL_LABELS.close),
    backLabel: i18n._(PANEL_LABELS.back),
    guards,
    panelsRef,
    lockedRef,
    cooldownEnd,
    startCooldown,
    close,
    closeAll,
    stack,
  });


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

  useSheetRoom(stack.panels);

  useLanguageTitles(stack, panelsRef, meta, locked);

  return <Context.Provider value={value}>{children}</Context.Provider>;
}

/** The accessible names of the stack's header buttons. */
export const PANEL_LABELS = {
  close: msg`Close panel`,
  back: msg`Back to parent`,
  expand: msg`Change panel width`,
  fullscreen: msg`Fill available width`,
};
