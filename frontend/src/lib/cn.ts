import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

import firstScreen from './firstScreenClasses.json';

// The merge builds its table of utilities on first use, which takes tens of milliseconds. The
// sign-in screen, the first thing most starts show, gets its merged class lists from this table
// instead; a test renders that screen and keeps the table equal to what twMerge makes of each.
const premerged = new Map<string, string>(Object.entries(firstScreen));

/** Joins class names; a later utility wins over an earlier one of the same kind. */
export function cn(...inputs: ClassValue[]): string {
  const joined = clsx(inputs);
  return premerged.get(joined) ?? twMerge(joined);
}

/** Builds the merge's table ahead of its first use, once the first screen is up. */
export function prepareClassMerge(): void {
  twMerge('p-0 p-1');
}
