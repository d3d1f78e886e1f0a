import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);
const openSignIn = vi.fn();
vi.mock('../../providers/sheets', () => ({ useProviderSheets: () => ({ openSignIn }) }));

import { resetProvidersForTests } from '../../providers/client';
import { resetSessionsClientForTests } from '../../sessions/client';
import { loadUiState } from '../../state/uiState';
import { fakeAgent, FakeChat, FakeProviders, type FakeOrvanta } from '../../test/fakeOrvanta';
import { freshPage } from '../../test/reset';
import { EFFORT_DELAY_MS } from './ChatMenus';
import { ChatTab } from './ChatTab';

const SID = 's00000000001';
const AID = 'a000001';
let orvanta: FakeOrvanta;
let chat: FakeChat;
let choices: unknown[];

const CHOICES = [
  {
    id: 'c-anthropic',
    recordId: 'anthropic',
    provider: 'anthropic',
    label: 'Anthropic',
    auth: 'key',
    unofficial: false,
    defaultModel: 'claude-sonnet-4-5',
    models: [
      { id: 'claude-sonnet-4-5', name: 'Claude Sonnet 4.5', thinkingLevels: ['off', 'minimal', 'low', 'medium', 'high'] },
      { id: 'claude-opus-4-1', name: 'Claude Opus 4.1', thinkingLevels: [] },
    ],
  },
  { id: 'c-openai', recordId: 'openai', provider: 'openai', label: 'OpenAI', auth: 'key', unofficial: false, defaultModel: 'gpt-5', models: [{ id: 'gpt-5', name: 'GPT-5', thinkingLevels: [] }] },
];

beforeEach(async () => {
  orvanta = freshPage();
  resetSessionsClientForTests();
  resetProvidersForTests();
  openSignIn.mockReset();
  await loadUiState();
  new FakeProviders(orvanta);
  choices = structuredClone(CHOICES);
  orvanta.handlers.set('providers_agent_choices', () => ({ choices, signIns: [] }));
  chat = new FakeChat(orvanta, SID);
  chat.model = { choiceId: 'c-anthropic', model: 'claude-sonnet-4-5' };
});

function Lingui({ children }: { children: ReactNode }) {
  return <I18nProvider i18n={i18n}>{children}</I18nProvider>;
}

function mount() {
  const onNewAgent = vi.fn();
  const agent = fakeAgent({ id: AID, kind: 'orvanta', name: 'orvanta agent', mono: 'OV', running: true, status: 'idle' });
  const view = render(<ChatTab sessionId={SID} agent={agent} userId="u1" projectId="p1" projectName="Acme" active onNewAgent={onNewAgent} />, { wrapper: Lingui });
  return { ...view, onNewAgent };
}

let clock = 1_700_000_000_000;
const user = (id: string, text: string) => ({ id, kind: 'pi.user', model: [{ role: 'user', content: text, timestamp: (clock += 1000) }] });
const reply = (id: string, content: unknown[], stopReason = 'stop', more: Record<string, unknown> = {}) => ({
  id,
  kind: 'pi.assistant',
  model: [{ role: 'assistant', content, stopReason, provider: 'anthropic', model: 'claude-sonnet-4-5', timestamp: (clock += 1000), ...more }],
});
const event = (id: string, data: Record<string, unknown>) => ({ id, kind: 'orvanta.event', data: { at: (clock += 1000), ...data } });

const composer = () => screen.getByRole('textbox', { name: 'Message orvanta agent' });
const attached = async (count = 1) => waitFor(() => expect(orvanta.callsOf('agent_chat_attach')).toHaveLength(count));
async function ready() {
  await attached();
  await waitFor(() => expect(composer()).toBeEnabled());
}

