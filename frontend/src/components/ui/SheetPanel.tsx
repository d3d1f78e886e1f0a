// What a floating sheet holds: its header (title, extra and close button), its body (or a
// skeleton while loading) and its footer.
import * as Dialog from '@radix-ui/react-dialog';
import { useLingui } from '@lingui/react/macro';
import { X } from 'lucide-react';
import type { CSSProperties, ReactNode } from 'react';

import { cn } from '../../lib/cn';
import { Skeleton } from './Skeleton';

export type SheetPart = 'mask' | 'wrapper' | 'header' | 'body' | 'footer';

export interface SheetPanelProps {
  title?: ReactNode;
  extra?: ReactNode;
  /** The close button's pictogram; null or false leaves the button out. */
  closeIcon?: ReactNode;
  footer?: ReactNode;
  loading: boolean;
  styles?: Partial<Record<SheetPart, CSSProperties>> | undefined;
  classNames?: Partial<Record<SheetPart, string>> | undefined;
  children?: ReactNode;
}

export function SheetPanel({ title, extra, closeIcon, footer, loading, styles, classNames, children }: SheetPanelProps) {
  const { t } = useLingui();
  const hasHeader = (title !== undefined && title !== null && title !== false) || (extra !== undefined && extra !== null);
  const closeButton =
    closeIcon === null || closeIcon === false ? null : (
      <Dialog.Close
        type="button"
        data-slot="sheet-close"
        className={cn(
          'inline-flex size-9 shrink-0 items-center justify-center rounded-md text-muted outline-none hover:bg-hover hover:text-text focus-visible:ring-[3px] focus-visible:ring-accent-soft',
          !hasHeader && 'absolute top-3 right-3 z-10',
        )}
      >
        {closeIcon ?? <X aria-hidden className="size-[18px]" />}
        <span className="sr-only">{t`Close`}</span>
      </Dialog.Close>
    );

  return (
    <div data-slot="sheet-panel" className="flex h-full min-h-0 flex-col">
      {hasHeader ? (
        <div data-slot="sheet-header" className={cn('flex items-center gap-3 border-b border-border px-5 py-3', classNames?.header)} style={styles?.header}>
          <Dialog.Title className="min-w-0 flex-1 truncate text-lg font-semibold">{title}</Dialog.Title>
          {extra}
          {closeButton}
        </div>
      ) : (
        <>
          <Dialog.Title className="sr-only">{t`Sheet`}</Dialog.Title>
          {closeButton}
        </>
      )}
      <div
        data-slot="sheet-body"
        aria-busy={loading || undefined}
        className={cn('min-h-0 flex-1 overflow-y-auto overscroll-contain p-5', classNames?.body)}
        style={styles?.body}
      >
        {loading ? (
          <div data-slot="sheet-skeleton" className="flex flex-col gap-5">
            <Skeleton className="h-6 w-2/5" />
            {[0, 1, 2].map((i) => (
              <div key={i} className="flex flex-col gap-2">
                <Skeleton className="h-3.5 w-1/4" />
                <Skeleton className="h-9 w-full" />
              </div>
            ))}
          </div>
        ) : (
          children
        )}
      </div>
      {footer !== undefined && footer !== null && (
        <div data-slot="sheet-footer" className={cn('border-t border-border px-5 py-3', classNames?.footer)} style={styles?.footer}>
          {footer}
        </div>
      )}
    </div>
  );
}
