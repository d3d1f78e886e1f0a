import type { ReactNode } from 'react';

import { cn } from '../../lib/cn';

export interface FieldProps {
  id: string;
  label?: ReactNode;
  labelMessage?: ReactNode;
  error?: ReactNode;
  description?: ReactNode;
  reserveError?: boolean;
  fullWidth?: boolean;
  className?: string | undefined;
  children?: ReactNode;
}

export const errorIdOf = (id: string) => `${id}-error`;
export const helperIdOf = (id: string) => `${id}-helper`;

export function hasText(node: ReactNode): boolean {
  return node !== undefined && node !== null && node !== false && node !== '';
}

/** A control with its label and, under it, its error, its help text or a kept empty line. */
export function Field({ id, label, labelMessage, error, description, reserveError = false, fullWidth = true, className, children }: FieldProps) {
  return (
    <div data-slot="field" className={cn('flex flex-col', fullWidth && 'w-full', className)}>
      {hasText(label) && (
        <label htmlFor={id} className="mb-1.5 text-[13px] font-semibold">
          {label}
          {hasText(labelMessage) && <span className="ml-1.5 font-normal text-faint">{labelMessage}</span>}
        </label>
      )}
      {children}
      {hasText(error) ? (
        <p id={errorIdOf(id)} role="alert" className="mt-1 text-[13px] text-bad">
          {error}
        </p>
      ) : hasText(description) ? (
        <p id={helperIdOf(id)} className="mt-1 text-[13px] text-faint">
          {description}
        </p>
      ) : reserveError ? (
        <p aria-hidden className="mt-1 text-[13px]">
          {'\u00a0'}
        </p>
      ) : null}
    </div>
  );
}

/** The control's aria-describedby: the given ids, then the error's or else the help text's. */
export function describedBy(id: string, given: string | undefined, error: ReactNode, description: ReactNode): string | undefined {
  const parts = given === undefined || given === '' ? [] : [given];
  if (hasText(error)) parts.push(errorIdOf(id));
  else if (hasText(description)) parts.push(helperIdOf(id));
  return parts.length === 0 ? undefined : parts.join(' ');
}

export const CONTROL_CLASS = [
  'w-full rounded-md border border-border-strong bg-surface px-[11px] py-2 text-sm text-text placeholder:text-faint',
  'outline-none transition-[border-color,box-shadow] duration-150',
  'focus:border-accent focus:ring-[3px] focus:ring-accent-soft',
  'aria-[invalid=true]:border-bad aria-[invalid=true]:focus:ring-bad-soft',
  'disabled:cursor-not-allowed disabled:opacity-50',
].join(' ');
