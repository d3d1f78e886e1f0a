import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { API_ORIGIN } from '../lib/config';
import { loadUiState } from '../state/uiState';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { FakeService, json } from '../test/fakeService';
import { renderInPanels } from '../test/panels';
import { freshPage, sessionFor } from '../test/reset';
import { ChannelsSection } from './ChannelsScreen';

let service: FakeService;
let orvanta: FakeOrvanta;

// Each test's sign-in has an id of its own: the page hands an attempt over at most once.
let id = 'a0';
let seq = 0;
const consentOf = () => `${API_ORIGIN}/social/consent/${id}?state=secret`;

function attempt(phase: string, over: Record<string, unknown> = {}) {
  return { id, provider: 'facebook', phase, version: 2, name: 'Ada', subject: 's1', failure: null, broker: false, reconnectConnectionId: null, maxSelection: 20, discoveryComplete: true, result: null, ...over };
}

function candidate(remoteId: string, permission = 'observed') {
  return { remoteId, name: `Page ${remoteId}`, permission, existingConnectionId: null, existingId: null, expectedVersion: 0 };
}

const providers = [
  { provider: 'facebook', available: true, broker: false, access: 'approved', scopes: ['pages_manage_posts'], types: {} },
  { provider: 'threads', available: true, broker: false, access: 'approved', scopes: ['threads_basic'], types: {} },
];

function setUp({ authorizeUrl, candidates = [candidate('p1'), candidate('p2')] }: { authorizeUrl?: string; candidates?: unknown[] } = {}) {
  seq += 1;
  id = `a${seq}`;
  service.on('GET', '/social/destinations', () => json(200, { items: [], nextCursor: null }));
  service.on('GET', '/social/connections', () => json(200, { items: [], nextCursor: null }));
  service.on('GET', '/social/attempts', () => json(200, { items: [] }));
  service.on('GET', '/social/providers', () => json(200, { items: providers }));
  service.on('POST', '/social/attempts', () => json(201, { ...attempt('pending'), authorizeUrl: authorizeUrl ?? consentOf() }));
  service.on('GET', `/social/attempts/${id}`, () => json(200, attempt('selection')));
  service.on('GET', `/social/attempts/${id}/candidates`, () => json(200, { items: candidates, nextCursor: null }));
  service.on('POST', `/social/attempts/${id}/confirm`, () => json(200, attempt('confirmed', { version: 3, result: { connectionId: 'k1' } })));
}

beforeEach(async () => {
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  await loadUiState();
  service = new FakeService().install();
  orvanta.handlers.set('channels_probe', () => ({ connections: {}, destinations: {} }));
  orvanta.handlers.set('channels_forget', () => null);
});

afterEach(() => {
  cleanup();
});

async function connectFacebook() {
  renderInPanels(<ChannelsSection project={undefined} />);
  fireEvent.click(await screen.findByRole('button', { name: 'Connect Facebook Pages' }));
}

const confirms = () => service.calls.filter((c) => c.method === 'POST' && c.path === `/social/attempts/${id}/confirm`);

describe('the connect sheet', () => {
  it('opens the consent page it was given, and nothing on another host', async () => {
    setUp();
    await connectFacebook();
    await screen.findByText('First choices');
    expect(orvanta.callsOf('plugin:opener|open_url').map((c) => c.args.url)).toEqual([consentOf()]);
    cleanup();

    orvanta.calls.length = 0;
    setUp({ authorizeUrl: 'https://facebook.com.evil.example/dialog/oauth' });
    await connectFacebook();
    await screen.findByText('Could not open the system browser. Keep this attempt and retry opening consent.');
    expect(orvanta.callsOf('plugin:opener|open_url')).toEqual([]);
  });

  it('chooses nothing for the person among several Pages, and sends nothing without a choice', async () => {
    setUp();
    await connectFacebook();
    const list = await screen.findByText('First choices');
    const sheet = list.closest('[data-project-panel]') as HTMLElement;
    await within(sheet).findByRole('checkbox', { name: 'Page p2' });
    expect(within(sheet).getByRole('checkbox', { name: 'Page p1' })).not.toBeChecked();
    fireEvent.click(within(sheet).getByRole('button', { name: 'Connect 0 Pages' }));
    await within(sheet).findByText('Choose at least one. Nothing is chosen for you.');
    expect(confirms()).toEqual([]);
  });

  it('never chooses or lets the person choose the one Page they can’t post to', async () => {
    setUp({ candidates: [candidate('p1', 'missing_page_task')] });
    await connectFacebook();
    const box = await screen.findByRole('checkbox', { name: 'Page p1' });
    expect(box).not.toBeChecked();
    expect(box).toBeDisabled();
    expect(screen.getByText('Your role on this Page can’t post')).toBeInTheDocument();
  });

  it.each([
    ['the sign-in expired on its way', () => json(200, { status: 409, body: { error: 'handoff_expired', message: 'expired' } }), 'It expired before it arrived'],
    ['the credential store refused it', () => Promise.reject({ code: 'channel_store_unavailable', message: 'locked' }), 'This computer’s credential store couldn’t save it'],
    ['the broker could not reach the service', () => Promise.reject({ code: 'channels_unreachable', message: 'down' }), 'It didn’t arrive, so nothing was saved here.'],
  ])('tells why this computer didn’t receive the sign-in when %s', async (_, reply, text) => {
    setUp({ candidates: [candidate('p1')] });
    orvanta.handlers.set('channels_call', () => {
      const answer = reply();
      return answer instanceof Response ? answer.json() : answer;
    });
    await connectFacebook();
    const box = await screen.findByRole('checkbox', { name: 'Page p1' });
    await vi.waitFor(() => expect(box).toBeChecked());
    fireEvent.click(screen.getByRole('button', { name: 'Connect 1 Page' }));
    const failed = await screen.findByText((_content, element) => element?.getAttribute('data-handoff-failed') !== null && element?.textContent?.includes(text) === true);
    expect(failed).toHaveTextContent('This computer didn’t receive the sign-in.');
    expect(confirms()).toHaveLength(1);
    const sent = confirms()[0]!.body;
    expect(typeof sent === 'string' ? JSON.parse(sent) : sent).toEqual({ expectedVersion: 2, selected: [{ remoteId: 'p1', expectedVersion: 0, rebind: false }] });
    // The handoff goes through the broker, once.
    expect(orvanta.callsOf('channels_call').map((c) => (c.args.request as { path: string }).path)).toEqual([`/social/attempts/${id}/handoff`]);
    expect(screen.getByRole('button', { name: 'Try again' })).toBeInTheDocument();
  });
});
