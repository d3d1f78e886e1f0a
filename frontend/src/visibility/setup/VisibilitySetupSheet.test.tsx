// The set-up sheet in the page's panels, against a stand-in orvanta (settings commands, folder
// dialog, automation store file) and a stand-in account service.
import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { STORE_FILE, automationsStore } from '../../automations/store';
import { ProjectPanels } from '../../panels/ProjectPanels';
import { StackSheet } from '../../panels/StackSheet';
import { resetSessionsClientForTests } from '../../sessions/client';
import { resetDetectionForTests } from '../../sessions/detection';
import { fakeDetected, FakeSessionHost, type FakeOrvanta } from '../../test/fakeOrvanta';
import { FakeService, json } from '../../test/fakeService';
import { projectRecord } from '../../test/projects';
import { freshPage, sessionFor, stubResizeObserver } from '../../test/reset';
import { ProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { useExternalStore } from '../../lib/externalStore';
import { visibilityToasts } from '../toast';
import { useOpenVisibilitySetup } from './openSetup';
import { resetVisibilityStoresForTests } from '../stores';

const PROJECT = projectRecord('p1', 'Field Notes');

let orvanta: FakeOrvanta;
let service: FakeService;
let config: Record<string, unknown> | null;
const notices: string[] = [];

beforeEach(() => {
  stubResizeObserver();
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  resetSessionsClientForTests();
  resetDetectionForTests();
  resetVisibilityStoresForTests();
  automationsStore.reset();
  notices.length = 0;
  visibilityToasts.set(null);
  config = null;
  const host = new FakeSessionHost(orvanta);
  host.inner.detected = { clis: [fakeDetected('claude', 'Claude Code', 'CC', true)], shell: 'bash' };
  orvanta.handlers.set('visibility_state', () => ({ config, folder: null, pending: 0, proposals: [], declined: [], dismissed: [] }));
  orvanta.handlers.set('visibility_config_get', () => config);
  orvanta.handlers.set('visibility_config_set', (args) => {
    // The AI-answers fields stay as they are, as orvanta keeps them.
    config = { v: 1, projectId: 'p1', answersAutomationId: null, assistants: [], ...config, automationId: args.automationId, siteFolder: args.siteFolder };
    return config;
  });
  // No AI provider here: the set-up turns on the audit alone.
  orvanta.handlers.set('visibility_assistants', () => [{ id: 'chatgpt', name: 'ChatGPT', available: false, credential: '', defaultOn: true }]);
  orvanta.seed(STORE_FILE, { u1: { v: 1, automations: [], runs: [], aliveAt: null } });
  service = new FakeService().install();
  service.on('GET', '/projects/p1/visibility/answers/settings', () => json(200, { version: 0, questions: [], competitors: [], names: [] }));
  service.on('GET', '/projects/p1/visibility/snapshots', () => json(200, { items: [] }));
  service.on('PUT', '/projects/p1', (call) => json(200, { ...PROJECT, ...(call.body as object), version: 2 }));
});

function Opener() {
  const open = useOpenVisibilitySetup(PROJECT);
  const toast = useExternalStore(visibilityToasts);
  useEffect(() => {
    if (toast !== null) notices.push(toast.text);
  }, [toast]);
  return (
    <button type="button" onClick={() => open('visibility')}>
      open
    </button>
  );
}

async function openSheet(ready = 'Needs an AI provider', runNow = 'Run the first audit now') {
  render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <StackSheet isMobile={false} labels={{ close: 'Close panel', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
          <ProjectPanels>
            <Opener />
          </ProjectPanels>
        </StackSheet>
      </ProjectWorkspace>
    </I18nProvider>,
  );
  await userEvent.click(screen.getByRole('button', { name: 'open' }));
  await screen.findByText(ready);
  // Run now needs the scheduler of the desktop window; these cases turn it off.
  await userEvent.click(screen.getByRole('checkbox', { name: runNow }));
}

const storedAutomations = () => ((orvanta.file(STORE_FILE)?.u1 as { automations?: unknown[] } | undefined)?.automations ?? []) as Array<{ name: string }>;

describe('Set up Visibility', () => {
  it('turns on the audit alone without a provider, saving the website typed', async () => {
    await openSheet();
    await userEvent.type(screen.getByLabelText('Website'), 'fieldnotes.app');
    await userEvent.click(screen.getByRole('button', { name: 'Turn on weekly audit' }));
    await waitFor(() => expect(notices.at(-1)).toMatch(/^Weekly audit turned on · first audit /));
    expect(service.callsTo('/projects/p1').map((c) => c.body)).toEqual([
      { name: 'Field Notes', description: '', audience: '', voice: '', website: 'https://fieldnotes.app', version: 1 },
    ]);
    expect(storedAutomations().map((a) => a.name)).toEqual(['Visibility audit']);
    expect(orvanta.callsOf('visibility_config_set').map((c) => c.args)).toEqual([{ projectId: 'p1', automationId: expect.any(String), siteFolder: null }]);
    expect(orvanta.callsOf('visibility_answers_set')).toEqual([]);
  });

  it('refuses a website without a dot and sends nothing', async () => {
    await openSheet();
    await userEvent.type(screen.getByLabelText('Website'), 'intranet');
    await userEvent.click(screen.getByRole('button', { name: 'Turn on weekly audit' }));
    expect(await screen.findByText('Enter a web address, such as https://example.com.')).toBeInTheDocument();
    expect(service.callsTo('/projects/p1')).toEqual([]);
    expect(orvanta.callsOf('visibility_config_get')).toEqual([]);
  });

  it('takes the automation back when the settings can’t be written, and says why', async () => {
    orvanta.failing.set('visibility_config_set', { code: 'invalid', message: 'That folder holds orvanta’s own data. Choose the folder that holds your site.' });
    await openSheet();
    await userEvent.type(screen.getByLabelText('Website'), 'fieldnotes.app');
    await userEvent.click(screen.getByRole('button', { name: 'Turn on weekly audit' }));
    expect(await screen.findByText('Couldn’t turn on the weekly audit')).toBeInTheDocument();
    expect(screen.getByText('That folder holds orvanta’s own data. Choose the folder that holds your site.')).toBeInTheDocument();
    await waitFor(() => expect(storedAutomations()).toEqual([]));
    expect(notices).toEqual([]);
  });

  it('shows the dialog’s sentence when it can’t be shown, then takes a typed folder', async () => {
    const sentence = 'Choosing a file needs orvanta’s window; the file dialog isn’t available in browser mode.';
    orvanta.failing.set('plugin:dialog|open', sentence);
    orvanta.handlers.set('visibility_folder_inspect', () => ({ exists: true, git: true, branch: 'main', head: 'abc' }));
    await openSheet();
    await userEvent.click(screen.getByRole('button', { name: 'Choose folder…' }));
    expect(await screen.findByText(sentence)).toBeInTheDocument();
    expect(orvanta.callsOf('plugin:dialog|open')[0]!.args).toEqual({ options: { title: 'Choose your site folder', multiple: false, directory: true } });
    await userEvent.type(screen.getByLabelText('Folder path'), '/home/ada/site');
    await userEvent.click(screen.getByRole('button', { name: 'Use this folder' }));
    expect(await screen.findByText('~/site')).toBeInTheDocument();
    expect(screen.getByText('Git · main')).toBeInTheDocument();
    expect(screen.getByText('A report, and fixes prepared for you')).toBeInTheDocument();
  });
});

describe('Set up Visibility with AI answers', () => {
  const QUESTION = { id: 'qabcdefgh', text: 'What is the best notes app for writers?' };

  beforeEach(() => {
    orvanta.handlers.set('visibility_assistants', () => [{ id: 'chatgpt', name: 'ChatGPT', available: true, credential: 'OpenAI key', defaultOn: true }]);
    orvanta.handlers.set('visibility_answers_set', (args) => {
      config = { ...config, answersAutomationId: args.answersAutomationId, assistants: args.assistants };
      return config;
    });
    service.on('GET', '/projects/p1/visibility/answers/settings', () => json(200, { version: 2, questions: [QUESTION], competitors: [], names: ['Field Notes'] }));
    service.on('PUT', '/projects/p1/visibility/answers/settings', (call) => json(200, { ...(call.body as object), version: 3 }));
  });

  it('turns both on: questions saved, two automations, the assistants and then the settings', async () => {
    await openSheet(QUESTION.text, 'Run the first checks now');
    await userEvent.type(screen.getByLabelText('Website'), 'fieldnotes.app');
    await userEvent.click(screen.getByRole('button', { name: 'Turn on Visibility' }));
    await waitFor(() => expect(notices.at(-1)).toMatch(/^Visibility turned on · first audit /));
    expect(storedAutomations().map((a) => a.name)).toEqual(['Visibility audit', 'Visibility AI answers']);
    expect(orvanta.callsOf('visibility_answers_set').map((c) => c.args.assistants)).toEqual([['chatgpt']]);
    expect(config).toMatchObject({ assistants: ['chatgpt'], siteFolder: null });
    expect(service.calls.filter((c) => c.method === 'PUT').map((c) => c.path)).toEqual(['/projects/p1', '/projects/p1/visibility/answers/settings']);
  });

  it('with the check switched off, turns on the audit alone', async () => {
    await openSheet(QUESTION.text, 'Run the first checks now');
    await userEvent.click(screen.getByRole('checkbox', { name: 'Ask AI assistants your buyer questions' }));
    expect(screen.getByText('AI answers stays off. Its section on the Visibility page lets you set it up later, with your questions drafted again.')).toBeInTheDocument();
    await userEvent.type(screen.getByLabelText('Website'), 'fieldnotes.app');
    await userEvent.click(screen.getByRole('button', { name: 'Turn on weekly audit' }));
    await waitFor(() => expect(notices.at(-1)).toMatch(/^Weekly audit turned on/));
    expect(storedAutomations().map((a) => a.name)).toEqual(['Visibility audit']);
    expect(orvanta.callsOf('visibility_answers_set')).toEqual([]);
  });
});
