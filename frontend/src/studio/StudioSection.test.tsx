import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { ProjectPanels } from '../panels/ProjectPanels';
import { StackSheet } from '../panels/StackSheet';
import { resetSessionsClientForTests, type SessionSummary } from '../sessions/client';
import { resetDetectionForTests } from '../sessions/detection';
import { fakeDetected, fakeSnapshot, type FakeOrvanta } from '../test/fakeOrvanta';
import { deferred, FakeService } from '../test/fakeService';
import { projectRecord } from '../test/projects';
import { freshPage, sessionFor } from '../test/reset';
import { ProjectWorkspace } from '../workspace/ProjectWorkspace';
import { detectionLine } from './SessionList';
import { agentTiles, savedLabel, sessionTooltip, stateBadge, stateRank } from './sessionTexts';
import { StudioSection } from './StudioSection';

const MIN = 60_000;
const NOW = Date.now();
const PROJECT = { ...projectRecord('p1', 'Acme'), description: 'Bikes', audience: 'Riders', voice: 'Warm', website: 'https://acme.example' };
const UNKNOWN = 'Something went wrong on this computer. Try again.';

function entry(id: string, fields: Partial<SessionSummary> = {}): SessionSummary {
  return {
    id,
    name: `Session ${id}`,
    state: 'closed',
    agents: [],
    running: 0,
    waiting: 0,
    views: 0,
    saved: 0,
    createdAt: NOW - 100 * MIN,
    lastActiveAt: NOW - 10 * MIN,
    ...fields,
  };
}

let orvanta: FakeOrvanta;
let items: SessionSummary[];
let covered: boolean[];

beforeEach(() => {
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  resetSessionsClientForTests();
  resetDetectionForTests();
  new FakeService().install();
  items = [];
  covered = [];
  orvanta.handlers.set('sessions_list', () => ({ items: structuredClone(items), dataDir: '/data/orvanta/sessions' }));
  orvanta.handlers.set('sessions_detect', () => ({
    clis: [fakeDetected('claude', 'Claude Code', 'CC', true, '2.0.1'), fakeDetected('codex', 'Codex', 'CX', false)],
    shell: 'bash',
  }));
  orvanta.handlers.set('session_open', (a) => fakeSnapshot({ id: String(a.sessionId), name: 'Opened one' }));
});

function Section({ initial = null }: { initial?: string | null }) {
  const [openId, setOpenId] = useState<string | null>(initial);
  return (
    <>
      <span data-testid="selected">{openId ?? ''}</span>
      <StudioSection
        project={PROJECT}
        userId="u1"
        wiring={{ openId, onOpenChange: setOpenId, onCover: (c) => covered.push(c), onShowSidebar: () => {}, onOpen: () => true }}
      />
    </>
  );
}

