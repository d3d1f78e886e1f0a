import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./lib/ipc', async () => (await import('./test/fakeOrvanta')).fakeIpc);

import { handleDeepLinks } from './account/deepLinks';
import { AppRoot } from './App';
import { loadPageStylesheet, resetPageStylesheetForTests } from './lib/pageReady';
import type { FakeOrvanta } from './test/fakeOrvanta';
import { deferred, FakeService, json } from './test/fakeService';
import { freshPage, readScriptsAhead, sessionFor } from './test/reset';

// The workspace's script is read once ahead: the stylesheet's wait (a few seconds at most) then
// can't run out while the test waits for the script.
readScriptsAhead();

let orvanta: FakeOrvanta;
let service: FakeService;

beforeEach(() => {
  orvanta = freshPage();
  service = new FakeService().install().on('GET', '/projects', () => json(200, { items: [], nextCursor: null }));
});

afterEach(() => {
  document.head.querySelectorAll('link').forEach((link) => link.remove());
  resetPageStylesheetForTests();
});

describe('the boot of a stored session', () => {
  // The first screen's stylesheet has none of the workspace's styles: drawn before the whole
  // sheet is in, the workspace would show unstyled.
  it('shows the workspace once the whole stylesheet is in, not before', async () => {
    void loadPageStylesheet('/assets/page.css');
    render(
      <I18nProvider i18n={i18n}>
        <AppRoot initialSession={sessionFor('u1')} />
      </I18nProvider>,
    );
    expect(screen.getByTestId('boot-status')).toBeVisible();
    // The workspace's script is in; the stylesheet still isn't.
    await act(() => import('./shell/WorkspaceProviders'));
    expect(screen.queryByRole('navigation', { name: 'Application navigation' })).toBeNull();
    expect(screen.getByTestId('boot-status')).toBeVisible();

    act(() => document.head.querySelector('link[rel="stylesheet"]')?.dispatchEvent(new Event('load')));
    expect(await screen.findByRole('navigation', { name: 'Application navigation' })).toBeVisible();
  });
});

describe('signing out', () => {
  it('a sign-out that can’t remove the saved session says so; the retry shows its progress and, once it succeeds, what is behind', async () => {
    orvanta.seed('session.json', { session: sessionFor('u1') });
    service.on('POST', '/auth/native/logout', () => json(200, {}));
    orvanta.failing.set('plugin:store|save', 'disk full');
    const user = userEvent.setup();
    render(
      <I18nProvider i18n={i18n}>
        <AppRoot initialSession={sessionFor('u1')} />
      </I18nProvider>,
    );
    // A link to handle pauses the workspace, and the pause offers the sign-out.
    await act(() => handleDeepLinks([`orvanta://auth/reset-password?token=${'t'.repeat(40)}`]));
    await user.click(await screen.findByRole('button', { name: 'Sign out and erase memory drafts' }));
    expect(await screen.findByRole('heading', { name: 'Sign-out could not finish' })).toBeInTheDocument();
    expect(screen.getByText(/^The saved sign-in credentials could not be removed from this device\./)).toBeInTheDocument();
    expect(orvanta.file('session.json')).toEqual({ session: sessionFor('u1') });

    orvanta.failing.delete('plugin:store|save');
    const saving = deferred<null>();
    orvanta.handlers.set('plugin:store|save', () => saving.promise);
    const retry = screen.getByRole('button', { name: 'Retry sign-out' });
    await user.click(retry);
    expect(screen.getByRole('heading', { name: 'Signing out…' })).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('Removing the saved credentials from this device…');
    await act(async () => saving.resolve(null));
    expect(await screen.findByRole('heading', { name: 'Choose a new password' })).toBeInTheDocument();
    // The service is told once per sign-out: the first and its retry.
    await vi.waitFor(() => expect(service.callsTo('/auth/native/logout')).toHaveLength(2));
    expect(service.callsTo('/auth/native/logout').map((c) => c.body)).toEqual([{ refreshToken: 'refresh-u1' }, { refreshToken: 'refresh-u1' }]);
  });
});
