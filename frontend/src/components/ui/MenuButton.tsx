import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

import { cn } from '../../lib/cn';
import { Button } from './Button';

export interface MenuItem {
  key: string;
  label: ReactNode;
  hint?: ReactNode;
  disabled?: boolean;
  danger?: boolean;
  onSelect: () => void;
}

export interface MenuButtonProps {
  label?: ReactNode;
  icon?: ReactNode;
  title?: string;
  ariaLabel?: string;
  items: MenuItem[];
  className?: string;
}

const GAP = 4;
const ROOM_BELOW = 200;

interface Position {
  top?: number;
  bottom?: number;
  right: number;
}

/** A small button that opens a menu of actions under it (or over it near the window's bottom). */
export function MenuButton({ label, icon, title, ariaLabel, items, className }: MenuButtonProps) {
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<Position | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const menuId = useId();

  const close = useCallback((refocus: boolean) => {
    setOpen(false);
    setPosition(null);
    if (refocus) trigger.current?.focus();
  }, []);

  useLayoutEffect(() => {
    if (!open || trigger.current === null) return;
    const box = trigger.current.getBoundingClientRect();
    const below = window.innerHeight - box.bottom;
    const right = window.innerWidth - box.right;
    if (below < ROOM_BELOW && box.top > below) setPosition({ bottom: window.innerHeight - box.top + GAP, right });
    else setPosition({ top: box.bottom + GAP, right });
  }, [open]);

  useEffect(() => {
    if (!open || position === null) return;
    menu.current?.querySelector<HTMLButtonElement>('[role="menuitem"]:not(:disabled)')?.focus();
  }, [open, position]);

  useEffect(() => {
    if (!open) return;
    // The menu lives in a portal, outside the button's box: a press counts as outside only
    // when it lands on neither.
    const onPointer = (e: PointerEvent) => {
      const target = e.target as Node;
      if (root.current?.contains(target) !== true && menu.current?.contains(target) !== true) close(false);
    };
    const onResize = () => close(false);
    document.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('resize', onResize);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('resize', onResize);
    };
  }, [open, close]);

  const onMenuKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close(true);
      return;
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const enabled = [...(menu.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not(:disabled)') ?? [])];
    if (enabled.length === 0) return;
    const at = enabled.indexOf(document.activeElement as HTMLButtonElement);
    const step = e.key === 'ArrowDown' ? 1 : -1;
    const next = at === -1 ? (step === 1 ? 0 : enabled.length - 1) : (at + step + enabled.length) % enabled.length;
    enabled[next]?.focus();
  };

  return (
    // Clicks inside the menu stay here: a table row around it must not open.
    <div ref={root} className={cn('inline-flex', className)} onClick={(e) => e.stopPropagation()}>
      <Button
        ref={trigger}
        type="text"
        size="small"
        icon={icon}
        title={title}
        aria-label={label === undefined ? (ariaLabel ?? title) : undefined}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={() => (open ? close(false) : setOpen(true))}
      >
        {label}
      </Button>
      {/* In a portal, as Select's list is: a box that clips or transforms its content (a table,
          an animated panel) can neither cut the menu off nor move it away from its button. */}
      {open &&
        createPortal(
          <div
            ref={menu}
            id={menuId}
            role="menu"
            onKeyDown={onMenuKey}
            className="fixed z-[60] w-max min-w-[200px] max-w-[320px] animate-pop-in rounded-md bg-surface p-1 shadow-sheet"
            style={position === null ? { visibility: 'hidden', top: 0, right: 0 } : position}
          >
            {items.map((item) => (
              <button
                key={item.key}
                type="button"
                role="menuitem"
                disabled={item.disabled === true}
                onClick={() => {
                  close(true);
                  item.onSelect();
                }}
                className={cn(
                  'flex w-full flex-col justify-center rounded-sm px-2.5 text-left outline-none hover:bg-hover focus-visible:bg-hover disabled:opacity-50',
                  item.hint === undefined ? 'h-8' : 'min-h-11 py-1.5',
                  item.danger === true ? 'text-bad' : 'text-text',
                )}
              >
                <span>{item.label}</span>
                {item.hint !== undefined && <span className="pl-[23px] text-xs text-faint">{item.hint}</span>}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </div>
  );
}
