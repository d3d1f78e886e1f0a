// The audit settings sheet in the page's panels, against a stand-in orvanta (settings commands, folder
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
import { useOpenAuditSettings } from './AuditSettingsSheet';
import { resetVisibilityStoresForTests } from '../stores';

const PROJECT = projectRecord('p1', 'Field Notes');

let orvanta: FakeOrvanta;
let service: FakeService;
let config: Record<string, unknown> | null;
const AUDIT = automationFixture({ id: 'a-audit', name: 'Visibility audit', schedule: { kind: 'weekly', day: 1, hour: 9, minute: 0 } });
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
  config = { v: 1, projectId: 'p1', automationId: 'a-audit', siteFolder: '/home/ada/site', answersAutomationId: null, assistants: [] };
  const host = new FakeSessionHost(orvanta);
  host.inner.detected = { clis: [fakeDetected('claude', 'Claude Code', 'CC', true)], shell: 'bash' };
  orvanta.handlers.set('visibility_state', () => ({ config, folder: { exists: true, git: true, branch: 'main', head: 'abc' }, pending: 0, proposals: [], declined: [], dismissed: [] }));
  orvanta.handlers.set('visibility_config_get', () => config);
  orvanta.handlers.set('visibility_config_set', (args) => {
    config = { ...config, automationId: args.automationId, siteFolder: args.siteFolder };
    return config;
  });
  orvanta.handlers.set('visibility_assistants', () => []);
  orvanta.handlers.set('visibility_folder_inspect', () => ({ exists: true, git: false, branch: null, head: null }));
  orvanta.seed(STORE_FILE, { u1: { v: 1, automations: [AUDIT], runs: [], aliveAt: null } });
  service = new FakeService().install();
  service.on('GET', '/projects/p1/visibility/answers/settings', () => json(200, { version: 0, questions: [], competitors: [], names: [] }));
  service.on('GET', '/projects/p1/visibility/snapshots', () =>
    json(200, { items: [{ id: 's2', checklistVersion: 3, auditedAt: '2026-12-14T09:20:00Z' }, { id: 's1', checklistVersion: 3, auditedAt: '2026-12-07T09:20:00Z' }] }),
  );
  service.on('GET', '/projects/p1/visibility/snapshots/s2', () => json(200, { id: 's2', checklistVersion: 3, checks: [{ id: 'seo.robots' }, { id: 'seo.title' }] }));
});

function Opener() {
  const open = useOpenAuditSettings(PROJECT);
  const toast = useExternalStore(visibilityToasts);
  useEffect(() => {
    if (toast !== null) notices.push(toast.text);
  }, [toast]);
  return (
    <button type="button" onClick={() => open()}>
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
  await screen.findByText('Git · main');
}

const storedAutomations = () => ((orvanta.file(STORE_FILE)?.u1 as { automations?: unknown[] } | undefined)?.automations ?? []) as Array<{ name: string }>;

describe('Audit settings', () => {
  it('shows the folder, the automation, the checklist and the history', async () => {
    await openSheet();
    expect(screen.getByText('~/site')).toBeInTheDocument();
    expect(await screen.findByText(/^v3 · since .* · 2 checks$/)).toBeInTheDocument();
    expect(screen.getByText('2 audits · saved to your account')).toBeInTheDocument();
    expect(screen.getByText('The audit is the “Visibility audit” automation. Its schedule, agent and prompt are edited there.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled();
  });

  it('removes the folder, keeping the audit automation', async () => {
    await openSheet();
    await userEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(notices).toEqual(['Site folder removed · audits report only']));
    expect(orvanta.callsOf('visibility_config_set').map((c) => c.args)).toEqual([{ projectId: 'p1', automationId: 'a-audit', siteFolder: null }]);
  });

  it('turns the weekly audit off and keeps the saved folder', async () => {
    await openSheet();
    await userEvent.click(screen.getByRole('button', { name: 'Turn off…' }));
    expect(screen.getByText('Turn off deletes the weekly audit automation. Your score history stays.')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Turn off' }));
    await waitFor(() => expect(notices).toEqual(['Weekly audit turned off · your score history stays']));
    expect(storedAutomations()).toEqual([]);
    expect(orvanta.callsOf('visibility_config_set').map((c) => c.args)).toEqual([{ projectId: 'p1', automationId: null, siteFolder: '/home/ada/site' }]);
  });

  it('keeps the sheet open with the message when turning off fails', async () => {
    orvanta.failing.set('visibility_config_set', { code: 'io', message: 'Couldn’t read or write orvanta’s Visibility files: disk full' });
    await openSheet();
    await userEvent.click(screen.getByRole('button', { name: 'Turn off…' }));
    await userEvent.click(screen.getByRole('button', { name: 'Turn off' }));
    expect(await screen.findByText('Couldn’t read or write orvanta’s Visibility files: disk full')).toBeInTheDocument();
    expect(screen.queryByText('Turn off the weekly audit?')).toBeNull();
    expect(notices).toEqual([]);
  });
});
