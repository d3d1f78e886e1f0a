import { screen, within } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { loadUiState } from '../../state/uiState';
import type { FakeOrvanta } from '../../test/fakeOrvanta';
import { FakeService, json } from '../../test/fakeService';
import { renderInPanels } from '../../test/panels';
import { freshPage, sessionFor, stubResizeObserver } from '../../test/reset';
import { brokerNeeds, brokerThroughService } from './brokerFixture';
import { PerformanceView } from './PerformanceView';
import { resetStatsStoresForTests } from './statsStore';

let service: FakeService;
let orvanta: FakeOrvanta;

function item(n: number, fields: Record<string, unknown> = {}) {
  return {
    targetId: `t${n}`,
    jobId: `j${n}`,
    projectId: 'p1',
    title: `Post ${n}`,
    provider: 'tiktok',
    connectionId: 'c1',
    destinationId: 'd1',
    destinationName: 'Tea shop',
    counts: { views: 1_250_000, likes: 12, comments: null, shares: 3 },
    updatedAt: new Date(Date.now() - 2 * 3_600_000).toISOString(),
    publishedAt: new Date(Date.now() - 3 * 86_400_000).toISOString(),
    freshness: 'current',
    issue: null,
    ...fields,
  };
}

const PAIR = {
  destination: { id: 'd1', connectionId: 'c1', provider: 'tiktok', name: 'Tea shop', kind: 'account', permission: 'observed' },
  connection: { id: 'c1', provider: 'tiktok', name: 'Tea shop', state: 'connected', failure: null, broker: false, revocation: 'none', removedAt: null, version: 1, scopes: [] },
};

function Switcher() {
  const [shown, setShown] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setShown((was) => !was)}>
        Switch view
      </button>
      {shown && <PerformanceView project={{ id: 'p1', name: 'Tea shop' }} />}
    </>
  );
}

function show() {
  return renderInPanels(<Switcher />);
}

beforeEach(async () => {
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  await loadUiState();
  stubResizeObserver();
  resetStatsStoresForTests();
  service = new FakeService().install();
  brokerThroughService(orvanta);
  orvanta.handlers.set('channels_probe', () => ({ connections: { c1: 'ok' }, destinations: {} }));
  service.on('GET', '/social/destinations', () => json(200, { items: [PAIR], nextCursor: null }));
  service.on('GET', '/projects', () => json(200, { items: [{ id: 'p1', name: 'Tea shop' }, { id: 'p2', name: 'Bakery' }], nextCursor: null }));
});

describe('the Performance view', () => {
  it('shows each row’s counts as reported, compact from 100,000 up, and refreshes the shown rows through the broker', async () => {
    let views = 1_250_000;
    service.on('GET', '/publication-stats', () => json(200, { items: [item(1, { counts: { views, likes: 12, comments: null, shares: 3 } })], nextCursor: null }));
    service.on('POST', '/publication-stats/refresh', () => {
      views = 2_000_000;
      return json(200, { items: [item(1, { counts: { views, likes: 12, comments: null, shares: 3 } })], results: [{ targetId: 't1', outcome: 'updated' }] });
    });
    const user = show();
    const row = (await screen.findByText('Post 1')).closest('tr') as HTMLElement;
    expect(within(row).getByText('1.3M')).toHaveAttribute('title', '1250000');
    expect(within(row).getByText('Not available')).toBeInTheDocument();
    expect(within(row).getByText('TikTok · Tea shop')).toBeInTheDocument();
    expect(screen.getByText('1 row')).toBeInTheDocument();
    expect(service.calls.some((c) => c.path === '/publication-stats?limit=25&projectId=p1')).toBe(true);

    await user.click(screen.getByRole('button', { name: 'Refresh' }));
    await screen.findByText('2M');
    expect(service.callsTo('/publication-stats/refresh').map((c) => c.body)).toEqual([{ targetIds: ['t1'] }]);
    expect(brokerNeeds(orvanta)).toEqual([{ connections: ['c1'], destinations: [] }]);
  });

  it.each([
    ['comes back empty', json(200, { items: [], nextCursor: null })],
    ['has a cursor the server no longer knows', json(400, { error: 'invalid_request', message: 'x', details: { issues: [{ path: 'cursor', message: 'Start again.' }] } })],
  ])('goes back to page one when a later page %s', async (_name, later) => {
    service.on('GET', '/publication-stats', (call) => (call.path.includes('cursor=25') ? later.clone() : json(200, { items: [item(1)], nextCursor: '25' })));
    const user = show();
    await screen.findByText('Post 1');
    await user.click(screen.getByRole('button', { name: 'Next page' }));
    await vi.waitFor(() => expect(service.calls.some((c) => c.path.includes('cursor=25'))).toBe(true));
    await vi.waitFor(() => expect(screen.getByRole('navigation', { name: 'Performance pages' })).toHaveTextContent('Page 1'));
    await vi.waitFor(() => expect(service.calls.filter((c) => c.path === '/publication-stats?limit=25&projectId=p1').length).toBeGreaterThanOrEqual(2));
    expect(await screen.findByText('Post 1')).toBeInTheDocument();
  });

  it('keeps its filters when shown again', async () => {
    service.on('GET', '/publication-stats', () => json(200, { items: [item(1)], nextCursor: null }));
    const user = show();
    await screen.findByText('Post 1');
    await user.click(screen.getByRole('combobox', { name: 'Project: Tea shop' }));
    await user.click(await screen.findByRole('option', { name: 'All projects' }));
    await vi.waitFor(() => expect(service.calls.some((c) => c.path === '/publication-stats?limit=25')).toBe(true));
    await user.click(screen.getByRole('button', { name: 'Switch view' }));
    const before = service.calls.length;
    await user.click(screen.getByRole('button', { name: 'Switch view' }));
    await screen.findByText('Post 1');
    expect(service.calls.slice(before).filter((c) => c.path.startsWith('/publication-stats')).map((c) => c.path)).toEqual(['/publication-stats?limit=25']);
  });

  it('an empty first page of the default filters says no posts are published yet', async () => {
    service.on('GET', '/publication-stats', () => json(200, { items: [], nextCursor: null }));
    show();
    expect(await screen.findByText('No published posts yet')).toBeInTheDocument();
    expect(screen.getByText('Posts published to TikTok, YouTube or Facebook appear here.')).toBeInTheDocument();
  });
});
