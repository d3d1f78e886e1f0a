// "Set up AI answers" in the page's panels, against a stand-in orvanta (settings commands, folder
// dialog, automation store file) and a stand-in account service.
import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { STORE_FILE, automationsStore } from '../../automations/store';
import { automationFixture } from '../../automations/testFixtures';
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
const AUDIT = automationFixture({ id: 'a-audit', name: 'Visibility audit', agent: { kind: 'claude', name: 'Claude Code', mono: 'CC' } });
const SAVED = { version: 3, questions: [{ id: 'qabcdefgh', text: 'What is the best notes app for writers?' }], competitors: ['Acme Notes'], names: ['Field Notes'], updatedAt: '2026-12-01T10:00:00Z' };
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
  config = { v: 1, projectId: 'p1', automationId: 'a-audit', siteFolder: null, answersAutomationId: null, assistants: [] };
  const host = new FakeSessionHost(orvanta);
  host.inner.detected = { clis: [fakeDetected('claude', 'Claude Code', 'CC', true)], shell: 'bash' };
  orvanta.handlers.set('visibility_state', () => ({ config, folder: null, pending: 0, proposals: [], declined: [], dismissed: [] }));
  orvanta.handlers.set('visibility_config_get', () => config);
  orvanta.handlers.set('visibility_config_set', (args) => {
    config = { ...config, automationId: args.automationId, siteFolder: args.siteFolder };
    return config;
  });
  orvanta.handlers.set('visibility_assistants', () => [
    { id: 'chatgpt', name: 'ChatGPT', available: true, credential: 'OpenAI key', defaultOn: true },
    { id: 'claude', name: 'Claude', available: false, credential: '', defaultOn: true },
  ]);
  orvanta.handlers.set('visibility_answers_set', (args) => {
    config = { ...config, answersAutomationId: args.answersAutomationId, assistants: args.assistants };
    return config;
  });
  orvanta.seed(STORE_FILE, { u1: { v: 1, automations: [AUDIT], runs: [], aliveAt: null } });
  service = new FakeService().install();
  service.on('GET', '/projects/p1/visibility/answers/settings', () => json(200, SAVED));
  service.on('GET', '/projects/p1/visibility/snapshots', () => json(200, { items: [] }));
  service.on('PUT', '/projects/p1/visibility/answers/settings', (call) => json(200, { ...(call.body as object), version: 4, updatedAt: '2026-12-16T10:00:00Z' }));
});

function Opener() {
  const open = useOpenVisibilitySetup(PROJECT);
  const toast = useExternalStore(visibilityToasts);
  useEffect(() => {
    if (toast !== null) notices.push(toast.text);
  }, [toast]);
  return (
    <button type="button" onClick={() => open('answers')}>
      open
    </button>
  );
}

async function openSheet() {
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
  await screen.findByText('What is the best notes app for writers?');
  await screen.findByText('The same agent as the site audit. It runs the questions through orvanta, then writes a next step for each question you’re missing from.');
  await userEvent.click(screen.getByRole('checkbox', { name: 'Run the first check now' }));
}

const storedAutomations = () => ((orvanta.file(STORE_FILE)?.u1 as { automations?: unknown[] } | undefined)?.automations ?? []) as Array<{ name: string; agent: { kind: string } }>;

describe('Set up AI answers', () => {
  it('saves the questions, makes the check with the audit’s agent and sets the assistants that can be asked', async () => {
    await openSheet();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Turn on AI answers' })).toBeEnabled());
    await userEvent.click(screen.getByRole('button', { name: 'Turn on AI answers' }));
    await waitFor(() => expect(notices.at(-1)).toMatch(/^AI answers turned on · first check /));
    const put = service.calls.filter((c) => c.method === 'PUT');
    expect(put.map((c) => c.body)).toEqual([{ version: 3, questions: SAVED.questions, competitors: ['Acme Notes'], names: ['Field Notes'] }]);
    expect(storedAutomations().map((a) => [a.name, a.agent.kind])).toEqual([
      ['Visibility audit', 'claude'],
      ['Visibility AI answers', 'claude'],
    ]);
    expect(orvanta.callsOf('visibility_answers_set').map((c) => c.args.assistants)).toEqual([['chatgpt']]);
  });

  it('takes the check back when the assistants can’t be set', async () => {
    orvanta.failing.set('visibility_answers_set', { code: 'io', message: 'Couldn’t read or write orvanta’s Visibility files: disk full' });
    await openSheet();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Turn on AI answers' })).toBeEnabled());
    await userEvent.click(screen.getByRole('button', { name: 'Turn on AI answers' }));
    expect(await screen.findByText('Couldn’t turn on AI answers')).toBeInTheDocument();
    await waitFor(() => expect(storedAutomations().map((a) => a.name)).toEqual(['Visibility audit']));
    expect(notices).toEqual([]);
  });
});
