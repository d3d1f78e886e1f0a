import type { ReactNode } from 'react';

import { cn } from '../../lib/cn';

export interface LabelValueRowProps {
  label: ReactNode;
  children?: ReactNode;
  /** A button or link at the row's end. */
  action?: ReactNode;
  className?: string;
}

/** A label with its value beside it, as in a record's details. */
export function LabelValueRow({ label, children, action, className }: LabelValueRowProps) {
  return (
    <div data-slot="label-value-row" className={cn('flex items-baseline gap-3 py-1.5 text-sm', className)}>
      <dt className="w-36 shrink-0 text-muted">{label}</dt>
      <dd className="min-w-0 flex-1 break-words text-text">{children}</dd>
      {action !== undefined && <div className="shrink-0">{action}</div>}
    </div>
  );
}
