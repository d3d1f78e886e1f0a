import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { resetAgentSignInForTests } from '../../sessions/agentSignIn';
import { resetSessionsClientForTests, type AgentEntry, type SessionSnapshot } from '../../sessions/client';
import { resetDetectionForTests, writeLastCli } from '../../sessions/detection';
import { loadUiState, uiStateGet, uiStateSet } from '../../state/uiState';
import { fakeAgent, fakeDetected, FakeSession, fakeSnapshot, type FakeOrvanta } from '../../test/fakeOrvanta';
import { FakeService, json } from '../../test/fakeService';
import { freshPage, sessionFor } from '../../test/reset';
import { agentVersion } from './AgentStrip';
import { applyAgentEvent } from './sessionState';
import { renamedTo } from './SessionBar';
import { STOP_POLL_MS, STOP_WAIT_MS } from './agentOps';
import { SessionWorkspace } from './SessionWorkspace';

let orvanta: FakeOrvanta;
let backend: FakeSession;
const SID = 's00000000001';
const PROJECT = { id: 'p1', name: 'Acme' };

beforeEach(async () => {
  orvanta = freshPage();
  resetSessionsClientForTests();
  resetDetectionForTests();
  resetAgentSignInForTests();
  await loadUiState();
  // jsdom has neither media queries (xterm.js asks one) nor a canvas.
  vi.stubGlobal('matchMedia', (media: string) => ({
    matches: false,
    media,
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {},
  }));
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  backend = new FakeSession(orvanta);
  backend.detected = {
    clis: [
      fakeDetected('claude', 'Claude Code', 'CC', true, '2.0.1'),
      fakeDetected('codex', 'Codex', 'CX', true, null),
      fakeDetected('gemini', 'Gemini CLI', 'GM', false),
    ],
    shell: 'bash',
  };
});

function Lingui({ children }: { children: ReactNode }) {
  return <I18nProvider i18n={i18n}>{children}</I18nProvider>;
}

function mount(snapshot: SessionSnapshot = fakeSnapshot()) {
  backend.snapshot = structuredClone(snapshot);
  const onBack = vi.fn();
  const view = render(<SessionWorkspace session={snapshot} project={PROJECT} userId="u1" onBack={onBack} />, { wrapper: Lingui });
  return { ...view, onBack };
}

const running = (fields: Partial<AgentEntry> = {}) => fakeAgent({ running: true, status: 'running', startedAt: 1_700_000_000_000, ...fields });
const cmds = () => orvanta.calls.map((c) => c.cmd).filter((c) => c.startsWith('agent_') || c.startsWith('session_'));