describe('the connection', () => {
  it('shows the snapshot, then applies the next events and attaches again after a gap', async () => {
    chat.seq = 3;
    chat.snapshot = { entries: [user('u1', 'Write a post'), reply('r1', [{ type: 'text', text: 'Here is **the post**.' }])] };
    mount();
    await screen.findByText('the post');
    expect(screen.getByText('Write a post')).toBeInTheDocument();

    act(() => chat.events(AID, [{ type: 'entry_appended', entry: user('u2', 'Shorter please') }]));
    await screen.findByText('Shorter please');
    // A repeat of an applied batch changes nothing; a batch two ahead attaches afresh.
    act(() => chat.emit(AID, 'events', { seq: 4, events: [{ type: 'entry_appended', entry: user('u3', 'dropped') }] }));
    act(() => chat.emit(AID, 'events', { seq: 6, events: [{ type: 'entry_appended', entry: user('u4', 'gap') }] }));
    await attached(2);
    expect(screen.queryByText('dropped')).not.toBeInTheDocument();
    expect(screen.queryByText('gap')).not.toBeInTheDocument();
  });

  it('shows a failed attach with Try again, and Carry on after an interruption', async () => {
    chat.attachError = { code: 'timeout', message: 'The orvanta agent didn’t answer in time.' };
    mount();
    await screen.findByText('Couldn’t open this conversation');
    expect(screen.getByText('The orvanta agent didn’t answer in time.')).toBeInTheDocument();
    chat.attachError = undefined;
    chat.status = 'interrupted';
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await screen.findByText('The orvanta agent stopped unexpectedly');
    expect(screen.queryByText('Couldn’t open this conversation')).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Carry on' }));
    await attached(3);
  });

  it('without a provider the composer is off and the providers are offered', async () => {
    choices = [];
    mount();
    await attached();
    await screen.findByText('Choose an AI provider to start');
    expect(composer()).toBeDisabled();
    expect(composer()).toHaveAttribute('placeholder', 'Add an AI provider to start');
    expect(screen.getByRole('button', { name: 'Set up in AI providers' })).toBeInTheDocument();
  });

  it('with a provider the empty tab offers a new agent beside it', async () => {
    const { onNewAgent } = mount();
    await ready();
    expect(screen.getByText('What should we work on?')).toBeInTheDocument();
    expect(composer()).toHaveAttribute('placeholder', 'Ask the orvanta agent to make something for Acme…');
    await userEvent.click(screen.getByRole('button', { name: '+ New agent' }));
    expect(onNewAgent).toHaveBeenCalled();
  });
});

describe('the composer', () => {
  it('queues only the last text while the agent works and sends it as one prompt when the run ends', async () => {
    chat.status = 'working';
    mount();
    await ready();
    await userEvent.type(composer(), 'first{Enter}');
    await userEvent.type(composer(), 'second{Enter}');
    expect(screen.getByTestId('chat-queued')).toHaveTextContent(/^Queued · second/);
    expect(chat.ops('prompt')).toHaveLength(0);
    act(() => chat.setStatus(AID, 'idle'));
    await waitFor(() => expect(chat.ops('prompt')).toHaveLength(1));
    expect(chat.ops('prompt')[0]).toMatchObject({ op: 'prompt', text: 'second' });
    expect(String(chat.ops('prompt')[0]!.requestId)).toMatch(/^u:[0-9a-f-]{36}$/);
    expect(screen.queryByTestId('chat-queued')).not.toBeInTheDocument();
  });

  it('Send now on the queued message stops the turn and sends it', async () => {
    chat.status = 'working';
    mount();
    await ready();
    await userEvent.type(composer(), 'now{Enter}');
    await userEvent.click(screen.getByRole('button', { name: 'Send now' }));
    await waitFor(() => expect(chat.ops('send_now')).toHaveLength(1));
    expect(chat.ops('send_now')[0]).toMatchObject({ text: 'now' });
  });

  it('sends at once while a card waits, and a failed send puts the text back', async () => {
    chat.status = 'working';
    chat.policy = { mode: 'allowlist', taint: null, rules: [], allowances: [], pending: ['call-1'], rev: 2 };
    chat.snapshot = { entries: [user('u1', 'go'), event('e1', { type: 'approval_asked', callId: 'call-1', kind: 'command', title: 'Run curl?', command: 'curl x' })], run: {} };
    chat.answer = (op) => {
      if (op.op === 'prompt') throw { code: 'timeout', message: 'The orvanta agent didn’t start in time.' };
      return {};
    };
    mount();
    await ready();
    await screen.findByText('Sending a message answers the waiting card with Don’t allow');
    await userEvent.type(composer(), 'no, do it differently{Enter}');
    await waitFor(() => expect(chat.ops('prompt')).toHaveLength(1));
    await screen.findByText('The orvanta agent didn’t start in time.');
    expect(composer()).toHaveValue('no, do it differently');
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByText('The orvanta agent didn’t start in time.')).not.toBeInTheDocument();
  });

  it('Escape with an empty composer stops a helper that works in the background', async () => {
    chat.snapshot = {
      entries: [
        user('u1', 'go'),
        reply('r1', [{ type: 'toolCall', id: 't1', name: 'task', arguments: { background: true, prompt: 'look' } }], 'toolUse'),
        { id: 'res', kind: 'pi.tool-result', model: [{ toolCallId: 't1', content: [], isError: false, details: { background: true, helper: 'h1' } }] },
        reply('r2', [{ type: 'text', text: 'Started.' }]),
      ],
    };
    mount();
    await ready();
    await screen.findByText('1 helper is working in the background · Esc to stop it');
    expect(screen.getByRole('button', { name: 'Stop' })).toBeInTheDocument();
    composer().focus();
    await userEvent.keyboard('{Escape}');
    await waitFor(() => expect(chat.ops('abort')).toHaveLength(1));
  });
});

