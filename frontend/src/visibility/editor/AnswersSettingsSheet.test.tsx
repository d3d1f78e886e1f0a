import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { STORE_FILE, automationsStore } from '../../automations/store';
import { automationFixture } from '../../automations/testFixtures';
import { ProjectPanels } from '../../panels/ProjectPanels';
import { StackSheet } from '../../panels/StackSheet';
import type { FakeOrvanta } from '../../test/fakeOrvanta';
import { FakeService, json } from '../../test/fakeService';
import { freshPage, sessionFor } from '../../test/reset';
import { ProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../../workspace/projectErrors';
import { useOpenAnswersSettings } from './AnswersSettingsSheet';
import { resetVisibilityStoresForTests } from '../stores';
import { visibilityToasts } from '../toast';

const LABELS = { close: 'Close panel', back: 'Back to parent', expand: 'Change panel width', fullscreen: 'Fill available width' };
const AUTOMATION_ID = '0190a000-0000-7000-8000-0000000000aa';
const SETTINGS = `/projects/p1/visibility/answers/settings`;

const PROJECT: ProjectRecord = {
  id: 'p1',
  name: 'Acme',
  description: '',
  audience: 'agencies',
  voice: '',
  website: 'https://acme.com',
  archived: false,
  version: 1,
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
};

const V4 = {
  version: 4,
  questions: [
    { id: 'qaaaaaaaa', text: 'Which invoicing app do agencies use?' },
    { id: 'qbbbbbbbb', text: 'How do small agencies bill clients?' },
  ],
  competitors: ['Zed'],
  names: ['Acme'],
  updatedAt: '2026-12-01T10:00:00Z',
};

let orvanta: FakeOrvanta;
let service: FakeService;

function Screen() {
  const open = useOpenAnswersSettings(PROJECT);
  return (
    <>
      <h1 id="projects-heading">Visibility</h1>
      <button type="button" onClick={open}>
        Open settings
      </button>
    </>
  );
}

async function openSheet() {
  render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <StackSheet isMobile={false} labels={LABELS}>
          <ProjectPanels>
            <Screen />
          </ProjectPanels>
        </StackSheet>
      </ProjectWorkspace>
    </I18nProvider>,
  );
  const user = userEvent.setup();
  await user.click(screen.getByRole('button', { name: 'Open settings' }));
  await screen.findByText('Which invoicing app do agencies use?');
  return user;
}

const sheet = () => document.querySelector<HTMLElement>('[data-answers-settings]');

beforeEach(() => {
  orvanta = freshPage();
  automationsStore.reset();
  resetVisibilityStoresForTests();
  visibilityToasts.set(null);
  orvanta.seed('session.json', { session: sessionFor('u1') });
  const automation = automationFixture({ id: AUTOMATION_ID, name: 'Visibility AI answers', schedule: { kind: 'weekly', day: 1, hour: 9, minute: 30 }, graceMinutes: 720 });
  orvanta.seed(STORE_FILE, { u1: { v: 1, automations: [automation], runs: [], aliveAt: null } });
  orvanta.handlers.set('visibility_state', () => ({ config: { answersAutomationId: AUTOMATION_ID, assistants: ['claude'] }, pending: 0, proposals: [] }));
  orvanta.handlers.set('visibility_assistants', () => [
    { id: 'chatgpt', name: 'ChatGPT', available: true, credential: 'OpenAI key', auth: 'key', mode: 'web', defaultOn: true },
    { id: 'claude', name: 'Claude', available: true, credential: 'Anthropic key', auth: 'key', mode: 'knowledge', defaultOn: true },
  ]);
  orvanta.handlers.set('visibility_answers_set', (args) => ({ answersAutomationId: args.answersAutomationId, assistants: args.assistants }));
  service = new FakeService()
    .on('GET', SETTINGS, () => json(200, V4))
    .on('GET', '/projects/p1/visibility/snapshots', () => json(200, { items: [{ id: 'c1', kind: 'ai_answers' }] }))
    .on('GET', '/projects/p1/visibility/snapshots/c1', () =>
      json(200, { id: 'c1', answers: { questions: [{ id: 'qaaaaaaaa', text: V4.questions[0]!.text }], competitors: ['Zed'], suggested: [{ name: 'Bolt', count: 3 }, { name: 'zed', count: 9 }] } }),
    )
    .install();
});

