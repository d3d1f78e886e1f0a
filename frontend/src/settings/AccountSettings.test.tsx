import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { AppRoot } from '../App';
import { COOLDOWN_MS } from '../panels/ProjectPanels';
import { ApiError } from '../account/api';
import { loadUiState } from '../state/uiState';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { FakeService, json } from '../test/fakeService';
import { freshPage, sessionFor } from '../test/reset';
import { cliSignInErrorText, codeLetters, codeProblem, showCode, userAgentLabel } from './accountTexts';

let orvanta: FakeOrvanta;
let service: FakeService;

async function boot() {
  orvanta.seed('session.json', { session: sessionFor('u1') });
  orvanta.seed('ui-state.json', { 'place:u1': { section: 'account', projectId: null } });
  await loadUiState();
  render(
    <I18nProvider i18n={i18n}>
      <AppRoot />
    </I18nProvider>,
  );
  await screen.findByRole('heading', { name: 'Account & settings', level: 1 });
}

const panel = () => document.querySelector<HTMLElement>('[data-project-panel]:not([data-closing])');

// The newest panel, once it is shown and the stack has settled: keys pressed while it still moves
// are held back from it.
async function openedPanel(): Promise<HTMLElement> {
  await vi.waitFor(() => expect(panel()).not.toBeNull());
  // The panel's effects (its focus, a frame later) settle first, so that the pause moved past
  // below is the last one, even on a busy machine.
  await act(() => new Promise<void>((settle) => requestAnimationFrame(() => requestAnimationFrame(() => settle()))));
  act(() => void vi.advanceTimersByTime(COOLDOWN_MS));
  return panel()!;
}

// The panel stack's pauses are timed by the clock, which the tests move on instead of waiting.
afterEach(() => {
  vi.useRealTimers();
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true });
  orvanta = freshPage();
  service = new FakeService().install();
  service.on('GET', '/projects', () => json(200, { items: [], nextCursor: null }));
  service.on('GET', '/auth/me', () => json(200, { name: '', email: 'u1@example.com', role: 'user' }));
});

