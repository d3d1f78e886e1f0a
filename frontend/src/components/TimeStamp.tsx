import { useLingui } from '@lingui/react';

import { formatFull, formatWhen, type TimeInput } from '../i18n/time';

export interface TimeStampProps {
  value: TimeInput;
  zone?: string;
  clock?: boolean;
  className?: string;
}

/** A time as text, its full form on hover and the exact instant for machines. */
export function TimeStamp({ value, zone, clock, className }: TimeStampProps) {
  useLingui(); // re-render when the language changes
  const date = value instanceof Date ? value : new Date(value);
  const iso = Number.isNaN(date.getTime()) ? undefined : date.toISOString();
  return (
    <time dateTime={iso} title={formatFull(date, zone)} className={className}>
      {formatWhen(date, { zone, clock })}
    </time>
  );
}
