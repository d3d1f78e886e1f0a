import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { deferred } from '../test/fakeService';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { freshPage } from '../test/reset';
import { loadUiState, uiStateSettled } from '../state/uiState';
import { clockTime, resetSessionsClientForTests, type DetectedCli, type DetectResult } from './client';
import {
  agentStatusLine,
  detectionState,
  formatList,
  readLastCli,
  resetDetectionForTests,
  startDetection,
  useDetection,
  writeLastCli,
} from './detection';
import { AgentTile, StatusBadge } from './detectionUi';

let orvanta: FakeOrvanta;

function cli(id: string, found: boolean, version: string | null = null): DetectedCli {
  return {
    id,
    name: id.toUpperCase(),
    cmd: id,
    mono: id.slice(0, 2).toUpperCase(),
    found,
    path: found ? `/usr/bin/${id}` : null,
    version,
    install: null,
  };
}

beforeEach(() => {
  orvanta = freshPage();
  resetSessionsClientForTests();
  resetDetectionForTests();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the detection store', () => {
  it('collects the programs as they are reported, one entry per id, then keeps the answer', async () => {
    const answer = deferred<DetectResult>();
    orvanta.handlers.set('sessions_detect', () => answer.promise);

    const running = startDetection(false);
    await waitFor(() => expect(orvanta.callsOf('sessions_detect')).toHaveLength(1));
    expect(orvanta.callsOf('sessions_detect')[0]!.args).toEqual({ refresh: false });
    expect(detectionState().scanning).toBe(true);

    orvanta.emit('session://detect', { ...cli('claude', false), total: 11 });
    orvanta.emit('session://detect', { ...cli('codex', true, '1.0'), total: 11 });
    orvanta.emit('session://detect', { ...cli('claude', true, '2.1'), total: 11 });
    orvanta.emit('session://detect', { nonsense: true });
    expect(detectionState().seen).toEqual([cli('codex', true, '1.0'), cli('claude', true, '2.1')]);
    expect(detectionState().total).toBe(11);

    // A second start while this one runs does nothing, a rescan too.
    await startDetection(true);
    expect(orvanta.callsOf('sessions_detect')).toHaveLength(1);

    const result = { clis: [cli('claude', true, '2.1'), cli('codex', true, '1.0'), cli('gemini', false)], shell: 'bash' };
    answer.resolve(result);
    await running;
    const after = detectionState();
    expect(after).toMatchObject({ result, scanning: false, total: 3, error: '' });
    expect(after.checkedAt).toEqual(expect.any(Number));
    expect(orvanta.listening('session://detect')).toBe(0);
    // What was seen stays.
    expect(after.seen).toHaveLength(2);
  });

  it('a failure keeps the last answer and says to rescan', async () => {
    const first = { clis: [cli('claude', true)], shell: 'zsh' };
    orvanta.handlers.set('sessions_detect', () => first);
    await startDetection(false);
    orvanta.failing.set('sessions_detect', { code: 'internal', message: 'detection thread panicked' });
    await startDetection(true);
    expect(detectionState()).toMatchObject({
      result: first,
      scanning: false,
      error: 'Couldn’t check this computer for agent CLIs. Try Rescan.',
    });
    expect(orvanta.listening('session://detect')).toBe(0);
  });

  it('does nothing without orvanta', async () => {
    orvanta.desktop = false;
    await startDetection(false);
    expect(orvanta.calls).toEqual([]);
    expect(detectionState().scanning).toBe(false);
  });

  function Probe({ label }: { label: string }) {
    const d = useDetection();
    return (
      <div>
        <span data-testid={label}>{d.scanning ? 'scanning' : d.found.map((c) => c.id).join(',') || d.error || 'none'}</span>
        <button onClick={d.rescan}>rescan {label}</button>
      </div>
    );
  }

  it('detects once per page, however many screens use it, and again on a rescan with refresh', async () => {
    orvanta.handlers.set('sessions_detect', () => ({ clis: [cli('claude', true), cli('codex', false)], shell: 'bash' }));
    const first = render(<Probe label="a" />);
    await waitFor(() => expect(screen.getByTestId('a').textContent).toBe('claude'));
    render(<Probe label="b" />);
    first.unmount();
    render(<Probe label="c" />);
    expect(screen.getByTestId('c').textContent).toBe('claude');
    expect(orvanta.callsOf('sessions_detect')).toHaveLength(1);

    act(() => screen.getByText('rescan b').click());
    await waitFor(() => expect(screen.getByTestId('b').textContent).toBe('claude'));
    expect(orvanta.callsOf('sessions_detect').map((c) => c.args)).toEqual([{ refresh: false }, { refresh: true }]);
  });

  it('a screen mounted after a failed detection tries again', async () => {
    orvanta.failing.set('sessions_detect', { code: 'internal', message: 'x' });
    const first = render(<Probe label="a" />);
    await waitFor(() => expect(screen.getByTestId('a').textContent).toContain('Rescan'));
    first.unmount();
    orvanta.failing.delete('sessions_detect');
    orvanta.handlers.set('sessions_detect', () => ({ clis: [cli('amp', true)], shell: 'bash' }));
    render(<Probe label="b" />);
    await waitFor(() => expect(screen.getByTestId('b').textContent).toBe('amp'));
  });
});

