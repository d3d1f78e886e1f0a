// The labelled rows of a provider sheet's table, and the titles above them.
import type { ReactNode } from 'react';

import { cn } from '../lib/cn';

export function InfoRow({ label, children, note }: { label: ReactNode; children?: ReactNode; note?: ReactNode }) {
  return (
    <div className="grid grid-cols-[minmax(0,8.5rem)_minmax(0,1fr)] gap-3 px-4 py-2.5 text-sm">
      <dt className="text-muted">{label}</dt>
      <dd className="min-w-0 break-words">
        {children}
        {note !== undefined && <span className="block text-[13px] text-muted">{note}</span>}
      </dd>
    </div>
  );
}

export function InfoTable({ children, className }: { children?: ReactNode; className?: string }) {
  return <dl className={cn('divide-y divide-border rounded-lg border border-border', className)}>{children}</dl>;
}

export function SectionTitle({ children, note }: { children?: ReactNode; note?: ReactNode }) {
  return (
    <div className="flex flex-col gap-0.5">
      <h3 className="text-sm font-semibold">{children}</h3>
      {note !== undefined && <p className="text-[13px] text-muted">{note}</p>}
    </div>
  );
}
