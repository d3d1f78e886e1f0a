import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { fakeSnapshot, type FakeOrvanta } from '../../test/fakeOrvanta';
import { freshPage } from '../../test/reset';
import { SessionPanel } from './SessionPanel';
import { studioFrameUrl, studioInfoOf, studioStatusOf } from './studioState';
import { STUDIO_FRAME_SANDBOX } from './StudioPane';

const SID = 's00000000001';

let orvanta: FakeOrvanta;
let status: Record<string, unknown>;

beforeEach(() => {
  orvanta = freshPage();
  status = { state: 'off', installed: true, project: true };
  orvanta.handlers.set('session_studio_status', () => structuredClone(status));
  orvanta.handlers.set('session_studio_open', () => {
    status = { ...status, state: 'starting' };
    return { state: 'starting' };
  });
  orvanta.handlers.set('session_studio_close', () => {
    status = { ...status, state: 'off' };
    return { state: 'off' };
  });
});

afterEach(() => {
  vi.useRealTimers();
});

function renderPanel() {
  return render(
    <I18nProvider i18n={i18n}>
      <SessionPanel session={fakeSnapshot({ id: SID })} projectName="Acme" expanded={false} onExpandedChange={() => {}} />
    </I18nProvider>,
  );
}

async function showStudio() {
  renderPanel();
  await waitFor(() => expect(orvanta.callsOf('session_studio_status')).toHaveLength(1));
  await userEvent.click(screen.getByRole('button', { name: /Studio/ }));
}

function pane(): HTMLElement {
  return document.querySelector('[data-studio-pane]') as HTMLElement;
}

describe('the Studio in the session panel', () => {
  it('opens, shows the running Studio in a sandboxed frame and closes', async () => {
    await showStudio();
    await userEvent.click(await screen.findByRole('button', { name: 'Open Studio' }));
    expect(orvanta.callsOf('session_studio_open')).toEqual([{ cmd: 'session_studio_open', args: { sessionId: SID } }]);
    await screen.findByText('Studio is starting…');

    act(() => orvanta.emit('session://studio', { sessionId: SID, state: 'running', url: 'http://127.0.0.1:5173/' }));
    const frame = await waitFor(() => {
      const found = document.querySelector('iframe[data-studio-frame]');
      expect(found).not.toBeNull();
      return found as HTMLIFrameElement;
    });
    expect(frame.getAttribute('src')).toBe('http://127.0.0.1:5173/');
    // Scripts on its own origin only: no top navigation, no pop-ups, no forms beyond the frame.
    expect(frame.getAttribute('sandbox')).toBe(STUDIO_FRAME_SANDBOX);
    expect(STUDIO_FRAME_SANDBOX.split(' ').sort()).toEqual(['allow-same-origin', 'allow-scripts']);

    await userEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(orvanta.callsOf('session_studio_close')).toHaveLength(1);
    await waitFor(() => expect(pane().dataset.studioState).toBe('off'));
    expect(document.querySelector('iframe')).toBeNull();
  });

  it('asks again every second while starting and whenever the window gets the focus', async () => {
    status = { ...status, state: 'starting' };
    vi.useFakeTimers({ shouldAdvanceTime: true });
    renderPanel();
    const toggle = () => document.querySelector('[data-studio-toggle]') as HTMLElement;
    await waitFor(() => expect(toggle().dataset.studioState).toBe('starting'));
    expect(orvanta.callsOf('session_studio_status')).toHaveLength(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(orvanta.callsOf('session_studio_status')).toHaveLength(2);

    // Once it runs, the asking stops; the focus still asks.
    status = { ...status, state: 'running', url: 'http://127.0.0.1:5173/' };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    await waitFor(() => expect(toggle().dataset.studioState).toBe('running'));
    const asked = orvanta.callsOf('session_studio_status').length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(orvanta.callsOf('session_studio_status')).toHaveLength(asked);
    act(() => {
      fireEvent.focus(window);
    });
    await waitFor(() => expect(orvanta.callsOf('session_studio_status')).toHaveLength(asked + 1));
  });

  it.each([
    ['failed', { state: 'failed', error: 'HyperFrames Studio didn’t start within 30 seconds.' }, 'HyperFrames Studio didn’t start within 30 seconds.'],
    ['exited', { state: 'exited', code: 1, at: 5 }, 'Studio stopped.'],
    ['closed', { state: 'closed' }, 'Open the session’s video project in HyperFrames Studio.'],
  ])('a %s event shows its text and offers to open again', async (_, event, text) => {
    await showStudio();
    act(() => orvanta.emit('session://studio', { sessionId: SID, ...event }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open Studio' })).toBeTruthy();
  });

  it("ignores another session's events", async () => {
    await showStudio();
    act(() => orvanta.emit('session://studio', { sessionId: 's00000000002', state: 'running', url: 'http://127.0.0.1:5173/' }));
    expect(document.querySelector('iframe')).toBeNull();
    expect(pane().dataset.studioState).toBe('off');
  });

  it.each([
    [{ installed: false, project: true }, 'HyperFrames isn’t installed. Ask an agent in this session to set it up.'],
    [{ installed: true, project: false }, 'No video project yet. Studio opens work/video once an agent has made one.'],
  ])('says what is missing (%o)', async (missing, text) => {
    status = { ...status, ...missing };
    await showStudio();
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it('shows the refusal of an open', async () => {
    orvanta.failing.set('session_studio_open', { code: 'studio_failed', message: 'HyperFrames Studio couldn’t start: No such file or directory' });
    await showStudio();
    await userEvent.click(await screen.findByRole('button', { name: 'Open Studio' }));
    expect((await screen.findByRole('alert')).textContent).toBe('HyperFrames Studio couldn’t start: No such file or directory');
  });
});

describe('what the Studio replies read as', () => {
  it.each([
    [{ state: 'running', url: 'http://127.0.0.1:5173/' }, { state: 'running', url: 'http://127.0.0.1:5173/' }],
    [{ state: 'running' }, { state: 'off' }],
    [{ state: 'closed' }, { state: 'off' }],
    [{ state: 'exited', code: null, at: 3 }, { state: 'exited', code: null, at: 3 }],
    [{ state: 'failed' }, { state: 'failed', error: '' }],
    [null, { state: 'off' }],
    [['running'], { state: 'off' }],
  ])('%o reads as %o', (value, expected) => {
    expect(studioStatusOf(value)).toEqual(expected);
  });

  it('keeps installed and project only when true', () => {
    expect(studioInfoOf({ state: 'off', installed: 'yes', project: true })).toEqual({ status: { state: 'off' }, installed: false, project: true });
  });

  it.each([
    ['http://127.0.0.1:5173/', 'http://127.0.0.1:5173/'],
    ['http://127.0.0.1:5173/studio?p=1', 'http://127.0.0.1:5173/studio?p=1'],
    ['http://localhost:5173/', null],
    ['https://127.0.0.1:5173/', null],
    ['http://user@127.0.0.1:5173/', null],
    ['http://127.0.0.1/', null],
    ['javascript:alert(1)', null],
    ['not a url', null],
  ])('frames %s as %s', (url, expected) => {
    expect(studioFrameUrl({ state: 'running', url })).toBe(expected);
  });
});