describe('the program last started', () => {
  it('is kept in ui-state.json and read back after a reload', async () => {
    await loadUiState();
    expect(readLastCli()).toBeNull();
    writeLastCli('codex');
    expect(readLastCli()).toBe('codex');
    vi.useFakeTimers();
    await uiStateSettled();
    await vi.advanceTimersByTimeAsync(1000);
    vi.useRealTimers();
    await uiStateSettled();
    expect(orvanta.file('ui-state.json')).toMatchObject({ 'orvanta.sessions.lastCli': 'codex' });
    expect(window.localStorage.length).toBe(0);

    await loadUiState();
    expect(readLastCli()).toBe('codex');
  });

  it('ignores a stored value that isn’t text', async () => {
    orvanta.seed('ui-state.json', { 'orvanta.sessions.lastCli': 7 });
    await loadUiState();
    expect(readLastCli()).toBeNull();
  });
});

describe('agent texts', () => {
  const AT = new Date(2026, 11, 14, 9, 5).getTime();
  const base = { running: false, startedAt: null, exit: null, status: 'stopped', canResume: false } as const;

  it.each([
    ['a running agent', { ...base, running: true, startedAt: AT, status: 'running' }, 'since 09:05'],
    ['a running agent without a start time', { ...base, running: true, status: 'running' }, ''],
    ['a stopped agent that can resume', { ...base, canResume: true }, 'Can resume its conversation'],
    ['a stopped agent that can’t', base, 'Start it again to continue'],
    ['a never started agent of another status', { ...base, status: 'idle' }, ''],
    ['an agent stopped by orvanta', { ...base, exit: { code: 0, success: true, byApp: true, at: AT } }, 'Stopped · 09:05'],
    ['an agent that exited', { ...base, exit: { code: 2, success: false, byApp: false, at: AT } }, 'Exited with code 2 · 09:05'],
    ['an agent that exited well', { ...base, exit: { code: 0, success: true, byApp: false, at: AT } }, 'Exited with code 0 · 09:05'],
    ['an agent ended by a signal', { ...base, exit: { code: null, success: false, byApp: false, at: AT } }, 'Ended by a signal · 09:05'],
  ] as const)('%s', (_, agent, line) => {
    expect(clockTime(AT)).toBe('09:05');
    expect(agentStatusLine(agent)).toBe(line);
  });

  it.each([
    [[], ''],
    [['Codex'], 'Codex'],
    [['Codex', 'Amp'], 'Codex and Amp'],
    [['Claude Code', 'Codex', 'Amp'], 'Claude Code, Codex and Amp'],
  ])('the list %j reads %s', (items, text) => {
    // The English of the formatting locale may add a serial comma.
    expect(formatList(items).replace(', and', ' and')).toBe(text);
  });
});

