import type { ButtonHTMLAttributes, ReactNode } from 'react';

import { cn } from '../../lib/cn';

export interface MenuRowProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  icon?: ReactNode;
  label: ReactNode;
  description?: ReactNode;
  danger?: boolean;
}

/** An action in a sheet's list of actions: icon, label and what it does. */
export function MenuRow({ icon, label, description, danger = false, className, ...rest }: MenuRowProps) {
  return (
    <button
      type="button"
      data-slot="menu-row"
      className={cn(
        'flex w-full items-start gap-3 rounded-lg px-3 py-2.5 text-left outline-none transition-colors',
        'hover:bg-sunk focus-visible:ring-[3px] focus-visible:ring-accent-soft disabled:pointer-events-none disabled:opacity-45',
        className,
      )}
      {...rest}
    >
      {icon !== undefined && <span className={cn('mt-0.5 shrink-0 [&_svg]:size-4', danger ? 'text-bad' : 'text-muted')}>{icon}</span>}
      <span className="min-w-0 flex-1">
        <span className={cn('block text-sm font-medium', danger ? 'text-bad' : 'text-text')}>{label}</span>
        {description !== undefined && <span className="mt-0.5 block text-[13px] text-muted">{description}</span>}
      </span>
    </button>
  );
}