function mount(initial: string | null = null) {
  return render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <StackSheet isMobile={false} labels={{ close: 'Close panel', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
          <ProjectPanels>
            <Section initial={initial} />
          </ProjectPanels>
        </StackSheet>
      </ProjectWorkspace>
    </I18nProvider>,
  );
}

const table = () => screen.getByRole('region', { name: 'Sessions on this computer' });
const rowNames = () =>
  within(table())
    .getAllByRole('row')
    .slice(1)
    .map((row) => row.querySelector('td button')?.textContent);

// Lets every answer already on its way land (the fake answers without timers), so a check that
// nothing happened sees what would have.
async function settle() {
  for (let round = 0; round < 10; round += 1) await act(async () => {});
}

describe('what the list says about a session', () => {
  it.each([
    [{ state: 'open', waiting: 2 }, 0, 'warn', '2 agents waiting for you'],
    [{ state: 'open', waiting: 1 }, 0, 'warn', '1 agent waiting for you'],
    [{ state: 'open', waiting: 0 }, 1, 'ok', 'Open'],
    [{ state: 'quit', waiting: 3 }, 2, 'info', 'Can resume'],
    [{ state: 'closed', waiting: 0 }, 3, 'neutral', 'Closed'],
  ] as const)('%j ranks %d with the badge %s %s', (row, rank, tone, label) => {
    expect(stateRank(row)).toBe(rank);
    expect(stateBadge(row)).toEqual({ tone, label });
  });

  it.each([
    [{ state: 'open', running: 1, agents: ['claude'] }, 'Open now · 1 agent running'],
    [{ state: 'open', running: 0, agents: [] }, 'Open now · 0 agents running'],
    [{ state: 'quit', running: 0, agents: ['claude'] }, 'Agents were running when orvanta quit'],
    [{ state: 'closed', running: 0, agents: [] }, 'No agents yet'],
    [{ state: 'closed', running: 0, agents: ['claude'] }, '1 agent'],
    [{ state: 'closed', running: 0, agents: ['claude', 'terminal'] }, '2 agents'],
  ] as const)('the name of %j has the tooltip %s', (row, text) => {
    expect(sessionTooltip({ ...row, agents: [...row.agents] })).toBe(text);
  });

  it.each([
    [0, 'Nothing saved'],
    [1, '1 item saved'],
    [4, '4 items saved'],
  ])('%d saved reads %s', (n, text) => {
    expect(savedLabel(n)).toBe(text);
  });

  it('shows one tile per kind, with the catalog’s name, and Terminal for the rest', () => {
    expect(agentTiles(['claude', 'terminal', 'claude', 'droid', 'mystery', 'orvanta'], undefined)).toEqual([
      { kind: 'claude', name: 'Claude Code', mono: 'CC' },
      { kind: 'terminal', name: 'Terminal', mono: '>_' },
      { kind: 'droid', name: 'Droid', mono: 'DR' },
      { kind: 'mystery', name: 'Terminal', mono: '>_' },
      { kind: 'orvanta', name: 'orvanta agent', mono: 'OV' },
    ]);
    expect(agentTiles(['claude'], [fakeDetected('claude', 'Claude', 'XX', true)])).toEqual([{ kind: 'claude', name: 'Claude', mono: 'XX' }]);
  });
});

describe('the empty list’s detection line', () => {
  const claude = fakeDetected('claude', 'Claude Code', 'CC', true);
  const codex = fakeDetected('codex', 'Codex', 'CX', true);
  const idle = { scanning: false, result: null, found: [], seen: [], total: null, error: '' };
  const failed = 'Couldn’t check this computer for agent CLIs. Try Rescan.';
  it.each([
    ['before any answer', idle, 'Looking for agent CLIs on this computer…'],
    ['while the first programs report', { ...idle, scanning: true, seen: [claude], total: 11 }, 'Looking for agent CLIs on this computer… 1 of 11 checked'],
    ['with programs found', { ...idle, result: { clis: [claude, codex], shell: 'bash' }, found: [claude, codex] }, 'Found on this computer: Claude Code and Codex.'],
    ['with none found', { ...idle, result: { clis: [], shell: 'bash' } }, 'No agent CLIs found yet. You can still open a terminal.'],
    ['after a failure', { ...idle, error: failed }, failed],
    ['after a failure that kept earlier finds', { ...idle, error: failed, result: { clis: [claude], shell: 'bash' }, found: [claude] }, 'Found on this computer: Claude Code.'],
  ])('%s', (_, detection, line) => {
    expect(detectionLine(detection, (d) => i18n._(d)).replace(', and', ' and')).toBe(line);
  });
});

describe('the Studio section', () => {
  it('outside the desktop app says where sessions run, and nothing else', () => {
    orvanta.desktop = false;
    mount();
    expect(screen.getByText('Sessions run in the desktop app')).toBeInTheDocument();
    expect(screen.getByText('Open the orvanta desktop app to use sessions.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'New session' })).toBeNull();
    expect(orvanta.calls).toEqual([]);
  });

  it('lists the sessions newest first, and sorts by state and name', async () => {
    items = [
      entry('s1', { name: 'beta', state: 'closed', lastActiveAt: NOW - 50 * MIN }),
      entry('s2', { name: 'Alpha', state: 'quit', lastActiveAt: NOW - 5 * MIN, agents: ['claude', 'terminal'] }),
      entry('s3', { name: 'gamma', state: 'open', waiting: 1, running: 2, lastActiveAt: NOW - 30 * MIN, saved: 2 }),
      entry('s4', { name: 'Delta', state: 'open', lastActiveAt: NOW - 20 * 1000 }),
    ];
    mount();
    await waitFor(() => expect(rowNames()).toEqual(['Delta', 'Alpha', 'gamma', 'beta']));
    expect(orvanta.callsOf('sessions_list')[0]!.args).toEqual({ userId: 'u1', projectId: 'p1' });
    expect(screen.getByText('4 sessions')).toBeInTheDocument();
    const rows = within(table()).getAllByRole('row');
    expect(within(rows[1]!).getByText('just now')).toBeInTheDocument();
    expect(within(rows[2]!).getByText('Can resume')).toBeInTheDocument();
    expect(within(rows[2]!).getByRole('img', { name: 'Claude Code' })).toBeInTheDocument();
    expect(within(rows[2]!).getByRole('img', { name: 'Terminal' })).toBeInTheDocument();
    expect(within(rows[3]!).getByText('1 agent waiting for you')).toBeInTheDocument();
    expect(within(rows[3]!).getByText('2 items saved')).toBeInTheDocument();
    expect(within(rows[3]!).getByText('gamma')).toHaveAttribute('title', 'Open now · 2 agents running');
    expect(within(rows[4]!).getByText('No agents')).toBeInTheDocument();
    expect(within(rows[4]!).getByText('Nothing saved')).toBeInTheDocument();
    expect(screen.getByText(/\(\/data\/orvanta\/sessions\)/)).toBeInTheDocument();

    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'State. Sort needs you first' }));
    expect(rowNames()).toEqual(['gamma', 'Delta', 'Alpha', 'beta']);
    await user.click(screen.getByRole('button', { name: /^Session\. Sort/ }));
    expect(rowNames()).toEqual(['Alpha', 'beta', 'Delta', 'gamma']);

    // The strip shows what detection found, with the command and version as the tooltip.
    const strip = screen.getByRole('region', { name: 'On this computer' });
    await waitFor(() => expect(within(strip).getByText('Claude Code')).toBeInTheDocument());
    expect(within(strip).getByText('Claude Code').closest('li')).toHaveAttribute('title', 'claude 2.0.1');
    expect(within(strip).queryByText('Codex')).toBeNull();
  });

  it('reads the list again on orvanta’s events, using only the latest answer', async () => {
    items = [entry('s1', { name: 'First' })];
    mount();
    await waitFor(() => expect(rowNames()).toEqual(['First']));

    const slow = deferred<unknown>();
    orvanta.handlers.set('sessions_list', () => slow.promise);
    act(() => orvanta.emit('session://agent', { sessionId: 's1', removed: 'a1' }));
    orvanta.handlers.set('sessions_list', () => ({ items: [entry('s2', { name: 'Latest' })], dataDir: '/d' }));
    act(() => orvanta.emit('session://panel', { sessionId: 's1' }));
    await waitFor(() => expect(rowNames()).toEqual(['Latest']));
    slow.resolve({ items: [entry('s1', { name: 'Stale' })], dataDir: '/d' });
    await settle();
    expect(rowNames()).toEqual(['Latest']);

    act(() => orvanta.emit('session://session', { sessionId: 's3', reason: 'created' }));
    await waitFor(() => expect(orvanta.callsOf('sessions_list')).toHaveLength(4));
  });

  it.each([
    [{ code: 'io', message: 'The sessions folder can’t be read.' }, 'The sessions folder can’t be read.'],
    [{ code: 'internal' }, UNKNOWN],
  ])('a failed load shows %j as %s, with Retry', async (failure, text) => {
    orvanta.failing.set('sessions_list', failure);
    mount();
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(screen.queryByRole('button', { name: 'New session' })).toBeNull();
    orvanta.failing.delete('sessions_list');
    items = [entry('s1', { name: 'Back again' })];
    await userEvent.setup().click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(rowNames()).toEqual(['Back again']));
  });

  it('without sessions shows the card with what detection found', async () => {
    mount();
    expect(await screen.findByText('No sessions yet')).toBeInTheDocument();
    expect(screen.getByText(/A session is a workspace for Acme\./)).toBeInTheDocument();
    await waitFor(() => expect(screen.getByText('Found on this computer: Claude Code.')).toBeInTheDocument());
    expect(screen.getByText('Sessions stay on this computer, in orvanta’s app data folder. Only what you save goes to Acme.')).toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: 'New session' })).toHaveLength(1);
  });

  it('a new session is made with the placeholder name, then opened and shown over the page', async () => {
    orvanta.handlers.set('session_create', () => fakeSnapshot({ id: 's000000000009' }));
    mount();
    await screen.findByText('No sessions yet');
    await userEvent.setup().click(screen.getByRole('button', { name: 'New session' }));
    await waitFor(() => expect(screen.getByTestId('selected').textContent).toBe('s000000000009'));
    const created = orvanta.callsOf('session_create')[0]!.args;
    expect(created.name).toMatch(/^New session · .+, \d\d:\d\d$/);
    expect(created.project).toEqual({
      id: 'p1',
      name: 'Acme',
      description: 'Bikes',
      audience: 'Riders',
      voice: 'Warm',
      website: 'https://acme.example',
    });
    await waitFor(() => expect(document.querySelector('[data-studio-workspace]')).not.toBeNull());
    expect(orvanta.callsOf('session_open')[0]!.args).toMatchObject({ sessionId: 's000000000009', userId: 'u1' });
    expect(covered.at(-1)).toBe(true);
  });

  it('a failed new session says why, and Retry tries again', async () => {
    orvanta.failing.set('session_create', { code: 'io', message: 'Disk full.' });
    mount();
    const user = userEvent.setup();
    await screen.findByText('No sessions yet');
    await user.click(screen.getByRole('button', { name: 'New session' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Disk full.');
    orvanta.failing.delete('session_create');
    orvanta.handlers.set('session_create', () => fakeSnapshot({ id: 's000000000009' }));
    await user.click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(screen.getByTestId('selected').textContent).toBe('s000000000009'));
  });

  it('opening a row that fails returns to the list with the reason above the table', async () => {
    items = [entry('s000000000001', { name: 'Broken' })];
    orvanta.failing.set('session_open', { code: 'not_found', message: 'This session no longer exists.' });
    mount();
    await userEvent.setup().click(await screen.findByRole('button', { name: 'Broken' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('This session no longer exists.');
    expect(screen.getByTestId('selected').textContent).toBe('');
    expect(document.querySelector('[data-studio-workspace]')).toBeNull();
    expect(covered).not.toContain(true);
  });

  it('shows the workspace only for the session selected now', async () => {
    items = [entry('s000000000001', { name: 'One' }), entry('s000000000002', { name: 'Two' })];
    const first = deferred<unknown>();
    orvanta.handlers.set('session_open', (a) => (a.sessionId === 's000000000001' ? first.promise : fakeSnapshot({ id: 's000000000002' })));
    mount('s000000000001');
    await waitFor(() => expect(orvanta.callsOf('session_open')).toHaveLength(1));
    expect(document.querySelector('[data-studio-workspace]')).toBeNull();
    first.resolve(fakeSnapshot({ id: 's000000000001', name: 'Opened one' }));
    await waitFor(() => expect(document.querySelector('[data-studio-workspace]')).not.toBeNull());
  });

  it('the list isn’t read while a workspace covers it, and is read afresh on the way back', async () => {
    items = [entry('s000000000001', { name: 'One' })];
    mount('s000000000001');
    await waitFor(() => expect(document.querySelector('[data-studio-workspace]')).not.toBeNull());
    const before = orvanta.callsOf('sessions_list').length;
    act(() => orvanta.emit('session://agent', { sessionId: 's000000000001', removed: 'a1' }));
    await settle();
    expect(orvanta.callsOf('sessions_list')).toHaveLength(before);

    items = [entry('s000000000001', { name: 'One, renamed' })];
    await userEvent.setup().click(screen.getByTitle('Back to the list · agents keep running'));
    await waitFor(() => expect(rowNames()).toEqual(['One, renamed']));
    expect(covered.at(-1)).toBe(false);
  });

  it('a failed menu action shows its message above the table', async () => {
    items = [entry('s000000000001', { name: 'One' })];
    orvanta.failing.set('session_reveal', { code: 'io', message: 'No file browser.' });
    mount();
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'More for One' }));
    await user.click(screen.getByRole('menuitem', { name: 'Open folder' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('No file browser.');
    expect(orvanta.callsOf('session_reveal')[0]!.args).toEqual({ sessionId: 's000000000001' });
  });
});

describe('the session sheets', () => {
  async function openSheet(action: 'Rename' | 'Discard…', title: string) {
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'More for Launch' }));
    await user.click(screen.getByRole('menuitem', { name: action }));
    const sheet = await screen.findByRole('region', { name: title });
    // The sheet moves the focus into itself a frame after it shows; typing before that, as a busy
    // machine can, would lose keys to it.
    await act(() => new Promise<void>((settle) => requestAnimationFrame(() => settle())));
    return { user, sheet: within(sheet) };
  }

  beforeEach(() => {
    items = [entry('s000000000001', { name: 'Launch' })];
  });

  it('renaming sends only a changed, non-empty name, trimmed, and reads the list again', async () => {
    orvanta.handlers.set('session_rename', (a) => {
      items = [entry('s000000000001', { name: String(a.name) })];
      return { name: a.name };
    });
    mount();
    const { user, sheet } = await openSheet('Rename', 'Rename session');
    const field = sheet.getByRole('textbox', { name: 'Name' });
    const save = sheet.getByRole('button', { name: 'Save' });
    expect(field).toHaveValue('Launch');
    expect(field).toHaveAttribute('maxLength', '120');
    for (const text of ['   ', 'Launch', '  Launch  ']) {
      await user.clear(field);
      if (text !== '') await user.type(field, text);
      expect(save).toBeDisabled();
    }
    await user.clear(field);
    await user.type(field, '  Spring launch ');
    expect(save).toBeEnabled();
    await user.click(save);
    await waitFor(() => expect(rowNames()).toEqual(['Spring launch']));
    expect(orvanta.callsOf('session_rename').map((c) => c.args)).toEqual([
      { sessionId: 's000000000001', userId: 'u1', name: 'Spring launch' },
    ]);
    await waitFor(() => expect(screen.queryByRole('region', { name: 'Rename session' })).toBeNull());
  });

  it('a refused rename stays in the sheet and can be tried again', async () => {
    orvanta.failing.set('session_rename', { code: 'usage', message: 'The name is too long.' });
    mount();
    const { user, sheet } = await openSheet('Rename', 'Rename session');
    await user.type(sheet.getByRole('textbox', { name: 'Name' }), '!');
    await user.click(sheet.getByRole('button', { name: 'Save' }));
    expect(await sheet.findByRole('alert')).toHaveTextContent('The name is too long.');
    expect(sheet.getByRole('button', { name: 'Save' })).toBeEnabled();
  });

  it('discarding shows what goes and what stays, then discards and reads the list again', async () => {
    const details = deferred<unknown>();
    orvanta.handlers.set('session_details', () => details.promise);
    orvanta.handlers.set('session_discard', () => {
      items = [];
      return null;
    });
    orvanta.handlers.set('agent_auth_leftovers', () => []);
    mount();
    const { user, sheet } = await openSheet('Discard…', 'Discard this session?');
    expect(sheet.getByRole('button', { name: 'Discard session' })).toBeDisabled();
    details.resolve({
      id: 's000000000001',
      name: 'Launch',
      dir: '/data/sessions/s000000000001',
      size: 5 * 1024 * 1024 + 300 * 1024,
      views: 3,
      scrollbacks: 1,
      saved: 2,
      agents: 2,
      running: 1,
    });
    expect(
      await sheet.findByText('“Launch” and its folder are deleted from this computer. This can’t be undone. Stops 1 running agent first.'),
    ).toBeInTheDocument();
    const cells = sheet.getAllByRole('row').map((row) => row.textContent);
    expect(cells).toEqual([
      'Folder/data/sessions/s000000000001App data folder · 5.3 MB · deleted',
      'Views3 · deleted',
      'Scrollback1 agent · deleted',
      'Saved to Acme2 items · stays in Assets',
    ]);
    expect(sheet.getByText('Conversations stored by the CLIs themselves, such as Claude Code’s own history, aren’t touched.')).toBeInTheDocument();
    await user.click(sheet.getByRole('button', { name: 'Discard session' }));
    expect(orvanta.callsOf('session_discard')[0]!.args).toEqual({ sessionId: 's000000000001', userId: 'u1' });
    expect(await screen.findByText('No sessions yet')).toBeInTheDocument();
  });

  it.each([
    ['details', { code: 'not_found', message: 'This session no longer exists.' }, 'This session no longer exists.'],
    ['discard', { code: 'io' }, UNKNOWN],
  ])('a failed %s stays in the sheet', async (which, failure, text) => {
    orvanta.handlers.set('session_details', () => ({ id: 's1', name: 'Launch', dir: '/d', size: 10, views: 0, scrollbacks: 0, saved: 0, agents: 0, running: 0 }));
    if (which === 'details') orvanta.failing.set('session_details', failure);
    else orvanta.failing.set('session_discard', failure);
    mount();
    const { user, sheet } = await openSheet('Discard…', 'Discard this session?');
    if (which === 'discard') {
      await sheet.findByText('Nothing saved');
      await user.click(sheet.getByRole('button', { name: 'Discard session' }));
    }
    expect(await sheet.findByRole('alert')).toHaveTextContent(text);
    expect(sheet.getByRole('button', { name: 'Discard session' })).toHaveProperty('disabled', which === 'details');
    expect(rowNames()).toEqual(['Launch']);
  });
});
