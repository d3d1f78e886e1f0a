// Small pieces the platform settings forms share: a group with its heading, a switch with its
// note or problem under it, and a text field that counts in the platform's unit.
import { useId, type ReactNode } from 'react';

import { Checkbox } from '../../components/form/Checkbox';
import { Input, Textarea } from '../../components/form/Input';
import { hasText } from '../../components/form/Field';
import { cn } from '../../lib/cn';

export function FormGroup({ legend, children, className }: { legend: ReactNode; children: ReactNode; className?: string }) {
  return (
    <fieldset className={cn('flex min-w-0 flex-col gap-2.5', className)}>
      <legend className="mb-1.5 text-[13px] font-semibold">{legend}</legend>
      {children}
    </fieldset>
  );
}

export interface SwitchRowProps {
  label: ReactNode;
  checked: boolean;
  onChange: (on: boolean) => void;
  disabled?: boolean;
  note?: ReactNode;
  problem?: ReactNode;
}

/** An on/off choice; a problem with it shows in place of its note. */
export function SwitchRow({ label, checked, onChange, disabled = false, note, problem }: SwitchRowProps) {
  const id = useId();
  const under = hasText(problem) ? problem : note;
  return (
    <div className="flex flex-col">
      <Checkbox
        id={id}
        label={label}
        checked={checked}
        disabled={disabled}
        aria-describedby={hasText(under) ? `${id}-under` : undefined}
        aria-invalid={hasText(problem) ? true : undefined}
        onCheckedChange={(v) => onChange(v === true)}
      />
      {hasText(under) && (
        <p id={`${id}-under`} role={hasText(problem) ? 'alert' : undefined} className={cn('mt-1 pl-7 text-[13px]', hasText(problem) ? 'text-bad' : 'text-faint')}>
          {under}
        </p>
      )}
    </div>
  );
}

export interface CountedFieldProps {
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
  /** "12/90 characters": the count in the platform's unit. */
  counter: ReactNode;
  error?: string | undefined;
  multiline?: boolean;
  disabled?: boolean;
}

/** A text the platform limits, with its count under it; a problem shows in place of the count. */
export function CountedField({ label, value, onChange, counter, error, multiline = false, disabled = false }: CountedFieldProps) {
  const common = { label, value, error, description: counter, disabled };
  return multiline ? (
    <Textarea {...common} rows={4} onChange={(e) => onChange(e.target.value)} />
  ) : (
    <Input {...common} onChange={(e) => onChange(e.target.value)} />
  );
}
