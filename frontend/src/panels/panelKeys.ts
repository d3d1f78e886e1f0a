// Keys and clicks that would close panels go through the guard first; while the stack moves,
// nothing reaches it.
import { useEffect, type RefObject } from 'react';

import { isInOpenList } from '../components/form/openList';
import { useLatest } from '../lib/useLatest';
import type { GuardStore } from './guards';
import type { StackPanel, StackSheetValue } from './StackSheet';

export interface PanelKeysInput {
  /** The accessible names of the stack's close and back buttons in the page's language. */
  closeLabel: string;
  backLabel: string;
  guards: GuardStore;
  panelsRef: RefObject<readonly StackPanel[]>;
  lockedRef: RefObject<boolean>;
  /** Until when the stack takes nothing after a move. */
  cooldownEnd: RefObject<number>;
  startCooldown: () => void;
  close: (panelId: string) => void;
  closeAll: () => void;
  stack: StackSheetValue;
}

export function usePanelKeys({ closeLabel, backLabel, guards, panelsRef, lockedRef, cooldownEnd, startCooldown, close, closeAll, stack }: PanelKeysInput): void {
  const closeLabelRef = useLatest(closeLabel);
  const backLabelRef = useLatest(backLabel);
  const handlers = useLatest({ close, closeAll, stack, startCooldown });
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
          handlers.current.startCooldown();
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
          handlers.current.startCooldown();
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
          handlers.current.startCooldown();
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
  }, [backLabelRef, closeLabelRef, guards, handlers, lockedRef, panelsRef, cooldownEnd]);
}
