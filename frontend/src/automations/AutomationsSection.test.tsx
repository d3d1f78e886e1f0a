import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { ProjectPanels } from '../panels/ProjectPanels';
import { StackSheet } from '../panels/StackSheet';
import { resetSessionsClientForTests } from '../sessions/client';
import { resetDetectionForTests } from '../sessions/detection';
import { fakeDetected, FakeSessionHost, type FakeOrvanta } from '../test/fakeOrvanta';
import { FakeService, json } from '../test/fakeService';
import { projectRecord } from '../test/projects';
import { freshPage, sessionFor } from '../test/reset';
import { ProjectWorkspace } from '../workspace/ProjectWorkspace';
import { AutomationsSection } from './AutomationsSection';
import type { Automation, AutomationRun } from './model';
import { useAutomationsScheduler } from './scheduler';
import { automationsStore, STORE_FILE } from './store';
import { automationFixture, runFixture } from './testFixtures';

const PROJECT = projectRecord('p1', 'Acme');
const FAR = () => Date.now() + 3 * 86_400_000;

let orvanta: FakeOrvanta;
let host: FakeSessionHost;
const notices: string[] = [];

beforeEach(() => {
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  resetSessionsClientForTests();
  resetDetectionForTests();
  automationsStore.reset();
  notices.length = 0;
  const service = new FakeService().install();
  service.on('GET', '/projects/p1', () => json(200, PROJECT));
  host = new FakeSessionHost(orvanta);
  host.inner.detected = { clis: [fakeDetected('claude', 'Claude Code', 'CC', true), fakeDetected('codex', 'Codex', 'CX', false)], shell: 'bash' };
  host.inner.choices = [{ id: 'c1', label: 'Model', signIns: [] }];
});

function seed(automations: Automation[], runs: AutomationRun[] = [], extra: { unreadable?: unknown[] } = {}) {
  orvanta.seed(STORE_FILE, { u1: { v: 1, automations: [...automations, ...(extra.unreadable ?? [])], runs, aliveAt: null } });
}

function Scheduled({ request }: { request?: { view: 'runs'; automationId?: string; seq: number } | null }) {
  useAutomationsScheduler({ userId: 'u1', request: async () => PROJECT as never, paused: false, onNotice: (text) => notices.push(text) });
  return <AutomationsSection project={PROJECT} userId="u1" request={request ?? null} />;
}

