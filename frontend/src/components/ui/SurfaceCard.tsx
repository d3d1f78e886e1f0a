import type { HTMLAttributes, MouseEventHandler, ReactNode } from 'react';

import { cn } from '../../lib/cn';

export interface SurfaceCardProps extends HTMLAttributes<HTMLDivElement> {
  flat?: boolean;
  children?: ReactNode;
}

export function SurfaceCard({ flat = false, className, children, ...rest }: SurfaceCardProps) {
  return (
    <div
      data-slot="surface-card"
      className={cn('rounded-xl border border-border bg-surface', !flat && 'shadow-xs', className)}
      {...rest}
    >
      {children}
    </div>
  );
}

export interface SurfaceCardRowProps extends Omit<HTMLAttributes<HTMLElement>, 'onClick'> {
  onClick?: MouseEventHandler<HTMLButtonElement>;
  children?: ReactNode;
}

const ROW =
  'flex items-center gap-3 px-4 py-3 [&+&]:border-t [&+&]:border-border first:rounded-t-xl last:rounded-b-xl';

/** A row of a card; with `onClick` the whole row is a button. */
export function SurfaceCardRow({ onClick, className, children, ...rest }: SurfaceCardRowProps) {
  if (onClick !== undefined) {
    return (
      <button
        type="button"
        data-slot="surface-card-row"
        onClick={onClick}
        className={cn(ROW, 'w-full text-left transition-colors hover:bg-sunk focus-visible:outline-none focus-visible:ring-[3px] focus-visible:ring-accent-soft', className)}
        {...rest}
      >
        {children}
      </button>
    );
  }
  return (
    <div data-slot="surface-card-row" className={cn(ROW, className)} {...rest}>
      {children}
    </div>
  );
}
