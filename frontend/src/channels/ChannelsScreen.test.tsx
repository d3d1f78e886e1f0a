import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { ProjectPanels } from '../panels/ProjectPanels';
import { StackSheet } from '../panels/StackSheet';
import { loadUiState } from '../state/uiState';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { FakeService, json } from '../test/fakeService';
import { WorkspaceNotice } from '../test/panels';
import { projectRecord } from '../test/projects';
import { freshPage, sessionFor } from '../test/reset';
import { ProjectWorkspace } from '../workspace/ProjectWorkspace';
import { WorkspaceContexts } from '../workspace/WorkspaceContexts';
import { ChannelsSection } from './ChannelsScreen';

let service: FakeService;
let orvanta: FakeOrvanta;

function connection(id: string, over: Record<string, unknown> = {}) {
  return {
    id,
    provider: 'threads',
    name: `Sign-in ${id}`,
    subject: 's',
    state: 'connected',
    failure: null,
    broker: false,
    revocation: 'none',
    removedAt: null,
    version: 1,
    scopes: ['threads_basic'],
    checkedAt: null,
    authorizedAt: null,
    createdAt: '2026-01-01T00:00:00Z',
    ...over,
  };
}

function destination(id: string, connectionId: string, name: string) {
  return {
    id,
    connectionId,
    provider: 'threads',
    name,
    kind: 'account',
    remoteId: `r-${id}`,
    permission: 'observed',
    agentPublishing: null,
    agentPublishingAvailable: true,
    consentPresetAvailable: false,
    version: 1,
    createdAt: '2026-01-01T00:00:00Z',
  };
}

function serve(pairs: { destination: unknown; connection: unknown }[]) {
  service.on('GET', '/social/destinations', () => json(200, { items: pairs, nextCursor: null }));
  service.on('GET', '/social/connections', () => json(200, { items: pairs.map((p) => p.connection), nextCursor: null }));
  service.on('GET', '/social/attempts', () => json(200, { items: [] }));
  service.on('GET', '/social/providers', () =>
    json(200, { items: [{ provider: 'threads', available: true, broker: false, access: 'approved', scopes: [], types: {} }] }),
  );
}

function show(archived = false, withProject = false) {
  render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <WorkspaceContexts>
          <StackSheet isMobile={false} labels={{ close: 'Close panel', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
            <ProjectPanels>
              <ChannelsSection project={withProject ? projectRecord('p1', 'Tea shop', archived) : undefined} />
              <WorkspaceNotice />
            </ProjectPanels>
          </StackSheet>
        </WorkspaceContexts>
      </ProjectWorkspace>
    </I18nProvider>,
  );
}

beforeEach(async () => {
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  await loadUiState();
  service = new FakeService().install();
  orvanta.handlers.set('channels_forget', () => null);
});

afterEach(() => {
  cleanup();
});

describe('the Channels screen', () => {
  it('says in Linux words that the keyring couldn’t be read, and asks again on Retry', async () => {
    serve([{ destination: destination('d1', 'k1', 'Tea talk'), connection: connection('k1') }]);
    let probes = 0;
    orvanta.handlers.set('channels_probe', () => {
      probes += 1;
      return Promise.reject({ code: 'channel_store_unavailable', message: 'locked' });
    });
    show();
    const banner = await screen.findByText((_c, el) => el?.hasAttribute('data-credential-banner') === true);
    expect(banner).toHaveTextContent(
      'Couldn’t read this computer’s credential store. The system keyring is locked or orvanta was denied access. Unlock it or allow access, then retry. Your channels on orvanta are unchanged.',
    );
    expect(banner).not.toHaveTextContent('macOS');
    const row = screen.getByText('Tea talk').closest('[data-channel-row]') as HTMLElement;
    expect(within(row).getByText('Connected · can’t check this computer')).toBeInTheDocument();
    const before = probes;
    fireEvent.click(within(banner).getByRole('button', { name: 'Retry' }));
    await vi.waitFor(() => expect(probes).toBeGreaterThan(before));
  });

  it('checks a reconnected account once per version through the broker', async () => {
    serve([{ destination: destination('d1', 'k1', 'Tea talk'), connection: connection('k1', { failure: 'recheck_required', version: 4 }) }]);
    orvanta.handlers.set('channels_probe', () => ({ connections: { k1: 'ok' }, destinations: {} }));
    orvanta.handlers.set('channels_call', () => ({ status: 200, body: { connection: connection('k1', { version: 4, failure: 'recheck_required' }), destinations: [] } }));
    show();
    await screen.findByText('Tea talk');
    await vi.waitFor(() => expect(orvanta.callsOf('channels_call').length).toBeGreaterThan(0));
    // The check answered, the lists were read again with the same version: no second check.
    await vi.waitFor(() => expect(service.calls.filter((c) => c.path.startsWith('/social/destinations')).length).toBeGreaterThan(1));
    const checks = orvanta.callsOf('channels_call').map((c) => c.args.request as { path: string; needs: unknown });
    expect(checks).toEqual([expect.objectContaining({ path: '/social/connections/k1/check', needs: { connections: ['k1'], destinations: [] } })]);
  });

  it('forgets the tokens of a disconnected account once', async () => {
    serve([{ destination: destination('d1', 'k1', 'Tea talk'), connection: connection('k1', { state: 'disconnected' }) }]);
    orvanta.handlers.set('channels_probe', () => ({ connections: {}, destinations: {} }));
    show();
    await screen.findByText('1 disconnected');
    await vi.waitFor(() => expect(orvanta.callsOf('channels_forget')).toHaveLength(1));
    expect(orvanta.callsOf('channels_forget')[0]!.args).toMatchObject({ userId: 'u1', connections: ['k1'], destinations: ['d1'] });
  });

  it('leaves no unfinished connection behind when Connect comes as a panel closes', async () => {
    serve([{ destination: destination('d1', 'k1', 'Tea talk'), connection: connection('k1') }]);
    orvanta.handlers.set('channels_probe', () => ({ connections: { k1: 'ok' }, destinations: {} }));
    show();
    fireEvent.click(await screen.findByRole('button', { name: 'Manage Tea talk' }));
    const close = (await screen.findAllByRole('button', { name: 'Close panel' })).at(-1)!;
    const add = screen.getByRole('button', { name: 'Add account' });
    const connectOpen = () => screen.queryByRole('heading', { name: 'Connect a channel' }) !== null;
    fireEvent.click(close);
    // The stack turns this one away: it has just closed a panel.
    fireEvent.click(add);
    expect(connectOpen()).toBe(false);
    await vi.waitFor(() => {
      if (!connectOpen()) fireEvent.click(add);
      expect(connectOpen()).toBe(true);
    });
    expect(screen.getByTestId('notice')).toBeEmptyDOMElement();
  });

  it('keeps an archived project from getting new accounts', async () => {
    serve([]);
    orvanta.handlers.set('channels_probe', () => ({ connections: {}, destinations: {} }));
    show(true, true);
    await screen.findByText('Archived project: its accounts stay listed. Restore it before adding accounts.');
    // The banner comes with the project; the providers' buttons come with their own read.
    expect(await screen.findByRole('button', { name: 'Connect Threads' })).toBeDisabled();
    expect(await screen.findByText('None in this project')).toBeInTheDocument();
  });
});
