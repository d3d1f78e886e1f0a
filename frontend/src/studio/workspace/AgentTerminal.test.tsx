import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, waitFor } from '@testing-library/react';
import { Terminal } from '@xterm/xterm';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { resetSessionsClientForTests, type AgentEntry } from '../../sessions/client';
import { fakeAgent, FakeSession, ptyPayload, type FakeOrvanta } from '../../test/fakeOrvanta';
import { freshPage } from '../../test/reset';
import { AgentTerminal, RESIZE_DEBOUNCE_MS } from './AgentTerminal';

let orvanta: FakeOrvanta;
let session: FakeSession;
const SID = 's00000000001';

// jsdom has no media queries; xterm.js asks one for the pixel ratio.
function stubMatchMedia() {
  vi.stubGlobal('matchMedia', (media: string) => ({
    matches: false,
    media,
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {},
  }));
}

beforeEach(() => {
  orvanta = freshPage();
  resetSessionsClientForTests();
  session = new FakeSession(orvanta);
  stubMatchMedia();
  // Nor a canvas; xterm.js then parses colours without one.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});

afterEach(() => {
  vi.useRealTimers();
  document.documentElement.className = '';
  document.documentElement.removeAttribute('style');
});

function Lingui({ children }: { children: React.ReactNode }) {
  return <I18nProvider i18n={i18n}>{children}</I18nProvider>;
}

function mount(agent: AgentEntry) {
  const writes = vi.spyOn(Terminal.prototype, 'write');
  const opened = vi.spyOn(Terminal.prototype, 'open');
  const view = render(<AgentTerminal sessionId={SID} agent={agent} selected />, { wrapper: Lingui });
  const written = () =>
    new TextDecoder().decode(
      Buffer.concat(writes.mock.calls.map(([data]) => (typeof data === 'string' ? new TextEncoder().encode(data) : data))),
    );
  const term = async () => {
    await waitFor(() => expect(opened).toHaveBeenCalled());
    return opened.mock.contexts[0] as Terminal;
  };
  return { view, written, term };
}

const pty = (at: number, text: string, agentId = 'a000001', sessionId = SID) =>
  orvanta.emit('session://pty', ptyPayload(sessionId, agentId, at, text));

describe('an agent terminal', () => {
  it('joins the replay and live output without a byte twice, and ignores other agents', async () => {
    let answer!: (value: unknown) => void;
    orvanta.handlers.set('agent_attach', () => new Promise((resolve) => (answer = resolve)));
    const { written } = mount(fakeAgent({ running: true, status: 'running' }));
    await waitFor(() => expect(orvanta.callsOf('agent_attach')).toHaveLength(1));

    // Output while the replay is on its way: one event inside it, one across its end.
    pty(0, 'hello ');
    pty(3, 'lo wor');
    pty(0, 'not mine', 'a000002');
    pty(0, 'not mine', 'a000001', 's99999999999');
    answer({ data: btoa('hello w'), end: 7, running: true });
    await waitFor(() => expect(written()).toBe('hello wor'));
    pty(9, 'ld');
    await waitFor(() => expect(written()).toBe('hello world'));
  });

  it('shows live output whole when the replay fails', async () => {
    orvanta.failing.set('agent_attach', { code: 'not_open', message: 'This session isn’t open.' });
    const { written } = mount(fakeAgent({ running: true, status: 'running' }));
    await waitFor(() => expect(orvanta.listening('session://pty')).toBe(1));
    pty(500, 'late output');
    await waitFor(() => expect(written()).toBe('late output'));
  });

  it('replays saved output of an agent that isn’t running', async () => {
    session.replays.set('a000001', 'last words\r\n');
    const { written } = mount(fakeAgent());
    await waitFor(() => expect(written()).toBe('last words\r\n'));
  });

  it('sends keystrokes only while the agent runs', async () => {
    const running = fakeAgent({ running: true, status: 'running' });
    const { view, term } = mount(running);
    const t = await term();
    await waitFor(() => expect(orvanta.callsOf('agent_attach')).toHaveLength(1));
    t.input('ls\r');
    await waitFor(() => expect(orvanta.callsOf('agent_write').map((c) => c.args.data)).toEqual(['ls\r']));

    view.rerender(<AgentTerminal sessionId={SID} agent={{ ...running, running: false, status: 'stopped' }} selected />);
    t.input('x');
    // Running again: what is typed now goes, and nothing typed while stopped goes before it.
    view.rerender(<AgentTerminal sessionId={SID} agent={running} selected />);
    t.input('y');
    await waitFor(() => expect(orvanta.callsOf('agent_write')).toHaveLength(2));
    expect(orvanta.callsOf('agent_write').map((c) => c.args.data)).toEqual(['ls\r', 'y']);
  });

  it('sends its size after the replay and once per burst of resizes, only while running', async () => {
    const running = fakeAgent({ running: true, status: 'running' });
    const { view, term } = mount(running);
    const t = await term();
    await waitFor(() => expect(orvanta.callsOf('agent_resize')).toHaveLength(1));
    t.resize(90, 20);
    t.resize(91, 21);
    await waitFor(() => expect(orvanta.callsOf('agent_resize')).toHaveLength(2));
    expect(orvanta.callsOf('agent_resize')[1]!.args).toMatchObject({ sessionId: SID, agentId: 'a000001', cols: 91, rows: 21 });

    view.rerender(<AgentTerminal sessionId={SID} agent={{ ...running, running: false }} selected />);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
    t.resize(100, 30);
    await act(() => vi.advanceTimersByTimeAsync(RESIZE_DEBOUNCE_MS));
    expect(orvanta.callsOf('agent_resize')).toHaveLength(2);
  });

  it('draws dimmed and true-colour cells without style attributes, which the page’s policy refuses', async () => {
    const setAttribute = vi.spyOn(Element.prototype, 'setAttribute');
    const { term, view } = mount(fakeAgent({ running: true, status: 'running' }));
    await term();
    await waitFor(() => expect(orvanta.listening('session://pty')).toBe(1));
    pty(0, '\x1b[2mdim\x1b[0m \x1b[38;2;200;10;10mred\x1b[0m \x1b[48;2;0;90;0mgreen\x1b[0m');
    await waitFor(() => expect(view.container.querySelector('.xterm-rows')).toHaveTextContent(/dim red green/));
    const styled = [...view.container.querySelectorAll<HTMLElement>('.xterm-rows span')].filter((s) => s.style.cssText !== '');
    expect(styled.map((s) => s.textContent)).toEqual(expect.arrayContaining(['red', 'green']));
    expect(setAttribute.mock.calls.filter(([name]) => name === 'style')).toEqual([]);
  });

  it('draws the end of a burst of output, its frames paced through xterm.js’s render service', async () => {
    const error = vi.spyOn(console, 'error');
    const { term, view } = mount(fakeAgent({ running: true, status: 'running' }));
    await term();
    await waitFor(() => expect(orvanta.listening('session://pty')).toBe(1));
    const line = (i: number) => `line ${String(i).padStart(5, '0')} ${'x'.repeat(60)}\r\n`;
    let at = 0;
    for (let chunk = 0; chunk < 8; chunk++) {
      const text = Array.from({ length: 100 }, (_, i) => line(chunk * 100 + i)).join('');
      pty(at, text);
      at += text.length;
    }
    pty(at, 'the end');
    const rows = () => view.container.querySelector('.xterm-rows');
    await waitFor(() => expect(rows()).toHaveTextContent(/line 00799 x+the end$/));
    expect(error.mock.calls.filter(([message]) => String(message).includes('terminal'))).toEqual([]);
    error.mockRestore();
  });

  it('labels its input, takes the page’s colours and follows a theme switch', async () => {
    const root = document.documentElement;
    root.style.setProperty('--color-surface', '#ffffff');
    root.style.setProperty('--color-text', '#111111');
    const { term, view } = mount(fakeAgent({ name: 'Codex 2' }));
    const t = await term();
    expect(view.container.querySelector('textarea')).toHaveAttribute('aria-label', 'Codex 2 terminal');
    expect(t.options.theme).toMatchObject({ background: '#ffffff', foreground: '#111111', cursor: '#111111' });

    root.style.setProperty('--color-surface', '#1a1b18');
    root.classList.add('dark');
    await waitFor(() => expect(t.options.theme?.background).toBe('#1a1b18'));
    expect(t.options.scrollback).toBe(5000);
  });

  it.each([
    ["'IBM Plex Mono', ui-monospace, Menlo, monospace", "'IBM Plex Mono', ui-monospace, Menlo, 'Noto Sans Symbols 2', monospace"],
    ["'IBM Plex Mono'", "'IBM Plex Mono', 'Noto Sans Symbols 2'"],
    ['', "'Noto Sans Symbols 2', monospace"],
  ])('with the mono family %j it draws in %j: the symbols face before the generic family', async (mono, family) => {
    const root = document.documentElement;
    if (mono !== '') root.style.setProperty('--font-mono', mono);
    try {
      const { term } = mount(fakeAgent({}));
      const t = await term();
      expect(t.options.fontFamily).toBe(family);
    } finally {
      root.style.removeProperty('--font-mono');
    }
  });

  it('adopts xterm.js’s style rules, and lets go of them, its listener and xterm when unmounted', async () => {
    const { view, term } = mount(fakeAgent({ running: true, status: 'running' }));
    await term();
    await waitFor(() => expect(orvanta.listening('session://pty')).toBe(1));
    // xterm.js's own rules, which the page's policy keeps out of <style> elements, are adopted.
    const xtermRules = () => document.adoptedStyleSheets.flatMap((sheet) => [...sheet.cssRules]).filter((r) => r.cssText.includes('.xterm'));
    expect(xtermRules().length).toBeGreaterThan(0);
    expect(view.container.querySelector('style')).toBeNull();
    const dispose = vi.spyOn(Terminal.prototype, 'dispose');
    view.unmount();
    expect(dispose).toHaveBeenCalled();
    expect(xtermRules()).toHaveLength(0);
    await waitFor(() => expect(orvanta.listening('session://pty')).toBe(0));
  });
});
