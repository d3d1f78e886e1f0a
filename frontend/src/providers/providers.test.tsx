import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { AppRoot } from '../App';
import { loadUiState } from '../state/uiState';
import { fakeRecord, FakeProviders, FAKE_SIGN_INS, type FakeOrvanta } from '../test/fakeOrvanta';
import { deferred, FakeService, json } from '../test/fakeService';
import { freshPage, readScriptsAhead, sessionFor } from '../test/reset';
import { agentChoicesFor, openProvidersSettings, providerStore, resetProvidersForTests, type ProviderList } from './client';

let orvanta: FakeOrvanta;
let providers: FakeProviders;

readScriptsAhead();

async function boot() {
  orvanta.seed('session.json', { session: sessionFor('u1') });
  orvanta.seed('ui-state.json', { 'place:u1': { section: 'account', projectId: null } });
  await loadUiState();
  openProvidersSettings();
  render(
    <I18nProvider i18n={i18n}>
      <AppRoot />
    </I18nProvider>,
  );
  await screen.findByRole('tab', { name: 'AI providers', selected: true });
}

/** The element once it is on the page. */
const shown = (selector: string) =>
  vi.waitFor(() => {
    const element = document.querySelector<HTMLElement>(selector);
    if (element === null) throw new Error(`${selector} isn’t shown`);
    return element;
  });
const panel = () => document.querySelector<HTMLElement>('[data-project-panel]:not([data-closing]):last-of-type');
const panels = () => [...document.querySelectorAll<HTMLElement>('[data-project-panel]:not([data-closing])')];
const top = () => within(panels().at(-1)!);

/**
 * Clicks until a sheet titled `title` is on top (the stack takes no openings just after a close),
 * then lets the frame pass in which the sheet moves the focus into itself: typing before it, as a
 * busy machine can, would lose the keys to the sheet's own focus.
 */
async function openSheet(click: () => Promise<void>, title: string) {
  await vi.waitFor(
    async () => {
      if (panels().at(-1)?.getAttribute('aria-label') !== title) await click();
      expect(panels().at(-1)?.getAttribute('aria-label')).toBe(title);
    },
    { interval: 100 },
  );
  await act(() => new Promise<void>((settle) => requestAnimationFrame(() => settle())));
}

beforeEach(() => {
  orvanta = freshPage();
  resetProvidersForTests();
  providers = new FakeProviders(orvanta);
  const service = new FakeService().install();
  service.on('GET', '/projects', () => json(200, { items: [], nextCursor: null }));
  service.on('GET', '/auth/me', () => json(200, { name: '', email: 'u1@example.com', role: 'user' }));
});

describe('the shared list and the agent choices', () => {
  it('a failed refresh keeps the list it had and says why; a later set clears the error', async () => {
    await providerStore.refresh();
    const first = providerStore.get().list;
    expect(first?.catalog).toHaveLength(27);
    orvanta.failing.set('providers_list', { code: 'internal', message: 'The list broke.' });
    await providerStore.refresh();
    expect(providerStore.get()).toEqual({ list: first, error: 'The list broke.' });
    providerStore.set({ ...first! });
    expect(providerStore.get().error).toBe('');
  });

  it('asks for the agent choices once per list value, and again after a failure', async () => {
    await providerStore.refresh();
    const list = providerStore.get().list!;
    providers.signIns = [FAKE_SIGN_INS[0]];
    const [a, b] = await Promise.all([agentChoicesFor(list), agentChoicesFor(list)]);
    expect(a).toBe(b);
    expect(a.signIns).toEqual([FAKE_SIGN_INS[0]]);
    expect(orvanta.callsOf('providers_agent_choices')).toHaveLength(1);

    const next: ProviderList = { ...list };
    providers.signIns = undefined;
    expect(await agentChoicesFor(next)).toEqual({ choices: [], signIns: [] });
    providers.signIns = [];
    expect(await agentChoicesFor(next)).toEqual({ choices: [], signIns: [] });
    expect(orvanta.callsOf('providers_agent_choices')).toHaveLength(3);

    orvanta.desktop = false;
    expect(await agentChoicesFor({ ...list })).toEqual({ choices: [], signIns: [] });
    expect(orvanta.callsOf('providers_agent_choices')).toHaveLength(3);
  });
});

