import { useId, type ReactNode } from 'react';

import { cn } from '../../lib/cn';
import { Checkbox } from '../form/Checkbox';

export interface ConsentBoxProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  title: ReactNode;
  hint?: ReactNode;
  disabled?: boolean;
  className?: string;
}

/** A box the person ticks to confirm something, with a bold sentence and a hint under it. */
export function ConsentBox({ checked, onChange, title, hint, disabled = false, className }: ConsentBoxProps) {
  const id = useId();
  return (
    <div data-slot="consent-box" className={cn('flex items-start gap-3 rounded-lg border border-border bg-sunk px-3 py-2.5', className)}>
      <Checkbox id={id} checked={checked} disabled={disabled} onCheckedChange={(v) => onChange(v === true)} className="mt-0.5" />
      <label htmlFor={id} className="min-w-0 flex-1 cursor-pointer">
        <span className="block text-sm font-semibold text-text">{title}</span>
        {hint !== undefined && <span className="mt-0.5 block text-[13px] text-muted">{hint}</span>}
      </label>
    </div>
  );
}
