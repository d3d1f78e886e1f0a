// A time shown as how long ago it was, with the full date on hover.
import { formatFull, relativeTime } from '../i18n/time';

export function RelTime({ value }: { value: string }) {
  const date = new Date(value);
  const valid = !Number.isNaN(date.getTime());
  return (
    <time dateTime={valid ? date.toISOString() : undefined} title={valid ? formatFull(date) : undefined}>
      {valid ? relativeTime(date) : ''}
    </time>
  );
}
