import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./lib/ipc', async () => (await import('./test/fakeOrvanta')).fakeIpc);

import { AppRoot } from './App';
import { loadPageStylesheet, resetPageStylesheetForTests } from './lib/pageReady';
import { FakeService, json } from './test/fakeService';
import { freshPage, sessionFor } from './test/reset';

// The workspace's script is read once ahead: the stylesheet's wait (a few seconds at most) then
// can't run out while the test waits for the script.
beforeAll(() => import('./shell/WorkspaceProviders'));

beforeEach(() => {
  freshPage();
  new FakeService().install().on('GET', '/projects', () => json(200, { items: [], nextCursor: null }));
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
