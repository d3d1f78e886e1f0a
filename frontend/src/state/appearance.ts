// Light or dark: the person's choice, or the system's while the choice is "system".
import { readPreference, savePreference } from './preferences';

export type Appearance = 'light' | 'dark' | 'system';

const DARK_QUERY = '(prefers-color-scheme: dark)';
let current: Appearance = 'light';

export function isAppearance(value: unknown): value is Appearance {
  return value === 'light' || value === 'dark' || value === 'system';
}

/** The stored appearance; anything unknown, and any failure, reads as light. */
export async function readAppearance(): Promise<Appearance> {
  try {
    const value = await readPreference('appearance');
    return isAppearance(value) ? value : 'light';
  } catch {
    return 'light';
  }
}

export function saveAppearance(value: Appearance): Promise<void> {
  return savePreference('appearance', value);
}

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

/** Shows an appearance at once and remembers it for later system changes. */
export function applyAppearance(value: Appearance): void {
  current = value;
  const dark = value === 'dark' || (value === 'system' && systemPrefersDark());
  document.documentElement.classList.toggle('dark', dark);
}

export function currentAppearance(): Appearance {
  return current;
}

/** Boot step: follows the system's changes, then applies the stored choice. */
export async function initAppearance(): Promise<void> {
  if (typeof window.matchMedia === 'function') {
    window.matchMedia(DARK_QUERY).addEventListener('change', () => applyAppearance(current));
  }
  applyAppearance(await readAppearance());
}
