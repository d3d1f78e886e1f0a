// Where a select's open list sits, and what closes it from outside.
import { useEffect, useLayoutEffect, useState, type CSSProperties, type RefObject } from 'react';

const OFFSET = 4;
const EDGE = 8;
const MAX_LIST = 296;
const MAX_WIDTH = 420;

/**
 * The open list's place beside its trigger: null (laid out out of sight) until measured, then
 * below the trigger, or above where more room is there. Closing forgets it, so each opening
 * measures afresh.
 */
export function usePopupPlacement(
  open: boolean,
  triggerRef: RefObject<HTMLElement | null>,
  popupRef: RefObject<HTMLElement | null>,
): CSSProperties | null {
  const [placement, setPlacement] = useState<CSSProperties | null>(null);
  if (!open && placement !== null) setPlacement(null);

  useLayoutEffect(() => {
    if (!open || placement !== null) return;
    const trigger = triggerRef.current;
    const popup = popupRef.current;
    if (trigger === null || popup === null) return;
    const box = trigger.getBoundingClientRect();
    const below = window.innerHeight - box.bottom - 12;
    const above = box.top - 12;
    const listHeight = Math.min(popup.scrollHeight, MAX_LIST);
    const upward = below < listHeight && above > below;
    const maxWidth = Math.min(MAX_WIDTH, window.innerWidth - 2 * EDGE);
    const width = Math.min(Math.max(box.width, popup.offsetWidth), maxWidth);
    let left = Math.min(box.left, window.innerWidth - EDGE - width);
    left = Math.max(EDGE, left);
    setPlacement({
      left,
      minWidth: Math.min(box.width, maxWidth),
      maxWidth,
      maxHeight: Math.min(MAX_LIST, Math.max(0, upward ? above : below)),
      ...(upward ? { bottom: window.innerHeight - box.top + OFFSET } : { top: box.bottom + OFFSET }),
    });
  }, [open, placement, triggerRef, popupRef]);

  return open ? placement : null;
}

/** Closes the open list on a press outside it and its trigger, a scroll outside it, or a resize. */
export function useDismissOutside(
  open: boolean,
  triggerRef: RefObject<HTMLElement | null>,
  popupRef: RefObject<HTMLElement | null>,
  close: () => void,
) {
  useEffect(() => {
    if (!open) return;
    const inside = (target: EventTarget | null) =>
      target instanceof Node && (popupRef.current?.contains(target) === true || triggerRef.current?.contains(target) === true);
    const onPointer = (e: PointerEvent) => {
      if (!inside(e.target)) close();
    };
    const onScroll = (e: Event) => {
      if (!(e.target instanceof Node && popupRef.current?.contains(e.target) === true)) close();
    };
    const onResize = () => close();
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', onResize);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onResize);
    };
  }, [open, close, triggerRef, popupRef]);
}
