import * as CheckboxPrimitive from '@radix-ui/react-checkbox';
import { Check, Minus } from 'lucide-react';
import { useId, type ComponentProps, type ReactNode } from 'react';

import { cn } from '../../lib/cn';

export interface CheckboxProps extends Omit<ComponentProps<typeof CheckboxPrimitive.Root>, 'checked'> {
  label?: ReactNode;
  labelPosition?: 'right' | 'left';
  labelClassName?: string;
  helperText?: ReactNode;
  helperTextClassName?: string;
  indeterminate?: boolean;
  checked?: boolean;
}

export function Checkbox({
  label,
  labelPosition = 'right',
  labelClassName,
  helperText,
  helperTextClassName,
  indeterminate = false,
  checked,
  id: givenId,
  className,
  ...rest
}: CheckboxProps) {
  const generated = useId();
  const id = givenId ?? `checkbox-${generated}`;
  const state = indeterminate ? 'indeterminate' : checked;
  const box = (
    <CheckboxPrimitive.Root
      id={id}
      {...(state === undefined ? {} : { checked: state })}
      className={cn(
        'peer inline-flex size-[18px] shrink-0 items-center justify-center rounded-xs border-[1.5px] border-border-strong bg-surface outline-none',
        'focus-visible:ring-[3px] focus-visible:ring-accent-soft disabled:cursor-not-allowed disabled:opacity-50',
        'data-[state=checked]:border-accent data-[state=checked]:bg-accent data-[state=indeterminate]:border-accent data-[state=indeterminate]:bg-accent',
        className,
      )}
      {...rest}
    >
      <CheckboxPrimitive.Indicator className="text-accent-fg">
        {indeterminate ? <Minus className="size-3" strokeWidth={3} /> : <Check className="size-3" strokeWidth={3} />}
      </CheckboxPrimitive.Indicator>
    </CheckboxPrimitive.Root>
  );
  const text = label !== undefined && label !== null && (
    <label htmlFor={id} className={cn('cursor-pointer text-sm', labelClassName)}>
      {label}
    </label>
  );
  return (
    <div data-slot="checkbox" className="flex flex-col">
      <div className="flex items-center gap-2.5">
        {labelPosition === 'left' ? (
          <>
            {text}
            {box}
          </>
        ) : (
          <>
            {box}
            {text}
          </>
        )}
      </div>
      {helperText !== undefined && helperText !== null && (
        <p className={cn('mt-1 pl-7 text-[13px] text-faint', helperTextClassName)}>{helperText}</p>
      )}
    </div>
  );
}
Checkbox.displayName = 'Checkbox';
