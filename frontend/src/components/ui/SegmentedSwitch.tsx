import { useRef, type KeyboardEvent, type ReactNode } from 'react';

import { cn } from '../../lib/cn';

export interface SegmentOption<V extends string> {
  value: V;
  label: ReactNode;
  disabled?: boolean;
}

export interface SegmentedSwitchProps<V extends string> {
  options: readonly SegmentOption<V>[];
  value: V;
  onChange: (value: V) => void;
  'aria-label': string;
  className?: string;
}

/** A choice of a few views or modes side by side; arrow keys move between them. */
export function SegmentedSwitch<V extends string>({ options, value, onChange, className, ...rest }: SegmentedSwitchProps<V>) {
  const box = useRef<HTMLDivElement>(null);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
    const open = options.filter((o) => o.disabled !== true);
    const at = open.findIndex((o) => o.value === value);
    const next = open[(at + (e.key === 'ArrowRight' ? 1 : open.length - 1)) % open.length];
    if (next === undefined) return;
    e.preventDefault();
    onChange(next.value);
    box.current?.querySelector<HTMLButtonElement>(`[data-value="${CSS.escape(next.value)}"]`)?.focus();
  };
  return (
    <div
      ref={box}
      role="radiogroup"
      aria-label={rest['aria-label']}
      onKeyDown={onKeyDown}
      data-slot="segmented-switch"
      className={cn('inline-flex rounded-lg border border-border bg-sunk p-0.5', className)}
    >
      {options.map((option) => {
        const selected = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={selected}
            data-value={option.value}
            tabIndex={selected ? 0 : -1}
            disabled={option.disabled}
            onClick={() => onChange(option.value)}
            className={cn(
              'inline-flex h-7 items-center gap-1.5 rounded-md px-3 text-[13px] font-medium whitespace-nowrap outline-none transition-colors',
              'focus-visible:ring-[3px] focus-visible:ring-accent-soft disabled:opacity-45',
              selected ? 'bg-surface text-text shadow-xs' : 'text-muted hover:text-text',
            )}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
