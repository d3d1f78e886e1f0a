import { i18n } from '@lingui/core';
import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { loadUiState } from '../../state/uiState';
import type { FakeOrvanta } from '../../test/fakeOrvanta';
import { FakeService, json, type ServiceCall } from '../../test/fakeService';
import { renderInPanels, WorkspaceNotice } from '../../test/panels';
import { freshPage, sessionFor, stubResizeObserver } from '../../test/reset';
import { registerAuthorizeOpener, registerConnectOpener } from '../../workspace/publishOpener';
import { brokerThroughService } from '../stats/brokerFixture';
import { resetStatsStoresForTests } from '../stats/statsStore';
import { useOpenPublication } from './openPublication';
import { readPublication, uploadedCopyLine } from './publicationModel';
import { resetTargetActionsForTests } from './targetActions';

let service: FakeService;
let orvanta: FakeOrvanta;

const HOUR = 3_600_000;

function target(fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: 't1',
    provider: 'tiktok',
    state: 'queued',
    reason: null,
    detail: null,
    publishId: null,
    publicPostIds: [],
    destinationId: 'd1',
    destinationName: 'Tea shop TikTok',
    connectionId: 'c1',
    version: 4,
    dueAt: null,
    nextAt: null,
    consentAt: '2026-03-01T10:00:00.000Z',
    consentBy: 'user',
    attempts: [],
    settings: null,
    settledAt: null,
    resolvedBy: null,
    ...fields,
  };
}

function publication(targets: Record<string, unknown>[], fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: 'j1',
    projectId: 'p1',
    contentId: 'c1',
    title: 'Green tea',
    provider: targets[0]?.provider ?? 'tiktok',
    mode: 'now',
    timeZone: 'UTC',
    dueAt: null,
    version: 2,
    createdAt: '2026-03-01T09:00:00.000Z',
    media: [{ id: 'm1', name: 'tea.mp4', held: true }],
    summary: 'in_progress',
    targets,
    ...fields,
  };
}

const PAIR = {
  destination: { id: 'd1', connectionId: 'c1', provider: 'tiktok', name: 'Tea shop TikTok', kind: 'account', permission: 'observed' },
  connection: { id: 'c1', provider: 'tiktok', name: 'Tea shop', state: 'connected', failure: null, broker: false, revocation: 'none', removedAt: null, version: 1, scopes: [] },
};

function Opener() {
  const open = useOpenPublication();
  return (
    <button type="button" onClick={() => open('j1')}>
      Open publication
    </button>
  );
}

async function openSheet() {
  const user = renderInPanels(
    <>
      <Opener />
      <WorkspaceNotice />
    </>,
  );
  await user.click(screen.getByRole('button', { name: 'Open publication' }));
  await screen.findByRole('heading', { name: 'Green tea' });
  return user;
}

function serve(answer: Record<string, unknown>) {
  service.on('GET', '/publications/j1', () => json(200, answer));
}

function actionCalls(): ServiceCall[] {
  return service.callsTo('/publications/j1/targets/t1/actions');
}

beforeEach(async () => {
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  await loadUiState();
  stubResizeObserver();
  resetStatsStoresForTests();
  resetTargetActionsForTests();
  service = new FakeService().install();
  brokerThroughService(orvanta);
  orvanta.handlers.set('channels_probe', () => ({ connections: { c1: 'ok' }, destinations: {} }));
  service.on('GET', '/social/destinations', () => json(200, { items: [PAIR], nextCursor: null }));
  service.on('GET', '/publications/j1/stats', () => json(200, { items: [] }));
  service.on('GET', '/social/providers', () => json(200, { items: [{ provider: 'youtube', access: 'testing' }] }));
});

