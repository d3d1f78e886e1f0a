import { I18nProvider } from '@lingui/react';
import { render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { twMerge as realMerge } from 'tailwind-merge';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);
// Every list the page merges goes through the real merge here (nothing premerged), and is seen.
const merged = vi.hoisted(() => new Set<string>());
vi.mock('./firstScreenClasses.json', () => ({ default: {} }));
vi.mock('tailwind-merge', async (original) => {
  const real = await original<typeof import('tailwind-merge')>();
  return {
    ...real,
    twMerge: (...lists: Parameters<typeof real.twMerge>) => {
      for (const list of lists) if (typeof list === 'string') merged.add(list);
      return real.twMerge(...lists);
    },
  };
});

import { AppRoot } from '../App';
import { i18n } from '../i18n';
import { freshPage } from '../test/reset';
import { cn } from './cn';

beforeEach(() => {
  freshPage();
  merged.clear();
});

describe('class merge', () => {
  it('a later utility of the same kind wins; other classes stay in order', () => {
    expect(cn('px-2 py-1', 'px-4')).toBe('py-1 px-4');
    const hidden = false;
    expect(cn('text-sm text-muted', hidden && 'hidden', ['text-text'], { 'font-medium': true })).toBe('text-sm text-text font-medium');
  });

  // The table cn reads for the sign-in screen's first render is what the merge makes of each of
  // that render's lists it changes: a change to the screen's classes shows here (vitest -u writes
  // the table).
  it('the sign-in screen’s premerged lists are all of its first render’s, merged alike', async () => {
    render(
      <StrictMode>
        <I18nProvider i18n={i18n}>
          <AppRoot initialSession={null} />
        </I18nProvider>
      </StrictMode>,
    );
    expect(await screen.findByRole('heading', { level: 1, name: 'Sign in' })).toBeVisible();
    // Only the lists the merge changes: the rest stay as written until the merge is in.
    const table = Object.fromEntries(
      [...merged]
        .sort()
        .map((list) => [list, realMerge(list)])
        .filter(([list, merge]) => list !== merge),
    );
    expect(Object.keys(table).length).toBeGreaterThan(0);
    await expect(`${JSON.stringify(table, null, 2)}\n`).toMatchFileSnapshot('./firstScreenClasses.json');
  });
});