describe('the AI providers tab', () => {
  it('opens from elsewhere on the providers tab, once', async () => {
    orvanta.seed('session.json', { session: sessionFor('u1') });
    orvanta.seed('ui-state.json', { 'place:u1': { section: 'projects', projectId: null } });
    await loadUiState();
    render(
      <I18nProvider i18n={i18n}>
        <AppRoot />
      </I18nProvider>,
    );
    await screen.findByRole('button', { name: 'Account & settings' });
    // The shell listens for such requests from an effect, which can run a moment after its
    // buttons are on the screen: a request before then goes unheard, so it is made again until
    // the section switches. The section's screens load on first use.
    await waitFor(
      () => {
        if (screen.getByRole('button', { name: 'Account & settings' }).getAttribute('aria-current') !== 'page') act(() => openProvidersSettings());
        expect(screen.getByRole('tab', { name: 'AI providers', selected: true })).toBeInTheDocument();
      },
      { interval: 200 },
    );
    const user = userEvent.setup();
    await user.click(screen.getByRole('tab', { name: 'Appearance' }));
    // Asked again while the section is shown: it switches back to the providers.
    act(() => openProvidersSettings());
    expect(await screen.findByRole('tab', { name: 'AI providers', selected: true })).toBeInTheDocument();
  });

  it('with nothing added: the roles to fill and the ways in, with Codex as detection finds it', async () => {
    providers.detected = ['codex', 'ollama'];
    providers.signIns = FAKE_SIGN_INS.slice(0, 3);
    await boot();
    expect(await screen.findByRole('heading', { name: 'Add the AI providers orvanta can use for you' })).toBeInTheDocument();
    expect(await screen.findByText('Found on this computer')).toBeInTheDocument();
    expect(screen.getByText('Covers both')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Use Codex…' })).toBeEnabled();
    expect(screen.getByText('OpenAI, Anthropic, Google, DeepSeek, Z.ai, OpenRouter and 21 more, or your own endpoint')).toBeInTheDocument();
    // Two plan sign-ins as buttons, the rest behind "More…"; the unofficial one carries its badge.
    expect(await screen.findByRole('button', { name: 'Sign in with ChatGPT' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Sign in with Claude Pro/Max' }).parentElement).toHaveTextContent('Unofficial');
    expect(screen.getByRole('button', { name: 'More…' })).toBeInTheDocument();
    // Only agent work and images while there is no provider; nothing can serve them yet.
    expect(document.querySelectorAll('[data-role-row]')).toHaveLength(2);
    expect(screen.getAllByText('No provider yet')).toHaveLength(2);
    expect(screen.queryByRole('region', { name: 'AI providers on this computer' })).toBeNull();
    expect(screen.getByText(/^Keys are kept in the system keyring on this computer\./)).toBeInTheDocument();
  });

  it('without the Codex CLI the Codex card says so and its button stays off', async () => {
    await boot();
    expect(await screen.findByText('The Codex CLI isn’t on this computer')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Use Codex…' })).toBeDisabled();
    expect(screen.queryByText('Sign in with a plan you have')).toBeNull();
  });

  it('a list that cannot be read is a notice with Retry, not an empty tab', async () => {
    orvanta.failing.set('providers_list', { code: 'unsupported', message: 'AI provider support isn’t built into this version of orvanta yet.' });
    orvanta.failing.set('providers_detect', { code: 'unsupported', message: 'no' });
    await boot();
    expect(
      await screen.findByText('Couldn’t read the AI providers on this computer: AI provider support isn’t built into this version of orvanta yet.'),
    ).toBeInTheDocument();
    expect(screen.queryByText('Add the AI providers orvanta can use for you')).toBeNull();
    orvanta.failing.delete('providers_list');
    await userEvent.setup().click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('Add the AI providers orvanta can use for you')).toBeInTheDocument();
  });

  it('shows the roles, the table and the broken image role', async () => {
    providers.records = [
      fakeRecord({ id: 'openai', last4: 'wxyz', models: ['gpt-5'], imageModels: ['gpt-image-1'], testedAt: Date.UTC(2026, 2, 5), status: 'bad', lastError: { kind: 'key_rejected', message: 'OpenAI refused the key.', at: Date.UTC(2026, 2, 5) } }),
      fakeRecord({ id: 'signin-anthropic', kind: 'anthropic', name: 'Claude Pro/Max', auth: 'signin' }),
      fakeRecord({ id: 'fal', last4: '1234' }),
    ];
    providers.roles = { agent: { provider: 'openai', model: null, shape: null }, image: { provider: 'openai', model: 'gpt-image-1', shape: '1:1' } };
    await boot();
    const banner = (await screen.findByText('Image generation can’t run')).closest<HTMLElement>('[data-slot="notice"]')!;
    expect(banner).toHaveTextContent('Image generation can’t run');
    expect(banner).toHaveTextContent('OpenAI refused the key. Agents asking for images get this error until you fix it or choose another provider.');
    expect(within(banner).getByRole('button', { name: 'Replace key…' })).toBeInTheDocument();

    const agent = document.querySelector<HTMLElement>('[data-role-row="agent"]')!;
    const image = document.querySelector<HTMLElement>('[data-role-row="image"]')!;
    const media = document.querySelector<HTMLElement>('[data-role-row="media"]')!;
    expect(agent).toHaveTextContent('OpenAI · API key');
    expect(agent).toHaveTextContent('Can’t run · key rejected');
    expect(image).toHaveTextContent('Can’t run · key rejected');
    expect(media).toHaveTextContent('Not set up · optional');
    expect(within(media).getByRole('button')).toBeDisabled();

    const table = screen.getByRole('region', { name: 'AI providers on this computer' });
    const rows = within(table).getAllByRole('row').slice(1);
    expect(rows.map((r) => r.getAttribute('data-row-id'))).toEqual(['openai', 'signin-anthropic', 'fal']);
    const [openai, claude, fal] = rows;
    expect(openai).toHaveTextContent('Agent work, Image generation');
    expect(openai).toHaveTextContent(/Key rejected · \d\d:\d\d/);
    expect(claude).toHaveTextContent('Unofficial');
    expect(claude).toHaveTextContent('Not used');
    // fal can do nothing yet: its abilities are announced for later, dimmed.
    expect(within(fal!).getByText('Video').closest('[data-slot="badge"]')).toHaveAttribute('title', 'Not offered by this adapter yet');
    expect(screen.getByText(/^Keys and sign-ins are kept in the system keyring/)).toBeInTheDocument();
  });

  it('a record serving two roles is "same account as above" on the later row only', async () => {
    providers.records = [fakeRecord({ id: 'openai', last4: 'wxyz', imageModels: ['gpt-image-1'], testedAt: Date.UTC(2026, 2, 5) })];
    providers.roles = { agent: { provider: 'openai', model: null, shape: null }, image: { provider: 'openai', model: 'gpt-image-1', shape: '9:16' } };
    await boot();
    const image = await shown('[data-role-row="image"]');
    expect(image).toHaveTextContent('gpt-image-1 · 9:16 · same account as above');
    expect(document.querySelector('[data-role-row="agent"]')).toHaveTextContent('Default model');
    expect(document.querySelector('[data-role-row="agent"]')).not.toHaveTextContent('same account');
  });
});

describe('adding a provider', () => {
  it('tests a key, holds only its draft, and adds it with the roles picked', async () => {
    providers.outcome = (_, key) =>
      key === 'sk-good-key-9876'
        ? { ok: true, models: ['gpt-5', 'gpt-5-mini', 'o4'], imageModels: ['gpt-image-1'] }
        : { ok: false, failure: { kind: 'key_rejected', message: 'OpenAI refused this key.', at: Date.now() } };
    await boot();
    const user = userEvent.setup();
    await openSheet(() => user.click(screen.getByRole('button', { name: 'Add provider…' })), 'Add provider');
    await user.click(top().getByRole('combobox'));
    await user.click(await screen.findByRole('option', { name: 'OpenAI' }));
    await openSheet(() => user.click(top().getByRole('button', { name: 'Continue…' })), 'Add OpenAI');
    const sheet = top();
    const key = sheet.getByLabelText('API key');
    expect(key).toHaveAttribute('type', 'password');

    // A blank key is caught here: nothing is sent.
    await user.type(key, '   ');
    await user.click(sheet.getByRole('button', { name: 'Test key' }));
    expect(sheet.getByText('Paste the API key.')).toBeInTheDocument();
    expect(orvanta.callsOf('providers_test')).toHaveLength(0);

    await user.clear(key);
    await user.type(key, 'sk-bad-key-0000');
    await user.click(sheet.getByRole('button', { name: 'Test key' }));
    expect(await sheet.findByText('OpenAI refused this key.')).toBeInTheDocument();
    expect(sheet.queryByRole('button', { name: 'Add provider' })).toBeNull();
    const firstDraft = providers.drafts.keys().next().value;

    // The second test drops the first draft before it runs.
    await user.type(sheet.getByLabelText('API key'), 'sk-good-key-9876');
    await user.click(sheet.getByRole('button', { name: 'Test again' }));
    expect(await sheet.findByText('What this key can do')).toBeInTheDocument();
    expect(orvanta.callsOf('providers_discard_draft').map((c) => c.args.draft)).toEqual([firstDraft]);
    expect(sheet.getByLabelText('API key')).toHaveValue('••••••••••••9876');
    expect(sheet.getByText('gpt-5 and 2 more models')).toBeInTheDocument();
    expect(sheet.getByText('gpt-image-1')).toBeInTheDocument();
    expect(sheet.getByRole('checkbox', { name: 'Agent work · nothing set up yet' })).toBeChecked();
    await user.click(sheet.getByRole('checkbox', { name: 'Image generation · nothing set up yet' }));
    await user.type(sheet.getByLabelText(/^Name/), '  Work OpenAI ');
    await user.click(sheet.getByRole('button', { name: 'Add provider' }));

    await vi.waitFor(() => expect(panels()).toHaveLength(0));
    expect(orvanta.callsOf('providers_add').at(-1)?.args).toEqual({ draft: expect.any(String), name: 'Work OpenAI', roles: ['agent'], models: null });
    const row = await shown('[data-row-id="openai"]');
    expect(row).toHaveTextContent('Work OpenAI');
    expect(document.querySelector('[data-role-row="agent"]')).toHaveTextContent('Work OpenAI · API key');
    // The draft was used up by adding, not discarded on close.
    expect(orvanta.callsOf('providers_discard_draft')).toHaveLength(1);
  });

  it('a provider on this computer is tested as its sheet opens; one that is down can be added as Not tested', async () => {
    providers.detected = ['ollama'];
    providers.outcome = () => ({ ok: false, failure: { kind: 'unreachable', message: 'Ollama didn’t answer at 127.0.0.1:11434.', at: Date.now() } });
    await boot();
    const user = userEvent.setup();
    await openSheet(() => user.click(screen.getByRole('button', { name: 'Add provider…' })), 'Add provider');
    await openSheet(() => user.click(top().getByRole('button', { name: /^Ollama/ })), 'Add Ollama');
    const sheet = top();
    expect(await sheet.findByText('Couldn’t reach Ollama')).toBeInTheDocument();
    expect(sheet.queryByLabelText('API key')).toBeNull();
    expect(orvanta.callsOf('providers_test')[0]?.args).toEqual({ kind: 'ollama', key: null, baseUrl: null, apiStyle: null });
    expect(sheet.getByText('Ollama bills nothing through orvanta directly. orvanta doesn’t track or resell usage.')).toBeInTheDocument();
    await user.click(sheet.getByRole('button', { name: 'Add as Not tested' }));
    const row = await shown('[data-row-id="ollama"]');
    expect(row).toHaveTextContent('Not tested yet');
  });

  it('a key tested while its provider is out of reach stays masked, offers only the roles it gets, and Change asks for it again', async () => {
    providers.outcome = () => ({ ok: false, failure: { kind: 'unreachable', message: 'OpenAI couldn’t be reached.', at: Date.now() } });
    await boot();
    const user = userEvent.setup();
    await openSheet(() => user.click(screen.getByRole('button', { name: 'Add provider…' })), 'Add provider');
    await user.click(top().getByRole('combobox'));
    await user.click(await screen.findByRole('option', { name: 'OpenAI' }));
    await openSheet(() => user.click(top().getByRole('button', { name: 'Continue…' })), 'Add OpenAI');
    const sheet = top();
    await user.type(sheet.getByLabelText('API key'), 'sk-first-key-1111');
    await user.click(sheet.getByRole('button', { name: 'Test key' }));
    expect(await sheet.findByText('Couldn’t reach OpenAI')).toBeInTheDocument();
    // The draft's key, masked: no field takes a second key that adding would ignore.
    expect(sheet.getByLabelText('API key')).toHaveValue('••••••••••••1111');
    expect(sheet.getByLabelText('API key')).toHaveAttribute('readonly');
    expect(sheet.getByRole('checkbox', { name: 'Agent work · nothing set up yet' })).toBeChecked();
    expect(sheet.queryByRole('checkbox', { name: /^Image generation/ })).toBeNull();

    // Change drops the draft and asks for a key again.
    const firstDraft = providers.drafts.keys().next().value;
    await user.click(sheet.getByRole('button', { name: 'Change' }));
    expect(orvanta.callsOf('providers_discard_draft').map((c) => c.args.draft)).toEqual([firstDraft]);
    expect(sheet.getByLabelText('API key')).toHaveValue('');
    expect(sheet.queryByRole('button', { name: 'Add as Not tested' })).toBeNull();
    await user.type(sheet.getByLabelText('API key'), 'sk-second-key-2222');
    await user.click(sheet.getByRole('button', { name: 'Test key' }));
    expect(await sheet.findByLabelText('API key')).toHaveValue('••••••••••••2222');
    await user.click(sheet.getByRole('button', { name: 'Add as Not tested' }));
    await vi.waitFor(() => expect(panels()).toHaveLength(0));
    const added = orvanta.callsOf('providers_add').at(-1)?.args;
    expect(added).toEqual({ draft: expect.any(String), name: null, roles: ['agent'], models: null });
    expect(providers.drafts.has(firstDraft!)).toBe(false);
    expect((await shown('[data-row-id="openai"]')).textContent).toContain('Not tested yet');
  });

  it('kinds already added are refused in the chooser; sign-ins do not count as added', async () => {
    providers.detected = ['ollama'];
    providers.records = [fakeRecord({ id: 'ollama' }), fakeRecord({ id: 'anthropic', last4: 'aaaa' }), fakeRecord({ id: 'signin-openai', kind: 'openai', name: 'ChatGPT', auth: 'signin' })];
    await boot();
    const user = userEvent.setup();
    await openSheet(() => user.click(screen.getByRole('button', { name: 'Add provider…' })), 'Add provider');
    expect(top().getByText('Added').closest('[aria-disabled]')).toHaveTextContent('Ollama');
    await user.click(top().getByRole('combobox'));
    expect(await screen.findByRole('option', { name: 'Anthropic · added' })).toHaveAttribute('aria-disabled', 'true');
    expect(screen.getByRole('option', { name: 'OpenAI' })).not.toHaveAttribute('aria-disabled', 'true');
    expect(screen.getByRole('option', { name: 'fal · not yet' })).toHaveAttribute('aria-disabled', 'true');
    expect(screen.queryByRole('option', { name: /^Ollama/ })).toBeNull();
  });

  it('a custom endpoint: a name first, then the models the server listed with the default first', async () => {
    providers.outcome = (kind) => (kind === 'custom' ? { ok: true, models: ['a', 'b', 'c'], imageModels: [] } : { ok: false, failure: { kind: 'x', message: 'x', at: 0 } });
    await boot();
    const user = userEvent.setup();
    await openSheet(() => user.click(screen.getByRole('button', { name: 'Add provider…' })), 'Add provider');
    await user.click(top().getByRole('combobox'));
    await user.click(await screen.findByRole('option', { name: 'Other · a custom endpoint' }));
    await openSheet(() => user.click(top().getByRole('button', { name: 'Continue…' })), 'Add a custom endpoint');
    const sheet = top();
    await user.click(sheet.getByRole('button', { name: 'Test' }));
    expect(sheet.getByText('Give it a name.')).toBeInTheDocument();
    await user.type(sheet.getByLabelText('Name'), 'Studio gateway');
    await user.click(sheet.getByRole('radio', { name: /Anthropic-compatible/ }));
    await user.type(sheet.getByLabelText('Base URL'), ' http://localhost:4000/v1/ ');
    await user.click(sheet.getByRole('button', { name: 'Test' }));
    expect(await sheet.findByText('Listed by the server · checked just now')).toBeInTheDocument();
    expect(orvanta.callsOf('providers_test')[0]?.args).toEqual({ kind: 'custom', key: null, baseUrl: 'http://localhost:4000/v1/', apiStyle: 'anthropic' });
    await user.click(sheet.getByRole('combobox', { name: 'Default model' }));
    await user.click(await screen.findByRole('option', { name: 'b' }));
    await user.click(sheet.getByRole('button', { name: 'Add provider' }));
    await vi.waitFor(() => expect(orvanta.callsOf('providers_add')).toHaveLength(1));
    expect(orvanta.callsOf('providers_add')[0]?.args).toEqual({ draft: expect.any(String), name: 'Studio gateway', roles: ['agent'], models: ['b', 'a', 'c'] });
    expect(providers.roles.agent?.model).toBe('b');
  });

  it('the Codex and plan sign-in sheets say what the backend answers when it can’t do them', async () => {
    providers.detected = ['codex'];
    providers.signIns = [FAKE_SIGN_INS[1]];
    const unsupported = { code: 'unsupported', message: 'AI provider support isn’t built into this version of orvanta yet.' };
    orvanta.failing.set('providers_codex_status', unsupported);
    orvanta.failing.set('providers_signin_start', unsupported);
    await boot();
    const user = userEvent.setup();
    await openSheet(() => user.click(screen.getByRole('button', { name: 'Use Codex…' })), 'Use your Codex account');
    expect(await top().findByText(unsupported.message)).toBeInTheDocument();
    expect(top().getByRole('button', { name: 'Use Codex' })).toBeDisabled();
    await user.click(top().getByRole('button', { name: 'Cancel' }));
    await openSheet(() => user.click(screen.getByRole('button', { name: 'Sign in with Claude Pro/Max' })), 'Sign in with Claude Pro/Max');
    expect(top().getByText(/^Anthropic hasn’t approved plan sign-ins/)).toBeInTheDocument();
    await user.click(top().getByRole('button', { name: 'Continue in browser' }));
    expect(await top().findByText(`${unsupported.message} Nothing was saved.`)).toBeInTheDocument();
    expect(top().getByRole('button', { name: 'Try again' })).toBeInTheDocument();
  });
});

describe('the Codex account sheet', () => {
  const RESET = Date.UTC(2026, 2, 5, 14, 5);
  const clock = (ms: number) => new Intl.DateTimeFormat('en-GB', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(ms);
  const status = (fields: Record<string, unknown>) => ({ found: true, path: '/usr/local/bin/codex', version: 'codex-cli 0.58.0', signedIn: true, account: 'chatgpt', plan: 'plus', limits: null, error: null, ...fields });

  it.each([
    ['signed in with a plan and limits', status({ limits: { usedPercent: 41.6, windowMins: 300, resetsAt: RESET } }), ['ChatGPT Plus', 'Codex CLI · 0.58.0', `42% of the 5-hour limit used · resets at ${clock(RESET)}`, 'The orvanta agent runs on Codex'], true],
    ['signed in without a plan or window', status({ plan: null, limits: { usedPercent: 130, windowMins: null, resetsAt: null } }), ['Signed in', '130% of the current limit used'], true],
    ['not signed in', status({ signedIn: false, plan: null, error: 'Codex said: not logged in.' }), ['Not signed in', 'Codex said: not logged in. Sign in to Codex once in a terminal, then check again. orvanta doesn’t handle the sign-in.', 'codex login'], false],
    ['not installed', status({ found: false, path: null, version: null, signedIn: false }), ['Not found', 'Not found on PATH', 'The Codex CLI isn’t on this computer'], false],
  ])('%s', async (_, answer, texts, usable) => {
    providers.detected = ['codex'];
    providers.codex = answer;
    await boot();
    const user = userEvent.setup();
    await openSheet(() => user.click(screen.getByRole('button', { name: 'Use Codex…' })), 'Use your Codex account');
    const sheet = top();
    for (const text of texts) expect(await sheet.findByText(text)).toBeInTheDocument();
    const use = sheet.getByRole('button', { name: 'Use Codex' });
    if (!usable) {
      expect(use).toBeDisabled();
      return;
    }
    expect(sheet.getByRole('progressbar', { name: 'Plan limit used' })).toHaveAttribute('aria-valuenow', String(Math.min(100, Math.round((answer.limits as unknown as { usedPercent: number }).usedPercent))));
    await user.click(use);
    await vi.waitFor(() => expect(panels()).toHaveLength(0));
    expect(orvanta.callsOf('providers_add_codex')[0]?.args).toEqual({ roles: ['agent', 'image'] });
    expect(await shown('[data-row-id="codex"]')).toHaveTextContent('Signed in · Codex CLI');
  });

  it('a terminal that can’t be opened says so; checking again asks the CLI afresh', async () => {
    providers.detected = ['codex'];
    providers.codex = status({ signedIn: false, plan: null });
    orvanta.failing.set('providers_open_terminal', { code: 'internal', message: 'Couldn’t open a terminal (no display). Open one yourself and run codex login.' });
    await boot();
    const user = userEvent.setup();
    await openSheet(() => user.click(screen.getByRole('button', { name: 'Use Codex…' })), 'Use your Codex account');
    await user.click(await top().findByRole('button', { name: 'Open a terminal' }));
    expect(await top().findByText('Couldn’t open a terminal (no display). Open one yourself and run codex login.')).toBeInTheDocument();
    providers.codex = status({});
    await user.click(top().getByRole('button', { name: 'Check again' }));
    expect(await top().findByText('ChatGPT Plus')).toBeInTheDocument();
    expect(top().getByRole('button', { name: 'Use Codex' })).toBeEnabled();
    expect(orvanta.callsOf('providers_codex_status')).toHaveLength(2);
  });
});

describe('the plan sign-in sheet', () => {
  it('follows its flow: early events kept, unsafe pages never opened, done refreshes and closes', async () => {
    providers.signIns = [FAKE_SIGN_INS[0]];
    let release: (value: { flow: string }) => void = () => undefined;
    orvanta.handlers.set('providers_signin_start', () => new Promise((resolve) => (release = resolve)));
    await boot();
    const user = userEvent.setup();
    await openSheet(() => user.click(screen.getByRole('button', { name: 'Sign in with ChatGPT' })), 'Sign in with ChatGPT');
    await user.click(top().getByRole('button', { name: 'Continue in browser' }));
    expect(await top().findByText('Starting the sign-in…')).toBeInTheDocument();
    await vi.waitFor(() => expect(orvanta.callsOf('providers_signin_start')).toHaveLength(1));
    // Before the flow id is known: kept when it is this provider's, applied once the flow is known.
    act(() => {
      orvanta.emit('provider://signin', { flow: 'f-000000000001', provider: 'openai', kind: 'open_url', url: 'http://evil.example/login', code: 'WXYZ-1234' });
      orvanta.emit('provider://signin', { flow: 'f-000000000001', provider: 'xai', kind: 'error', message: 'not ours' });
    });
    await act(async () => release({ flow: 'f-000000000001' }));
    expect(await top().findByText('WXYZ-1234')).toBeInTheDocument();
    expect(top().getByRole('button', { name: 'Open the page' })).toBeDisabled();
    expect(orvanta.callsOf('plugin:opener|open_url')).toHaveLength(0);
    act(() => {
      orvanta.emit('provider://signin', { flow: 'f-other', provider: 'openai', kind: 'error', message: 'another flow' });
      orvanta.emit('provider://signin', { flow: 'f-000000000001', provider: 'openai', kind: 'open_url', url: 'https://chatgpt.com/device' });
      orvanta.emit('provider://signin', { flow: 'f-000000000001', provider: 'openai', kind: 'prompt', id: 'p1', message: 'Code from the page', secret: true });
    });
    await vi.waitFor(() => expect(orvanta.callsOf('plugin:opener|open_url').map((c) => c.args.url)).toEqual(['https://chatgpt.com/device']));
    const field = top().getByLabelText('Code from the page');
    expect(field).toHaveAttribute('type', 'password');
    await user.click(top().getByRole('button', { name: 'Continue' }));
    expect(top().getByText('Paste the code from the browser.')).toBeInTheDocument();
    await user.type(field, '  4242 ');
    await user.click(top().getByRole('button', { name: 'Continue' }));
    expect(orvanta.callsOf('providers_signin_input')[0]?.args).toEqual({ flow: 'f-000000000001', prompt: 'p1', value: '4242' });
    expect(top().getByText('Checking the code…')).toBeInTheDocument();
    providers.records.push(fakeRecord({ id: 'signin-openai', kind: 'openai', name: 'ChatGPT', auth: 'signin' }));
    act(() => orvanta.emit('provider://signin', { flow: 'f-000000000001', provider: 'openai', kind: 'done' }));
    await vi.waitFor(() => expect(panels()).toHaveLength(0));
    await vi.waitFor(() => expect(document.querySelector('[data-row-id="signin-openai"]')).not.toBeNull());
    expect(orvanta.callsOf('providers_signin_cancel')).toHaveLength(0);
  });

  it('a sheet closed while the sign-in starts cancels the flow it then receives', async () => {
    providers.signIns = [FAKE_SIGN_INS[0]];
    let release: (value: { flow: string }) => void = () => undefined;
    orvanta.handlers.set('providers_signin_start', () => new Promise((resolve) => (release = resolve)));
    await boot();
    const user = userEvent.setup();
    await openSheet(() => user.click(screen.getByRole('button', { name: 'Sign in with ChatGPT' })), 'Sign in with ChatGPT');
    await user.click(top().getByRole('button', { name: 'Continue in browser' }));
    await vi.waitFor(() => expect(orvanta.callsOf('providers_signin_start')).toHaveLength(1));
    await user.click(top().getByRole('button', { name: 'Cancel sign-in' }));
    await vi.waitFor(() => expect(panels()).toHaveLength(0));
    await act(async () => release({ flow: 'f-late00000000' }));
    await vi.waitFor(() => expect(orvanta.callsOf('providers_signin_cancel').map((c) => c.args.flow)).toEqual(['f-late00000000']));
    expect(orvanta.listening('provider://signin')).toBe(0);
  });
});

describe('the plan sign-in sheet’s answers', () => {
  it('an answer sent while the last is on its way goes out too; a refusal stays until the person types', async () => {
    providers.signIns = [FAKE_SIGN_INS[0]];
    const answers = [deferred<null>(), deferred<null>()];
    orvanta.handlers.set('providers_signin_input', () => answers[orvanta.callsOf('providers_signin_input').length - 1]!.promise);
    await boot();
    const user = userEvent.setup();
    await openSheet(() => user.click(screen.getByRole('button', { name: 'Sign in with ChatGPT' })), 'Sign in with ChatGPT');
    await user.click(top().getByRole('button', { name: 'Continue in browser' }));
    await vi.waitFor(() => expect(orvanta.callsOf('providers_signin_start')).toHaveLength(1));
    const ask = (id: string) =>
      act(() => orvanta.emit('provider://signin', { flow: 'f-0123456789ab', provider: 'openai', kind: 'prompt', id, message: 'Code from the page' }));
    const answerWith = async (code: string) => {
      await user.type(await top().findByLabelText('Code from the page'), code);
      await user.click(top().getByRole('button', { name: 'Continue' }));
    };
    ask('p1');
    await answerWith('1111');
    ask('p2');
    await answerWith('2222');
    expect(orvanta.callsOf('providers_signin_input').map((c) => c.args)).toEqual([
      { flow: 'f-0123456789ab', prompt: 'p1', value: '1111' },
      { flow: 'f-0123456789ab', prompt: 'p2', value: '2222' },
    ]);
    // The first is refused after the second went out; the second's success says nothing about it.
    await act(async () => answers[0]!.reject({ code: 'invalid', message: 'That code was not accepted.' }));
    await act(async () => answers[1]!.resolve(null));
    ask('p3');
    const field = await top().findByLabelText('Code from the page');
    expect(top().getByText('That code was not accepted.')).toBeInTheDocument();
    await user.type(field, '3');
    expect(top().queryByText('That code was not accepted.')).toBeNull();
  });
});

describe('a provider the person has', () => {
  it('the role sheet lists who can serve the role and saves provider, model and shape', async () => {
    providers.records = [
      fakeRecord({ id: 'codex', testedAt: Date.UTC(2026, 2, 5) }),
      fakeRecord({ id: 'openai', last4: 'wxyz', imageModels: ['gpt-image-1', 'dall-e-3'] }),
      fakeRecord({ id: 'anthropic', last4: 'abcd' }),
    ];
    providers.roles = { agent: { provider: 'openai', model: null, shape: null }, image: { provider: 'codex', model: null, shape: '16:9' } };
    await boot();
    const user = userEvent.setup();
    await openSheet(() => user.click(screen.getByRole('button', { name: 'Change Image generation' })), 'Image generation');
    const sheet = top();
    expect(sheet.getByText('Only providers that can make images are listed. Anthropic can’t.')).toBeInTheDocument();
    expect(sheet.getByRole('radio', { name: /Codex · ChatGPT account/ })).toHaveAttribute('aria-checked', 'true');
    expect(sheet.getByText('Codex picks its own image model.')).toBeInTheDocument();
    expect(sheet.getByText('Also used for agent work')).toBeInTheDocument();
    await user.click(sheet.getByRole('radio', { name: /OpenAI · ••••wxyz/ }));
    expect(sheet.queryByText('Codex picks its own image model.')).toBeNull();
    expect(sheet.getAllByRole('combobox')[0]).toHaveTextContent('gpt-image-1');
    await user.click(sheet.getAllByRole('combobox')[0]!);
    await user.click(await screen.findByRole('option', { name: 'dall-e-3' }));
    expect(sheet.getAllByRole('combobox')[1]).toHaveTextContent('16:9 · 1920×1080');
    await user.click(sheet.getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(panels()).toHaveLength(0));
    expect(orvanta.callsOf('providers_set_role')[0]?.args).toEqual({ role: 'image', provider: 'openai', model: 'dall-e-3', shape: '16:9' });
    expect(document.querySelector('[data-role-row="image"]')).toHaveTextContent('dall-e-3 · 16:9 · same account as above');

    await openSheet(() => user.click(screen.getByRole('button', { name: 'Change Agent work' })), 'Agent work');
    orvanta.failing.set('providers_set_role', { code: 'io', message: 'The disk is full.' });
    await user.click(top().getByRole('button', { name: 'Stop using' }));
    expect(await top().findByText('The disk is full.')).toBeInTheDocument();
    orvanta.failing.delete('providers_set_role');
    await user.click(top().getByRole('button', { name: 'Stop using' }));
    await vi.waitFor(() => expect(document.querySelector('[data-role-row="agent"]')).toHaveTextContent('Not chosen'));
    expect(orvanta.callsOf('providers_set_role').at(-1)?.args).toEqual({ role: 'agent', provider: null, model: null, shape: null });
  });

  it('details: test again, a failed replacement keeps the old key, then removal says what it cleared', async () => {
    providers.records = [fakeRecord({ id: 'openai', last4: 'wxyz', imageModels: ['gpt-image-1'], models: ['gpt-5', 'o4'], testedAt: Date.UTC(2026, 2, 5, 10, 0) })];
    providers.roles = { agent: { provider: 'openai', model: null, shape: null }, image: { provider: 'openai', model: 'gpt-image-1', shape: '9:16' } };
    providers.cancelled = 3;
    providers.outcome = (_, key) =>
      key === null ? { ok: true, models: ['gpt-5'], imageModels: ['gpt-image-1'] } : { ok: false, failure: { kind: 'key_rejected', message: 'OpenAI refused this key.', at: Date.now() } };
    await boot();
    const user = userEvent.setup();
    const row = await shown('[data-row-id="openai"]');
    await openSheet(() => user.click(within(row).getByRole('button', { name: 'OpenAI' })), 'Provider');
    const sheet = top();
    expect(sheet.getByText(/^Tested .*, \d\d:\d\d · listed 2 models$/)).toBeInTheDocument();
    expect(sheet.getByText('…wxyz')).toBeInTheDocument();
    expect(sheet.getByText('https://api.openai.example/v1')).toBeInTheDocument();
    await user.click(sheet.getByRole('button', { name: 'Test again' }));
    expect(await sheet.findByText('Works · checked just now')).toBeInTheDocument();

    await user.click(sheet.getByRole('button', { name: 'Test and replace' }));
    expect(sheet.getByText('Paste the new key.')).toBeInTheDocument();
    await user.type(sheet.getByLabelText('New API key'), 'sk-new-1111');
    await user.click(sheet.getByRole('button', { name: 'Test and replace' }));
    expect(await sheet.findByText('OpenAI refused this key. The old key is still in place.')).toBeInTheDocument();
    expect(sheet.getByLabelText('New API key')).toHaveValue('');
    expect(providers.records[0]?.last4).toBe('wxyz');

    await openSheet(() => user.click(sheet.getByRole('button', { name: 'Remove…' })), 'Remove OpenAI?');
    const confirm = top();
    expect(confirm.getByText('Deleted from the system keyring')).toBeInTheDocument();
    expect(confirm.getByText('No provider · agents asking for images get an error until you choose one')).toBeInTheDocument();
    await user.click(confirm.getByRole('button', { name: 'Remove provider' }));
    expect(
      await confirm.findByText('OpenAI is gone from this computer; agent work and image generation has no provider now. 3 image requests were cancelled.'),
    ).toBeInTheDocument();
    // The details sheet below knows the record went.
    expect(within(panels()[0]!).getByText('This provider was removed.')).toBeInTheDocument();
    await user.click(confirm.getByRole('button', { name: 'Done' }));
    await vi.waitFor(() => expect(panels()).toHaveLength(0));
    expect(await screen.findByText('Add the AI providers orvanta can use for you')).toBeInTheDocument();
  });

  it('signing out of a plan names what stays, and a failed sign-out shows its reason', async () => {
    providers.records = [
      fakeRecord({ id: 'signin-openai', kind: 'openai', name: 'ChatGPT', auth: 'signin' }),
      fakeRecord({ id: 'openai', last4: 'wxyz' }),
    ];
    providers.roles = { agent: { provider: 'signin-openai', model: null, shape: null } };
    await boot();
    const user = userEvent.setup();
    const row = await shown('[data-row-id="signin-openai"]');
    await user.click(within(row).getByRole('button', { name: 'More for ChatGPT' }));
    await openSheet(() => user.click(screen.getByRole('menuitem', { name: 'Sign out…' })), 'Sign out of ChatGPT?');
    const sheet = top();
    expect(sheet.getByText('OpenAI API key')).toBeInTheDocument();
    expect(sheet.getByText('Stays · it’s a separate row')).toBeInTheDocument();
    expect(sheet.getByText(/^Signing out here doesn’t end the sign-in at OpenAI\./)).toBeInTheDocument();
    orvanta.failing.set('providers_signout', { code: 'store', message: 'The keyring is locked.' });
    await user.click(sheet.getByRole('button', { name: 'Sign out' }));
    expect(await sheet.findByText('The keyring is locked.')).toBeInTheDocument();
    orvanta.failing.delete('providers_signout');
    await user.click(sheet.getByRole('button', { name: 'Sign out' }));
    expect(await sheet.findByText('ChatGPT is signed out on this computer; agent work has no provider now.')).toBeInTheDocument();
  });

  it('the details of a plan sign-in: where it signs in, its warning, and signing in again', async () => {
    providers.records = [fakeRecord({ id: 'signin-anthropic', kind: 'anthropic', name: 'Claude Pro/Max', auth: 'signin' })];
    await boot();
    const user = userEvent.setup();
    const row = await shown('[data-row-id="signin-anthropic"]');
    await openSheet(() => user.click(within(row).getByRole('button', { name: /^Claude Pro\/Max/ })), 'Provider');
    const sheet = top();
    expect(sheet.getByText('Your plan on claude.ai')).toBeInTheDocument();
    expect(sheet.getByText('Sign in with Claude Pro/Max · renewed automatically when it’s used')).toBeInTheDocument();
    expect(sheet.getByText(/^Anthropic hasn’t approved plan sign-ins in other apps\./)).toBeInTheDocument();
    expect(sheet.queryByRole('button', { name: 'Test again' })).toBeNull();
    await openSheet(() => user.click(sheet.getByRole('button', { name: 'Sign in again' })), 'Sign in with Claude Pro/Max');
    expect(panels()).toHaveLength(2);
  });

  it('Test again from the menu opens the details when the test fails', async () => {
    providers.records = [fakeRecord({ id: 'openai', last4: 'wxyz' })];
    providers.outcome = () => ({ ok: false, failure: { kind: 'key_rejected', message: 'OpenAI refused the key.', at: Date.now() } });
    await boot();
    const user = userEvent.setup();
    const row = await shown('[data-row-id="openai"]');
    await user.click(within(row).getByRole('button', { name: 'More for OpenAI' }));
    await user.click(screen.getByRole('menuitem', { name: 'Test again' }));
    await vi.waitFor(() => expect(panel()?.getAttribute('aria-label')).toBe('Provider'));
    expect(top().getByText('OpenAI refused the key.')).toBeInTheDocument();
    expect(row).toHaveTextContent(/Key rejected · \d\d:\d\d/);
  });
});
