import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { PRODUCT_SITE } from '../lib/config';
import { storeIn, type StateName } from '../test/fakeUpdater';
import { VersionCard } from './AccountCards';

const card = () => document.querySelector<HTMLElement>('[data-slot="surface-card"]')!;

describe('the App version card', () => {
  it.each<[StateName, string | null, string | null]>([
    ['off', `Updates are off in this build. Install orvanta from ${PRODUCT_SITE} to get them.`, null],
    ['idle', 'Checks for updates when orvanta starts and every few hours.', 'Check for updates'],
    ['checking', 'Checking for updates…', 'Check for updates'],
    ['current', 'Up to date · checked just now', 'Check for updates'],
    ['available', 'orvanta 0.2.0 is ready to install.', 'Update to 0.2.0'],
    ['downloading', 'orvanta 0.2.0 is ready to install.', 'Update to 0.2.0'],
    ['error-install', 'orvanta 0.2.0 is ready to install.', 'Update to 0.2.0'],
    ['installed', 'orvanta 0.2.0 is installed. Quit and reopen orvanta to start it.', 'Restart to update'],
    ['error-check', null, 'Check for updates'],
  ])('in %s says %s and offers %s', async (name, status, button) => {
    const { store } = await storeIn(name);
    render(
      <I18nProvider i18n={i18n}>
        <VersionCard store={store} onOpenUpdate={() => undefined} />
      </I18nProvider>,
    );
    expect(card()).toHaveTextContent('Development build');
    const line = card().querySelector('p');
    expect(line?.textContent ?? null).toBe(status);
    const buttons = screen.queryAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual(button === null ? [] : [button]);
    // The check spins (and takes no second press) while it runs.
    if (button === 'Check for updates') expect(buttons[0]).toHaveProperty('disabled', name === 'checking');
  });

  it('shows a failed check under the row and tries again on the press', async () => {
    const { store, updater } = await storeIn('error-check');
    render(
      <I18nProvider i18n={i18n}>
        <VersionCard store={store} onOpenUpdate={() => undefined} />
      </I18nProvider>,
    );
    expect(screen.getByRole('alert')).toHaveTextContent('Could not check for updates. Try again later.');
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(updater!.checks).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Checking for updates…')).toBeInTheDocument();
    await act(() => updater!.answer(null));
    expect(card().querySelector('p')).toHaveTextContent('Up to date · checked just now');
  });

  it.each<[StateName]>([['available'], ['installed']])('opens the update panel from %s', async (name) => {
    const { store } = await storeIn(name);
    const onOpenUpdate = vi.fn();
    render(
      <I18nProvider i18n={i18n}>
        <VersionCard store={store} onOpenUpdate={onOpenUpdate} />
      </I18nProvider>,
    );
    fireEvent.click(screen.getByRole('button'));
    expect(onOpenUpdate).toHaveBeenCalledTimes(1);
  });
});