describe('the session’s state', () => {
  const base = fakeSnapshot({ agents: [fakeAgent({ id: 'a1' }), fakeAgent({ id: 'a2', name: 'Codex' })] });
  it.each([
    { name: 'another session’s agent', payload: { sessionId: 'sOTHER', agent: fakeAgent({ id: 'a3' }) }, ids: ['a1', 'a2'] },
    { name: 'another session’s removal', payload: { sessionId: 'sOTHER', removed: 'a1' }, ids: ['a1', 'a2'] },
    { name: 'a new agent', payload: { sessionId: SID, agent: fakeAgent({ id: 'a3' }) }, ids: ['a1', 'a2', 'a3'] },
    { name: 'a changed agent', payload: { sessionId: SID, agent: fakeAgent({ id: 'a1', name: 'Renamed' }) }, ids: ['a1', 'a2'] },
    { name: 'a removal', payload: { sessionId: SID, removed: 'a1' }, ids: ['a2'] },
    { name: 'an agent that isn’t one', payload: { sessionId: SID, agent: { id: 'a4' } }, ids: ['a1', 'a2'] },
    { name: 'no payload', payload: null, ids: ['a1', 'a2'] },
  ])('$name', ({ payload, ids }) => {
    const next = applyAgentEvent(base, payload);
    expect(next.agents.map((a) => a.id)).toEqual(ids);
    if (ids.join() === 'a1,a2' && next !== base) expect(next.agents[0]!.name).toBe('Renamed');
  });

  it('follows agent and panel events of its session only, and ends when the session closes elsewhere', async () => {
    const { onBack } = mount(fakeSnapshot({ agents: [fakeAgent({ id: 'a1' })] }));
    await waitFor(() => expect(orvanta.callsOf('session_get')).toHaveLength(1));
    act(() => {
      orvanta.emit('session://agent', { sessionId: 'sOTHER', agent: fakeAgent({ id: 'a9', name: 'Stranger' }) });
      orvanta.emit('session://agent', { sessionId: SID, agent: fakeAgent({ id: 'a2', name: 'Codex 2' }) });
      orvanta.emit('session://session', { sessionId: 'sOTHER', reason: 'closed' });
      orvanta.emit('session://session', { sessionId: SID, reason: 'created' });
    });
    const tabs = screen.getByRole('tablist', { name: 'Agents' });
    expect(within(tabs).getByText('Codex 2')).toBeInTheDocument();
    expect(within(tabs).queryByText('Stranger')).toBeNull();
    expect(onBack).not.toHaveBeenCalled();
    act(() => orvanta.emit('session://session', { sessionId: SID, reason: 'discarded' }));
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  const EVENTS = ['session://agent', 'session://panel', 'session://session'];
  const followed = () => EVENTS.map((event) => orvanta.listening(event));

  it('reads the session again only once its events are followed, shows what it read, and stops following when it goes', async () => {
    const { unmount } = mount(fakeSnapshot({ agents: [fakeAgent({ id: 'a1' })] }));
    backend.snapshot.agents.push(fakeAgent({ id: 'a2', name: 'Codex' }));
    const heardAtRead: number[][] = [];
    orvanta.handlers.set('session_get', () => {
      heardAtRead.push(followed());
      return structuredClone(backend.snapshot);
    });
    expect(await within(screen.getByRole('tablist', { name: 'Agents' })).findByText('Codex')).toBeInTheDocument();
    expect(heardAtRead).toEqual([[1, 1, 1]]);
    unmount();
    await waitFor(() => expect(followed()).toEqual([0, 0, 0]));
  });

  it('gone before its listeners have started, it stops them once they have and reads nothing', async () => {
    const started: Array<Promise<unknown>> = [];
    const listen = orvanta.listen.bind(orvanta);
    vi.spyOn(orvanta, 'listen').mockImplementation((event, handler) => {
      const starting = listen(event, handler);
      if (EVENTS.includes(event)) started.push(starting);
      return starting;
    });
    const { unmount } = mount();
    unmount();
    await act(async () => {
      await Promise.all(started);
    });
    expect(started).toHaveLength(EVENTS.length);
    await waitFor(() => expect(followed()).toEqual([0, 0, 0]));
    expect(orvanta.callsOf('session_get')).toHaveLength(0);
  });
});

describe('starting agents', () => {
  it('keeps the picker open and starts nothing while the orvanta agent has no AI provider', async () => {
    mount();
    const picker = await screen.findByTestId('agent-picker');
    await within(picker).findByText('Needs an AI provider');
    await within(picker).findByText('Claude Code');
    expect(within(picker).getByText('claude · 2.0.1')).toBeInTheDocument();
    expect(within(picker).getByText('Not found: Gemini CLI')).toBeInTheDocument();
    expect(orvanta.callsOf('agent_start')).toHaveLength(0);
    // The first program found is chosen, since the orvanta agent can't run.
    expect(within(picker).getByRole('button', { name: 'Start Claude Code' })).toBeEnabled();
  });

  it('starts the orvanta agent by itself in a new session that has a model to run on', async () => {
    backend.choices = [{ id: 'c1', label: 'Anthropic', signIns: [] }];
    mount();
    await waitFor(() => expect(orvanta.callsOf('agent_start')).toHaveLength(1));
    expect(orvanta.callsOf('agent_start')[0]!.args.req).toMatchObject({ kind: 'orvanta', cols: 100, rows: 30 });
    expect(orvanta.callsOf('agent_send')).toHaveLength(0);
  });

  it.each([
    { name: 'a session with an agent', snapshot: fakeSnapshot({ agents: [fakeAgent()] }) },
    { name: 'a session with a saved view', snapshot: fakeSnapshot({ saved: [{ viewId: 'v1', assetId: 'x', title: 'T', at: 1, version: 1 }] }) },
  ])('starts nothing by itself in $name', async ({ snapshot }) => {
    backend.choices = [{ id: 'c1', label: 'Anthropic', signIns: [] }];
    mount(snapshot);
    const user = userEvent.setup();
    await user.keyboard('{Control>}{Shift>}T{/Shift}{/Control}');
    const picker = await screen.findByTestId('agent-picker');
    // The choices have arrived: a start by itself would go out before the one asked for now.
    await within(picker).findByText('A conversation in this tab · runs on Anthropic');
    await user.click(within(picker).getByText('Terminal'));
    await user.click(within(picker).getByRole('button', { name: 'Open terminal' }));
    await waitFor(() => expect(orvanta.callsOf('agent_start')).toHaveLength(1));
    expect(orvanta.callsOf('agent_start')[0]!.args.req).toMatchObject({ kind: 'terminal' });
  });

  it.each([
    { pick: 'Codex', message: 'Write the launch post', req: { kind: 'codex', prompt: 'Write the launch post' }, lastCli: 'codex' },
    { pick: 'Claude Code', message: '   ', req: { kind: 'claude' }, lastCli: 'claude' },
    { pick: 'Terminal', message: null, req: { kind: 'terminal' }, lastCli: undefined },
  ])('starts $pick from the picker with its first message', async ({ pick, message, req, lastCli }) => {
    const user = userEvent.setup();
    mount();
    const picker = await screen.findByTestId('agent-picker');
    await user.click(await within(picker).findByText(pick));
    if (message !== null) await user.type(within(picker).getByLabelText(/First message/), message);
    else expect(within(picker).queryByLabelText(/First message/)).toBeNull();
    await user.click(within(picker).getByRole('button', { name: pick === 'Terminal' ? 'Open terminal' : `Start ${pick}` }));
    await waitFor(() => expect(orvanta.callsOf('agent_start')).toHaveLength(1));
    const sent = orvanta.callsOf('agent_start')[0]!.args.req as Record<string, unknown>;
    expect(sent).toEqual({ ...req, cols: 100, rows: 30 });
    await waitFor(() => expect(screen.queryByTestId('agent-picker')).toBeNull());
    expect(uiStateGet('orvanta.sessions.lastCli', (v): v is string => typeof v === 'string')).toBe(lastCli);
    expect(screen.getByRole('tab', { selected: true })).toHaveTextContent(sent.kind === 'terminal' ? 'Terminal' : String(sent.kind));
  });

  it('sends the first message to the orvanta agent’s conversation, Ctrl+Enter starting it', async () => {
    backend.choices = [{ id: 'c1', label: 'Anthropic', signIns: [] }];
    const user = userEvent.setup();
    mount(fakeSnapshot({ agents: [fakeAgent()] }));
    await user.keyboard('{Control>}{Shift>}T{/Shift}{/Control}');
    const picker = await screen.findByTestId('agent-picker');
    await within(picker).findByText('A conversation in this tab · runs on Anthropic');
    const field = within(picker).getByLabelText(/First message/);
    await user.type(field, 'Plan the week{Control>}{Enter}{/Control}');
    await waitFor(() => expect(orvanta.callsOf('agent_send')).toHaveLength(1));
    expect(orvanta.callsOf('agent_start')[0]!.args.req).toMatchObject({ kind: 'orvanta' });
    expect(orvanta.callsOf('agent_send')[0]!.args).toMatchObject({
      sessionId: SID,
      agentId: 'a000001',
      op: { op: 'prompt', text: 'Plan the week', requestId: expect.stringMatching(/^u:[0-9a-f-]{36}$/) },
    });
  });

  it('preselects the program last started and walks the choices with the arrow keys', async () => {
    writeLastCli('codex');
    const user = userEvent.setup();
    mount();
    const picker = await screen.findByTestId('agent-picker');
    await within(picker).findByText('Last used');
    expect(within(picker).getByRole('option', { selected: true })).toHaveTextContent('Codex');
    within(picker).getByRole('option', { selected: true }).focus();
    await user.keyboard('{ArrowDown}');
    expect(within(picker).getByRole('option', { selected: true })).toHaveTextContent('Terminal');
    await user.keyboard('{ArrowDown}{Enter}');
    await waitFor(() => expect(orvanta.callsOf('agent_start')).toHaveLength(1));
    expect(orvanta.callsOf('agent_start')[0]!.args.req).toMatchObject({ kind: 'claude' });
  });

  it('shows a failed start in the picker', async () => {
    orvanta.failing.set('agent_start', { code: 'not_installed', message: "Codex (codex) isn't installed or isn't on your PATH." });
    const user = userEvent.setup();
    mount();
    const picker = await screen.findByTestId('agent-picker');
    await user.click(await within(picker).findByText('Codex'));
    await user.click(within(picker).getByRole('button', { name: 'Start Codex' }));
    expect(await within(picker).findByRole('alert')).toHaveTextContent("Codex (codex) isn't installed or isn't on your PATH.");
  });

  it('limits the first message to 4,000 characters', async () => {
    mount();
    const picker = await screen.findByTestId('agent-picker');
    const field = await within(picker).findByLabelText(/First message/);
    fireEvent.change(field, { target: { value: 'x'.repeat(4100) } });
    expect((field as HTMLTextAreaElement).value).toHaveLength(4000);
  });
});

describe('agents that ran', () => {
  it('restarts a running agent: stop, wait for its end, then start it again', async () => {
    const user = userEvent.setup();
    backend.stopEnds = false;
    mount(fakeSnapshot({ agents: [running()] }));
    await user.click(await screen.findByRole('button', { name: 'Restart' }));
    await waitFor(() => expect(orvanta.callsOf('agent_stop')).toHaveLength(1));
    // Still running all but the last moment of the wait: no start yet. The clock moves only as
    // told, so a slow machine can't carry it past the wait.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    onTestFinished(() => void vi.useRealTimers());
    await act(() => vi.advanceTimersByTimeAsync(STOP_WAIT_MS - STOP_POLL_MS));
    expect(orvanta.callsOf('agent_start')).toHaveLength(0);
    act(() => backend.end('a000001', { byApp: true }));
    await act(() => vi.advanceTimersByTimeAsync(STOP_POLL_MS));
    vi.useRealTimers();
    await waitFor(() => expect(orvanta.callsOf('agent_start')).toHaveLength(1));
    expect(orvanta.callsOf('agent_start')[0]!.args.req).toMatchObject({ agentId: 'a000001', resume: false });
    expect(cmds().filter((c) => c === 'agent_stop' || c === 'agent_start')).toEqual(['agent_stop', 'agent_start']);
  });

  it.each([
    {
      status: 'crashed' as const,
      canResume: true,
      texts: ['Claude Code exited unexpectedly', 'Its views stay in the panel. Answers for Claude Code are held until it runs again.', '2 answers are waiting to be sent.'],
      buttons: ['Resume', 'Restart'],
    },
    { status: 'exited' as const, canResume: false, texts: ['Claude Code exited', 'Its views stay in the panel.'], buttons: ['Restart', 'Close tab'] },
    {
      status: 'stopped' as const,
      canResume: true,
      texts: [
        'Claude Code isn’t running',
        'Above is a saved copy of its last output.',
        'Resume asks Claude Code to continue its own saved conversation. orvanta keeps the scrollback, not the conversation.',
      ],
      buttons: ['Resume conversation', 'Start fresh', 'Remove'],
    },
    {
      status: 'stopped' as const,
      canResume: false,
      texts: ['orvanta can’t ask Claude Code to continue its earlier conversation; Start fresh begins a new one.'],
      buttons: ['Start fresh', 'Remove'],
    },
  ])('docks a $status agent (can resume: $canResume)', async ({ status, canResume, texts, buttons }) => {
    const exit = status === 'stopped' ? null : { code: status === 'exited' ? 0 : 1, success: status === 'exited', byApp: false, at: 1 };
    mount(fakeSnapshot({ agents: [fakeAgent({ status, canResume, exit, held: status === 'crashed' ? 2 : 0 })] }));
    const dock = await screen.findByTestId('agent-dock');
    for (const text of texts) expect(within(dock).getByText(text)).toBeInTheDocument();
    expect(within(dock).getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
  });

  it('resumes from the dock and docks a plain terminal with “Open again”', async () => {
    const user = userEvent.setup();
    mount(fakeSnapshot({ agents: [fakeAgent({ canResume: true }), fakeAgent({ id: 'a000002', kind: 'terminal', name: 'Terminal', mono: '>_', cmd: 'shell' })] }));
    await user.click(await screen.findByRole('button', { name: 'Resume conversation' }));
    await waitFor(() => expect(orvanta.callsOf('agent_start')).toHaveLength(1));
    expect(orvanta.callsOf('agent_start')[0]!.args.req).toMatchObject({ agentId: 'a000001', resume: true });
    expect(orvanta.callsOf('agent_stop')).toHaveLength(0);

    await user.click(screen.getByRole('tab', { name: /Terminal/ }));
    const dock = await screen.findByTestId('agent-dock');
    expect(within(dock).getByRole('button', { name: 'Open again' })).toBeInTheDocument();
    expect(within(dock).queryByText(/Resume asks/)).toBeNull();
    expect(screen.getByTestId('agent-strip')).toHaveTextContent('bash');
  });

  it('shows the version the page detected when the agent’s view has none (as right after orvanta starts)', async () => {
    mount(fakeSnapshot({ agents: [fakeAgent({ version: null })] }));
    const strip = await screen.findByTestId('agent-strip');
    await waitFor(() => expect(strip).toHaveTextContent('claude · 2.0.1'));
  });

  it.each([
    { name: 'the view’s own version', agent: { kind: 'claude', version: '2.0.2' }, version: '2.0.2' },
    { name: 'the detected one without a view version', agent: { kind: 'claude', version: null }, version: '2.0.1' },
    { name: 'the detected one for an empty view version', agent: { kind: 'claude', version: '' }, version: '2.0.1' },
    { name: 'none for a program found without a version', agent: { kind: 'codex', version: null }, version: null },
    { name: 'none for a program not found', agent: { kind: 'gemini', version: null }, version: null },
    { name: 'none for a kind detection doesn’t know', agent: { kind: 'terminal', version: null }, version: null },
  ])('the strip’s version: $name', ({ agent, version }) => {
    expect(agentVersion(agent, backend.detected.clis)).toBe(version);
  });

  it('draws Claude Code’s mark alike in its tab, its dock and the picker', async () => {
    const user = userEvent.setup();
    mount(fakeSnapshot({ agents: [fakeAgent()] }));
    const dock = await screen.findByTestId('agent-dock');
    const tab = screen.getByRole('tab', { name: /Claude Code/ });
    const markOf = (element: HTMLElement) => element.querySelector('[data-slot="agent-tile"] svg')!.innerHTML;
    expect(markOf(dock)).toBe(markOf(tab));
    await user.click(screen.getByRole('button', { name: /Add agent/ }));
    const picker = await screen.findByTestId('agent-picker');
    const choice = await within(picker).findByRole('option', { name: /Claude Code/ });
    expect(markOf(choice)).toBe(markOf(tab));
    expect(markOf(tab)).not.toContain('CC');
  });

  it('removes an agent and shows the picker when none is left', async () => {
    const user = userEvent.setup();
    mount(fakeSnapshot({ agents: [fakeAgent()] }));
    await user.click(await screen.findByRole('button', { name: 'Remove' }));
    await screen.findByTestId('agent-picker');
    expect(orvanta.callsOf('agent_remove')[0]!.args).toEqual({ sessionId: SID, agentId: 'a000001' });
  });

  it('shows a failed stop in the message line', async () => {
    orvanta.failing.set('agent_stop', { code: 'not_open', message: 'This session isn’t open.' });
    const user = userEvent.setup();
    mount(fakeSnapshot({ agents: [running()] }));
    await user.click(await screen.findByRole('button', { name: 'Stop' }));
    expect(await screen.findByRole('status')).toHaveTextContent('This session isn’t open.');
  });
});

describe('the resume banner', () => {
  const reopened = () =>
    fakeSnapshot({
      agents: [
        fakeAgent({ id: 'a1', name: 'Claude Code', canResume: true }),
        fakeAgent({ id: 'a2', name: 'Codex', kind: 'codex', mono: 'CX' }),
        fakeAgent({ id: 'a3', name: 'Terminal', kind: 'terminal', mono: '>_' }),
      ],
      resumable: ['a1', 'a2', 'a3', 'gone'],
    });

  it('names who can resume and who starts fresh, and resumes them one after another', async () => {
    orvanta.failing.set('agent_start', { code: 'not_installed', message: 'Not there.' });
    const user = userEvent.setup();
    mount(reopened());
    const banner = await screen.findByTestId('resume-banner');
    expect(banner).toHaveTextContent('The panel is restored. Agents aren’t running yet: Claude Code can resume; Codex and Terminal start fresh.');
    await user.click(within(banner).getByRole('button', { name: 'Resume 1 agent' }));
    await waitFor(() => expect(orvanta.callsOf('agent_start')).toHaveLength(3));
    expect(orvanta.callsOf('agent_start').map((c) => c.args.req)).toEqual([
      expect.objectContaining({ agentId: 'a1', resume: true }),
      expect.objectContaining({ agentId: 'a2', resume: false }),
      expect.objectContaining({ agentId: 'a3', resume: false }),
    ]);
    expect(cmds().indexOf('session_dismiss_resume')).toBeLessThan(cmds().indexOf('agent_start'));
    expect(screen.queryByTestId('resume-banner')).toBeNull();
    expect(await screen.findByRole('status')).toHaveTextContent('Terminal: Not there.');
  });

  it('starts all fresh, and is gone while one of them runs', async () => {
    const user = userEvent.setup();
    mount(reopened());
    await user.click(await screen.findByRole('button', { name: 'Start all fresh' }));
    await waitFor(() => expect(orvanta.callsOf('agent_start')).toHaveLength(3));
    expect(orvanta.callsOf('agent_start').every((c) => (c.args.req as { resume: boolean }).resume === false)).toBe(true);

    const snapshot = reopened();
    snapshot.agents[1] = running({ id: 'a2', name: 'Codex' });
    mount(snapshot);
    expect(screen.queryAllByTestId('resume-banner')).toHaveLength(0);
  });

  it('is dismissed without starting anything', async () => {
    const user = userEvent.setup();
    mount(reopened());
    await user.click(await screen.findByRole('button', { name: 'Dismiss · start agents from their tabs' }));
    expect(screen.queryByTestId('resume-banner')).toBeNull();
    await waitFor(() => expect(orvanta.callsOf('session_dismiss_resume')).toHaveLength(1));
    expect(orvanta.callsOf('agent_start')).toHaveLength(0);
  });
});

describe('the message line', () => {
  it('shows why the session’s agents couldn’t be signed in', async () => {
    orvanta.seed('session.json', { session: sessionFor('u1') });
    const service = new FakeService().install();
    service.on('POST', '/auth/cli/sessions', () => json(503, {}));
    mount(fakeSnapshot({ agents: [fakeAgent()], agentAuth: false }));
    expect(await screen.findByRole('status')).toHaveTextContent(
      'Agents here aren’t signed in to orvanta: the server answered 503. Open the session again to retry.',
    );
    expect(service.callsTo('/auth/cli/sessions')).toHaveLength(1);
  });
});

describe('the session bar', () => {
  it.each([
    { draft: '  Spring launch  ', current: 'Launch posts', want: 'Spring launch' },
    { draft: '   ', current: 'Launch posts', want: null },
    { draft: 'Launch posts ', current: 'Launch posts', want: null },
  ])('renaming to "$draft" sends $want', ({ draft, current, want }) => {
    expect(renamedTo(draft, current)).toBe(want);
  });

  it('renames in place with Enter, cancels with Escape, and keeps names to 120 characters', async () => {
    const user = userEvent.setup();
    mount(fakeSnapshot({ agents: [fakeAgent()] }));
    await user.click(screen.getByRole('button', { name: 'Launch posts' }));
    await user.keyboard('Draft{Escape}');
    expect(screen.getByRole('button', { name: 'Launch posts' })).toBeInTheDocument();
    expect(orvanta.callsOf('session_rename')).toHaveLength(0);

    await user.click(screen.getByRole('button', { name: 'Launch posts' }));
    const input = screen.getByRole('textbox', { name: 'Rename session' });
    await user.clear(input);
    fireEvent.change(input, { target: { value: 'n'.repeat(130) } });
    await user.keyboard('{Enter}');
    await waitFor(() => expect(orvanta.callsOf('session_rename')).toHaveLength(1));
    expect(orvanta.callsOf('session_rename')[0]!.args).toEqual({ sessionId: SID, userId: 'u1', name: 'n'.repeat(120) });
    expect(await screen.findByRole('button', { name: 'n'.repeat(120) })).toBeInTheDocument();
  });

  it('closes the session and goes back to the list', async () => {
    const user = userEvent.setup();
    const { onBack } = mount(fakeSnapshot({ agents: [fakeAgent()] }));
    await user.click(screen.getByRole('button', { name: 'Close session' }));
    await waitFor(() => expect(onBack).toHaveBeenCalled());
    expect(orvanta.callsOf('session_close')).toHaveLength(1);
  });
});

describe('the pane divider', () => {
  it('resets to 620 px on a double click and keeps the width in ui-state', async () => {
    uiStateSet('orvanta.sessions.termWidth', 480);
    mount(fakeSnapshot({ agents: [fakeAgent()] }));
    expect(screen.getByTestId('terminal-pane').style.width).toBe('480px');
    fireEvent.doubleClick(screen.getByTestId('pane-divider'));
    expect(screen.getByTestId('terminal-pane').style.width).toBe('620px');
    expect(uiStateGet('orvanta.sessions.termWidth', (v): v is number => typeof v === 'number')).toBe(620);
  });

  it('follows a drag, pulled onto 80 columns, and stores the width when let go', async () => {
    mount(fakeSnapshot({ agents: [fakeAgent()] }));
    const divider = screen.getByTestId('pane-divider');
    // Without a canvas a character is 7.5 px wide: 80 columns take 32 + 600 + 3.75 px.
    fireEvent.pointerDown(divider, { button: 0, clientX: 620, pointerId: 1 });
    fireEvent.pointerMove(divider, { clientX: 630, pointerId: 1 });
    expect(screen.getByTestId('terminal-pane').style.width).toBe('636px');
    expect(divider).toHaveTextContent('80 columns');
    expect(uiStateGet('orvanta.sessions.termWidth', (v): v is number => typeof v === 'number')).toBeUndefined();
    fireEvent.pointerUp(divider, { clientX: 630, pointerId: 1 });
    expect(uiStateGet('orvanta.sessions.termWidth', (v): v is number => typeof v === 'number')).toBe(636);
  });
});