describe('an account’s section by its state', () => {
  const future = () => new Date(Date.now() + 2 * 24 * HOUR).toISOString();
  it.each([
    ['queued', { state: 'queued' }, 'Sending soon. It can still be cancelled until sending starts.'],
    ['sending', { state: 'sending' }, 'Sending to TikTok now. It can no longer be cancelled from orvanta.'],
    ['failed', { state: 'failed', reason: 'spam_risk' }, 'TikTok refused it (spam_risk). Nothing was published.'],
    ['published by the person', { state: 'published', resolvedBy: 'user' }, 'Marked as published from your check. Recorded as confirmed by you, not by TikTok.'],
    ['published with ids', { state: 'published', publicPostIds: ['p1'] }, 'Published on TikTok.'],
    ['published, ids erased', { state: 'published', identityErased: true }, 'Published. Its TikTok post ID was erased after the account’s data deletion request.'],
    ['cancelled before sending', { state: 'cancelled' }, 'Cancelled before sending. Nothing was posted for this account.'],
    ['cancelled schedule on YouTube', { state: 'cancelled', provider: 'youtube', publishId: 'v1' }, 'Schedule cancelled. YouTube keeps the video private on your channel. Delete it in YouTube Studio if you don’t need it.'],
    ['unknown without an id', { state: 'unknown' }, 'The request reached TikTok but no clear reply came back, so there is no TikTok post ID to check. Sending again could post it twice, so nothing happens automatically.'],
    ['interrupted', { state: 'action_required', reason: 'send_interrupted' }, 'Not sent: the send stopped before it reached TikTok.'],
    ['missed its time on TikTok', { state: 'action_required', reason: 'needs_rescheduling', dueAt: '2026-03-01T10:00:00.000Z' }, 'TikTok posts can’t be scheduled through orvanta: publish it now or cancel it.'],
    ['missed its time on Facebook', { state: 'action_required', reason: 'missed', provider: 'facebook', dueAt: '2026-03-01T10:00:00.000Z' }, 'Schedule it on Facebook, publish it now, or cancel it.'],
    ['processing, asked to publish', { state: 'processing', reason: 'finalize_started', publishId: 'x1' }, 'orvanta has asked TikTok to publish it, so it can no longer be cancelled from orvanta.'],
    ['held by YouTube', { state: 'scheduled_on_platform', provider: 'youtube', publishId: 'v9', dueAt: 'FUTURE' }, 'YouTube makes this video public at that time. orvanta and this computer don’t need to be on.'],
  ])('%s', async (_name, fields, line) => {
    const given = { ...fields } as Record<string, unknown>;
    if (given.dueAt === 'FUTURE') given.dueAt = future();
    serve(publication([target(given)]));
    await openSheet();
    const section = screen.getByRole('region', { name: 'Tea shop TikTok result' });
    expect(within(section).getByText(line)).toBeInTheDocument();
  });

  it('a post that missed its time is published now with resume, and says so', async () => {
    serve(publication([target({ state: 'action_required', reason: 'needs_rescheduling', dueAt: '2026-03-01T10:00:00.000Z' })]));
    service.on('POST', '/publications/j1/targets/t1/actions', () => json(200, publication([target({ state: 'queued', version: 5 })])));
    const user = await openSheet();
    expect(screen.queryByRole('button', { name: /Schedule on/ })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Publish now' }));
    expect(await screen.findByText('Sending it to TikTok now. Its result shows here.')).toBeInTheDocument();
    expect(actionCalls().map((c) => c.body)).toEqual([{ action: 'resume', version: 4 }]);
  });

  it('a YouTube schedule says Google has not approved orvanta yet, and names who holds it', async () => {
    serve(publication([target({ provider: 'youtube', state: 'scheduled_on_platform', publishId: 'v9', dueAt: future() })], { mode: 'scheduled' }));
    await openSheet();
    expect(await screen.findByText('Until Google approves orvanta, YouTube keeps this video private even after the scheduled time.')).toBeInTheDocument();
    expect(screen.getByText('YouTube · post v9')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Cancel schedule…' })).toBeEnabled();
  });

  it('lists the attempts by number with the platform’s code, and offers nothing to send again for a definite refusal until asked', async () => {
    const attempts = [
      { n: 2, startedAt: '2026-03-01T10:05:00.000Z', result: 'failed', providerCode: 'spam_risk', publishId: null },
      { n: 1, startedAt: '2026-03-01T10:00:00.000Z', result: 'unknown', providerCode: null, publishId: 'x1' },
    ];
    serve(publication([target({ state: 'failed', reason: 'spam_risk', attempts })]));
    const user = await openSheet();
    await user.click(screen.getByText('Send attempts · 2'));
    const rows = screen.getAllByRole('row').slice(1);
    expect(rows.map((row) => within(row).getAllByRole('cell')[0]!.textContent)).toEqual(['1', '2']);
    expect(within(rows[0]!).getByText('Sent · no reply')).toBeInTheDocument();
    expect(within(rows[1]!).getByText('Rejected · spam_risk')).toBeInTheDocument();
    expect(within(rows[1]!).getByText('No post ID yet')).toBeInTheDocument();
  });
});

describe('an unknown outcome', () => {
  it('sends again only once the duplicate risk is acknowledged, with the target’s version, through the broker', async () => {
    serve(publication([target({ state: 'unknown', publishId: 'x1' })]));
    service.on('POST', '/publications/j1/targets/t1/actions', () => {
      const next = publication([target({ state: 'queued', version: 5 })]);
      serve(next);
      return json(200, next);
    });
    const user = await openSheet();
    const send = screen.getByRole('button', { name: 'Send again' });
    expect(send).toBeDisabled();
    await user.click(screen.getByRole('checkbox', { name: /It is not on TikTok/ }));
    await user.click(send);
    await screen.findByText('Queued to send again as a new attempt. The unclear attempt stays in the history.');
    expect(actionCalls().map((c) => c.body)).toEqual([{ action: 'send_again', version: 4, acknowledgeDuplicateRisk: true }]);
    expect((orvanta.callsOf('channels_call')[0]!.args.request as { needs: unknown }).needs).toEqual({ connections: ['c1'], destinations: [] });
    expect(screen.getByText('Sending soon. It can still be cancelled until sending starts.')).toBeInTheDocument();
  });

  it('after an answer that never came, sends the very same request again and still shows the outcome as unknown', async () => {
    serve(publication([target({ state: 'unknown', publishId: 'x1' })]));
    orvanta.failing.set('channels_call', { code: 'channels_unreachable', message: 'The service could not be reached.' });
    const user = await openSheet();
    await user.click(screen.getByRole('checkbox', { name: /It is not on TikTok/ }));
    await user.click(screen.getByRole('button', { name: 'Send again' }));
    await vi.waitFor(() => expect(screen.getByRole('button', { name: 'Send again' })).toBeEnabled());
    const section = screen.getByRole('region', { name: 'Tea shop TikTok result' });
    expect(within(section).getByText('Outcome unknown')).toBeInTheDocument();
    expect(within(section).queryByText(/rejected it/)).toBeNull();

    // The server moved on meanwhile (a newer version); the retry still carries what was sent.
    serve(publication([target({ state: 'unknown', publishId: 'x1', version: 9 })]));
    orvanta.failing.delete('channels_call');
    service.on('POST', '/publications/j1/targets/t1/actions', () => json(409, { error: 'publication_conflict', message: 'changed' }));
    await user.click(screen.getByRole('button', { name: 'Send again' }));
    await screen.findByText('This post changed on the server. Reload it and try again.');
    const sent = orvanta.callsOf('channels_call').map((c) => (c.args.request as { body: unknown }).body);
    expect(sent).toEqual([
      { action: 'send_again', version: 4, acknowledgeDuplicateRisk: true },
      { action: 'send_again', version: 4, acknowledgeDuplicateRisk: true },
    ]);
    expect(within(section).getByText('Outcome unknown')).toBeInTheDocument();
  });

  it('“It is on TikTok” is sent without the broker, so it works where the account is not authorized', async () => {
    orvanta.handlers.set('channels_probe', () => ({ connections: { c1: 'missing' }, destinations: {} }));
    serve(publication([target({ state: 'unknown', publishId: 'x1' })]));
    service.on('POST', '/publications/j1/targets/t1/actions', () => json(200, publication([target({ state: 'published', resolvedBy: 'user', version: 5 })])));
    const user = await openSheet();
    await user.click(screen.getByRole('button', { name: 'It is on TikTok' }));
    await screen.findAllByText('Marked as published from your check. Recorded as confirmed by you, not by TikTok.');
    expect(actionCalls().map((c) => c.body)).toEqual([{ action: 'mark_published', version: 4 }]);
    expect(orvanta.callsOf('channels_call')).toHaveLength(0);
  });

  it('a refusal for lack of authorization shows the authorize banner and says nothing was sent', async () => {
    serve(publication([target({ state: 'unknown', publishId: 'x1' })]));
    service.on('POST', '/publications/j1/targets/t1/actions', () => json(409, { error: 'channel_authorization_required', message: 'Authorize it here.' }));
    const user = await openSheet();
    await user.click(screen.getByRole('button', { name: 'Check status now' }));
    expect(await screen.findByText('Authorize it on this computer, then try again. Nothing was sent.')).toBeInTheDocument();
    expect(screen.getByText('TikTok isn’t authorized on this computer.')).toBeInTheDocument();
  });
});

describe('a new time and cancelling', () => {
  const ahead = (ms: number) => new Date(Date.now() + ms).toISOString();
  const facebook = (fields: Record<string, unknown> = {}) =>
    target({ provider: 'facebook', destinationName: 'Tea Page', state: 'scheduled_on_platform', publishId: 'fb1', dueAt: ahead(3 * 24 * HOUR), ...fields });

  it('refuses a Facebook time 5 minutes ahead and sends nothing; a good time goes with the rescheduling consent', async () => {
    serve(publication([facebook()], { mode: 'scheduled', timeZone: 'UTC' }));
    service.on('POST', '/publications/j1/reschedule', () => json(200, publication([facebook({ version: 5 })], { mode: 'scheduled' })));
    const user = await openSheet();
    await user.click(screen.getByRole('button', { name: 'Change time…' }));
    await screen.findByText('Moves to the new time: Tea Page.');
    const soon = new Date(Date.now() + 5 * 60_000);
    const date = soon.toISOString().slice(0, 10);
    const time = soon.toISOString().slice(11, 16);
    await user.clear(screen.getByLabelText('Date'));
    await user.type(screen.getByLabelText('Date'), date);
    await user.clear(screen.getByLabelText('Time'));
    await user.type(screen.getByLabelText('Time'), time);
    await user.click(screen.getByRole('checkbox', { name: /I consent to Facebook/ }));
    await user.click(screen.getByRole('button', { name: 'Save new time' }));
    expect((await screen.findAllByRole('alert')).some((alert) => alert.textContent === 'Choose a time at least 10 minutes from now, or publish now.')).toBe(true);
    expect(service.callsTo('/publications/j1/reschedule')).toHaveLength(0);

    const later = new Date(Date.now() + 2 * 24 * HOUR);
    await user.clear(screen.getByLabelText('Date'));
    await user.type(screen.getByLabelText('Date'), later.toISOString().slice(0, 10));
    await user.click(screen.getByRole('button', { name: 'Save new time' }));
    await vi.waitFor(() => expect(service.callsTo('/publications/j1/reschedule')).toHaveLength(1));
    expect(service.callsTo('/publications/j1/reschedule')[0]!.body).toMatchObject({
      version: 2,
      wallTime: `${later.toISOString().slice(0, 10)}T${time}`,
      timeZone: 'UTC',
      consent: { textVersion: 'facebook-page-post-2026-11-27', accepted: true },
    });
    expect(await screen.findByTestId('notice')).toHaveTextContent('Green tea is scheduled on Facebook for');
  });

  it.each([
    ['a refusal', json(409, { error: 'publication_not_reschedulable' }), 'No account is left to move: each one was sent or finished.'],
    ['a missing authorization', json(409, { error: 'channel_authorization_required', message: 'Authorize it here.' }), 'Authorize it on this computer, then save the new time again. Nothing changed.'],
  ])('%s keeps the sheet open with its words', async (_name, answer, words) => {
    serve(publication([facebook()], { mode: 'scheduled' }));
    service.on('POST', '/publications/j1/reschedule', () => answer.clone());
    const user = await openSheet();
    await user.click(screen.getByRole('button', { name: 'Change time…' }));
    await user.click(await screen.findByRole('checkbox', { name: /I consent to Facebook/ }));
    await user.click(screen.getByRole('button', { name: 'Save new time' }));
    expect(await screen.findByText(words)).toBeInTheDocument();
    expect(service.callsTo('/publications/j1/reschedule')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Save new time' })).toBeEnabled();
  });

  it('without consent the new time is not saved', async () => {
    serve(publication([facebook()], { mode: 'scheduled' }));
    const user = await openSheet();
    await user.click(screen.getByRole('button', { name: 'Change time…' }));
    await user.click(await screen.findByRole('button', { name: 'Save new time' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Confirm consent for the new time.');
    expect(service.callsTo('/publications/j1/reschedule')).toHaveLength(0);
  });

  it('cannot cancel a publication whose only account is sending', async () => {
    serve(publication([target({ state: 'sending' })]));
    await openSheet();
    expect(screen.getByRole('button', { name: 'Cancel unsent' })).toBeDisabled();
  });

  it('cancels unsent accounts with a plain request and notes how many were cancelled', async () => {
    serve(publication([target({ state: 'queued' })]));
    service.on('POST', '/publications/j1/cancel', () => json(200, publication([target({ state: 'cancelled', version: 5 })])));
    const user = await openSheet();
    await user.click(screen.getByRole('button', { name: 'Cancel unsent' }));
    expect(await screen.findByText('These accounts have not been sent and will be cancelled: Tea shop TikTok.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Cancel unsent accounts' }));
    await vi.waitFor(() => expect(screen.getByTestId('notice')).toHaveTextContent('Cancelled 1 account for Green tea. Check the post for the actual result of each account.'));
    expect(service.callsTo('/publications/j1/cancel')[0]!.body).toBeUndefined();
    expect(orvanta.callsOf('channels_call')).toHaveLength(0);
  });

  it('a cancel refused for lack of authorization keeps the post scheduled, says until when and waits for the token status to change', async () => {
    const due = ahead(3 * 24 * HOUR);
    service.on('GET', '/social/destinations', () =>
      json(200, { items: [{ destination: { ...PAIR.destination, provider: 'facebook', name: 'Tea Page' }, connection: { ...PAIR.connection, provider: 'facebook' } }], nextCursor: null }),
    );
    serve(publication([facebook({ dueAt: due })], { mode: 'scheduled' }));
    service.on('POST', '/publications/j1/cancel', () => json(409, { error: 'channel_authorization_required', message: 'Authorize it here.' }));
    const user = await openSheet();
    await user.click(screen.getByRole('button', { name: 'Cancel schedule…' }));
    await user.click(await screen.findByRole('button', { name: 'Cancel schedule' }));
    expect(await screen.findByText('Facebook didn’t cancel this post.')).toBeInTheDocument();
    expect(screen.getByText(/^Tea Page isn’t authorized on this computer\. The post is still scheduled for /)).toBeInTheDocument();
    expect(screen.getByText('Authorize the Page here, then cancel again.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Cancel schedule' })).toBeDisabled();
    expect(orvanta.callsOf('channels_call')[0]!.args.request).toMatchObject({ body: {}, needs: { connections: ['c1'], destinations: ['d1'] } });
  });
});

describe('the uploaded copy line', () => {
  const read = (targets: Record<string, unknown>[], media: unknown[] = [{ name: 'a', held: true }]) => readPublication(publication(targets, { media }))!;
  it.each([
    ['an account still waiting', [target({ state: 'queued' })], undefined, 'Cloud copy held for this post. It cannot be removed while the post is waiting or unresolved.'],
    ['every copy released', [target({ state: 'failed' })], [{ name: 'a', held: false }], 'Cloud copy released. Content history and file identity are kept.'],
    ['every account published', [target({ state: 'published' })], undefined, 'Hold released. Every account published, so the cloud copy is removed at the next cleanup unless something else uses it.'],
    ['nothing settled', [target({ state: 'cancelled' })], undefined, 'Cloud copy hold released.'],
  ])('%s', (_name, targets, media, line) => {
    expect(uploadedCopyLine(read(targets, media))).toBe(line);
  });

  it('keeps the copy a week after the last account settled', () => {
    const line = uploadedCopyLine(read([target({ state: 'failed', settledAt: '2026-03-01T10:00:00Z' }), target({ id: 't2', state: 'cancelled', settledAt: '2026-03-03T10:00:00Z' })]));
    expect(line).toBe(`Hold released. Cloud copy kept until ${i18n.date(new Date('2026-03-10T10:00:00Z'), { dateStyle: 'medium' })} so you can retry, unless something else uses it.`);
  });
});

describe('the counts of a published account', () => {
  const stats = (fields: Record<string, unknown> = {}) => ({
    targetId: 't1',
    jobId: 'j1',
    projectId: 'p1',
    title: 'Green tea',
    provider: 'tiktok',
    connectionId: 'c1',
    destinationId: 'd1',
    destinationName: 'Tea shop TikTok',
    counts: { views: 120, likes: 4, comments: null, shares: 1 },
    updatedAt: new Date(Date.now() - 2 * HOUR).toISOString(),
    publishedAt: '2026-03-01T10:00:00.000Z',
    freshness: 'current',
    issue: null,
    ...fields,
  });

  it('shows the platform’s counts and when they were updated', async () => {
    serve(publication([target({ state: 'published', publicPostIds: ['p1'] })], { summary: 'published' }));
    service.on('GET', '/publications/j1/stats', () => json(200, { items: [stats()] }));
    await openSheet();
    const counts = await screen.findByText('Updated 2 hours ago');
    const grid = counts.closest('[data-counts]') as HTMLElement;
    expect(within(grid).getByText('Views').nextSibling).toHaveTextContent('120');
    expect(within(grid).getByText('Comments').nextSibling).toHaveTextContent('Not available');
  });

  it('a post with two TikTok post ids says orvanta doesn’t add up their counts', async () => {
    serve(publication([target({ state: 'published', publicPostIds: ['p1', 'p2'] })], { summary: 'published' }));
    service.on('GET', '/publications/j1/stats', () => json(200, { items: [stats({ freshness: 'no_post', counts: {} })] }));
    await openSheet();
    expect(await screen.findByText('Not available. This post has several TikTok post IDs, and orvanta doesn’t add up their counts.')).toBeInTheDocument();
  });

  it('a Threads post says there are no stats and never asks for them', async () => {
    serve(publication([target({ provider: 'threads', state: 'published', publicPostIds: ['p1'] })], { summary: 'published' }));
    await openSheet();
    expect(screen.getByText('orvanta doesn’t show stats for Threads.')).toBeInTheDocument();
    expect(service.callsTo('/publications/j1/stats')).toHaveLength(0);
  });

  it('an account not authorized here says so and offers to authorize it', async () => {
    orvanta.handlers.set('channels_probe', () => ({ connections: { c1: 'missing' }, destinations: {} }));
    serve(publication([target({ state: 'published', publicPostIds: ['p1'] })], { summary: 'published' }));
    service.on('GET', '/publications/j1/stats', () => json(200, { items: [stats()] }));
    await openSheet();
    expect(await screen.findByText('This account isn’t authorized on this computer. Authorize it to update these counts. Updated 2 hours ago.')).toBeInTheDocument();
  });

  it.each([
    ['never authorized here: the authorize sheet opens', 'missing', 'sheet'],
    ['its sign-in here refused on a refresh: signing in again starts at once', 'ok', 'again'],
  ])('“Authorize on this computer” for an account %s', async (_name, token, opens) => {
    orvanta.handlers.set('channels_probe', () => ({ connections: { c1: token }, destinations: {} }));
    serve(publication([target({ state: 'published', publicPostIds: ['p1'] })], { summary: 'published' }));
    service.on('GET', '/publications/j1/stats', () => json(200, { items: [stats()] }));
    service.on('POST', '/publication-stats/refresh', () => json(200, { items: [stats()], results: [{ targetId: 't1', outcome: 'skipped', reason: 'authorize_on_this_computer' }] }));
    const authorize = vi.fn();
    const connect = vi.fn();
    const unregister = [registerAuthorizeOpener(authorize), registerConnectOpener(connect)];
    try {
      await openSheet();
      await screen.findByText('Updated 2 hours ago', { exact: false });
      if (token === 'ok') await userEvent.click(screen.getByRole('button', { name: 'Refresh' }));
      await userEvent.click(await screen.findByRole('button', { name: 'Authorize on this computer' }));
      if (opens === 'sheet') {
        expect(authorize).toHaveBeenCalledWith(expect.objectContaining({ id: 'c1' }), expect.anything(), expect.anything());
        expect(connect).not.toHaveBeenCalled();
      } else {
        expect(connect).toHaveBeenCalledWith(expect.objectContaining({ provider: 'tiktok', reconnect: expect.objectContaining({ id: 'c1' }), authorize: 'again' }));
        expect(authorize).not.toHaveBeenCalled();
      }
    } finally {
      for (const undo of unregister) undo();
    }
  });

  it('a connection that can’t read counts offers to reconnect it through the channel sheets', async () => {
    serve(publication([target({ state: 'published', publicPostIds: ['p1'] })], { summary: 'published' }));
    service.on('GET', '/publications/j1/stats', () => json(200, { items: [stats({ issue: { code: 'permission_missing' } })] }));
    const connect = vi.fn();
    const unregister = registerConnectOpener(connect);
    try {
      await openSheet();
      await screen.findByText('This connection can’t read counts. Reconnect TikTok to allow it; publishing still works. Updated 2 hours ago.');
      await userEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
      expect(connect).toHaveBeenCalledWith(expect.objectContaining({ provider: 'tiktok', reconnect: expect.objectContaining({ id: 'c1' }) }));
    } finally {
      unregister();
    }
  });
});
