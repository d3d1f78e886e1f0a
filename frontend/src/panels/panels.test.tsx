import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { Select } from '../components/form/Select';
import { freshPage, sessionFor } from '../test/reset';
import { ProjectWorkspace } from '../workspace/ProjectWorkspace';
import { useIsMobile } from '../lib/useIsMobile';
import { PanelDiscardConfirm, PanelFooter } from './PanelFooters';
import { COOLDOWN_MS, ProjectPanels, usePanelGuard, useProjectPanels } from './ProjectPanels';
import { StackSheet } from './StackSheet';

const LABELS = { close: 'Close panel', back: 'Back to parent', expand: 'Change panel width', fullscreen: 'Fill available width' };

const discarded = vi.fn();

/** A panel with one field whose text counts as unsaved, a select, and a way to ask about discarding. */
function DraftView({ panelId }: { panelId: string }) {
  const { close, openPanel } = useProjectPanels();
  const [text, setText] = useState('');
  usePanelGuard(panelId, () => text !== '');
  const askToDiscard = () =>
    openPanel(
      () => 'Confirm',
      (id) => (
        <PanelDiscardConfirm panelId={id} heading="Throw this draft away?" discard="Throw away" onDiscard={discarded}>
          Nothing of it is kept.
        </PanelDiscardConfirm>
      ),
      panelId,
      380,
    );
  return (
    <>
      <input aria-label="Draft text" value={text} onChange={(e) => setText(e.target.value)} />
      <Select
        aria-label="Tone"
        options={[
          { value: 'warm', label: 'Warm' },
          { value: 'bold', label: 'Bold' },
        ]}
      />
      <Select
        aria-label="Channel"
        showSearch
        options={[
          { value: 'mail', label: 'Mail' },
          { value: 'site', label: 'Site' },
        ]}
      />
      <button type="button" onClick={askToDiscard}>
        Ask to discard
      </button>
      <PanelFooter panelId={panelId} onCancel={() => close(panelId)} primary={<button type="button">Save draft</button>} />
    </>
  );
}

/** A panel whose title follows a name that changes while a panel above it is open. */
function NamedView({ panelId }: { panelId: string }) {
  const { openPanel, retitle } = useProjectPanels();
  const [name, setName] = useState('First name');
  useEffect(() => retitle(panelId, () => name), [retitle, panelId, name]);
  return (
    <button type="button" onClick={() => openPanel(() => 'Above', () => <button type="button" onClick={() => setName('Second name')}>Rename below</button>, panelId)}>
      Open above
    </button>
  );
}

function Screen() {
  const { openPanel } = useProjectPanels();
  const [showOpener, setShowOpener] = useState(true);
  return (
    <>
      <h1 id="projects-heading" tabIndex={-1}>
        Projects
      </h1>
      {showOpener && (
        <button type="button" onClick={() => openPanel(() => 'Draft', (id) => <DraftView panelId={id} />)}>
          Open draft
        </button>
      )}
      <button type="button" onClick={() => setShowOpener(false)}>
        Hide opener
      </button>
      <button type="button" onClick={() => openPanel(() => 'First name', (id) => <NamedView panelId={id} />)}>
        Open named
      </button>
    </>
  );
}

/** The frame the shell gives the stack: narrow below 700 pixels of window width. */
function Page() {
  const isMobile = useIsMobile(700);
  return (
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <StackSheet isMobile={isMobile} labels={LABELS}>
          <ProjectPanels>
            <Screen />
          </ProjectPanels>
        </StackSheet>
      </ProjectWorkspace>
    </I18nProvider>
  );
}

function setWindowWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
}

const openPanels = () => [...document.querySelectorAll<HTMLElement>('[data-project-panel]:not([data-closing])')];
const allPanels = () => document.querySelectorAll('[data-project-panel]');
// The stack takes no close for a moment after one; the clock is moved past that moment.
const cooldown = () => act(() => void vi.advanceTimersByTime(COOLDOWN_MS));

async function start(width: number) {
  setWindowWidth(width);
  render(<Page />);
  return userEvent.setup();
}