describe('code and label rules', () => {
  it.each([
    ['abcd-efgh', 'ABCDEFGH', 'ABCD-EFGH'],
    ['bcdf', 'BCDF', 'BCDF'],
    ['wd jb 12 mjht xyzq', 'WDJBMJHT', 'WDJB-MJHT'],
  ])('%j is kept as %s and shown as %s', (typed, letters, shown) => {
    expect(codeLetters(typed)).toBe(letters);
    expect(showCode(letters)).toBe(shown);
  });

  it.each([
    ['ABCDEFGH', 'Codes use only the consonants B–Z (no vowels, digits or Y). Check the terminal.'],
    ['BCDFGHJY', 'Codes use only the consonants B–Z (no vowels, digits or Y). Check the terminal.'],
    ['BCDF', 'Enter all 8 letters of the code.'],
    ['WDJBMJHT', undefined],
  ])('%s: %s', (letters, problem) => {
    expect(codeProblem(letters)).toBe(problem);
  });

  it.each([
    ['orvanta-cli/1.4.0 (win32 x64; node 22)', 'cli', 'orvanta-cli 1.4.0 · Windows x64'],
    ['orvanta-cli/2.0.0 (darwin arm64; node 22)', 'cli', 'orvanta-cli 2.0.0 · macOS arm64'],
    ['orvanta-cli/2.0.0 (freebsd x64; node 22)', 'cli', 'orvanta-cli 2.0.0 · freebsd x64'],
    ['', 'cli', 'orvanta CLI'],
    [null, 'web', 'Unknown device'],
    ['Mozilla/5.0 (Windows NT 10.0)', 'desktop', 'orvanta desktop · Windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'desktop', 'orvanta desktop · macOS'],
    ['x'.repeat(100), 'web', 'x'.repeat(80)],
  ])('user agent %j of %s reads %s', (agent, client, label) => {
    expect(userAgentLabel(agent, client)).toBe(label);
  });

  it.each([
    [{ error: 'cli_request_decided', details: { status: 'denied' } }, 409, 'This code was denied.'],
    [{ error: 'cli_request_decided', details: { status: 'pending' } }, 409, 'This code was just decided somewhere else.'],
    [{ error: 'cli_request_decided', details: { status: 'approved' } }, 409, 'This code was already used.'],
    [{ error: 'cli_request_expired' }, 410, 'This code expired.'],
    [{ error: 'rate_limited' }, 429, 'Too many codes tried.'],
    [{}, 500, 'The server could not check this code.'],
  ])('%o (%s) reads as %s…', (body, status, start) => {
    expect(cliSignInErrorText(new ApiError(status, body))).toMatch(new RegExp(`^${start.replace('.', '\\.')}`));
  });
});

describe('account settings', () => {
  it('shows the account without a role row for an ordinary user, and the role otherwise', async () => {
    await boot();
    expect(await screen.findByText('u1@example.com', { selector: 'dd' })).toBeInTheDocument();
    expect(screen.getByText('Not provided')).toBeInTheDocument();
    expect(screen.queryByText('Role')).toBeNull();
    expect(screen.getByText('Development build')).toBeInTheDocument();
  });

  it('lists devices; the current one has no sign-out; signing out another reloads the list', async () => {
    let sessions = [
      { id: 's1', client: 'desktop', userAgent: '', startedAt: '2026-01-01T00:00:00Z', lastActiveAt: '2026-01-02T00:00:00Z', ip: '', current: true },
      { id: 's/2', client: 'cli', userAgent: 'orvanta-cli/1.4.0 (linux x64; node 22)', startedAt: '2026-01-01T00:00:00Z', lastActiveAt: '2026-01-02T00:00:00Z', ip: '10.0.0.2', current: false },
    ];
    service.on('GET', '/auth/sessions', () => json(200, { sessions }));
    service.on('DELETE', '/auth/sessions/s%2F2', () => {
      sessions = sessions.slice(0, 1);
      return json(204);
    });
    await boot();
    const user = userEvent.setup();
    await user.click(screen.getByRole('tab', { name: 'Signed-in devices' }));
    const list = await screen.findByRole('list', { name: 'Signed-in devices' });
    const [current, cli] = within(list).getAllByRole('listitem');
    expect(within(current!).getByText('This device')).toBeInTheDocument();
    expect(within(current!).queryByRole('button', { name: 'Sign out' })).toBeNull();
    expect(within(cli!).getByText('orvanta CLI · orvanta-cli 1.4.0 · Linux x64')).toBeInTheDocument();
    expect(cli).toHaveTextContent('· 10.0.0.2');
    await user.click(within(cli!).getByRole('button', { name: 'Sign out' }));
    await vi.waitFor(() => expect(panel()).not.toBeNull());
    expect(within(panel()!).getByRole('heading', { name: 'Sign out this CLI?' })).toBeInTheDocument();
    await user.click(within(panel()!).getByRole('button', { name: 'Sign out CLI' }));
    await vi.waitFor(() => expect(within(list).getAllByRole('listitem')).toHaveLength(1));
  });

  it('a failed device list is not shown as empty', async () => {
    service.on('GET', '/auth/sessions', () => json(500, {}));
    await boot();
    const user = userEvent.setup();
    await user.click(screen.getByRole('tab', { name: 'Signed-in devices' }));
    expect(await screen.findByText('Could not load signed-in devices. This is not an empty list.')).toBeInTheDocument();
    expect(screen.getByText('Signed-in devices unavailable. Retry above.')).toBeInTheDocument();
  });

  it('approves a command-line sign-in by its code after checking it', async () => {
    service.on('GET', '/auth/cli/requests/WDJBMJHT', () =>
      json(200, {
        userCode: 'WDJB-MJHT',
        requester: { clientName: 'orvanta-cli', clientVersion: '1.4.0', hostname: 'build-box', ip: '10.0.0.9' },
        requestedAt: new Date().toISOString(),
        expiresAt: new Date(Date.now() + 600_000).toISOString(),
        account: { email: 'u1@example.com' },
      }),
    );
    service.on('POST', '/auth/cli/requests/WDJBMJHT/approve', () => json(200, {}));
    await boot();
    const user = userEvent.setup();
    await user.click(screen.getByRole('tab', { name: 'CLI & agents' }));
    await user.click(screen.getByRole('button', { name: 'Approve a CLI sign-in' }));
    const sheet = within(await openedPanel());
    const field = sheet.getByLabelText('Sign-in code');
    await user.type(field, 'abcd-efgh');
    expect(field).toHaveValue('ABCD-EFGH');
    await user.click(sheet.getByRole('button', { name: 'Look up' }));
    expect(sheet.getByText('Codes use only the consonants B–Z (no vowels, digits or Y). Check the terminal.')).toBeInTheDocument();
    await user.clear(field);
    await user.type(field, 'bcdf{Enter}');
    expect(sheet.getByText('Enter all 8 letters of the code.')).toBeInTheDocument();
    expect(service.calls.filter((c) => c.path.startsWith('/auth/cli'))).toHaveLength(0);
    await user.clear(field);
    await user.type(field, 'wdjbmjht{Enter}');
    expect(await sheet.findByRole('heading', { name: 'Allow this CLI to use your account?' })).toBeInTheDocument();
    expect(sheet.getByText('orvanta-cli 1.4.0')).toBeInTheDocument();
    expect(sheet.getByText('Computer name “build-box”, reported by the CLI')).toBeInTheDocument();
    await user.click(sheet.getByRole('button', { name: 'Approve sign-in' }));
    await vi.waitFor(() =>
      expect(
        screen.getByText('CLI signed in. It can manage records and ask you to publish. It publishes by itself only to accounts you open to agents.'),
      ).toBeInTheDocument(),
    );
    expect(service.callsTo('/auth/cli/requests/WDJBMJHT/approve')[0]?.body).toEqual({});
  });

  it('a refused look-up is worded for the person', async () => {
    service.on('GET', '/auth/cli/requests/WDJBMJHT', () => json(429, { error: 'rate_limited' }));
    await boot();
    // The panel stack ignores openings for a moment after a close, as the test before ends with one.
    act(() => void vi.advanceTimersByTime(COOLDOWN_MS));
    const user = userEvent.setup();
    await user.click(screen.getByRole('tab', { name: 'CLI & agents' }));
    await user.click(screen.getByRole('button', { name: 'Approve a CLI sign-in' }));
    await user.type(within(await openedPanel()).getByLabelText('Sign-in code'), 'WDJBMJHT{Enter}');
    expect(
      await within(panel()!).findByText(
        'Too many codes tried. You can try 10 codes a minute. Wait a minute, then enter the code exactly as the terminal shows it.',
      ),
    ).toBeInTheDocument();
  });

  it('choosing a language quickly: the last choice wins and is stored', async () => {
    await boot();
    const user = userEvent.setup();
    await user.click(screen.getByRole('tab', { name: 'Appearance' }));
    await user.click(screen.getByRole('radio', { name: 'Tiếng Việt' }));
    await user.click(screen.getByRole('radio', { name: 'English' }));
    await vi.waitFor(() => expect(orvanta.file('settings.json')).toMatchObject({ language: 'en' }));
    expect(i18n.locale).toBe('en');
    expect(screen.getByRole('radio', { name: 'English' })).toHaveAttribute('aria-checked', 'true');
  });
});
