// The rows a select's list shows, and how typed letters find one of them.

export type SelectValue = string | number | null | undefined;

export interface Row {
  value: string | undefined;
  label: string;
  disabled: boolean;
  clear: boolean;
}

export function textOf(value: SelectValue): string {
  return value === null || value === undefined ? '' : String(value);
}

/**
 * Finds the row that typed text points at: a repeated single letter cycles through the rows
 * with that initial (starting after `active`), longer text matches from `active` on. The clear
 * row and disabled rows never match; the search wraps around.
 */
export function typeAheadMatch(rows: readonly Row[], typed: string, active: number): number {
  if (typed === '' || rows.length === 0) return -1;
  const lower = typed.toLowerCase();
  const chars = [...lower];
  const single = chars.every((c) => c === chars[0]);
  const prefix = single ? (chars[0] ?? '') : lower;
  const start = active < 0 ? 0 : single ? active + 1 : active;
  for (let k = 0; k < rows.length; k++) {
    const i = (start + k) % rows.length;
    const row = rows[i];
    if (row === undefined || row.clear || row.disabled) continue;
    if (row.label.toLowerCase().startsWith(prefix)) return i;
  }
  return -1;
}

/** The row the arrow, Home or End key moves to from `active`, skipping disabled rows; -1 for none. */
export function moveTo(rows: readonly Row[], active: number, key: string): number {
  const enabled = rows.map((r, i) => (r.disabled ? -1 : i)).filter((i) => i >= 0);
  if (enabled.length === 0) return -1;
  const first = enabled[0] as number;
  const last = enabled[enabled.length - 1] as number;
  if (key === 'Home') return first;
  if (key === 'End') return last;
  if (key === 'ArrowDown') return active < 0 ? first : (enabled.find((i) => i > active) ?? -1);
  if (active < 0) return last;
  return [...enabled].reverse().find((i) => i < active) ?? -1;
}
