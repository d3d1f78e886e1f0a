// The small pieces that panel content shares: the footer with its discard prompt, the discard
// confirmation, notices and the narrow-window test.
import { useLingui } from '@lingui/react/macro';
import { ChevronRight } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { cn } from '../lib/cn';
import { useExternalStore } from '../lib/externalStore';
import { useProjectPanels } from './ProjectPanels';

export function SheetFooter({ children, className }: { children?: ReactNode; className?: string }) {
  return (
    <div
      data-sheet-footer
      className={cn(
        'sticky bottom-0 mt-auto flex flex-wrap items-center gap-2 border-t border-border bg-surface/95 px-5 pt-3 pb-[calc(12px+env(safe-area-inset-bottom))] backdrop-blur-sm',
        className,
      )}
    >
      {children}
    </div>
  );
}

export interface PanelFooterProps {
  primary?: ReactNode;
  onCancel: () => void;
  cancelDisabled?: boolean;
  panelId: string;
}

/** The footer of an editing panel; it turns into the discard prompt when the guard asks here. */
export function PanelFooter({ primary, onCancel, cancelDisabled = false, panelId }: PanelFooterProps) {
  const { t } = useLingui();
  const { guards } = useProjectPanels();
  const prompt = useExternalStore(guards.prompts);
  const asking = prompt?.panelId === panelId;
  const keepRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!asking) return;
    const frame = requestAnimationFrame(() => {
      keepRef.current?.scrollIntoView?.({ block: 'nearest' });
      keepRef.current?.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [asking]);
  if (asking) {
    return (
      <SheetFooter>
        <p role="alert" className="min-w-0 flex-1 text-sm font-medium">
          {t`Discard unsaved changes?`}
        </p>
        <Button ref={keepRef} type="outlined" color="neutral" onClick={() => guards.keep()}>
          {t`Keep editing`}
        </Button>
        <Button danger onClick={() => guards.discard()}>
          {t`Discard`}
        </Button>
      </SheetFooter>
    );
  }
  return (
    <SheetFooter>
      {primary}
      <Button type="outlined" color="neutral" disabled={cancelDisabled} onClick={onCancel}>
        {t`Cancel`}
      </Button>
    </SheetFooter>
  );
}

export interface PanelDiscardConfirmProps {
  panelId: string;
  heading: ReactNode;
  children?: ReactNode;
  /** The label of the button that throws the changes away. */
  discard: ReactNode;
  onDiscard: () => void;
  disabled?: boolean;
}

/** A small panel that asks before changes are thrown away; keeping them closes just this panel. */
export function PanelDiscardConfirm({ panelId, heading, children, discard, onDiscard, disabled = false }: PanelDiscardConfirmProps) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-2 px-5 py-4">
        <h3 tabIndex={-1} data-panel-focus className="text-[15px] font-semibold outline-none">
          {heading}
        </h3>
        {children !== undefined && <div className="text-sm text-muted">{children}</div>}
      </div>
      <SheetFooter>
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Keep editing`}
        </Button>
        <Button type="text" danger disabled={disabled} className="ml-auto" onClick={onDiscard}>
          {discard}
        </Button>
      </SheetFooter>
    </div>
  );
}

export function PanelNotice({ children, error = false }: { children?: ReactNode; error?: boolean }) {
  return <Notice tone={error ? 'bad' : 'neutral'}>{children}</Notice>;
}

/** A failed save's message, brought into view whenever it changes. */
export function PanelSaveError({ title, children }: { title?: ReactNode; children?: ReactNode }) {
  const { t } = useLingui();
  const ref = useRef<HTMLDivElement>(null);
  const text = typeof children === 'string' ? children : '';
  useEffect(() => {
    ref.current?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, [text]);
  if (children === undefined || children === null || children === false || children === '') return null;
  return (
    <div ref={ref}>
      <Notice tone="bad" title={title ?? t`Could not save`}>
        {children}
      </Notice>
    </div>
  );
}

export function MenuRow({ icon, label, description, onClick }: { icon?: ReactNode; label: ReactNode; description?: ReactNode; onClick?: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex w-full items-center gap-3 rounded-md px-3 py-2.5 text-left outline-none hover:bg-hover focus-visible:ring-[3px] focus-visible:ring-accent-soft"
    >
      {icon}
      <span className="min-w-0 flex-1">
        <span className="block text-sm font-medium">{label}</span>
        {description !== undefined && <span className="block truncate text-xs text-muted">{description}</span>}
      </span>
      <ChevronRight aria-hidden className="size-4 text-faint" />
    </button>
  );
}

/** True while the window is narrower than `threshold` pixels. */
export function useIsMobile(threshold: number): boolean {
  const [mobile, setMobile] = useState(() => window.innerWidth < threshold);
  useEffect(() => {
    const update = () => setMobile(window.innerWidth < threshold);
    update();
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, [threshold]);
  return mobile;
}
