import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

/** Joins class names; a later utility wins over an earlier one of the same kind. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

/**
 * The merge builds its table of utilities on first use, which takes a while: the boot does it
 * while its calls are out, so the first screen's render doesn't pay for it.
 */
export function prepareClassMerge(): void {
  twMerge('p-0 p-1');
}