describe('approval cards', () => {
  function waitingCard() {
    chat.policy = { mode: 'allowlist', taint: null, rules: [], allowances: [], pending: ['call-1'], rev: 2 };
    chat.snapshot = {
      entries: [
        user('u1', 'fetch it'),
        event('e1', { type: 'approval_asked', callId: 'call-1', kind: 'command', title: 'Run curl?', command: 'curl https://x.example', suggestedRule: 'Shell(curl:*)', offerAlways: true }),
      ],
      run: {},
    };
  }

  it('a press answers and turns the card into its line at once; a failure brings it back', async () => {
    waitingCard();
    let fail = true;
    chat.answer = (op) => {
      if (op.op === 'approval_answer' && fail) throw { code: 'not_found', message: 'That question was already answered.' };
      return {};
    };
    mount();
    await ready();
    expect(screen.getByText('As you, in this session’s folder, with your network and signed-in CLIs')).toBeInTheDocument();
    await userEvent.click(await screen.findByRole('button', { name: 'Allow curl from now on' }));
    await screen.findByText('That question was already answered.');
    expect(screen.getByRole('button', { name: 'Allow curl from now on' })).toBeEnabled();
    fail = false;
    await userEvent.click(screen.getByRole('button', { name: 'Allow curl from now on' }));
    await waitFor(() => expect(chat.ops('approval_answer')).toHaveLength(2));
    expect(chat.ops('approval_answer')[1]).toEqual({ op: 'approval_answer', callId: 'call-1', answer: 'allow_always' });
    expect(screen.getByText('Shell(curl:*)').closest('[data-answered]')).not.toBeNull();
    expect(screen.queryByRole('button', { name: 'Allow' })).not.toBeInTheDocument();
  });

  it.each([
    ['deny', {}, 'You didn’t allow · Run curl'],
    ['allow', {}, 'You allowed · Run curl'],
    [null, {}, 'No longer waiting · Run curl'],
  ])('answered %s', async (answer, _more, line) => {
    waitingCard();
    chat.policy = { ...chat.policy!, pending: [] };
    if (answer !== null) (chat.snapshot!.entries as unknown[]).push(event('e2', { type: 'approval_answered', callId: 'call-1', answer }));
    mount();
    await ready();
    await screen.findByText(line);
  });
});