describe('status badges and tiles', () => {
  const withI18n = (node: React.ReactNode) => render(<I18nProvider i18n={i18n}>{node}</I18nProvider>);

  it.each([
    ['idle', 'circle', 'Idle', false],
    ['working', 'loader-circle', 'Working', true],
    ['interrupted', 'circle-alert', 'Stopped unexpectedly', false],
    ['no_provider', 'key-round', 'Needs an AI provider', false],
    ['starting', 'loader-circle', 'Starting…', true],
    ['running', 'circle-play', 'Running', false],
    ['waiting', 'circle-dot', 'Waiting for you', false],
    ['shell', 'circle-dashed', 'Shell · status unknown', false],
    ['stopped', 'circle-pause', 'Not running', false],
    ['exited', 'circle-x', 'Exited', false],
    ['crashed', 'circle-alert', 'Crashed', false],
  ])('%s shows %s and reads %s', (status, icon, label, spins) => {
    const { container } = withI18n(
      <>
        <StatusBadge status={status} />
        <StatusBadge status={status} showLabel iconSize={20} />
      </>,
    );
    const [hidden, shown] = [...container.querySelectorAll<HTMLElement>('.ss-st')];
    for (const badge of [hidden!, shown!]) {
      expect(badge.dataset.s).toBe(status);
      expect(badge.title).toBe(label);
      const svg = badge.querySelector('svg')!;
      expect(svg.getAttribute('class')).toContain(`lucide-${icon}`);
      // Spinning stops when the person asked for less motion.
      expect(svg.getAttribute('class')!.includes('animate-spin motion-reduce:animate-none')).toBe(spins);
    }
    expect(hidden!.querySelector('.sr-only')?.textContent).toBe(label);
    expect(shown!.querySelector('.sr-only')).toBeNull();
    expect(shown!.textContent).toBe(label);
    expect(shown!.querySelector('svg')!.getAttribute('width')).toBe('20');
    expect(hidden!.querySelector('svg')!.getAttribute('width')).toBe('13');
  });

  it('a status the page doesn’t know still shows a badge', () => {
    const { container } = withI18n(<StatusBadge status="dancing" />);
    const badge = container.querySelector<HTMLElement>('.ss-st')!;
    expect(badge.dataset.s).toBe('dancing');
    expect(badge.title).toBe('Not running');
  });

  it.each([
    { mono: 'CC', size: 18, kind: 'logo', icon: null },
    { mono: 'OV', size: 30, kind: 'product', icon: 'lucide-sparkles', iconSize: 18 },
    { mono: '>_', size: 25, kind: 'terminal', icon: 'lucide-square-terminal', iconSize: 16 },
    { mono: '', size: 18, kind: 'terminal', icon: 'lucide-square-terminal', iconSize: 12 },
    { mono: 'ZZ', size: 40, kind: 'letters', icon: null, fontSize: '17px' },
    { mono: 'QQ', size: 18, kind: 'letters', icon: null, fontSize: '11px' },
  ])('the tile of $mono is a $kind tile', ({ mono, size, kind, icon, iconSize, fontSize }) => {
    withI18n(<AgentTile mono={mono} name="The agent" size={size} />);
    const tile = screen.getByRole('img', { name: 'The agent' });
    expect(tile.style.width).toBe(`${size}px`);
    expect(tile.style.height).toBe(`${size}px`);
    expect(tile.style.borderRadius).toBe(`${Math.round(size * 0.3)}px`);
    expect(tile.classList.contains('ss-tile')).toBe(true);
    expect(tile.hasAttribute('data-tm')).toBe(kind === 'product');
    expect(tile.closest<HTMLElement>('[title]')?.title).toBe('The agent');
    if (icon !== null) {
      const svg = tile.querySelector('svg')!;
      expect(svg.getAttribute('class')).toContain(icon);
      expect(svg.getAttribute('width')).toBe(String(iconSize));
    }
    if (kind === 'letters') {
      expect(tile.textContent).toBe(mono);
      expect(tile.style.fontSize).toBe(fontSize);
    }
    if (kind === 'logo') {
      // Claude Code's mark is drawn, not lettered.
      expect(tile.querySelector('text')).toBeNull();
      expect(tile.querySelectorAll('line')).toHaveLength(12);
    }
  });

  it('Claude Code’s tile is the same drawn mark at every size the page uses', () => {
    // The tab (18), the list (20), the picker (28), the dock (32) and the orvanta agent's bar (36).
    const sizes = [18, 20, 28, 32, 36];
    withI18n(
      <>
        {sizes.map((size) => (
          <AgentTile key={size} mono="CC" name={`Claude Code ${size}`} size={size} />
        ))}
      </>,
    );
    const marks = sizes.map((size) => screen.getByRole('img', { name: `Claude Code ${size}` }).querySelector('svg')!);
    for (const mark of marks) {
      expect(mark.getAttribute('viewBox')).toBe('0 0 24 24');
      expect(mark.innerHTML).toBe(marks[0]!.innerHTML);
      expect(mark.textContent).toBe('');
    }
    expect(marks.map((m) => m.getAttribute('width'))).toEqual(sizes.map((s) => String(Math.round(s * 0.64))));
  });
});
