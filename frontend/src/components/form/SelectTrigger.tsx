// The button a select shows while closed: a form field, or a filter chip in a table's toolbar.
import { ChevronDown, Plus } from 'lucide-react';
import type { ButtonHTMLAttributes, KeyboardEvent, MouseEvent, Ref } from 'react';

import { cn } from '../../lib/cn';
import { CONTROL_CLASS } from './Field';

export interface SelectTriggerProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'onKeyDown' | 'onClick'> {
  buttonRef: Ref<HTMLButtonElement>;
  variant: 'field' | 'filter';
  size: 'small' | 'default';
  status: 'default' | 'error';
  open: boolean;
  listId: string;
  activeId: string | undefined;
  showSearch: boolean;
  filterLabel: string | undefined;
  filterOn: boolean;
  /** The chosen option's label, or undefined when none is chosen. */
  shown: string | undefined;
  placeholder: string | undefined;
  onKey: (e: KeyboardEvent<HTMLButtonElement>) => void;
  onPress: (e: MouseEvent<HTMLButtonElement>) => void;
}

export function SelectTrigger({
  buttonRef,
  variant,
  size,
  status,
  open,
  listId,
  activeId,
  showSearch,
  filterLabel,
  filterOn,
  shown,
  placeholder,
  onKey,
  onPress,
  className,
  ...rest
}: SelectTriggerProps) {
  const common = {
    ref: buttonRef,
    type: 'button' as const,
    role: 'combobox',
    'aria-haspopup': 'listbox' as const,
    'aria-expanded': open,
    'aria-controls': open ? listId : undefined,
    'aria-activedescendant': showSearch ? undefined : activeId,
    'aria-invalid': status === 'error' ? true : undefined,
    'data-slot': 'select-trigger',
    onKeyDown: onKey,
    onClick: onPress,
  };
  const text = shown ?? placeholder ?? '\u00a0';
  if (variant === 'filter') {
    return (
      <button
        {...common}
        data-on={filterOn ? '' : undefined}
        className={cn(
          'inline-flex h-[30px] items-center gap-1.5 rounded-md px-2.5 text-[13px] font-medium whitespace-nowrap outline-none',
          'focus-visible:ring-[3px] focus-visible:ring-accent-soft disabled:cursor-not-allowed disabled:opacity-50',
          filterOn ? 'border border-transparent bg-sunk text-text' : 'border border-dashed border-border-strong text-muted',
          className,
        )}
        {...rest}
      >
        {filterOn ? <ChevronDown aria-hidden className="size-3.5" /> : <Plus aria-hidden className="size-3.5" />}
        <span>{filterLabel}</span>
        <span aria-hidden className="text-faint">
          ·
        </span>
        <span>{text}</span>
      </button>
    );
  }
  return (
    <button
      {...common}
      className={cn(
        CONTROL_CLASS,
        'flex items-center justify-between gap-2 text-left',
        size === 'small' && 'py-1 text-[13px]',
        open && 'border-accent ring-[3px] ring-accent-soft',
        status === 'error' && 'border-bad',
        className,
      )}
      {...rest}
    >
      <span className={cn('truncate', shown === undefined && 'text-faint')}>{text}</span>
      <ChevronDown aria-hidden className={cn('size-4 shrink-0 text-faint transition-transform', open && 'rotate-180')} />
    </button>
  );
}
