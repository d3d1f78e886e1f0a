// A record a sheet keeps showing while it is read again: the channel lists and records are read
// afresh after every change, and a sheet shouldn't flash back to "Loading…" each time.
import { useState } from 'react';

/** `value`, or while it is missing the last one seen under the same `key`. */
export function useKept<T>(value: T | null | undefined, key: string): T | null {
  const [kept, setKept] = useState<{ key: string; value: T } | null>(null);
  if (value !== null && value !== undefined && (kept === null || kept.key !== key || kept.value !== value)) setKept({ key, value });
  if (value !== null && value !== undefined) return value;
  return kept !== null && kept.key === key ? kept.value : null;
}
