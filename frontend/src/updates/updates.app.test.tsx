import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { AppRoot } from '../App';
import { loadUiState } from '../state/uiState';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { FakeService, json } from '../test/fakeService';
import { freshPage, readScriptsAhead, sessionFor } from '../test/reset';
import { resetUpdateStoreForTests } from './pageUpdates';
import { FIRST_CHECK_MS } from './updateStore';

let orvanta: FakeOrvanta;

readScriptsAhead();

async function boot() {
  await loadUiState();
  render(
    <I18nProvider i18n={i18n}>
      <AppRoot />
    </I18nProvider>,
  );
  await screen.findByTestId('account-email');
}

const checks = () => orvanta.callsOf('plugin:updater|check').length;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'], shouldAdvanceTime: true });
  orvanta = freshPage();
  const service = new FakeService().install();
  service.on('GET', '/projects', () => json(200, { items: [], nextCursor: null }));
  service.on('GET', '/auth/me', () => json(200, { name: 'Ana', email: 'u1@example.com', role: 'user' }));
  orvanta.handlers.set('plugin:updater|check', () => ({ rid: 3, currentVersion: '0.1.241', version: '0.2.0', date: null, body: null, rawJson: {} }));
  orvanta.seed('ui-state.json', { 'place:u1': { section: 'account', projectId: null } });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('updates in the workspace', () => {
  it('asks 10 seconds after the start, then offers the version in the sidebar, on the account screen and in the panel', async () => {
    orvanta.seed('session.json', { session: sessionFor('u1') });
    resetUpdateStoreForTests();
    await boot();
    await act(() => vi.advanceTimersByTimeAsync(FIRST_CHECK_MS - 2_000));
    expect(checks()).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(checks()).toBe(1);
    const entry = await screen.findByTestId('update-entry');
    expect(entry).toHaveTextContent('Update to 0.2.0');
    // Between the account's e-mail line and "Account & settings".
    expect(entry.previousElementSibling).toBe(screen.getByTestId('account-email'));
    expect(entry.nextElementSibling).toHaveTextContent('Account & settings');
    expect(screen.getByText('orvanta 0.2.0 is ready to install.')).toBeInTheDocument();
    act(() => entry.click());
    const panel = await vi.waitFor(() => {
      const found = document.querySelector<HTMLElement>('[data-project-panel]');
      expect(found).not.toBeNull();
      return found!;
    });
    expect(within(panel).getByText('Update orvanta')).toBeInTheDocument();
    expect(within(panel).getByRole('button', { name: 'Install and restart' })).toBeInTheDocument();
  });

  it('never asks on a page without a bridge', async () => {
    orvanta.desktop = false;
    window.localStorage.setItem('session', JSON.stringify(sessionFor('u1')));
    resetUpdateStoreForTests();
    await boot();
    await act(() => vi.advanceTimersByTimeAsync(FIRST_CHECK_MS * 2));
    expect(checks()).toBe(0);
    expect(screen.queryByTestId('update-entry')).toBeNull();
    act(() => screen.getByRole('button', { name: 'Account & settings' }).click());
    expect(await screen.findByText(/Updates are off in this build/)).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Check for updates' })).toBeNull();
  });
});