describe('failures', () => {
  it('a limit failure on the last turn offers the other provider, then retries', async () => {
    chat.snapshot = {
      entries: [user('u1', 'write'), { ...reply('r1', [], 'error'), failure: { kind: 'limit_reached', message: 'Too many requests.', provider: 'anthropic', resetAt: Date.now() + 90_000 } }],
    };
    mount();
    await ready();
    await screen.findByText('Anthropic’s rate limit is reached · try again in 2 min');
    expect(screen.getByText('Too many requests.')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Use OpenAI instead' }));
    await waitFor(() => expect(chat.ops('retry_turn')).toHaveLength(1));
    expect(chat.ops()).toEqual([
      { op: 'set_model', choiceId: 'c-openai', model: 'gpt-5' },
      { op: 'retry_turn', entryId: 'u1' },
    ]);
  });

  it('a signed-out plan offers signing in again', async () => {
    (choices[0] as { auth: string }).auth = 'signin';
    (choices[0] as { label: string }).label = 'Claude Pro/Max';
    chat.snapshot = { entries: [user('u1', 'write'), { ...reply('r1', [], 'error'), failure: { kind: 'key_rejected', message: '', provider: 'anthropic' } }] };
    mount();
    await ready();
    await userEvent.click(await screen.findByRole('button', { name: 'Sign in again…' }));
    await waitFor(() => expect(openSignIn).toHaveBeenCalledWith('anthropic', 'Claude Pro/Max'));
  });
});

describe('menus and notices', () => {
  it('the mode menu asks before skipping permissions and removes rules', async () => {
    chat.policy = {
      mode: 'allowlist',
      taint: null,
      rules: [
        { id: 'd1', effect: 'deny', pattern: 'Write(.orvanta/**)', origin: 'default' },
        { id: 'r1', effect: 'allow', pattern: 'Shell(npm test:*)', origin: 'person' },
      ],
      allowances: [],
      pending: [],
      rev: 1,
    };
    mount();
    await ready();
    await userEvent.click(await screen.findByRole('button', { name: 'Permission mode for this tab' }));
    expect(screen.queryByText('Write(.orvanta/**)')).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Remove Shell(npm test:*)' }));
    await userEvent.click(screen.getByRole('menuitemradio', { name: /Skip permissions/ }));
    expect(screen.getByText('Skip permissions for this tab?')).toBeInTheDocument();
    expect(chat.ops('set_mode')).toHaveLength(0);
    await userEvent.click(screen.getByRole('button', { name: 'Skip permissions' }));
    await waitFor(() => expect(chat.ops('set_mode')).toEqual([{ op: 'set_mode', mode: 'skip' }]));
    expect(chat.ops('remove_rule')).toEqual([{ op: 'remove_rule', ruleId: 'r1' }]);
    act(() => chat.setPolicy(AID, { mode: 'skip' }));
    await screen.findByTestId('skip-warning');
    await userEvent.click(screen.getByRole('button', { name: 'Use Allowlist' }));
    await waitFor(() => expect(chat.ops('set_mode')).toHaveLength(2));
  });

  it('moving the effort slider three times quickly sends one change', async () => {
    mount();
    await ready();
    await userEvent.click(screen.getByRole('button', { name: 'Model and effort for this tab' }));
    const slider = screen.getByRole('slider');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
    onTestFinished(() => void vi.useRealTimers());
    fireEvent.change(slider, { target: { value: '1' } });
    fireEvent.change(slider, { target: { value: '2' } });
    fireEvent.change(slider, { target: { value: '3' } });
    await act(() => vi.advanceTimersByTimeAsync(EFFORT_DELAY_MS));
    await waitFor(() => expect(chat.ops('set_model')).toHaveLength(1));
    expect(chat.ops('set_model')[0]).toEqual({ op: 'set_model', choiceId: 'c-anthropic', model: 'claude-sonnet-4-5', effort: 'high' });
    // The next move's change comes right after: nothing else of the three went in between.
    fireEvent.change(slider, { target: { value: '1' } });
    await act(() => vi.advanceTimersByTimeAsync(EFFORT_DELAY_MS));
    await waitFor(() => expect(chat.ops('set_model')).toHaveLength(2));
    expect(chat.ops('set_model')[1]).toMatchObject({ effort: 'low' });
  });

  it('picking a model sends it; the taint notice clears the mark after asking', async () => {
    chat.policy = { mode: 'allowlist', taint: { at: 1, sources: [{ source: 'web_fetch', detail: 'https://x.example', at: 1 }] }, rules: [], allowances: [], pending: [], rev: 1 };
    mount();
    await ready();
    await userEvent.click(screen.getByRole('button', { name: 'Model and effort for this tab' }));
    await userEvent.click(screen.getByRole('menuitemradio', { name: /GPT-5/ }));
    await waitFor(() => expect(chat.ops('set_model')).toEqual([{ op: 'set_model', choiceId: 'c-openai', model: 'gpt-5' }]));
    expect(screen.getByText('This conversation read the web · publishing asks you first')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Clear…' }));
    await userEvent.click(screen.getByRole('button', { name: 'Clear the mark' }));
    await waitFor(() => expect(chat.ops('clear_taint')).toHaveLength(1));
    await waitFor(() => expect(screen.queryByText('Clear the web mark?')).not.toBeInTheDocument());
  });
});

describe('skills in the composer', () => {
  beforeEach(() => {
    orvanta.handlers.set('skills_config', () => ({
      skills: [
        { name: 'brief', origin: 'personal', off: false, hidden: false },
        { name: 'launch-brief', origin: 'project', off: false, hidden: false },
        { name: 'brief', origin: 'builtin', off: false, hidden: true },
        { name: 'old-brief', origin: 'project', off: true, hidden: false },
      ],
    }));
  });

  it('the slash menu lists matches, moves with the arrows and picks with Enter', async () => {
    mount();
    await ready();
    await waitFor(() => expect(orvanta.callsOf('skills_config')).toHaveLength(1));
    expect(screen.getByText('Enter to send · Shift+Enter for a new line · / for skills')).toBeInTheDocument();
    await userEvent.type(composer(), '/bri');
    const menu = await screen.findByTestId('slash-menu');
    expect(orvanta.callsOf('skills_config')[1]!.args).toEqual({ userId: 'u1', projectId: 'p1' });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['/briefAll your projects', '/launch-briefThis project', 'Skills and instructions…']);
    expect(menu).toHaveTextContent('Skills matching “bri”');
    await userEvent.keyboard('{ArrowDown}{Enter}');
    expect(composer()).toHaveValue('/launch-brief ');
    expect(screen.queryByTestId('slash-menu')).not.toBeInTheDocument();
    expect(screen.getByTestId('chat-hint')).toHaveTextContent('launch-brief · This project · the rest of the message is its arguments');
    expect(screen.getByTestId('skill-mark').querySelector('mark')).toHaveTextContent('/launch-brief');
  });

  it('Escape closes the menu without stopping anything; an unknown name sends as typed', async () => {
    chat.status = 'working';
    chat.policy = { mode: 'allowlist', taint: null, rules: [], allowances: [], pending: ['call-1'], rev: 2 };
    chat.snapshot = { entries: [user('u1', 'go'), event('e1', { type: 'approval_asked', callId: 'call-1', kind: 'command', title: 'Run it?' })], run: {} };
    mount();
    await ready();
    await userEvent.type(composer(), '/nothing');
    expect(await screen.findByTestId('slash-menu')).toHaveTextContent('No skill called “nothing”');
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByTestId('slash-menu')).not.toBeInTheDocument();
    expect(chat.ops('abort')).toHaveLength(0);
    expect(screen.getByTestId('chat-hint')).toHaveTextContent('No skill called /nothing · this sends as a message and answers the waiting card with Don’t allow');
    await userEvent.type(composer(), ' now');
    expect(screen.getByTestId('chat-hint')).toHaveTextContent('No skill called /nothing · this sends as a message and answers the waiting card with Don’t allow');
    await userEvent.clear(composer());
    await userEvent.type(composer(), '/old-brief x');
    expect(screen.getByTestId('chat-hint')).toHaveTextContent('/old-brief is switched off for this project · this sends as a message and answers the waiting card with Don’t allow');
    await userEvent.keyboard('{Enter}');
    await waitFor(() => expect(chat.ops('prompt')).toEqual([expect.objectContaining({ text: '/old-brief x' })]));
  });
});

