import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, renderHook, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { STORE_FILE, automationsStore } from '../automations/store';
import { automationFixture } from '../automations/testFixtures';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { projectRecord } from '../test/projects';
import { freshPage } from '../test/reset';
import { askNow, chooseSiteFolder, runAuditNow, useJobRefresh, RUNNING_RELOAD_MS } from './actions';
import { showVisibilityToast, TOAST_MS, VisibilityToastHost, visibilityToasts } from './toast';

let orvanta: FakeOrvanta;
const ANSWERS = automationFixture({ id: 'b1', name: 'Visibility AI answers' });

beforeEach(() => {
  orvanta = freshPage();
  automationsStore.reset();
  visibilityToasts.set(null);
  orvanta.seed(STORE_FILE, { u1: { v: 1, automations: [ANSWERS], runs: [], aliveAt: null } });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('asking now', () => {
  it('tells a refusal and starts nothing', async () => {
    await askNow({ userId: 'u1', project: projectRecord('p1', 'Acme'), config: { answersAutomationId: 'b1', assistants: ['claude'] } });
    expect(visibilityToasts.get()?.text).toBe('Add Acme’s website to the project first: answers are checked for it.');
    expect(orvanta.calls.some((c) => c.cmd.startsWith('sessions_'))).toBe(false);
  });

  it('without the weekly check says to turn it on', async () => {
    await askNow({ userId: 'u1', project: { ...projectRecord('p1', 'Acme'), website: 'https://acme.test' }, config: { answersAutomationId: 'gone' } });
    expect(visibilityToasts.get()?.text).toBe('Turn the weekly check on first.');
  });
});

describe('running the audit now', () => {
  it('tells why the run couldn’t start', async () => {
    await runAuditNow('u1', ANSWERS.id);
    expect(visibilityToasts.get()?.text).toBe('Runs only in the desktop app.');
  });
});

describe('choosing the site folder', () => {
  const configSets = () => orvanta.calls.filter((c) => c.cmd === 'visibility_config_set').map((c) => c.args);

  it('saves the folder beside the audit automation and names it from the home folder', async () => {
    orvanta.handlers.set('visibility_config_set', () => ({}));
    await chooseSiteFolder('p1', 'a1', async () => ({ busy: false, path: '/home/ana/sites/acme', info: { exists: true, git: true, branch: 'main' }, error: '' }));
    expect(configSets()).toEqual([{ projectId: 'p1', automationId: 'a1', siteFolder: '/home/ana/sites/acme' }]);
    expect(visibilityToasts.get()?.text).toBe('Site folder set to ~/sites/acme');
  });

  it('keeps a folder whose git can’t be read and says why', async () => {
    orvanta.handlers.set('visibility_config_set', () => ({}));
    await chooseSiteFolder('p1', null, async () => ({ busy: false, path: '/home/ana/site', info: { exists: true, git: false, gitError: 'git isn’t installed.' }, error: 'git isn’t installed.' }));
    expect(visibilityToasts.get()?.text).toBe('Site folder set to ~/site, but git couldn’t read it: git isn’t installed.');
  });

  it.each([
    ['a refused folder', { busy: false, path: null, info: null, error: 'This folder is inside orvanta’s own data.' }, 'This folder is inside orvanta’s own data.'],
    ['a refusal without words', { busy: false, path: null, info: null, error: '' }, 'That folder can’t be used.'],
  ])('saves nothing for %s', async (_, picked, text) => {
    await chooseSiteFolder('p1', 'a1', async () => picked);
    expect(configSets()).toEqual([]);
    expect(visibilityToasts.get()?.text).toBe(text);
  });

  it('tells a refused save', async () => {
    orvanta.failing.set('visibility_config_set', { code: 'folder_invalid', message: 'Choose a folder that exists.' });
    await chooseSiteFolder('p1', 'a1', async () => ({ busy: false, path: '/home/ana/gone', info: { exists: true, git: false }, error: '' }));
    expect(visibilityToasts.get()?.text).toBe('Choose a folder that exists.');
  });

  it('does nothing when no folder was chosen', async () => {
    await chooseSiteFolder('p1', 'a1', async () => null);
    expect(configSets()).toEqual([]);
    expect(visibilityToasts.get()).toBeNull();
  });
});

function mountToast() {
  return render(
    <I18nProvider i18n={i18n}>
      <VisibilityToastHost />
    </I18nProvider>,
  );
}

describe('the toast', () => {
  it('goes 8 seconds after it was last shown, counting anew for a repeated text', () => {
    vi.useFakeTimers();
    mountToast();
    act(() => showVisibilityToast('Audit started in a new session'));
    act(() => vi.advanceTimersByTime(TOAST_MS - 1000));
    act(() => showVisibilityToast('Audit started in a new session'));
    act(() => vi.advanceTimersByTime(TOAST_MS - 1000));
    expect(screen.getByText('Audit started in a new session')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByText('Audit started in a new session')).toBeNull();
  });

  it('carries one button, which does its work and closes the toast', async () => {
    const opened: string[] = [];
    mountToast();
    act(() => showVisibilityToast('AI answers check started in a new session', { label: 'Open session', run: () => opened.push('s1') }));
    expect(screen.getAllByRole('button')).toHaveLength(1);
    await userEvent.click(screen.getByRole('button', { name: 'Open session' }));
    expect(opened).toEqual(['s1']);
    expect(screen.queryByText('AI answers check started in a new session')).toBeNull();
  });
});

describe('refreshing a job', () => {
  it('reloads when the latest run ends, not when the runs are first read', () => {
    const ended = vi.fn();
    const { rerender } = renderHook(({ end }: { end: number | null | undefined }) => useJobRefresh(end, false, ended, () => undefined), {
      initialProps: { end: undefined as number | null | undefined },
    });
    rerender({ end: 1_000 });
    expect(ended).not.toHaveBeenCalled();
    rerender({ end: null });
    rerender({ end: 5_000 });
    expect(ended).toHaveBeenCalledTimes(1);
  });

  it('reloads every minute while the job runs, and stops after', () => {
    vi.useFakeTimers();
    const tick = vi.fn();
    const { rerender } = renderHook(({ running }: { running: boolean }) => useJobRefresh(null, running, () => undefined, tick), { initialProps: { running: true } });
    act(() => vi.advanceTimersByTime(RUNNING_RELOAD_MS * 2));
    expect(tick).toHaveBeenCalledTimes(2);
    rerender({ running: false });
    act(() => vi.advanceTimersByTime(RUNNING_RELOAD_MS * 2));
    expect(tick).toHaveBeenCalledTimes(2);
  });
});
