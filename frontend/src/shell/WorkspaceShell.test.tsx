import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { AppRoot } from '../App';
import { requestAccountTab, takeAccountTabRequest } from '../account/settings/accountTab';
import { beginPageSave } from '../sessions/pageSaves';
import { getPlace, loadUiState } from '../state/uiState';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { deferred, FakeService, json } from '../test/fakeService';
import { freshPage, readScriptsAhead, sessionFor } from '../test/reset';
import { projectRecord } from '../test/projects';
import { openSessionHandlers } from '../workspace/openSession';
import { startPlace } from './sections';

let orvanta: FakeOrvanta;
let service: FakeService;

const PROJECT = projectRecord('p1', 'Acme Bikes');

readScriptsAhead({ studio: true });

async function boot(place?: unknown) {
  orvanta.seed('session.json', { session: sessionFor('u1') });
  if (place !== undefined) orvanta.seed('ui-state.json', { 'place:u1': place });
  await loadUiState();
  render(
    <I18nProvider i18n={i18n}>
      <AppRoot />
    </I18nProvider>,
  );
}

beforeEach(() => {
  orvanta = freshPage();
  service = new FakeService().install();
  service.on('GET', '/projects', () => json(200, { items: [PROJECT], nextCursor: null }));
  service.on('GET', '/projects/p1', () => json(200, PROJECT));
});

describe('the start place', () => {
  it.each([
    [undefined, { section: 'projects', projectId: null }],
    [{ section: 'visibility', projectId: null }, { section: 'projects', projectId: null }],
    [{ section: 'visibility', projectId: 'p' }, { section: 'visibility', projectId: 'p' }],
    [{ section: 'account', projectId: 'p' }, { section: 'account', projectId: 'p' }],
    [{ section: 'nowhere', projectId: 'p' }, { section: 'projects', projectId: null }],
  ])('%o starts at %o', (saved, expected) => {
    expect(startPlace(saved)).toEqual(expected);
  });
});