describe('event and reply actions', () => {
  it.each([
    ['Continue', [user('u1', 'go'), event('s1', { type: 'step_limit', rounds: 50 })], { op: 'continue', entryId: 's1' }],
    ['Retry the step', [event('p1', { type: 'task_parked', taskId: 'task-9' })], { op: 'retry_task', taskId: 'task-9' }],
    ['Retry', [user('u1', 'go'), reply('r1', [{ type: 'text', text: 'Done.' }])], { op: 'retry_turn', entryId: 'u1' }],
  ])('%s sends its op', async (label, entries, op) => {
    chat.snapshot = { entries };
    mount();
    await ready();
    const button = await screen.findByRole('button', { name: label });
    if (label === 'Retry') expect(button).toHaveAttribute('title', 'Run this message again');
    await userEvent.click(button);
    await waitFor(() => expect(chat.ops()).toEqual([op]));
  });

  it('the summary panel asks the agent for the summary, and tries again after a failure', async () => {
    chat.snapshot = { entries: [user('u1', 'go'), { id: 'c1', kind: 'pi.compaction' }] };
    let fail = true;
    chat.answer = (op) => {
      if (op.op !== 'compaction_detail') return {};
      if (fail) throw { code: 'timeout', message: 'The orvanta agent didn’t answer in time.' };
      return { summary: 'The person wants **three** posts.', originals: [{ role: 'user', text: 'go' }, { role: 'toolResult', toolName: 'bash', text: '' }], at: 1_700_000_000_000, model: 'anthropic/claude-x' };
    };
    mount();
    await ready();
    await userEvent.click(await screen.findByRole('button', { name: 'Show summary' }));
    const panel = await screen.findByRole('dialog', { name: 'Earlier messages, summarised' });
    await screen.findByText('The summary couldn’t be read');
    expect(panel).toHaveTextContent('The conversation is intact. The full history stays in the session folder. The orvanta agent didn’t answer in time.');
    fail = false;
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await screen.findByText('three');
    expect(panel).toHaveTextContent('claude-x');
    expect(panel).not.toHaveTextContent('anthropic/');
    expect(panel).toHaveTextContent('Messages it replaced · 2');
    expect(chat.ops('compaction_detail')).toEqual([
      { op: 'compaction_detail', entryId: 'c1' },
      { op: 'compaction_detail', entryId: 'c1' },
    ]);
    await userEvent.click(screen.getAllByRole('button', { name: 'Close' })[1]!);
    expect(screen.queryByRole('dialog', { name: 'Earlier messages, summarised' })).not.toBeInTheDocument();
  });

  it('without a provider the plan sign-ins are offered', async () => {
    choices = [];
    orvanta.handlers.set('providers_agent_choices', () => ({ choices: [], signIns: [{ id: 'openai', name: 'ChatGPT', mono: 'GP', unofficial: false, host: 'chatgpt.com' }] }));
    mount();
    await attached();
    await userEvent.click(await screen.findByRole('button', { name: 'ChatGPT' }));
    expect(openSignIn).toHaveBeenCalledWith('openai', 'ChatGPT');
    expect(screen.getByText('Opens the provider’s page in your browser · no API key needed')).toBeInTheDocument();
  });
});

