import { screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { brokerThroughService } from '../publishing/stats/brokerFixture';
import { loadUiState } from '../state/uiState';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { FakeService, json } from '../test/fakeService';
import { renderInPanels, WorkspaceNotice } from '../test/panels';
import { freshPage, sessionFor } from '../test/reset';
import { ChannelsSection } from './ChannelsScreen';

let service: FakeService;
let orvanta: FakeOrvanta;

const CONNECTION = {
  id: 'k1',
  provider: 'threads',
  name: 'Tea sign-in',
  subject: 's1',
  state: 'connected',
  failure: null,
  broker: false,
  revocation: 'none',
  removedAt: null,
  version: 3,
  scopes: ['threads_basic'],
  checkedAt: null,
  authorizedAt: null,
  createdAt: '2026-01-01T00:00:00Z',
};

function destination(over: Record<string, unknown> = {}) {
  return {
    id: 'd1',
    connectionId: 'k1',
    provider: 'threads',
    name: 'Tea talk',
    kind: 'account',
    remoteId: 'r-d1',
    permission: 'observed',
    agentPublishing: null,
    agentPublishingAvailable: true,
    consentPresetAvailable: false,
    version: 1,
    createdAt: '2026-01-01T00:00:00Z',
    ...over,
  };
}

const refused = () => json(409, { error: 'test_refused', message: 'The account changed meanwhile.' });

function serve(dest = destination()) {
  const pair = { destination: dest, connection: CONNECTION };
  service.on('GET', '/social/destinations', () => json(200, { items: [pair], nextCursor: null }));
  service.on('GET', '/social/connections', () => json(200, { items: [CONNECTION], nextCursor: null }));
  service.on('GET', '/social/attempts', () => json(200, { items: [] }));
  service.on('GET', '/social/providers', () => json(200, { items: [{ provider: 'threads', available: true, broker: false, access: 'approved', scopes: [], types: {} }] }));
  service.on('GET', '/social/destinations/d1', () => json(200, pair));
  service.on('GET', '/social/destinations/d1/projects', () => json(200, { items: [], nextCursor: null }));
  service.on('GET', '/social/connections/k1/impact', () =>
    json(200, { connection: CONNECTION, destinations: { items: [{ ...dest, projects: [] }], nextCursor: null }, publicationImpact: { activeTargets: 0 } }),
  );
}

async function openManage() {
  const user = renderInPanels(
    <>
      <ChannelsSection project={undefined} />
      <WorkspaceNotice />
    </>,
  );
  await user.click(await screen.findByRole('button', { name: 'Manage Tea talk' }));
  const sheet = await vi.waitFor(() => {
    const found = document.querySelector<HTMLElement>('[data-manage-sheet]');
    if (found === null) throw new Error('no Manage sheet yet');
    return found;
  });
  return { user, sheet };
}

beforeEach(async () => {
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  await loadUiState();
  service = new FakeService().install();
  brokerThroughService(orvanta);
  orvanta.handlers.set('channels_probe', () => ({ connections: { k1: 'ok' }, destinations: {} }));
  orvanta.handlers.set('channels_forget', () => null);
});

describe('the account sheets’ writes', () => {
  it('offers to authorize here when Check now is refused for lack of authorization, and shows another refusal in its own words', async () => {
    serve();
    let answer: 'authorize' | 'refuse' = 'authorize';
    orvanta.handlers.set('channels_call', () =>
      answer === 'authorize' ? Promise.reject({ code: 'channel_authorization_required', message: 'no tokens' }) : { status: 409, body: { error: 'test_refused', message: 'The account changed meanwhile.' } },
    );
    const { user, sheet } = await openManage();
    await user.click(within(sheet).getByRole('button', { name: 'Details' }));
    const check = within(sheet).getByRole('button', { name: 'Check now' });
    await user.click(check);
    expect(await within(sheet).findByText('This computer isn’t authorized to check this account. Authorize it here to check and post from this computer.')).toBeInTheDocument();
    expect(within(sheet).getAllByRole('button', { name: 'Authorize on this computer' })).toHaveLength(1);
    expect(check).toBeEnabled();

    answer = 'refuse';
    await user.click(check);
    expect(await within(sheet).findByText('The account changed meanwhile.')).toBeInTheDocument();
    expect(within(sheet).queryByText('This computer isn’t authorized to check this account. Authorize it here to check and post from this computer.')).toBeNull();
    expect(within(sheet).queryByRole('button', { name: 'Authorize on this computer' })).toBeNull();
  });

  it('keeps the disconnect sheet open on a refusal, with the reason and the account read again, and closes it with a notice once done', async () => {
    serve();
    let refuse = true;
    service.on('POST', '/social/connections/k1/disconnect', () => (refuse ? refused() : json(200, { ...CONNECTION, state: 'disconnected', version: 4 })));
    const { user, sheet } = await openManage();
    await user.click(within(sheet).getByRole('button', { name: /^Disconnect account/ }));
    const disconnect = await screen.findByRole('button', { name: 'Disconnect' });
    const impactReads = () => service.calls.filter((c) => c.path.startsWith('/social/connections/k1/impact')).length;
    const readsBefore = impactReads();

    await user.click(disconnect);
    const form = document.querySelector<HTMLElement>('[data-disconnect-sheet]')!;
    expect(await within(form).findByText('The account changed meanwhile.')).toBeInTheDocument();
    expect(within(form).getByText('Could not save')).toBeInTheDocument();
    await vi.waitFor(() => expect(impactReads()).toBeGreaterThan(readsBefore));
    expect(screen.getByRole('button', { name: 'Disconnect' })).toBeEnabled();
    expect(orvanta.callsOf('channels_forget').filter((c) => (c.args.connections as string[]).includes('k1'))).toHaveLength(0);

    refuse = false;
    await user.click(screen.getByRole('button', { name: 'Disconnect' }));
    await vi.waitFor(() => expect(screen.getByTestId('notice')).toHaveTextContent('Tea talk disconnected'));
    await vi.waitFor(() => expect(document.querySelector('[data-disconnect-sheet]')).toBeNull());
    expect(orvanta.callsOf('channels_forget').at(-1)!.args).toMatchObject({ connections: ['k1'], destinations: ['d1'] });
    expect(service.calls.filter((c) => c.method === 'POST' && c.path === '/social/connections/k1/disconnect').map((c) => c.body)).toEqual([
      { expectedVersion: 3, acknowledge: true },
      { expectedVersion: 3, acknowledge: true },
    ]);
  });

  it('shows why turning agent publishing off failed and lets it be tried again', async () => {
    serve(destination({ agentPublishing: { at: '2026-02-01T00:00:00Z' } }));
    service.on('PUT', '/social/destinations/d1/agent-publishing', refused);
    const { user, sheet } = await openManage();
    const toggle = within(sheet).getByRole('switch', { name: 'Let agents publish' });
    const listReads = () => service.calls.filter((c) => c.method === 'GET' && c.path.startsWith('/social/destinations/d1')).length;
    const readsBefore = listReads();
    await user.click(toggle);
    expect(await within(sheet).findByText('The account changed meanwhile.')).toBeInTheDocument();
    expect(service.calls.filter((c) => c.method === 'PUT').map((c) => c.body)).toEqual([{ enabled: false }]);
    await vi.waitFor(() => expect(listReads()).toBeGreaterThan(readsBefore));
    expect(within(sheet).getByRole('switch', { name: 'Let agents publish' })).toBeEnabled();
  });
});