describe('the workspace shell', () => {
  it('opens a project from the list and shows its sections; the place is kept', async () => {
    await boot();
    const user = userEvent.setup();
    // Both the sidebar and the table list the project.
    await vi.waitFor(() => expect(screen.getAllByRole('button', { name: 'Acme Bikes' })).toHaveLength(2));
    await user.click(screen.getAllByRole('button', { name: 'Acme Bikes' })[1]!);
    expect(await screen.findByRole('heading', { name: 'Overview' })).toBeInTheDocument();
    expect(screen.getByTestId('overview')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Brand context' }));
    expect(screen.getByRole('heading', { name: 'Brand context' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Brand context' })).toHaveAttribute('aria-current', 'page');
    await vi.waitFor(() => expect(getPlace('u1')).toEqual({ projectId: 'p1', section: 'brand' }));
  });

  it('a saved place whose project was deleted falls back to the projects view and forgets it', async () => {
    service.on('GET', '/projects/gone', () => json(404, { error: 'not_found' }));
    await boot({ section: 'overview', projectId: 'gone' });
    expect(await screen.findByRole('heading', { name: 'Projects' })).toBeInTheDocument();
    await vi.waitFor(() => expect(getPlace('u1')).toEqual({ projectId: null, section: 'projects' }));
  });

  it('a saved place is restored once the project is fetched', async () => {
    await boot({ section: 'brand', projectId: 'p1' });
    expect(await screen.findByRole('heading', { name: 'Brand context' })).toBeInTheDocument();
  });

  it('a 401 pauses the workspace behind the sign-in; the same account resumes it', async () => {
    service.on('GET', '/projects', () => json(401, {}));
    service.on('POST', '/auth/native/refresh', () => json(401, { error: 'invalid_refresh_token' }));
    await boot();
    expect(await screen.findByRole('region', { name: 'Restore account access' })).toHaveTextContent(
      'Your draft for u1@example.com is still in memory.',
    );
    expect(screen.getByRole('heading', { name: 'Sign in' })).toBeInTheDocument();
    service.on('GET', '/projects', () => json(200, { items: [], nextCursor: null }));
    service.on('POST', '/auth/native/password', () =>
      json(200, { accessToken: 'a2', refreshToken: 'r2', expiresIn: 60, user: { id: 'u1', email: 'u1@example.com' } }),
    );
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Email'), 'u1@example.com');
    await user.type(screen.getByLabelText('Password', { selector: 'input' }), 'secret');
    await user.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(await screen.findByRole('heading', { name: 'Welcome to orvanta' })).toBeInTheDocument();
    expect(screen.queryByRole('region', { name: 'Restore account access' })).toBeNull();
    expect(orvanta.callsOf('sessions_close_all')).toHaveLength(0);
  });

  it('signing out removes the session and shows the sign-in screen', async () => {
    service.on('POST', '/auth/native/logout', () => json(200, {}));
    await boot();
    const user = userEvent.setup();
    await screen.findByRole('heading', { name: 'Projects' });
    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(await screen.findByRole('heading', { name: 'Sign in' })).toBeInTheDocument();
    expect(orvanta.file('session.json')).toEqual({});
    expect(orvanta.callsOf('sessions_close_all')).toHaveLength(1);
  });

  it('a new project announced by the window becomes current with its overview', async () => {
    // The shell listens from an effect, which may run a moment after its first screen shows.
    const listening = vi.spyOn(window, 'addEventListener');
    await boot();
    await screen.findByRole('heading', { name: 'Projects' });
    await waitFor(() => expect(listening.mock.calls.some(([type]) => type === 'project-created')).toBe(true));
    listening.mockRestore();
    // The service knows the project before the window announces it: the shell may ask for it at once.
    service.on('GET', '/projects/p2', () => json(200, { ...PROJECT, id: 'p2', name: 'Nova' }));
    act(() => {
      window.dispatchEvent(new CustomEvent('project-created', { detail: { ...PROJECT, id: 'p2', name: 'Nova' } }));
    });
    expect(await screen.findByRole('heading', { name: 'Overview' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Nova' })).toHaveAttribute('aria-expanded', 'true');
  });
});

describe('what the shell keeps running', () => {
  it('shows the Studio count of the current project and reads it again on every session event', async () => {
    let sessions = 2;
    orvanta.handlers.set('sessions_list', () => ({ items: Array.from({ length: sessions }, (_, i) => ({ id: `s${i}` })), dataDir: '/d' }));
    await boot({ section: 'overview', projectId: 'p1' });
    expect(await screen.findByRole('button', { name: 'Studio 2' })).toBeInTheDocument();
    expect(orvanta.callsOf('sessions_list').at(-1)!.args).toEqual({ userId: 'u1', projectId: 'p1' });

    sessions = 3;
    act(() => orvanta.emit('session://session', { sessionId: 's9', reason: 'created' }));
    expect(await screen.findByRole('button', { name: 'Studio 3' })).toBeInTheDocument();

    sessions = 0;
    act(() => orvanta.emit('session://session', { sessionId: 's9', reason: 'discarded' }));
    expect(await screen.findByRole('button', { name: 'Studio' })).toBeInTheDocument();
  });

  it('answers orvanta’s account requests, and a reply that can’t be delivered is no failure', async () => {
    service.on('GET', '/projects/p1/visibility/answers/settings', () => json(200, { assistants: [] }));
    await boot();
    await screen.findByRole('heading', { name: 'Projects' });
    await waitFor(() => expect(orvanta.listening('visibility://account')).toBe(1));
    const reqId = 'ab'.repeat(16);
    orvanta.failing.set('visibility_account_reply', { code: 'internal', message: 'gone' });
    act(() => orvanta.emit('visibility://account', { reqId, op: 'settings', userId: 'u1', projectId: 'p1', body: null }));
    await waitFor(() =>
      expect(orvanta.callsOf('visibility_account_reply').map((c) => c.args)).toEqual([{ reqId, status: 200, body: { assistants: [] } }]),
    );
    // Still listening, and the page is still there.
    expect(orvanta.listening('visibility://account')).toBe(1);
    expect(screen.getByRole('heading', { name: 'Projects' })).toBeInTheDocument();
  });

  it('ends leftover agent sign-ins once the stored session is read, and again after signing out', async () => {
    service.on('POST', '/auth/native/logout', () => json(200, {}));
    orvanta.handlers.set('agent_auth_leftovers', () => []);
    await boot();
    await screen.findByRole('heading', { name: 'Projects' });
    await waitFor(() => expect(orvanta.callsOf('agent_auth_leftovers')).toHaveLength(1));
    await userEvent.setup().click(screen.getByRole('button', { name: 'Sign out' }));
    await screen.findByRole('heading', { name: 'Sign in' });
    // Once for the change to nobody, once after the sessions were closed.
    await waitFor(() => expect(orvanta.callsOf('agent_auth_leftovers')).toHaveLength(3));
  });

  it('opens a session asked for by another screen in the Studio', async () => {
    await boot({ section: 'brand', projectId: 'p1' });
    await screen.findByRole('heading', { name: 'Brand context' });
    act(() => {
      expect(openSessionHandlers.open('s1')).toBe(true);
    });
    expect(await screen.findByRole('heading', { name: 'Sessions' })).toBeInTheDocument();
    await waitFor(() => expect(orvanta.callsOf('session_open')[0]?.args).toMatchObject({ sessionId: 's1', userId: 'u1' }));
  });

  it('the account view asked for while a draft is held stays closed and forgets the tab asked for', async () => {
    await boot({ section: 'brand', projectId: 'p1' });
    await screen.findByRole('heading', { name: 'Brand context' });
    await userEvent.setup().click(screen.getByRole('button', { name: 'New project' }));
    act(() => requestAccountTab('devices'));
    expect(await screen.findByText('Save, finish or explicitly discard your unsaved work before switching section.')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Brand context' })).toBeInTheDocument();
    expect(takeAccountTabRequest()).toBeNull();
  });

  it('signing out waits while a session page is still saving', async () => {
    await boot();
    await screen.findByRole('heading', { name: 'Projects' });
    const end = beginPageSave();
    const user = userEvent.setup();
    try {
      await user.click(screen.getByRole('button', { name: 'Sign out' }));
      expect(await screen.findByText('A session page is still saving to the project. Sign out once it finishes.')).toBeInTheDocument();
      expect(orvanta.callsOf('sessions_close_all')).toHaveLength(0);
    } finally {
      end();
    }
    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(await screen.findByRole('heading', { name: 'Sign in' })).toBeInTheDocument();
  });
});

describe('the sidebar and the notice', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('the same notice set again keeps it for 8 seconds from then', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await boot();
    await screen.findByRole('heading', { name: 'Projects' });
    const end = beginPageSave();
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const text = 'A session page is still saving to the project. Sign out once it finishes.';
    try {
      await user.click(screen.getByRole('button', { name: 'Sign out' }));
      expect(screen.getByText(text)).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(6000));
      await user.click(screen.getByRole('button', { name: 'Sign out' }));
      act(() => vi.advanceTimersByTime(6000));
      expect(screen.getByText(text)).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(2500));
      expect(screen.queryByText(text)).toBeNull();
    } finally {
      end();
    }
  });

  it('"Load more projects" stays while a cursor remains, also while another page loads', async () => {
    const more = deferred<Response>();
    service.on('GET', '/projects', (call) =>
      call.path.includes('cursor=') ? more.promise : json(200, { items: [PROJECT], nextCursor: 'c2' }),
    );
    await boot();
    const nav = await screen.findByRole('navigation', { name: 'Application navigation' });
    const user = userEvent.setup();
    const loadMore = await within(nav).findByRole('button', { name: 'Load more projects' });
    await user.click(loadMore);
    expect(within(nav).getByRole('status')).toHaveTextContent('Loading projects…');
    expect(within(nav).getByRole('button', { name: 'Load more projects' })).toBeInTheDocument();
    // Pressed again meanwhile: the page already asked for is not asked for twice.
    await user.click(within(nav).getByRole('button', { name: 'Load more projects' }));
    expect(service.calls.filter((c) => c.path.includes('cursor=c2'))).toHaveLength(1);
    more.resolve(json(200, { items: [projectRecord('p2', 'Nova')], nextCursor: null }));
    expect(await within(nav).findByRole('button', { name: 'Nova' })).toBeInTheDocument();
    expect(within(nav).queryByRole('button', { name: 'Load more projects' })).toBeNull();
  });

  it('the current project\'s sections expand over 240 ms, and not at all with reduced motion', async () => {
    await boot({ section: 'overview', projectId: 'p1' });
    const sections = await screen.findByTestId('project-sections');
    expect(sections).toHaveClass('animate-expand');
    const stylesheet = readFileSync(join(import.meta.dirname, '../index.css'), 'utf8');
    expect(stylesheet).toMatch(/--animate-expand: expand 240ms /);
    const reduced = /@media \(prefers-reduced-motion: reduce\) \{([^}]*\{[^}]*\})/.exec(stylesheet)?.[1] ?? '';
    expect(reduced).toMatch(/animation-duration: 0s !important/);
  });

  it('the narrow drawer has the word mark at its top', async () => {
    vi.stubGlobal('matchMedia', (query: string) => ({
      matches: query === '(max-width: 700px)',
      addEventListener: () => {},
      removeEventListener: () => {},
    }));
    await boot();
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Open navigation' }));
    const nav = await screen.findByRole('navigation', { name: 'Application navigation' });
    expect(nav.firstElementChild?.querySelector('[data-testid="wordmark"]')).not.toBeNull();
  });
});
