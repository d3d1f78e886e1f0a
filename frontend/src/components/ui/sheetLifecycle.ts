// A floating sheet's way in and out: the focus it takes and gives back, and the news that the
// way in or out has finished.
import { useEffect, useLayoutEffect, useRef } from 'react';

import { useLatest } from '../../lib/useLatest';

/** How long the sheet and its mask take to come in. */
export const SHEET_MOTION_MS = 300;

export function useSheetLifecycle(open: boolean, destroyOnClose: boolean, afterOpenChange: ((open: boolean) => void) | undefined) {
  const focusBefore = useRef<Element | null>(null);
  const afterRef = useLatest(afterOpenChange);

  // Before the sheet takes the focus: where it was, to give it back on close.
  useLayoutEffect(() => {
    if (open) focusBefore.current = document.activeElement;
  }, [open]);

  // On the way in: tell when it has finished. On close (after the primitive has let go of the
  // focus, which it does in an effect of its own): give the focus back and tell at once, as a
  // closed sheet is gone without a way out.
  const lastOpen = useRef(open);
  useEffect(() => {
    const was = lastOpen.current;
    lastOpen.current = open;
    if (open) {
      const timer = setTimeout(() => afterRef.current?.(true), SHEET_MOTION_MS);
      return () => clearTimeout(timer);
    }
    if (!was) return;
    const back = focusBefore.current;
    focusBefore.current = null;
    if (!destroyOnClose && back instanceof HTMLElement && back.isConnected) back.focus();
    afterRef.current?.(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
}
