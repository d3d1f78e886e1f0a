// A modal sheet that slides in from an edge of the window over a dimmed mask. Closed, it keeps
// its content (hidden, with its state) unless asked to destroy it.
import * as Dialog from '@radix-ui/react-dialog';
import { Activity, useRef, useState, type CSSProperties, type HTMLAttributes, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

import { isInOpenList } from '../form/openList';
import { cn } from '../../lib/cn';
import { useLatest } from '../../lib/useLatest';
import { SheetPanel, type SheetPart } from './SheetPanel';
import { useSheetLifecycle } from './sheetLifecycle';

export type { SheetPart } from './SheetPanel';
export { SHEET_MOTION_MS } from './sheetLifecycle';

export type SheetPlacement = 'right' | 'left' | 'top' | 'bottom';
type PointerDownOutside = NonNullable<Dialog.DialogContentProps['onPointerDownOutside']>;

const SIZES = { default: 560, large: 736 } as const;

export interface FloatingSheetProps extends Omit<HTMLAttributes<HTMLDivElement>, 'title' | 'style' | 'className' | 'children'> {
  open: boolean;
  onClose?: (() => void) | undefined;
  mask?: boolean | undefined;
  maskClosable?: boolean | undefined;
  onPointerDownOutside?: PointerDownOutside | undefined;
  title?: ReactNode;
  placement?: SheetPlacement | undefined;
  width?: number | string | undefined;
  height?: number | string | undefined;
  zIndex?: number | undefined;
  destroyOnClose?: boolean | undefined;
  /** The close button's pictogram; null or false leaves the button out. */
  closeIcon?: ReactNode;
  footer?: ReactNode;
  style?: CSSProperties | undefined;
  className?: string | undefined;
  /** Whether Escape closes the sheet. */
  keyboard?: boolean | undefined;
  afterOpenChange?: ((open: boolean) => void) | undefined;
  size?: 'default' | 'large' | undefined;
  loading?: boolean | undefined;
  styles?: Partial<Record<SheetPart, CSSProperties>> | undefined;
  classNames?: Partial<Record<SheetPart, string>> | undefined;
  autoFocus?: boolean | undefined;
  extra?: ReactNode;
  forceRender?: boolean | undefined;
  getContainer?: HTMLElement | (() => HTMLElement | null) | null | undefined;
  rootStyle?: CSSProperties | undefined;
  sheetRender?: ((sheet: ReactNode) => ReactNode) | undefined;
  /** Modal (true): the page behind is out of reach while open. */
  isOverlay?: boolean | undefined;
  margin?: number | undefined;
  children?: ReactNode;
}

/**
 * A sheet length as CSS: numbers and digit-only texts are pixels, `vh` becomes `dvh` so that a
 * phone's collapsing address bar can't push the sheet out of view; anything else stays as given.
 */
export function sheetLength(value: number | string | undefined, fallback: number): string {
  if (typeof value === 'number') return Number.isFinite(value) ? `${value}px` : `${fallback}px`;
  const text = value?.trim() ?? '';
  if (text === '') return `${fallback}px`;
  if (/^\d+(\.\d+)?$/.test(text)) return `${text}px`;
  return text.replace(/(\d)vh\b/g, '$1dvh');
}

/** The position and size of the sheet for its placement: the margin at its edge and both sides. */
export function sheetFrame(
  placement: SheetPlacement,
  margin: number,
  width: number | string | undefined,
  height: number | string | undefined,
  base: number,
): CSSProperties {
  const m = `${margin}px`;
  if (placement === 'left' || placement === 'right') {
    return {
      top: m,
      bottom: m,
      [placement]: m,
      width: sheetLength(width, base),
      maxWidth: `calc(100vw - ${2 * margin}px)`,
    };
  }
  return {
    left: m,
    right: m,
    [placement]: m,
    height: sheetLength(height, base),
    maxHeight: `calc(100dvh - ${2 * margin}px)`,
  };
}

// Where the sheet comes in from: just past its edge.
const ARRIVING: Record<SheetPlacement, string> = {
  right: 'starting:translate-x-[calc(100%+var(--sheet-margin))]',
  left: 'starting:-translate-x-[calc(100%+var(--sheet-margin))]',
  top: 'starting:-translate-y-[calc(100%+var(--sheet-margin))]',
  bottom: 'starting:translate-y-[calc(100%+var(--sheet-margin))]',
};

/**
 * Keeps the dialog primitive from closing on this Escape without marking the key as handled:
 * the primitive treats every Escape it sees as its own, and an open list inside the sheet must
 * still get the key to close itself.
 */
function withholdEscape(event: KeyboardEvent) {
  Object.defineProperty(event, 'defaultPrevented', { configurable: true, get: () => true });
  const restore = () => {
    Reflect.deleteProperty(event, 'defaultPrevented');
  };
  event.target?.addEventListener('keydown', restore, { capture: true, once: true });
  queueMicrotask(restore);
}

export function FloatingSheet({
  open,
  onClose,
  mask = true,
  maskClosable = true,
  onPointerDownOutside,
  title,
  placement = 'right',
  width,
  height,
  zIndex,
  destroyOnClose = false,
  closeIcon,
  footer,
  style,
  className,
  keyboard = true,
  afterOpenChange,
  size = 'default',
  loading = false,
  styles,
  classNames,
  autoFocus = true,
  extra,
  forceRender = false,
  getContainer,
  rootStyle,
  sheetRender,
  isOverlay = true,
  margin = 16,
  children,
  ...rest
}: FloatingSheetProps) {
  // Once opened, a sheet that isn't destroyed on close stays rendered (hidden) from then on.
  const [everOpened, setEverOpened] = useState(open);
  if (open && !everOpened) setEverOpened(true);
  const contentRef = useRef<HTMLDivElement>(null);
  const closeRef = useLatest(onClose);
  useSheetLifecycle(open, destroyOnClose, afterOpenChange);

  const kept = forceRender || (!destroyOnClose && everOpened);
  if (!open && !kept) return null;

  const container = typeof getContainer === 'function' ? getContainer() : getContainer;
  const maskClass = cn(
    'pointer-events-auto fixed inset-0 bg-black/50 backdrop-blur-[2px] transition-opacity duration-300 starting:opacity-0',
    classNames?.mask,
  );
  const maskStyle = styles?.mask;
  const onMaskClick = () => {
    if (open && maskClosable) closeRef.current?.();
  };

  const sheet = (
    <SheetPanel title={title} extra={extra} closeIcon={closeIcon} footer={footer} loading={loading} styles={styles} classNames={classNames}>
      {children}
    </SheetPanel>
  );

  return (
    <Activity mode={open ? 'visible' : 'hidden'}>
      <Dialog.Root
        open={open}
        modal={isOverlay}
        onOpenChange={(next) => {
          if (!next) closeRef.current?.();
        }}
      >
        {createPortal(
          <div
            data-slot="floating-sheet"
            {...rest}
            className="pointer-events-none fixed inset-0 z-50"
            style={{ ...(zIndex !== undefined ? { zIndex } : {}), ...rootStyle }}
          >
            {mask &&
              (isOverlay ? (
                <Dialog.Overlay forceMount data-sheet-mask className={maskClass} style={maskStyle} onClick={onMaskClick} />
              ) : (
                <div data-sheet-mask className={maskClass} style={maskStyle} onClick={onMaskClick} />
              ))}
            <Dialog.Content
              forceMount
              ref={contentRef}
              aria-describedby={undefined}
              data-placement={placement}
              className={cn(
                'pointer-events-auto fixed flex flex-col overflow-hidden rounded-2xl bg-surface shadow-sheet outline-none',
                'transition-transform duration-300 ease-sheet',
                ARRIVING[placement],
                classNames?.wrapper,
                className,
              )}
              style={
                {
                  '--sheet-margin': `${margin}px`,
                  ...sheetFrame(placement, margin, width, height, size === 'large' ? SIZES.large : SIZES.default),
                  ...styles?.wrapper,
                  ...style,
                } as CSSProperties
              }
              onOpenAutoFocus={(e) => {
                e.preventDefault();
                if (autoFocus) contentRef.current?.focus();
              }}
              // Focus goes back on close by this sheet's own rule, not the primitive's.
              onCloseAutoFocus={(e) => e.preventDefault()}
              onEscapeKeyDown={(e) => {
                if (keyboard && !isInOpenList(e.target)) return;
                withholdEscape(e);
              }}
              onPointerDownOutside={(e) => {
                onPointerDownOutside?.(e);
                if (e.defaultPrevented) return;
                // With a mask, only the mask's own click closes (and whoever handles that click
                // first can stop it); a press elsewhere lands on something above the mask, such as
                // the list of a select opened from the sheet.
                if (mask || !maskClosable) e.preventDefault();
              }}
              onFocusOutside={(e) => e.preventDefault()}
            >
              {sheetRender === undefined ? sheet : sheetRender(sheet)}
            </Dialog.Content>
          </div>,
          container ?? document.body,
        )}
      </Dialog.Root>
    </Activity>
  );
}
