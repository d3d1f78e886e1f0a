// The room the panel stack leaves to the main area, told to the page's styles on the body: whether
// a stack is open, how wide it is, and whether it floats or leaves a wide or tight room.
import { useEffect } from 'react';

import type { StackPanel } from './StackSheet';

export function useSheetRoom(panels: readonly StackPanel[]): void {
  useEffect(() => {
    const body = document.body;
    if (panels.length === 0) {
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
  }, [panels]);

  useEffect(
    () => () => {
      document.body.classList.remove('projects-sheet-open', 'projects-closing');
      document.body.removeAttribute('data-sheet-room');
      document.body.style.removeProperty('--sheet-stack');
    },
    [],
  );
}