describe('turns', () => {
  const call = (id: string, command: string) => ({ type: 'toolCall', id, name: 'bash', arguments: { command } });
  const result = (id: string, text: string, isError = false) => ({ id: `res-${id}`, kind: 'pi.tool-result', model: [{ toolCallId: id, content: [{ type: 'text', text }], isError }] });

  it('a finished turn folds its steps unless one failed, and shows its last reply', async () => {
    chat.snapshot = {
      entries: [
        user('u1', 'one'),
        reply('r1', [{ type: 'thinking', thinking: 'plan it' }, call('c1', 'ls')], 'toolUse'),
        result('c1', 'a\nb'),
        reply('r2', [{ type: 'text', text: 'All listed.' }]),
        user('u2', 'two'),
        reply('r3', [call('c2', 'false')], 'toolUse'),
        result('c2', 'exit 1', true),
        reply('r4', [{ type: 'text', text: 'That failed.' }]),
      ],
    };
    mount();
    await ready();
    const [first, second] = await screen.findAllByRole('button', { name: /^Worked for/ });
    expect(first).toHaveTextContent(/^Worked for \d+ s · 1 step$/);
    expect(first).toHaveAttribute('aria-expanded', 'false');
    expect(second).toHaveTextContent(/· 1 step · 1 failed$/);
    expect(second).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByText('All listed.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Thought' })).toBeInTheDocument();
    expect(screen.queryByText('ls')).not.toBeInTheDocument();
    await userEvent.click(first!);
    expect(screen.getByText('ls')).toBeInTheDocument();
  });
});