function mount(request: { view: 'runs'; automationId?: string; seq: number } | null = null) {
  return render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <StackSheet isMobile={false} labels={{ close: 'Close panel', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
          <ProjectPanels>
            <Scheduled request={request} />
          </ProjectPanels>
        </StackSheet>
      </ProjectWorkspace>
    </I18nProvider>,
  );
}

async function pick(label: string, option: string) {
  await userEvent.click(screen.getByRole('combobox', { name: label }));
  await userEvent.click(await screen.findByRole('option', { name: option }));
}

describe('the automations list', () => {
  it('groups active automations by next run and paused ones by name, and counts unreadable entries', async () => {
    // Which comes first depends on the hour: at midday the hourly run is well before 23:59.
    vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true, now: new Date(2026, 5, 10, 12, 0) });
    onTestFinished(() => void vi.useRealTimers());
    seed(
      [
        automationFixture({ id: 'late', name: 'Zeta evening', schedule: { kind: 'daily', hour: 23, minute: 59 }, lastSlotAt: FAR() }),
        automationFixture({ id: 'soon', name: 'Omega hourly', schedule: { kind: 'hourly', minute: 0 }, lastSlotAt: FAR() }),
        automationFixture({ id: 'p-b', name: 'Beta', paused: true }),
        automationFixture({ id: 'p-a', name: 'Alpha', paused: true }),
        automationFixture({ id: 'elsewhere', projectId: 'p2', project: { id: 'p2', name: 'Other' }, name: 'Not here' }),
      ],
      [],
      { unreadable: [{ id: 'broken' }] },
    );
    mount();
    expect(await screen.findByText('Prompts that start an agent on a schedule, in a session of Acme. They run on this computer while orvanta is open.')).toBeInTheDocument();
    const active = await screen.findByRole('region', { name: 'Active' });
    expect(within(active).getAllByRole('listitem').map((li) => li.getAttribute('aria-label'))).toEqual(['Omega hourly', 'Zeta evening']);
    const paused = screen.getByRole('region', { name: 'Paused' });
    expect(within(paused).getAllByRole('listitem').map((li) => li.getAttribute('aria-label'))).toEqual(['Alpha', 'Beta']);
    expect(screen.queryByText('Not here')).not.toBeInTheDocument();
    expect(screen.getByText('1 saved entry couldn’t be read. It stays in the file as it is.')).toBeInTheDocument();
  });

  it('runs now and offers the session; a failed start says why', async () => {
    seed([automationFixture({ lastSlotAt: FAR() }), automationFixture({ id: 'gone-agent', name: 'Codex scan', agent: { kind: 'codex', name: 'Codex', mono: 'CX' }, lastSlotAt: FAR() })]);
    mount();
    const row = await screen.findByRole('listitem', { name: 'Morning trend scan' });
    await userEvent.click(within(row).getByRole('button', { name: 'Run now' }));
    expect(await screen.findByText('Started “Morning trend scan” in a new session')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Open session' })).toBeInTheDocument();

    const missing = screen.getByRole('listitem', { name: 'Codex scan' });
    expect(await within(missing).findByText('Codex isn’t on this computer. Edit it to pick another agent.')).toBeInTheDocument();
    await userEvent.click(within(missing).getByRole('button', { name: 'Run now' }));
    expect(await screen.findByText('Codex isn’t on this computer')).toBeInTheDocument();
  });

  it('pauses and resumes; a one-time automation whose date passed can’t be resumed', async () => {
    seed([automationFixture({ lastSlotAt: FAR() }), automationFixture({ id: 'o', name: 'Once', paused: true, schedule: { kind: 'once', date: '2020-01-01', hour: 9, minute: 0 } })]);
    mount();
    const row = await screen.findByRole('listitem', { name: 'Morning trend scan' });
    await userEvent.click(within(row).getByRole('button', { name: 'Pause' }));
    await waitFor(() => expect(automationsStore.state('u1').file.automations[0]!.paused).toBe(true));
    const again = within(screen.getByRole('region', { name: 'Paused' })).getByRole('listitem', { name: 'Morning trend scan' });
    expect(within(again).getByText('Runs once; it stays paused.')).toBeInTheDocument();
    await userEvent.click(within(again).getByRole('button', { name: 'Resume' }));
    await waitFor(() => expect(automationsStore.state('u1').file.automations[0]!.paused).toBe(false));

    const once = screen.getByRole('listitem', { name: 'Once' });
    expect(within(once).getByText('Its date has passed. Edit it to pick a new one.')).toBeInTheDocument();
    expect(within(once).getByRole('button', { name: 'Resume' })).toBeDisabled();
  });

  it('asks before deleting, with the count of runs', async () => {
    seed([automationFixture({ lastSlotAt: FAR() })], [runFixture({ id: 'r1' }), runFixture({ id: 'r2', createdAt: 2_000 })]);
    mount();
    const row = await screen.findByRole('listitem', { name: 'Morning trend scan' });
    await userEvent.click(within(row).getByRole('button', { name: 'Delete' }));
    expect(await screen.findByText('“Morning trend scan” stops running and its 2 run records are deleted from this computer. This can’t be undone.')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Delete automation' }));
    await waitFor(() => expect(orvanta.file(STORE_FILE)?.u1).toMatchObject({ automations: [], runs: [] }));
  });

  it('shows a failed write of runs', async () => {
    seed([automationFixture({ lastSlotAt: FAR() })]);
    mount();
    const row = await screen.findByRole('listitem', { name: 'Morning trend scan' });
    orvanta.failing.set('plugin:store|save', { code: 'io', message: 'The disk is full.' });
    await userEvent.click(within(row).getByRole('button', { name: 'Run now' }));
    expect(await screen.findByText('Couldn’t save automation runs on this computer: The disk is full.')).toBeInTheDocument();
    // The workspace tells it too, wherever the person is.
    expect(notices).toEqual(['Couldn’t save automation runs on this computer: The disk is full.']);
  });
});

describe('the editor', () => {
  it('checks its fields, warns about hourly new sessions and creates the automation', async () => {
    seed([]);
    mount();
    await userEvent.click(await screen.findByRole('button', { name: 'New automation' }));
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Agent' })).toHaveTextContent('Claude Code'));
    expect(screen.getByRole('combobox', { name: 'Repeats' })).toHaveTextContent('Weekdays');
    await userEvent.click(screen.getByRole('button', { name: 'Create automation' }));
    expect(await screen.findByText('Give the automation a name.')).toBeInTheDocument();
    expect(screen.getByText('Write the prompt the agent will get.')).toBeInTheDocument();

    await userEvent.type(screen.getByLabelText('Name'), '  Morning scan ');
    await userEvent.type(screen.getByLabelText('Prompt'), 'Find three trends');
    await pick('Repeats', 'Every hour');
    expect(screen.getByText('Every hour with a new session each run opens up to 24 sessions a day. Reuse one session keeps them together.')).toBeInTheDocument();
    await pick('Minute', '15');
    await userEvent.click(screen.getByRole('button', { name: 'Create automation' }));
    await waitFor(() => expect(automationsStore.state('u1').file.automations).toHaveLength(1));
    expect(automationsStore.state('u1').file.automations[0]).toMatchObject({
      name: 'Morning scan',
      prompt: 'Find three trends',
      agent: { kind: 'claude', name: 'Claude Code', mono: 'CC' },
      sessionMode: 'new',
      schedule: { kind: 'hourly', minute: 15 },
      graceMinutes: 60,
      projectId: 'p1',
    });
  });

  it('refuses a one-time slot in the past and an agent no longer found', async () => {
    seed([automationFixture({ agent: { kind: 'codex', name: 'Codex', mono: 'CX' }, lastSlotAt: FAR() })]);
    mount();
    const row = await screen.findByRole('listitem', { name: 'Morning trend scan' });
    await userEvent.click(within(row).getByRole('button', { name: 'Edit' }));
    await pick('Repeats', 'Once');
    const date = screen.getByLabelText('Date');
    await userEvent.clear(date);
    await userEvent.type(date, '2020-01-01');
    await userEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    expect(await screen.findByText('That time has passed. Pick a date and time after now.')).toBeInTheDocument();
    expect(screen.getByText('Codex isn’t on this computer anymore. Pick another agent, or install it and Rescan.')).toBeInTheDocument();
  });

  it('tells a failed save', async () => {
    seed([]);
    mount();
    await userEvent.click(await screen.findByRole('button', { name: 'New automation' }));
    await userEvent.type(screen.getByLabelText('Name'), 'Scan');
    await userEvent.type(screen.getByLabelText('Prompt'), 'Go');
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Agent' })).toHaveTextContent('Claude Code'));
    orvanta.failing.set('plugin:store|save', { code: 'io', message: 'The disk is full.' });
    await userEvent.click(screen.getByRole('button', { name: 'Create automation' }));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('Couldn’t create the automation');
    expect(alert).toHaveTextContent('The disk is full.');
  });
});

describe('the runs', () => {
  const many = () =>
    Array.from({ length: 30 }, (_, i) =>
      runFixture({ id: `r${i}`, createdAt: 1_000 + i, outcome: i % 2 === 0 ? 'done' : 'failed', reason: i % 2 === 0 ? null : { code: 'exit_code', exitCode: 2 }, sessionName: i === 7 ? 'Special session' : null }),
    );

  it('opens on the runs of the automation the shell asks for, 25 to a page, filtered and searched', async () => {
    seed([automationFixture({ lastSlotAt: FAR() }), automationFixture({ id: 'b', name: 'Other one', lastSlotAt: FAR() })], [...many(), runFixture({ id: 'ob', automationId: 'b', name: 'Other one' })]);
    mount({ view: 'runs', automationId: automationFixture().id, seq: 1 });
    const list = await screen.findByRole('list', { name: 'Runs' });
    expect(within(list).getAllByRole('listitem')).toHaveLength(25);
    expect(screen.queryByText('Other one', { selector: 'span' })).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Next' }));
    expect(within(screen.getByRole('list', { name: 'Runs' })).getAllByRole('listitem')).toHaveLength(5);

    await pick('Outcome', 'Failed');
    const failed = within(screen.getByRole('list', { name: 'Runs' })).getAllByRole('listitem');
    expect(failed).toHaveLength(15);
    expect(within(failed[0]!).getByText('Claude Code exited with code 2')).toBeInTheDocument();

    await userEvent.type(screen.getByRole('textbox', { name: 'Search runs' }), 'special');
    expect(within(screen.getByRole('list', { name: 'Runs' })).getAllByRole('listitem')).toHaveLength(1);
  });

  it('stops a running run from its detail', async () => {
    seed([automationFixture({ lastSlotAt: FAR() })]);
    mount();
    const row = await screen.findByRole('listitem', { name: 'Morning trend scan' });
    await userEvent.click(within(row).getByRole('button', { name: 'Run now' }));
    await screen.findByText('Started “Morning trend scan” in a new session');
    await userEvent.click(screen.getByRole('tab', { name: /Runs/ }));
    await userEvent.click(await screen.findByRole('button', { name: /Morning trend scan/ }));
    expect(await screen.findByText('Open in its session · ends when Claude Code exits', { selector: 'p' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Stop run' }));
    await waitFor(() => expect(automationsStore.state('u1').file.runs[0]).toMatchObject({ outcome: 'stopped', reason: { code: 'stopped_by_you' } }));
    expect(orvanta.callsOf('agent_stop')).toHaveLength(1);
  });
});

describe('in a plain browser', () => {
  it('keeps automations in local storage and runs nothing', async () => {
    orvanta.desktop = false;
    window.localStorage.setItem('orvanta.automations.u1', JSON.stringify({ v: 1, automations: [automationFixture({ lastSlotAt: FAR() })], runs: [], aliveAt: null }));
    mount();
    expect(await screen.findAllByText('Runs only in the desktop app.')).not.toHaveLength(0);
    const row = await screen.findByRole('listitem', { name: 'Morning trend scan' });
    await userEvent.click(within(row).getByRole('button', { name: 'Run now' }));
    await waitFor(() => expect(screen.getAllByText('Runs only in the desktop app.')).toHaveLength(2));
    expect(orvanta.callsOf('agent_start')).toHaveLength(0);
  });
});
