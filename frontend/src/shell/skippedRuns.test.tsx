import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

// The scheduler stands in with the count and runs each case sets.
const scheduler = vi.hoisted(() => ({
  skipped: 0,
  snapshot: { automations: [] as unknown[], runs: [] as unknown[] },
  /** Reports a count as the scheduler would, once the shell is mounted. */
  report: (_count: number): void => undefined,
}));
vi.mock('../automations/scheduler', async () => {
  const { useCallback, useState } = await import('react');
  return {
    useAutomationsScheduler: () => {
      const [state, setState] = useState({ skipped: scheduler.skipped, skippedSeq: 0 });
      scheduler.report = (count) => setState((was) => ({ skipped: count, skippedSeq: was.skippedSeq + 1 }));
      const clearSkipped = useCallback(() => setState((was) => ({ ...was, skipped: 0 })), []);
      return { ...state, clearSkipped };
    },
    automationsSnapshot: async () => scheduler.snapshot,
  };
});

import { AppRoot } from '../App';
import { beginPageSave } from '../sessions/pageSaves';
import { loadUiState } from '../state/uiState';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { FakeService, json } from '../test/fakeService';
import { freshPage, sessionFor } from '../test/reset';
import { projectRecord } from '../test/projects';

let orvanta: FakeOrvanta;
let service: FakeService;

const project = (id: string, name: string) => projectRecord(id, name);

const BIKES = project('p1', 'Acme Bikes');
const NOVA = project('p2', 'Nova');

async function boot() {
  orvanta.seed('session.json', { session: sessionFor('u1') });
  orvanta.seed('ui-state.json', { 'place:u1': { section: 'brand', projectId: 'p1' } });
  await loadUiState();
  render(
    <I18nProvider i18n={i18n}>
      <AppRoot />
    </I18nProvider>,
  );
  await screen.findByRole('heading', { name: 'Brand context' });
}

beforeEach(() => {
  orvanta = freshPage();
  service = new FakeService().install();
  service.on('GET', '/projects', () => json(200, { items: [BIKES], nextCursor: null }));
  service.on('GET', '/projects/p1', () => json(200, BIKES));
  service.on('GET', '/projects/p2', () => json(200, NOVA));
  scheduler.skipped = 0;
  scheduler.snapshot = { automations: [], runs: [] };
});

afterEach(() => {
  vi.useRealTimers();
});

const TOAST = /runs? (was|were) skipped while orvanta was closed/;

describe('runs skipped while orvanta was closed', () => {
  it.each([
    [1, '1 run was skipped while orvanta was closed'],
    [3, '3 runs were skipped while orvanta was closed'],
  ])('%i skipped: the toast says so, and goes after 12 seconds', async (count, text) => {
    scheduler.skipped = count;
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await boot();
    expect(screen.getByText(text)).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(11_000));
    expect(screen.getByText(text)).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1_500));
    expect(screen.queryByText(TOAST)).toBeNull();
  });

  it('the same count reported again keeps the toast for 12 seconds from then', async () => {
    scheduler.skipped = 2;
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await boot();
    act(() => vi.advanceTimersByTime(10_000));
    act(() => scheduler.report(2));
    act(() => vi.advanceTimersByTime(10_000));
    expect(screen.getByText('2 runs were skipped while orvanta was closed')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(2_500));
    expect(screen.queryByText(TOAST)).toBeNull();
  });

  it('nothing skipped, no toast', async () => {
    await boot();
    expect(screen.queryByText(TOAST)).toBeNull();
  });

  it('gives way to a notice, and comes back when the notice is dismissed', async () => {
    scheduler.skipped = 2;
    await boot();
    const user = userEvent.setup();
    const end = beginPageSave();
    try {
      await user.click(screen.getByRole('button', { name: 'Sign out' }));
    } finally {
      end();
    }
    expect(await screen.findByText('A session page is still saving to the project. Sign out once it finishes.')).toBeInTheDocument();
    expect(screen.queryByText(TOAST)).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.getByText('2 runs were skipped while orvanta was closed')).toBeInTheDocument();
  });

  it('"Dismiss" puts it away', async () => {
    scheduler.skipped = 2;
    await boot();
    await userEvent.setup().click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByText(TOAST)).toBeNull();
  });

  it.each([
    {
      name: 'goes to the automations of the project whose run was skipped',
      snapshot: {
        automations: [{ id: 'a1', project: NOVA }],
        runs: [
          { id: 'r0', automationId: 'a1', outcome: 'ok' },
          { id: 'r1', automationId: 'a1', outcome: 'skipped' },
        ],
      },
      current: 'Nova',
    },
    {
      name: 'stays with the current project when the run’s automation is unknown',
      snapshot: { automations: [], runs: [{ id: 'r1', automationId: 'gone', outcome: 'skipped' }] },
      current: 'Acme Bikes',
    },
  ])('"View runs" $name', async ({ snapshot, current }) => {
    scheduler.skipped = 1;
    scheduler.snapshot = snapshot;
    await boot();
    await userEvent.setup().click(screen.getByRole('button', { name: 'View runs' }));
    expect(await screen.findByRole('heading', { name: 'Automations' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: current })).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByRole('button', { name: 'Automations' })).toHaveAttribute('aria-current', 'page');
    expect(screen.queryByText(TOAST)).toBeNull();
  });

  it('"View runs" with unsaved work keeps the place and says why', async () => {
    scheduler.skipped = 1;
    scheduler.snapshot = { automations: [{ id: 'a1', project: NOVA }], runs: [{ id: 'r1', automationId: 'a1', outcome: 'skipped' }] };
    await boot();
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'New project' }));
    await user.click(screen.getByRole('button', { name: 'View runs' }));
    expect(await screen.findByText('Save, finish or explicitly discard your unsaved work before switching section.')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Brand context' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Acme Bikes' })).toHaveAttribute('aria-expanded', 'true');
  });
});
