import { clsx, type ClassValue } from 'clsx';

import firstScreen from './firstScreenClasses.json';

// The merge is a script of its own, fetched once the first screen is up, and builds its table of
// utilities on first use (tens of milliseconds). The sign-in screen, the first thing most starts
// show, needs neither: its lists that the merge changes are merged already in this table (a test
// renders that screen and keeps the table equal to what twMerge makes of each), and the rest
// stay as written. The workspace waits for the merge (App.tsx).
const premerged = new Map<string, string>(Object.entries(firstScreen));

let merge: ((list: string) => string) | undefined;
let merging: Promise<void> | undefined;

/** Joins class names; a later utility wins over an earlier one of the same kind. */
export function cn(...inputs: ClassValue[]): string {
  const joined = clsx(inputs);
  const known = premerged.get(joined);
  if (known !== undefined) return known;
  // Before the merge is in, only the first screen is drawn, whose lists are all in the table.
  return merge === undefined ? joined : merge(joined);
}

/** Fetches the merge and builds its table; resolves once cn merges every list. Never rejects. */
export function loadClassMerge(): Promise<void> {
  merging ??= import('tailwind-merge').then(
    ({ twMerge }) => {
      twMerge('p-0 p-1');
      merge = twMerge;
    },
    () => {
      // Tried again on the next call.
      merging = undefined;
    },
  );
  return merging;
}
