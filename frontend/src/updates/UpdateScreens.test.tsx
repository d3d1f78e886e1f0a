import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { deferred, flush, storeIn, type StateName } from '../test/fakeUpdater';
import { UpdateEntry } from './UpdateEntry';
import { UpdatePanel } from './UpdatePanel';
import type { UpdateStore } from './updateStore';

const shown = (ui: ReactNode) => render(<I18nProvider i18n={i18n}>{ui}</I18nProvider>);

afterEach(() => {
  vi.useRealTimers();
});

describe('the sidebar entry', () => {
  it.each<[StateName, string | null]>([
    ['off', null],
    ['idle', null],
    ['checking', null],
    ['current', null],
    ['error-check', null],
    ['available', 'Update to 0.2.0'],
    ['downloading', 'Updating… 42%'],
    ['restarting', 'Restarting…'],
    ['installed', 'Restart to update'],
    ['error-install', 'Update to 0.2.0'],
  ])('in %s reads %s', async (name, label) => {
    const { store } = await storeIn(name);
    const onOpen = vi.fn();
    shown(<UpdateEntry store={store} onOpen={onOpen} />);
    if (label === null) {
      expect(screen.queryByTestId('update-entry')).toBeNull();
      return;
    }
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(onOpen).toHaveBeenCalledTimes(1);
  });

  it('follows the store', async () => {
    const { store, updater, offer } = await storeIn('current');
    shown(<UpdateEntry store={store} onOpen={() => undefined} />);
    expect(screen.queryByTestId('update-entry')).toBeNull();
    const checking = store.check(true);
    await act(() => updater!.answer(offer));
    await checking;
    expect(screen.getByTestId('update-entry')).toHaveTextContent('Update to 0.2.0');
  });
});

interface PanelWorld {
  unsaved: boolean;
  saving: boolean;
  closed: number;
}

function panel(store: UpdateStore, world: PanelWorld) {
  return shown(
    <UpdatePanel panelId="p1" store={store} hasUnsaved={() => world.unsaved} saving={() => world.saving} onClose={() => (world.closed += 1)} />,
  );
}

const mainButton = () => screen.getAllByRole('button')[0]!;

describe('the update panel', () => {
  it.each<[StateName, boolean, string, string[], boolean]>([
    ['available', false, 'Install and restart', [], true],
    ['available', true, 'Erase changes and install', ['You have unsaved changes. Restarting erases them. Save or discard them first, or install anyway.'], true],
    ['error-install', false, 'Try again', ['The update could not be installed. orvanta is unchanged; try again.'], true],
    ['installed', false, 'Restart orvanta', ['orvanta 0.2.0 is installed. Quit and reopen orvanta to start it.'], true],
    ['installed', true, 'Erase changes and restart', ['You have unsaved changes. Restarting erases them. Save or discard them first, or install anyway.'], true],
    ['downloading', true, 'Downloading… 42%', ['Downloading orvanta 0.2.0… 42%'], false],
    ['restarting', false, 'Restarting…', ['Installed. Restarting orvanta…'], false],
  ])('in %s (unsaved changes: %s) offers %s', async (name, unsaved, label, notices, enabled) => {
    const { store } = await storeIn(name);
    panel(store, { unsaved, saving: false, closed: 0 });
    expect(mainButton()).toHaveTextContent(label);
    expect(mainButton()).toHaveProperty('disabled', !enabled);
    expect(screen.getByRole('button', { name: 'Later' })).toHaveProperty('disabled', !enabled);
    // The danger style only warns before a restart that erases something.
    expect(mainButton().className.includes('bg-bad')).toBe(unsaved && enabled);
    for (const notice of notices) expect(screen.getByText(notice)).toBeInTheDocument();
    expect(screen.getByText('New version').nextElementSibling).toHaveTextContent('0.2.0');
    expect(screen.getByText('Installed').nextElementSibling).toHaveTextContent('—');
  });

  it.each<[StateName, string]>([
    ['current', 'You have the latest version of orvanta.'],
    ['idle', 'No update is waiting.'],
    ['error-check', 'No update is waiting.'],
  ])('in %s says %s and only closes', async (name, text) => {
    const { store } = await storeIn(name);
    const world = { unsaved: true, saving: false, closed: 0 };
    panel(store, world);
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Close']);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(world.closed).toBe(1);
  });

  it('keeps the line breaks of the release notes', async () => {
    const { store } = await storeIn('available', 'Faster drafts\nFewer clicks');
    panel(store, { unsaved: false, saving: false, closed: 0 });
    const notes = screen.getByText(/Faster drafts/);
    expect(notes.textContent).toBe('Faster drafts\nFewer clicks');
    expect(notes).toHaveClass('whitespace-pre-line');
  });

  it('only refreshes when the changes were saved elsewhere before the press', async () => {
    const { store, offer } = await storeIn('available');
    const world = { unsaved: true, saving: false, closed: 0 };
    panel(store, world);
    expect(mainButton()).toHaveTextContent('Erase changes and install');
    world.unsaved = false;
    fireEvent.click(mainButton());
    await act(flush);
    expect(offer.downloads).toBe(0);
    expect(mainButton()).toHaveTextContent('Install and restart');
    fireEvent.click(mainButton());
    await act(flush);
    expect(offer.installs).toBe(1);
    expect(store.get().kind).toBe('restarting');
  });

  it('installs anyway once the person accepted the warning', async () => {
    const { store, offer } = await storeIn('available');
    panel(store, { unsaved: true, saving: false, closed: 0 });
    fireEvent.click(mainButton());
    await act(flush);
    expect(offer.installs).toBe(1);
  });

  it('stops after the download when a page save began meanwhile, and installs the same package later', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { store, offer } = await storeIn('available');
    const fetching = deferred<void>();
    offer.fetch = () => fetching.promise;
    const world = { unsaved: false, saving: false, closed: 0 };
    panel(store, world);
    fireEvent.click(mainButton());
    await act(flush);
    world.saving = true;
    await act(async () => {
      fetching.resolve();
      await flush();
    });
    expect(offer.installs).toBe(0);
    expect(screen.getByText('The update is downloaded. Finish saving, or save or discard your changes, then install.')).toBeInTheDocument();
    world.saving = false;
    act(() => void vi.advanceTimersByTime(1000));
    offer.fetch = () => Promise.reject(new Error('no second download'));
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await act(flush);
    expect(offer.downloads).toBe(1);
    expect(offer.installs).toBe(1);
  });

  it('waits for a running page save, looking again every second', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { store, offer } = await storeIn('available');
    const world = { unsaved: false, saving: true, closed: 0 };
    panel(store, world);
    expect(screen.getByText('A session page is still saving to the project. Install once it finishes.')).toBeInTheDocument();
    expect(mainButton()).toBeDisabled();
    world.saving = false;
    act(() => void vi.advanceTimersByTime(1000));
    expect(mainButton()).toBeEnabled();
    expect(screen.queryByText(/still saving/)).toBeNull();
    fireEvent.click(mainButton());
    await act(flush);
    expect(offer.installs).toBe(1);
  });
});
