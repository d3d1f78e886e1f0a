import { act, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { API_ORIGIN } from '../../lib/config';
import { getLane, loadUiState } from '../../state/uiState';
import type { FakeOrvanta } from '../../test/fakeOrvanta';
import { FakeService, json, type ServiceCall } from '../../test/fakeService';
import { contentRecord, contentRevision } from '../../test/content';
import { renderInPanels } from '../../test/panels';
import { freshPage, sessionFor, stubResizeObserver } from '../../test/reset';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { useContentWorkspace } from '../../workspace/ContentWorkspace';
import { admissionStore } from '../model';
import { useOpenPublish } from './openPublish';

let service: FakeService;
let orvanta: FakeOrvanta;
let post = 'c1';

const REVISION = contentRevision();

const record = (id: string) => contentRecord({ id });

function pair(id: string, provider: string, name: string) {
  return {
    destination: { id, connectionId: `k-${id}`, provider, name, kind: 'account', remoteId: id, permission: 'observed', agentPublishing: null, agentPublishingAvailable: false, consentPresetAvailable: false, version: 1, createdAt: '' },
    connection: { id: `k-${id}`, provider, name, subject: id, state: 'connected', failure: null, broker: false, revocation: 'none', removedAt: null, version: 1, scopes: [], checkedAt: null, authorizedAt: null, createdAt: '' },
  };
}

const VERSIONS: Record<string, string> = { facebook: 'facebook-page-post-2026-11-27', threads: 'threads-post-2026-10-16' };

function preflightAnswer(call: ServiceCall) {
  const body = call.body as { destinationId: string; settings?: Record<string, unknown> };
  const provider = body.destinationId.startsWith('fb') ? 'facebook' : 'threads';
  const blockers = [];
  if (provider === 'threads' && body.settings !== undefined && body.settings.text === '') blockers.push({ code: 'settings_invalid', message: 'A text post needs text.', field: 'text' });
  return {
    eligible: blockers.length === 0,
    blockers,
    dependencyToken: `dep-${body.destinationId}`,
    destination: { id: body.destinationId, name: body.destinationId },
    format: 'text',
    copy: { body: 'Fresh leaves', media: [] },
    internalTitle: 'Green tea',
    media: [],
    variantKey: 'shared',
    submission: { consentTextVersion: VERSIONS[provider], scheduling: provider === 'facebook' ? { available: true, windowMs: { min: 600_000, max: 2_592_000_000 } } : { available: false, reason: 'not_supported' } },
    facts: {},
  };
}

function Opener() {
  const open = useOpenPublish();
  return (
    <button type="button" onClick={() => open({ contentId: post, projectId: 'p1' })}>
      Open publish
    </button>
  );
}

function Notice() {
  const { notice } = useProjectWorkspace();
  const content = useContentWorkspace();
  return (
    <>
      <p data-testid="notice">{notice}</p>
      <button type="button" onClick={() => content.invalidate()}>
        Saved elsewhere
      </button>
    </>
  );
}

async function openSheet() {
  const user = renderInPanels(
    <>
        <Opener />
        <Notice />
    </>,
  );
  await user.click(screen.getByRole('button', { name: 'Open publish' }));
  return user;
}

const hint = () => document.querySelector('[data-slot="gate-hint"]')?.textContent ?? '';
const lane = (platform: string) => document.querySelector<HTMLElement>(`[data-lane="${platform}"]`)!;
const consentBox = (platform: string) => lane(platform).querySelector<HTMLElement>('[data-slot="consent-box"] [role="checkbox"]')!;
const publications = () => service.callsTo('/projects/p1/publications');

/** Waits until each lane has checked its settings and asks for consent. */
async function untilConfirmable() {
  await waitFor(() => expect(hint()).toBe('Confirm Facebook and Threads to publish'), { timeout: 4000 });
}

beforeEach(async () => {
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  await loadUiState();
  stubResizeObserver();
  // A fresh post per test: the page-wide send records outlive every sheet.
  post = `c-${Math.random().toString(36).slice(2)}`;
  service = new FakeService().install();
  service.on('GET', `/content/${post}`, () => json(200, record(post)));
  service.on('GET', '/social/destinations', () => json(200, { items: [pair('fb1', 'facebook', 'Tea Page'), pair('th1', 'threads', 'tea.threads')], nextCursor: null }));
  service.on('POST', '/social/preflight', (call) => json(200, preflightAnswer(call)));
  service.on('POST', '/projects/p1/publications', (call) => json(201, { id: `job-${(call.body as { variantKey: string }).variantKey}`, title: 'Green tea' }));
  // The broker adds this computer's tokens; here it passes the request on to the service.
  orvanta.handlers.set('channels_call', async (args) => {
    const request = args.request as { method: string; path: string; body: unknown };
    const response = await fetch(`${API_ORIGIN}${request.path}`, { method: request.method, body: JSON.stringify(request.body) });
    const text = await response.text();
    return { status: response.status, body: text === '' ? null : (JSON.parse(text) as unknown) };
  });
});

describe('the Publish sheet', () => {
  it('tells what is missing as the person goes, and takes consent back when the settings change', async () => {
    const user = await openSheet();
    await screen.findByText('Facebook · Tea Page');
    await untilConfirmable();
    // Each account was checked through the broker with its own connection's tokens.
    const asked = orvanta.callsOf('channels_call').map((c) => c.args.request as { path: string; needs: { connections: string[] } });
    expect(asked.filter((r) => r.path === '/social/preflight').map((r) => r.needs.connections[0])).toEqual(expect.arrayContaining(['k-fb1', 'k-th1']));
    const main = () => screen.getByRole('button', { name: /Publish now/ });
    expect(main()).toBeDisabled();

    await user.click(consentBox('facebook'));
    expect(hint()).toBe('Confirm Threads to publish');
    await user.click(consentBox('threads'));
    expect(hint()).toBe('');
    expect(main()).toBeEnabled();
    expect(main()).toHaveTextContent('Publish now to 2 channels');

    // Emptying the Threads text: its consent goes, and the hint names the lane's settings.
    await user.clear(within(lane('threads')).getByLabelText('Post text'));
    expect(consentBox('threads')).not.toBeChecked();
    expect(consentBox('facebook')).toBeChecked();
    await waitFor(() => expect(hint()).toBe('Finish Threads settings'));
    expect(main()).toBeDisabled();
    expect(within(lane('threads')).getByText('A text post needs text.')).toBeInTheDocument();

    await user.type(within(lane('threads')).getByLabelText('Post text'), 'Steeped');
    await waitFor(() => expect(hint()).toBe('Confirm Threads to publish'), { timeout: 4000 });
    // The edited text was checked again with the settings as they are now.
    const last = service.callsTo('/social/preflight').filter((c) => (c.body as { destinationId: string }).destinationId === 'th1').at(-1)!;
    expect(last.body).toMatchObject({ settings: { text: 'Steeped', format: 'text' } });
  });

  it('sends one request per platform, each with its own retry key and the tokens of its accounts', async () => {
    const user = await openSheet();
    await untilConfirmable();
    await user.click(consentBox('facebook'));
    await user.click(consentBox('threads'));
    await user.click(screen.getByRole('button', { name: 'Publish now to 2 channels' }));

    await waitFor(() => expect(publications()).toHaveLength(2));
    const bodies = publications().map((c) => c.body as Record<string, unknown>);
    const facebook = bodies.find((b) => (b.consent as { textVersion: string }).textVersion === VERSIONS.facebook)!;
    expect(facebook).toMatchObject({
      contentId: post,
      revisionId: 'r1',
      variantKey: 'shared',
      mode: 'now',
      targets: [{ destinationId: 'fb1', settings: { format: 'text', message: 'Fresh leaves' }, dependencyToken: 'dep-fb1' }],
      consent: { textVersion: VERSIONS.facebook, accepted: true },
    });
    expect(typeof facebook.mutationId).toBe('string');
    expect(new Set(bodies.map((b) => b.mutationId)).size).toBe(2);
    const sends = orvanta.callsOf('channels_call').map((c) => c.args.request as { path: string; needs: unknown }).filter((r) => r.path === '/projects/p1/publications');
    expect(sends.map((r) => r.needs)).toEqual(
      expect.arrayContaining([
        { connections: ['k-fb1'], destinations: ['fb1'] },
        { connections: ['k-th1'], destinations: [] },
      ]),
    );
    await waitFor(() => expect(screen.getByTestId('notice')).toHaveTextContent('Green tea is being sent to Facebook and Threads. Follow each account’s result in Publishing.'));
    expect(within(lane('facebook')).getByText('Sent')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Publish now' })).toBeDisabled();
    expect(hint()).toBe('Sent to every ticked channel');
  });

  it('retries a platform of unknown outcome with the same body and key, and never counts it as failed', async () => {
    let answers = 0;
    service.on('POST', '/projects/p1/publications', (call) => {
      const threads = (call.body as { consent: { textVersion: string } }).consent.textVersion === VERSIONS.threads;
      if (threads && answers++ === 0) return json(502, null);
      return json(201, { id: 'job', title: 'Green tea' });
    });
    const user = await openSheet();
    await untilConfirmable();
    await user.click(consentBox('facebook'));
    await user.click(consentBox('threads'));
    await user.click(screen.getByRole('button', { name: 'Publish now to 2 channels' }));

    const retry = await screen.findByRole('button', { name: 'Try Threads again' });
    expect(within(lane('threads')).getByText('Not confirmed')).toBeInTheDocument();
    expect(within(lane('threads')).getByText(/No answer came back, so it isn’t known yet whether Threads got this post/)).toBeInTheDocument();
    expect(within(lane('facebook')).getByText('Sent')).toBeInTheDocument();
    const first = publications().find((c) => (c.body as { consent: { textVersion: string } }).consent.textVersion === VERSIONS.threads)!;
    expect(retry).toBeEnabled();

    await user.click(retry);
    await waitFor(() => expect(within(lane('threads')).getByText('Sent')).toBeInTheDocument());
    const threadsSends = publications().filter((c) => (c.body as { consent: { textVersion: string } }).consent.textVersion === VERSIONS.threads);
    expect(threadsSends).toHaveLength(2);
    expect(threadsSends[1]!.body).toEqual(first.body);
    // Facebook, sent already, was not sent again.
    expect(publications()).toHaveLength(3);
  });

  it('keeps a lane whose check fails apart: the others go once it is unticked', async () => {
    service.on('POST', '/social/preflight', (call) =>
      (call.body as { destinationId: string }).destinationId === 'th1' ? json(500, { error: 'internal', message: 'Threads check broke.' }) : json(200, preflightAnswer(call)),
    );
    const user = await openSheet();
    await waitFor(() => expect(hint()).toBe('Fix or untick Threads to publish'), { timeout: 4000 });
    expect(within(lane('threads')).getByText('Threads can’t take this post yet')).toBeInTheDocument();
    expect(within(lane('threads')).getByText('Threads check broke.')).toBeInTheDocument();
    expect(within(lane('threads')).getByRole('button', { name: 'Check again' })).toBeInTheDocument();
    expect(screen.getByText('1 channel can’t take this post')).toBeInTheDocument();

    await user.click(screen.getByRole('checkbox', { name: 'Threads · tea.threads' }));
    await waitFor(() => expect(hint()).toBe('Confirm Facebook to publish'), { timeout: 4000 });
    await user.click(consentBox('facebook'));
    await user.click(screen.getByRole('button', { name: 'Publish now to 1 channel' }));
    await waitFor(() => expect(publications()).toHaveLength(1));
    expect(admissionStore.attempts(`${post}:r1`).admissions).toEqual({ facebook: { state: 'sent', jobId: 'job-shared', title: 'Green tea' } });
  });

  it('shows the authorize banner for an account without tokens here, and checks again by itself once it is authorized', async () => {
    let authorized = false;
    service.on('POST', '/social/preflight', (call) => {
      const threads = (call.body as { destinationId: string }).destinationId === 'th1';
      if (threads && !authorized) return json(403, { error: 'channel_authorization_required', message: 'No tokens', details: { connectionId: 'k-th1', destinationIds: ['th1'] } });
      return json(200, preflightAnswer(call));
    });
    await openSheet();
    await waitFor(() => expect(hint()).toBe('Authorize Threads on this computer first.'), { timeout: 4000 });
    expect(within(lane('threads')).getByText('Threads isn’t authorized on this computer.')).toBeInTheDocument();
    expect(within(lane('threads')).getByText('Not on this computer')).toBeInTheDocument();

    // The account is authorized elsewhere meanwhile; coming back to the window reads the tokens again.
    authorized = true;
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await untilConfirmable();
    expect(within(lane('threads')).queryByText('Threads isn’t authorized on this computer.')).toBeNull();
  });

  it('keeps edited settings across a close of the sheet until they are sent', async () => {
    const user = await openSheet();
    await untilConfirmable();
    const text = () => within(lane('threads')).getByLabelText<HTMLTextAreaElement>('Post text');
    await user.clear(text());
    await user.type(text(), 'Second steep');
    await untilConfirmable();
    await user.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(document.querySelector('[data-lane]')).toBeNull());

    await new Promise((wait) => setTimeout(wait, 320));
    await user.click(screen.getByRole('button', { name: 'Open publish' }));
    await waitFor(() => expect(text().value).toBe('Second steep'), { timeout: 4000 });
    await user.click(consentBox('facebook'));
    await waitFor(() => expect(consentBox('threads')).toBeEnabled(), { timeout: 4000 });
    await user.click(consentBox('threads'));
    await user.click(screen.getByRole('button', { name: 'Publish now to 2 channels' }));
    await waitFor(() => expect(within(lane('threads')).getByText('Sent')).toBeInTheDocument());
    const threads = publications().find((c) => (c.body as { consent: { textVersion: string } }).consent.textVersion === VERSIONS.threads)!;
    expect(threads.body).toMatchObject({ targets: [{ settings: { text: 'Second steep' } }] });
    expect(getLane('u1', post, 'r1', 'threads')).toBeUndefined();
  });

  it.each([
    ['never published: offered', 0, true],
    ['published before: the type is kept', 2, false],
  ])('a post whose video TikTok would take as a video offers "Change type" only while its type is open, %s', async (_name, historyJobs, offered) => {
    const clip = { ...REVISION, variants: { shared: { body: 'Fresh leaves', media: [{ mediaId: 'v1', altText: '' }] } } };
    service.on('GET', `/content/${post}`, () => json(200, { ...record(post), currentRevision: clip }));
    service.on('GET', `/content/${post}/impact`, () => json(200, { publicationImpact: { historyJobs } }));
    service.on('GET', '/media/v1', () =>
      json(200, { id: 'v1', projectId: 'p1', originalName: 'tea.mp4', mimeType: 'video/mp4', size: 10, sha256: 'a'.repeat(64), state: 'accessible', version: 1, inLibrary: false, archived: false, retryAfter: null, failure: null, width: 1080, height: 1920, durationMs: 20_000 }),
    );
    service.on('GET', '/social/destinations', () => json(200, { items: [pair('tk1', 'tiktok', 'teashop')], nextCursor: null }));
    await openSheet();
    expect(await screen.findByText('Takes it as a TikTok video. Tick it to post there too. · Not ticked for you')).toBeInTheDocument();
    await waitFor(() => expect(service.callsTo(`/content/${post}/impact`).length).toBeGreaterThan(0));
    if (offered) expect(await screen.findByRole('button', { name: 'Change type' })).toBeInTheDocument();
    else {
      await waitFor(() => expect(screen.queryByText('Checking…')).toBeNull());
      expect(screen.queryByRole('button', { name: 'Change type' })).toBeNull();
    }
  });

  it('points at the lane that needs a choice, and shows the unchosen field once the person follows the hint', async () => {
    const photo = { ...REVISION, variants: { shared: { body: 'Fresh leaves', media: [{ mediaId: 'm1', altText: '' }] } } };
    service.on('GET', `/content/${post}`, () => json(200, { ...record(post), currentRevision: photo }));
    service.on('GET', '/media/m1', () =>
      json(200, { id: 'm1', projectId: 'p1', originalName: 'tea.jpg', mimeType: 'image/jpeg', size: 10, sha256: 'a'.repeat(64), state: 'accessible', version: 1, inLibrary: false, archived: false, retryAfter: null, failure: null, width: 800, height: 800 }),
    );
    service.on('GET', '/social/destinations', () => json(200, { items: [pair('tk1', 'tiktok', 'teashop')], nextCursor: null }));
    service.on('POST', '/social/tiktok/preflight', (call) =>
      json(200, {
        ...preflightAnswer(call),
        format: 'photos',
        copy: { body: 'Fresh leaves', media: [{ altText: '' }] },
        media: [{ mediaId: 'm1', name: 'tea.jpg', mimeType: 'image/jpeg', accessible: true, version: 1, altText: '' }],
        submission: { consentTextVersion: 'tiktok-direct-post-2026-10-14', scheduling: { available: false } },
        creator: { nickname: 'Tea Shop', username: 'teashop', privacyOptions: ['PUBLIC_TO_EVERYONE', 'SELF_ONLY'] },
        access: { audit: 'approved' },
      }),
    );
    const user = await openSheet();
    await waitFor(() => expect(hint()).toBe('Choose TikTok privacy'), { timeout: 4000 });
    expect(within(lane('tiktok')).getByText('Choose settings')).toBeInTheDocument();
    // The photo the post carries, as TikTok will get it.
    expect(within(lane('tiktok')).getByRole('listitem', { name: 'Preview of media 1' })).toBeInTheDocument();
    // Privacy has no default, and saying so before the person got there would be a scolding.
    expect(within(lane('tiktok')).queryByText('Choose who can view this post. Nothing is selected by default.')).toBeNull();
    expect(consentBox('tiktok')).toBeDisabled();

    await user.click(screen.getByRole('button', { name: 'Choose TikTok privacy' }));
    expect(within(lane('tiktok')).getByText('Choose who can view this post. Nothing is selected by default.')).toBeInTheDocument();
    await user.click(within(lane('tiktok')).getByRole('combobox', { name: 'Who can view this post' }));
    await user.click(await screen.findByRole('option', { name: 'Everyone' }));
    await waitFor(() => expect(hint()).toBe('Confirm TikTok to publish'), { timeout: 4000 });
    const last = service.callsTo('/social/tiktok/preflight').at(-1)!;
    expect(last.body).toMatchObject({ destinationId: 'tk1', settings: { format: 'photos', privacyLevel: 'PUBLIC_TO_EVERYONE' } });
  });

  it.each([
    ['nothing was sent: the sheet moves to the newer version', false],
    ['a platform was sent: the sheet keeps its version and warns', true],
  ])('a newer save of the post while the sheet is open, %s', async (_name, sendFirst) => {
    const user = await openSheet();
    await untilConfirmable();
    if (sendFirst) {
      await user.click(screen.getByRole('checkbox', { name: 'Threads · tea.threads' }));
      await user.click(consentBox('facebook'));
      await user.click(screen.getByRole('button', { name: 'Publish now to 1 channel' }));
      await waitFor(() => expect(within(lane('facebook')).getByText('Sent')).toBeInTheDocument());
    }
    const asked = service.callsTo('/social/preflight').length;
    const newer = { ...REVISION, id: 'r2', number: 2 };
    service.on('GET', `/content/${post}`, () => json(200, { ...record(post), version: 2, currentRevisionId: 'r2', currentRevision: newer }));
    await user.click(screen.getByRole('button', { name: 'Saved elsewhere' }));
    if (sendFirst) {
      await screen.findByText('This post changed');
      expect(screen.getByText('A newer version was saved after this was sent. Close this and choose Publish… again to publish the latest version.')).toBeInTheDocument();
      expect(screen.getByRole('button', { name: /Publish now|Try/ })).toBeDisabled();
      expect(within(lane('facebook')).getByText('Sent')).toBeInTheDocument();
    } else {
      // The lanes start over on the newer version and check it.
      await waitFor(() => expect(service.callsTo('/social/preflight').slice(asked).map((c) => (c.body as { revisionId: string }).revisionId)).toContain('r2'));
      await untilConfirmable();
      expect(screen.queryByText('This post changed')).toBeNull();
    }
  });
});
