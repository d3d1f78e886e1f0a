import type { HTMLAttributes, ReactNode } from 'react';

import { cn } from '../../lib/cn';

export type BadgeTone = 'neutral' | 'ok' | 'warn' | 'info' | 'bad';

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  tone?: BadgeTone;
  icon?: ReactNode;
  children?: ReactNode;
}

const TONES: Record<BadgeTone, string> = {
  neutral: 'bg-sunk text-muted shadow-[inset_0_0_0_1px_var(--color-border)]',
  ok: 'bg-accent-soft text-accent',
  warn: 'bg-warn-soft text-warn',
  info: 'bg-info-soft text-info',
  bad: 'bg-bad-soft text-bad',
};

export function Badge({ tone = 'neutral', icon, className, children, ...rest }: BadgeProps) {
  return (
    <span
      data-slot="badge"
      data-tone={tone}
      className={cn(
        'inline-flex h-[22px] max-w-full items-center gap-1 whitespace-nowrap rounded-full px-2 text-xs font-medium [&_svg]:size-3',
        TONES[tone],
        className,
      )}
      {...rest}
    >
      {icon}
      <span data-slot="badge-label" className="truncate">
        {children}
      </span>
    </span>
  );
}
