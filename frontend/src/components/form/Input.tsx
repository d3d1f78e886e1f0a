import { useId, type InputHTMLAttributes, type ReactNode, type Ref, type TextareaHTMLAttributes } from 'react';

import { cn } from '../../lib/cn';
import { CONTROL_CLASS, describedBy, Field, hasText } from './Field';

export interface InputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'size' | 'prefix'> {
  containerClassName?: string;
  size?: 'small' | 'default' | 'large';
  status?: 'default' | 'error';
  label?: ReactNode;
  labelMessage?: ReactNode;
  description?: ReactNode;
  error?: ReactNode;
  prefix?: ReactNode;
  suffix?: ReactNode;
  fullWidth?: boolean;
  reserveError?: boolean;
  ref?: Ref<HTMLInputElement>;
}

export function Input({
  className,
  containerClassName,
  size = 'default',
  status = 'default',
  label,
  labelMessage,
  description,
  error,
  prefix,
  suffix,
  fullWidth,
  reserveError,
  id: givenId,
  'aria-describedby': givenDescribedBy,
  'aria-invalid': givenInvalid,
  ...rest
}: InputProps) {
  const generated = useId();
  const id = givenId ?? generated;
  const invalid = hasText(error) ? true : givenInvalid;
  return (
    <Field
      id={id}
      label={label}
      labelMessage={labelMessage}
      error={error}
      description={description}
      reserveError={reserveError ?? false}
      fullWidth={fullWidth ?? true}
      className={containerClassName}
    >
      <div className="relative flex items-center">
        {hasText(prefix) && (
          <span className="pointer-events-none absolute left-3 flex items-center text-faint">{prefix}</span>
        )}
        <input
          id={id}
          aria-describedby={describedBy(id, givenDescribedBy, error, description)}
          aria-invalid={invalid}
          className={cn(
            CONTROL_CLASS,
            size === 'small' && 'px-2.5 py-1 text-[13px]',
            (status === 'error' || hasText(error)) && 'border-bad',
            hasText(prefix) && 'pl-9',
            hasText(suffix) && 'pr-11',
            'file:border-0 file:bg-transparent file:text-[13px] file:text-text',
            className,
          )}
          {...rest}
        />
        {hasText(suffix) && <span className="absolute right-1.5 flex items-center">{suffix}</span>}
      </div>
    </Field>
  );
}
Input.displayName = 'Input';

export interface TextareaProps extends TextareaHTMLAttributes<HTMLTextAreaElement> {
  containerClassName?: string;
  label?: ReactNode;
  labelMessage?: ReactNode;
  description?: ReactNode;
  error?: ReactNode;
  fullWidth?: boolean;
  reserveError?: boolean;
  ref?: Ref<HTMLTextAreaElement>;
}

export function Textarea({
  className,
  containerClassName,
  label,
  labelMessage,
  description,
  error,
  fullWidth,
  reserveError,
  id: givenId,
  'aria-describedby': givenDescribedBy,
  'aria-invalid': givenInvalid,
  ...rest
}: TextareaProps) {
  const generated = useId();
  const id = givenId ?? generated;
  return (
    <Field
      id={id}
      label={label}
      labelMessage={labelMessage}
      error={error}
      description={description}
      reserveError={reserveError ?? false}
      fullWidth={fullWidth ?? true}
      className={containerClassName}
    >
      <textarea
        id={id}
        aria-describedby={describedBy(id, givenDescribedBy, error, description)}
        aria-invalid={hasText(error) ? true : givenInvalid}
        className={cn(CONTROL_CLASS, 'min-h-[84px] resize-y', className)}
        {...rest}
      />
    </Field>
  );
}
Textarea.displayName = 'Textarea';
