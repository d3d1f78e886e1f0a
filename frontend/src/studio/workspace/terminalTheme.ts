// The terminals' colours come from the page's own colour variables, read when a terminal is made
// and again when the document's class list changes (the light and dark appearances switch there).
import type { ITheme } from '@xterm/xterm';

const VARIABLES = {
  background: '--color-surface',
  cursorAccent: '--color-surface',
  foreground: '--color-text',
  cursor: '--color-text',
  black: '--color-text',
  brightWhite: '--color-text',
  selectionBackground: '--color-accent-line',
  selectionInactiveBackground: '--color-hover',
  brightBlack: '--color-faint',
  white: '--color-muted',
  red: '--color-bad',
  green: '--color-accent',
  brightGreen: '--color-accent-strong',
  yellow: '--color-warn',
  blue: '--color-info',
} as const satisfies Partial<Record<keyof ITheme, string>>;

export function terminalTheme(root: Element = document.documentElement): ITheme {
  const style = getComputedStyle(root);
  const theme: ITheme = {};
  for (const [key, variable] of Object.entries(VARIABLES)) {
    const value = style.getPropertyValue(variable).trim();
    if (value !== '') (theme as Record<string, string>)[key] = value;
  }
  return theme;
}

/** Calls `onChange` whenever the document element's classes change; returns the way to stop. */
export function watchThemeSwitch(onChange: () => void): () => void {
  if (typeof MutationObserver !== 'function') return () => undefined;
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
  return () => observer.disconnect();
}
