import type { ReactNode } from 'react';

import { cn } from '../../lib/cn';

export interface RadioOption {
  value: string;
  label: ReactNode;
  disabled?: boolean;
  aside?: ReactNode;
  /** An element at the right that is not part of the choice (its clicks never choose). */
  extra?: ReactNode;
}

export interface RadioGroupProps {
  options: RadioOption[];
  value: string | undefined;
  onChange: (value: string) => void;
  className?: string;
  'aria-label'?: string;
}

export function RadioGroup({ options, value, onChange, className, ...rest }: RadioGroupProps) {
  return (
    <div role="radiogroup" aria-label={rest['aria-label']} className={cn('flex flex-col gap-1.5', className)}>
      {options.map((option) => {
        const chosen = option.value === value;
        const disabled = option.disabled === true;
        const pick = () => {
          if (!disabled) onChange(option.value);
        };
        return (
          <div
            key={option.value}
            role="radio"
            aria-checked={chosen}
            aria-disabled={disabled ? true : undefined}
            tabIndex={disabled ? undefined : 0}
            onClick={pick}
            onKeyDown={(e) => {
              if (e.target !== e.currentTarget) return;
              if (e.key === ' ' || e.key === 'Enter') {
                e.preventDefault();
                pick();
              }
            }}
            className={cn(
              'flex w-full items-center gap-2.5 rounded-md border px-2.5 py-2 outline-none transition-colors',
              'focus-visible:ring-[3px] focus-visible:ring-accent-soft',
              chosen ? 'border-accent bg-accent-soft' : 'border-border hover:border-border-strong',
              disabled ? 'cursor-not-allowed' : 'cursor-pointer',
            )}
          >
            <span
              aria-hidden
              className={cn(
                'size-3.5 shrink-0 rounded-full border bg-surface',
                chosen ? 'border-4 border-accent' : 'border-border-strong',
                disabled && 'opacity-50',
              )}
            />
            <span className={cn('min-w-0 flex-1', disabled && 'opacity-50')}>{option.label}</span>
            {option.aside !== undefined && (
              <span className={cn('text-[13px] text-faint', disabled && 'opacity-50')}>{option.aside}</span>
            )}
            {option.extra !== undefined && (
              <span onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
                {option.extra}
              </span>
            )}
          </div>
        );
      })}
    </div>
  );
}