beforeEach(() => {
  freshPage();
  discarded.mockReset();
  vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the discard confirmation panel', () => {
  it('focuses its heading; keeping closes only it, the danger button discards', async () => {
    const user = await start(1280);
    await user.click(screen.getByRole('button', { name: 'Open draft' }));
    await user.click(await screen.findByRole('button', { name: 'Ask to discard' }));
    await waitFor(() => expect(openPanels()).toHaveLength(2));
    const confirm = within(openPanels()[1]!);
    await waitFor(() => expect(confirm.getByRole('heading', { name: 'Throw this draft away?' })).toHaveFocus());
    expect(confirm.getByText('Nothing of it is kept.')).toBeInTheDocument();

    await user.click(confirm.getByRole('button', { name: 'Throw away' }));
    expect(discarded).toHaveBeenCalledTimes(1);
    expect(openPanels()).toHaveLength(2);

    await user.click(confirm.getByRole('button', { name: 'Keep editing' }));
    await waitFor(() => expect(allPanels()).toHaveLength(1));
    expect(screen.getByRole('textbox', { name: 'Draft text' })).toBeInTheDocument();
  });

  it('can hold its danger button back', () => {
    render(
      <I18nProvider i18n={i18n}>
        <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
          <StackSheet isMobile={false} labels={LABELS}>
            <ProjectPanels>
              <PanelDiscardConfirm panelId="p" heading="Sure?" discard="Throw away" onDiscard={discarded} disabled />
            </ProjectPanels>
          </StackSheet>
        </ProjectWorkspace>
      </I18nProvider>,
    );
    expect(screen.getByRole('button', { name: 'Throw away' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Keep editing' })).toBeEnabled();
  });
});

describe('the stack on a narrow window', () => {
  it('is a bottom sheet that leaves the main area floating room', async () => {
    const user = await start(600);
    await user.click(screen.getByRole('button', { name: 'Open draft' }));
    const sheet = await screen.findByRole('dialog');
    expect(within(sheet).getByRole('textbox', { name: 'Draft text' })).toBeInTheDocument();
    expect(within(sheet).queryByRole('button', { name: 'Close panel' })).toBeNull();
    expect(document.body.dataset.sheetRoom).toBe('floating');
    expect(document.body.style.getPropertyValue('--sheet-stack')).toBe('');
  });

  it('a click on the mask asks first when a panel holds changes, then closes all on discard', async () => {
    const user = await start(600);
    await user.click(screen.getByRole('button', { name: 'Open draft' }));
    const text = await screen.findByRole('textbox', { name: 'Draft text' });
    await waitFor(() => expect(openPanels()[0]?.contains(document.activeElement)).toBe(true));
    await user.type(text, 'half a thought');
    await user.click(document.querySelector<HTMLElement>('[data-stack-sheet] [data-sheet-mask]')!);
    await cooldown(); // nothing else closes them behind the prompt's back
    expect(screen.getByRole('alert')).toHaveTextContent('Discard unsaved changes?');
    expect(openPanels()).toHaveLength(1);

    await user.click(screen.getByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(allPanels()).toHaveLength(0));
    await waitFor(() => expect(document.body.hasAttribute('data-sheet-room')).toBe(false));
  });

  // The searchable list takes the focus into its search box, in a popup outside the trigger.
  it.each([
    ['Tone', 'the trigger'],
    ['Channel', 'the search box'],
  ])('Escape in an open select (%s, typed in %s) closes the select and leaves the panel open', async (name, where) => {
    const user = await start(600);
    await user.click(screen.getByRole('button', { name: 'Open draft' }));
    const select = await screen.findByRole('combobox', { name });
    // The panel moves the focus into itself on the next frame: let that happen first.
    await waitFor(() => expect(openPanels()[0]?.contains(document.activeElement)).toBe(true));
    await cooldown();
    act(() => select.focus());
    await user.keyboard('{ArrowDown}');
    expect(select).toHaveAttribute('aria-expanded', 'true');
    if (where === 'the search box') await waitFor(() => expect(screen.getByRole('textbox', { name: 'Filter options' })).toHaveFocus());
    await user.keyboard('{Escape}');
    expect(select).toHaveAttribute('aria-expanded', 'false');
    await cooldown();
    expect(openPanels()).toHaveLength(1);
    act(() => select.focus());
    await user.keyboard('{Escape}');
    await waitFor(() => expect(allPanels()).toHaveLength(0));
  });

  it('measures its room again when the window crosses the narrow width', async () => {
    const user = await start(1280);
    await user.click(screen.getByRole('button', { name: 'Open draft' }));
    await waitFor(() => expect(openPanels()).toHaveLength(1));
    expect(document.body.dataset.sheetRoom).not.toBe('floating');
    expect(document.body.style.getPropertyValue('--sheet-stack')).not.toBe('');

    setWindowWidth(600);
    act(() => void window.dispatchEvent(new Event('resize')));
    await waitFor(() => expect(document.body.dataset.sheetRoom).toBe('floating'));
    expect(document.body.style.getPropertyValue('--sheet-stack')).toBe('');
  });

  // a drag on the handle area: [moved pixels, milliseconds taken, panels left open]
  it.each([
    ['a quick flick down closes all, even from the tall height', 60, 10, 0],
    ['a slow short drag settles without closing', 100, 1000, 1],
    ['a slow drag below half the window closes all', 400, 2000, 0],
    ['an upward drag settles without closing', -80, 400, 1],
  ] as const)('%s', async (_name, moved, took, left) => {
    const user = await start(600);
    await user.click(screen.getByRole('button', { name: 'Open draft' }));
    await waitFor(() => expect(openPanels()).toHaveLength(1));
    const handle = document.querySelector<HTMLElement>('[data-sheet-drag]')!;
    const at = (type: string, y: number, time: number) => {
      const event = new MouseEvent(type, { bubbles: true, clientY: y });
      Object.defineProperty(event, 'timeStamp', { value: time });
      Object.defineProperty(event, 'pointerId', { value: 1 });
      fireEvent(handle, event);
    };
    at('pointerdown', 100, 1000);
    at('pointermove', 100 + moved / 2, 1000 + took / 2);
    at('pointermove', 100 + moved, 1000 + took);
    at('pointerup', 100 + moved, 1000 + took);
    expect(openPanels()).toHaveLength(left);
    await waitFor(() => expect(allPanels()).toHaveLength(left));
  });
});

describe('closing panels', () => {
  it('gives the focus back to the opener, or to the screen heading when the opener is gone', async () => {
    const user = await start(1280);
    const opener = screen.getByRole('button', { name: 'Open draft' });
    await user.click(opener);
    await waitFor(() => expect(screen.getByRole('textbox', { name: 'Draft text' })).toHaveFocus());
    await user.click(screen.getByRole('button', { name: 'Close panel' }));
    await waitFor(() => expect(allPanels()).toHaveLength(0));
    await waitFor(() => expect(opener).toHaveFocus());

    await cooldown();
    await user.click(opener);
    await waitFor(() => expect(openPanels()).toHaveLength(1));
    await user.click(screen.getByRole('button', { name: 'Hide opener' }));
    await user.click(screen.getByRole('button', { name: 'Close panel' }));
    await waitFor(() => expect(allPanels()).toHaveLength(0));
    await waitFor(() => expect(screen.getByRole('heading', { name: 'Projects' })).toHaveFocus());
  });

  it('drops requests and key presses for a moment after a close', async () => {
    const user = await start(1280);
    const opener = screen.getByRole('button', { name: 'Open draft' });
    await user.click(opener);
    await waitFor(() => expect(openPanels()).toHaveLength(1));
    // The clock stands still from the close on, so however slowly the panel leaves, the moment
    // after it has gone is still inside the cooldown.
    const closedAt = Date.now();
    const clock = vi.spyOn(Date, 'now').mockReturnValue(closedAt);
    await user.click(screen.getByRole('button', { name: 'Close panel' }));
    await waitFor(() => expect(allPanels()).toHaveLength(0));
    // the last panel is gone, the cooldown still runs
    const key = new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true });
    opener.dispatchEvent(key);
    expect(key.defaultPrevented).toBe(true);
    opener.click();
    expect(allPanels()).toHaveLength(0);

    clock.mockReturnValue(closedAt + 400);
    await user.click(opener);
    await waitFor(() => expect(openPanels()).toHaveLength(1));
  });
});

describe('a panel’s title', () => {
  it('follows what the panel shows, and the panels above it stay open', async () => {
    const user = await start(1280);
    await user.click(screen.getByRole('button', { name: 'Open named' }));
    await user.click(await screen.findByRole('button', { name: 'Open above' }));
    await user.click(await screen.findByRole('button', { name: 'Rename below' }));
    await waitFor(() => expect(screen.getByRole('region', { name: 'Second name' })).toBeInTheDocument());
    expect(openPanels()).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Rename below' })).toBeInTheDocument();
  });
});
