// The footers of panel content: the plain one, the editing one that turns into the discard
// prompt, and the small panel that confirms a discard.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useRef, type ReactNode } from 'react';

import { Button } from '../components/ui/Button';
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