describe('the AI answers settings sheet', () => {
  it('saves only a new assistant choice without sending the settings', async () => {
    const user = await openSheet();
    const chatgpt = await screen.findByRole('checkbox', { name: /ChatGPT/ });
    await waitFor(() => expect(screen.getByRole('checkbox', { name: /Claude/ })).toBeChecked());
    await user.click(chatgpt);
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(visibilityToasts.get()?.text).toBe('Assistants saved · asked from the next check'));
    expect(service.calls.filter((c) => c.method === 'PUT')).toEqual([]);
    expect(orvanta.callsOf('visibility_answers_set').map((c) => c.args)).toEqual([{ projectId: 'p1', answersAutomationId: AUTOMATION_ID, assistants: ['chatgpt', 'claude'] }]);
    await waitFor(() => expect(sheet()).toBeNull());
  });

  it('saves a reworded question under a new id and offers to ask now', async () => {
    service.on('PUT', SETTINGS, (call) => json(200, { ...(call.body as object), version: 5, updatedAt: '2026-12-16T10:00:00Z' }));
    const user = await openSheet();
    // The latest check didn't ask the second question: it waits for the next run.
    expect(document.querySelector('[data-question-id="qbbbbbbbb"] [data-slot=badge]')).toHaveTextContent(/^From /);
    expect(document.querySelector('[data-question-id="qaaaaaaaa"] [data-slot=badge]')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Reword: How do small agencies bill clients?' }));
    const field = screen.getByRole('textbox', { name: 'Reword the question' });
    await user.clear(field);
    await user.type(field, 'How do agencies bill their clients?{Enter}');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(visibilityToasts.get()?.text).toMatch(/^Questions saved · asked from /));
    expect(visibilityToasts.get()?.button?.label).toBe('Ask now');
    const [put] = service.calls.filter((c) => c.method === 'PUT');
    const body = put!.body as typeof V4;
    expect(body.version).toBe(4);
    expect(body.questions[0]).toEqual(V4.questions[0]);
    expect(body.questions[1]!.text).toBe('How do agencies bill their clients?');
    expect(body.questions[1]!.id).toMatch(/^q[0-9a-z]{8}$/);
    expect(body.questions[1]!.id).not.toBe('qbbbbbbbb');
    expect(orvanta.callsOf('visibility_answers_set')).toEqual([]);
  });

  it('shows the saved version and its differences when another window saved first, and Keep mine saves over it', async () => {
    const v5 = { ...V4, version: 5, questions: [...V4.questions, { id: 'qcccccccc', text: 'Is there a cheap invoicing tool?' }], competitors: [] };
    service.on('PUT', SETTINGS, (call) =>
      (call.body as { version: number }).version === 4
        ? json(409, { error: 'version_conflict', message: 'Saved elsewhere.', details: { latest: v5 } })
        : json(200, { ...(call.body as object), version: 6 }),
    );
    const user = await openSheet();
    await user.click(screen.getByRole('button', { name: 'Add a competitor' }));
    await user.type(screen.getByRole('textbox', { name: 'Add a competitor' }), 'Bolt{Enter}');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    const notice = await screen.findByText('Your questions changed elsewhere');
    const box = within(notice.closest('[data-conflict-notice]') as HTMLElement);
    expect(box.getByText('Questions added: “Is there a cheap invoicing tool?”')).toBeInTheDocument();
    expect(box.getByText('Competitors removed: Zed, Bolt')).toBeInTheDocument();
    expect(sheet()).not.toBeNull();
    expect(orvanta.callsOf('visibility_answers_set')).toEqual([]);

    await user.click(box.getByRole('button', { name: 'Keep mine' }));
    expect(screen.queryByText('Your questions changed elsewhere')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Save' }));
    // Saving replaces the other version's questions: they changed against what is saved.
    await waitFor(() => expect(visibilityToasts.get()?.text).toMatch(/^Questions saved · asked from /));
    const puts = service.calls.filter((c) => c.method === 'PUT').map((c) => c.body as typeof V4);
    expect(puts.map((b) => b.version)).toEqual([4, 5]);
    expect(puts[1]!.competitors).toEqual(['Zed', 'Bolt']);
  });

  it('reads the saved settings again when a refused save doesn’t carry them', async () => {
    const v5 = { ...V4, version: 5, names: ['Acme', 'Acme Cloud'] };
    let reads = 0;
    service.on('GET', SETTINGS, () => json(200, (reads += 1) === 1 ? V4 : v5));
    service.on('PUT', SETTINGS, () => json(409, { error: 'version_conflict', details: { latest: { questions: 'not settings' } } }));
    const user = await openSheet();
    await user.click(screen.getByRole('button', { name: 'Remove: How do small agencies bill clients?' }));
    await user.click(screen.getByRole('button', { name: 'Save' }));
    const notice = await screen.findByText('Your questions changed elsewhere');
    const box = within(notice.closest('[data-conflict-notice]') as HTMLElement);
    expect(box.getByText('Questions added: “How do small agencies bill clients?”')).toBeInTheDocument();
    expect(box.getByText('Names counted as yours added: Acme Cloud')).toBeInTheDocument();
    await user.click(box.getByRole('button', { name: 'Use the saved ones' }));
    expect(screen.getByText('How do small agencies bill clients?')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled();
  });

  it('keeps a question row with a problem open and sends nothing', async () => {
    const user = await openSheet();
    await user.click(screen.getByRole('button', { name: 'Add a question' }));
    await user.type(screen.getByRole('textbox', { name: 'New buyer question' }), 'CRM?');
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('One of your edits isn’t saved yet: see the field marked below.')).toBeInTheDocument();
    expect(screen.getByText('Write the question as a buyer would, at least 5 characters.')).toBeInTheDocument();
    expect(service.calls.filter((c) => c.method === 'PUT')).toEqual([]);
  });

  it('turns the weekly check off, keeping the chosen assistants', async () => {
    const user = await openSheet();
    await user.click(await screen.findByRole('button', { name: 'Turn off…' }));
    expect(screen.getByText('Turn off deletes the weekly AI answers automation. Your questions and history stay.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Turn off' }));
    await waitFor(() => expect(visibilityToasts.get()?.text).toBe('AI answers turned off · your questions and history stay'));
    expect(orvanta.callsOf('visibility_answers_set').map((c) => c.args)).toEqual([{ projectId: 'p1', answersAutomationId: null, assistants: ['claude'] }]);
    expect(automationsStore.state('u1').file.automations).toEqual([]);
  });

  it('keeps the check on, and says why, when the automations can’t be read', async () => {
    orvanta.failing.set(`plugin:store|load ${STORE_FILE}`, 'The disk is unreadable.');
    const user = await openSheet();
    await user.click(await screen.findByRole('button', { name: 'Turn off…' }));
    await user.click(screen.getByRole('button', { name: 'Turn off' }));
    expect(await screen.findByText('Automations couldn’t be read from this computer.')).toBeInTheDocument();
    expect(orvanta.callsOf('visibility_answers_set')).toEqual([]);
    expect(sheet()).not.toBeNull();
  });

  it('says when the questions can’t be read, and reads them again on Retry', async () => {
    let fail = true;
    service.on('GET', SETTINGS, () => (fail ? json(500, { error: 'internal' }) : json(200, V4)));
    render(
      <I18nProvider i18n={i18n}>
        <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
          <StackSheet isMobile={false} labels={LABELS}>
            <ProjectPanels>
              <Screen />
            </ProjectPanels>
          </StackSheet>
        </ProjectWorkspace>
      </I18nProvider>,
    );
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Open settings' }));
    expect(await screen.findByText('Your questions couldn’t be read')).toBeInTheDocument();
    fail = false;
    await user.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('Which invoicing app do agencies use?')).toBeInTheDocument();
  });
});
