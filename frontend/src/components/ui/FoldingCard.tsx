import { ChevronDown } from 'lucide-react';
import { useId, useState, type ReactNode } from 'react';

import { cn } from '../../lib/cn';

export interface FoldingCardProps {
  picture?: ReactNode;
  title: ReactNode;
  subtitle?: ReactNode;
  badge?: ReactNode;
  defaultOpen?: boolean;
  children?: ReactNode;
  className?: string;
}

/** A card whose body folds away under its heading row. */
export function FoldingCard({ picture, title, subtitle, badge, defaultOpen = false, children, className }: FoldingCardProps) {
  const [open, setOpen] = useState(defaultOpen);
  const bodyId = useId();
  return (
    <div data-slot="folding-card" className={cn('rounded-xl border border-border bg-surface', className)}>
      <button
        type="button"
        aria-expanded={open}
        aria-controls={bodyId}
        onClick={() => setOpen((o) => !o)}
        className="flex w-full items-center gap-3 rounded-xl px-4 py-3 text-left outline-none hover:bg-sunk focus-visible:ring-[3px] focus-visible:ring-accent-soft"
      >
        {picture !== undefined && <span className="shrink-0">{picture}</span>}
        <span className="min-w-0 flex-1">
          <span className="block truncate text-sm font-medium text-text">{title}</span>
          {subtitle !== undefined && <span className="block truncate text-[13px] text-muted">{subtitle}</span>}
        </span>
        {badge}
        <ChevronDown className={cn('size-4 shrink-0 text-faint transition-transform', open && 'rotate-180')} />
      </button>
      {open && (
        <div id={bodyId} className="border-t border-border px-4 py-3">
          {children}
        </div>
      )}
    </div>
  );
}
