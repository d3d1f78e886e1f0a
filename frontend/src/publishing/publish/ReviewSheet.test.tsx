import { screen, waitFor } from '@testing-library/react';
import { useEffect } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { API_ORIGIN } from '../../lib/config';
import { useProjectPanels } from '../../panels/ProjectPanels';
import { loadUiState } from '../../state/uiState';
import type { FakeOrvanta } from '../../test/fakeOrvanta';
import { FakeService, json, type ServiceCall } from '../../test/fakeService';
import { renderInPanels, WorkspaceNotice } from '../../test/panels';
import { freshPage, sessionFor, stubResizeObserver } from '../../test/reset';
import type { Platform } from '../model';
import type { RequestContext } from '../requests/requestsModel';
import { registerPublicationOpener } from '../screen/publicationOpener';
import { useOpenReview } from './openPublish';

let service: FakeService;
let orvanta: FakeOrvanta;

function pair(id: string, provider: string, name: string, fields: Record<string, unknown> = {}) {
  return {
    destination: { id, connectionId: `k-${id}`, provider, name, kind: 'page', remoteId: id, permission: 'observed', agentPublishing: null, agentPublishingAvailable: false, consentPresetAvailable: false, version: 1, createdAt: '', ...fields },
    connection: { id: `k-${id}`, provider, name, subject: id, state: 'connected', failure: null, broker: false, revocation: 'none', removedAt: null, version: 1, scopes: [], checkedAt: null, authorizedAt: null, createdAt: '' },
  };
}

const VERSIONS: Record<string, string> = { facebook: 'facebook-page-post-2026-11-27', tiktok: 'tiktok-direct-post-2026-10-14' };

/** Each account answers by this table: eligible unless named here with its blockers. */
let refusals: Record<string, { code: string; message: string }[]> = {};
let creator: Record<string, unknown> | null = null;

function preflight(call: ServiceCall, provider: string) {
  const body = call.body as { destinationId: string; settings?: Record<string, unknown> };
  const blockers = body.settings === undefined ? [] : (refusals[body.destinationId] ?? []);
  const photos = provider === 'tiktok';
  return {
    eligible: blockers.length === 0,
    blockers,
    dependencyToken: `dep-${body.destinationId}-${JSON.stringify(body.settings ?? null).length}`,
    destination: { id: body.destinationId, name: body.destinationId },
    format: photos ? 'photos' : 'text',
    copy: { body: 'Fresh leaves', media: photos ? [{ altText: '' }] : [] },
    internalTitle: 'Green tea',
    media: photos ? [{ mediaId: 'm1', name: 'tea.jpg', mimeType: 'image/jpeg', accessible: true, version: 2, altText: '' }] : [],
    variantKey: 'shared',
    submission: { consentTextVersion: VERSIONS[provider], scheduling: { available: false, reason: 'not_supported' } },
    facts: {},
    ...(photos && creator !== null ? { creator } : {}),
    ...(photos ? { access: { audit: 'approved' } } : {}),
  };
}

/** Opens a stand-in of the publication's sheet through the panel stack, as the Publishing screen's opener does. */
function PublicationOpener() {
  const { openPanel } = useProjectPanels();
  useEffect(() => registerPublicationOpener((jobId) => void openPanel(() => 'Publication', () => <p>Publication {jobId}</p>)), [openPanel]);
  return null;
}

async function openReview(platform: Platform, request?: RequestContext) {
  function Opener() {
    const open = useOpenReview();
    return (
      <button type="button" onClick={() => open({ platform, projectId: 'p1', contentId: 'c1', revisionId: 'r1', variant: 'shared', request: request as RequestContext })}>
        Open review
      </button>
    );
  }
  const user = renderInPanels(
    <>
        <Opener />
        <PublicationOpener />
        <WorkspaceNotice />
    </>,
  );
  await user.click(screen.getByRole('button', { name: 'Open review' }));
  return user;
}

const publications = () => service.callsTo('/projects/p1/publications');

beforeEach(async () => {
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  await loadUiState();
  stubResizeObserver();
  refusals = {};
  creator = { nickname: 'Tea Shop', username: 'teashop', privacyOptions: ['PUBLIC_TO_EVERYONE', 'SELF_ONLY'] };
  service = new FakeService().install();
  service.on('GET', '/content/c1', () => json(404, { error: 'not_found' }));
  service.on('GET', '/social/destinations', () => json(200, { items: [pair('fbA', 'facebook', 'Page A'), pair('fbB', 'facebook', 'Page B')], nextCursor: null }));
  service.on('POST', '/social/preflight', (call) => json(200, preflight(call, 'facebook')));
  service.on('POST', '/social/tiktok/preflight', (call) => json(200, preflight(call, 'tiktok')));
  service.on('POST', '/projects/p1/publications', () => json(201, { id: 'job1', title: 'Green tea' }));
  orvanta.handlers.set('channels_call', async (args) => {
    const request = args.request as { method: string; path: string; body: unknown };
    const response = await fetch(`${API_ORIGIN}${request.path}`, { method: request.method, body: JSON.stringify(request.body) });
    const text = await response.text();
    return { status: response.status, body: text === '' ? null : (JSON.parse(text) as unknown) };
  });
});

const REQUEST: RequestContext = { requestId: 'req1', destinationIds: ['fbA', 'fbB'], schedule: null };

describe('a review sheet', () => {
  it('checks the settings again after an edit before anything can be sent', async () => {
    const user = await openReview('facebook', { ...REQUEST, destinationIds: ['fbA'] });
    await screen.findByText('These post settings are not checked yet. Review them, then check.');
    const publish = screen.getByRole('button', { name: 'Publish now' });
    expect(publish).toBeDisabled();
    await user.click(screen.getByRole('button', { name: 'Check these settings' }));
    await screen.findByText('Content, media, Page and settings passed the current checks. Facebook can still reject a post after it is sent.');
    const consent = screen.getByRole('checkbox', { name: /I consent to orvanta publishing this to Page A on Facebook now\./ });
    await user.click(consent);
    expect(publish).toBeEnabled();

    await user.click(screen.getByRole('button', { name: 'Edit post settings' }));
    const message = await screen.findByLabelText('Message');
    await user.type(message, ' and more');
    expect(await screen.findByText('Settings changed. They are not checked yet, and any earlier consent no longer applies.')).toBeInTheDocument();
    expect(consent).not.toBeChecked();
    expect(consent).toBeDisabled();
    expect(publish).toBeDisabled();

    await user.click(screen.getByRole('button', { name: 'Check and return to review' }));
    await waitFor(() => expect(screen.getByRole('checkbox', { name: /I consent/ })).toBeEnabled());
    const last = service.callsTo('/social/preflight').at(-1)!;
    expect(last.body).toMatchObject({ destinationId: 'fbA', settings: { format: 'text', message: 'Fresh leaves and more' } });
  });

  it('sends nothing when an extra account the agent suggested is refused on its own check', async () => {
    refusals = { fbB: [{ code: 'page_restricted', message: 'This Page can’t post right now.' }] };
    const user = await openReview('facebook', REQUEST);
    // The first suggestion is chosen; the other starts ticked among the extras.
    expect(await screen.findByRole('radio', { name: 'Page A' })).toBeChecked();
    expect(await screen.findByRole('checkbox', { name: 'Page B' })).toBeChecked();
    await user.click(await screen.findByRole('button', { name: 'Check these settings' }));
    await user.click(await screen.findByRole('checkbox', { name: /I consent to orvanta publishing this to Page A, Page B on Facebook now\./ }));
    await user.click(screen.getByRole('button', { name: 'Publish now' }));
    expect(await screen.findByText('Page B cannot take this post: This Page can’t post right now. Untick it or review it on its own. Nothing was sent.')).toBeInTheDocument();
    expect(publications()).toHaveLength(0);
    expect(screen.getByRole('checkbox', { name: /I consent/ })).not.toBeChecked();

    // Unticked, the chosen Page alone goes, with the request's id and its own token.
    await user.click(screen.getByRole('checkbox', { name: 'Page B' }));
    await user.click(screen.getByRole('checkbox', { name: /I consent to orvanta publishing this to Page A on Facebook now\./ }));
    await user.click(screen.getByRole('button', { name: 'Publish now' }));
    await waitFor(() => expect(publications()).toHaveLength(1));
    expect(publications()[0]!.body).toMatchObject({ requestId: 'req1', targets: [{ destinationId: 'fbA' }], consent: { textVersion: VERSIONS.facebook, accepted: true } });
    expect(typeof (publications()[0]!.body as { mutationId?: unknown }).mutationId).toBe('string');
    await waitFor(() => expect(screen.getByTestId('notice')).toHaveTextContent('Green tea is being published to Facebook. Follow each Page’s result in Publishing.'));
  });

  it('chooses the suggested account that is still linked and offers no other', async () => {
    await openReview('facebook', { ...REQUEST, destinationIds: ['gone', 'fbB'] });
    expect(await screen.findByRole('radio', { name: 'Page B' })).toBeChecked();
    expect(screen.queryByRole('checkbox', { name: 'gone' })).toBeNull();
    expect(screen.getByRole('checkbox', { name: 'Page A' })).not.toBeChecked();
  });

  it('cannot edit or confirm TikTok without the creator’s current options', async () => {
    creator = null;
    service.on('GET', '/social/destinations', () => json(200, { items: [pair('tk1', 'tiktok', 'teashop')], nextCursor: null }));
    await openReview('tiktok');
    expect(await screen.findAllByText('Settings need TikTok’s current creator options, which are not available. No earlier options are reused.')).not.toHaveLength(0);
    expect(screen.getByRole('button', { name: 'Edit TikTok settings' })).toBeDisabled();
    expect(screen.getByRole('checkbox', { name: /I reviewed this content/ })).toBeDisabled();
  });

  it('offers the agent preset only while no extra account is ticked', async () => {
    service.on('GET', '/social/destinations', () =>
      json(200, { items: [pair('tk1', 'tiktok', 'teashop', { consentPresetAvailable: true }), pair('tk2', 'tiktok', 'teabar')], nextCursor: null }),
    );
    const user = await openReview('tiktok', { requestId: 'req2', destinationIds: ['tk1'], schedule: null });
    const preset = await screen.findByRole('checkbox', { name: /I let agents post to teashop on TikTok with these settings/ });
    expect(preset).toBeDisabled();
    await user.click(screen.getByRole('checkbox', { name: 'teabar' }));
    expect(screen.queryByRole('checkbox', { name: /I let agents post/ })).toBeNull();
  });

  it('puts the new publication’s sheet in place of the review once it is sent', async () => {
    const user = await openReview('facebook', { ...REQUEST, destinationIds: ['fbA'] });
    await user.click(await screen.findByRole('button', { name: 'Check these settings' }));
    await user.click(await screen.findByRole('checkbox', { name: /I consent to orvanta publishing this to Page A on Facebook now\./ }));
    await user.click(screen.getByRole('button', { name: 'Publish now' }));
    expect(await screen.findByText('Publication job1')).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Publish now' })).toBeNull());
    expect(publications()).toHaveLength(1);
  });

  it('publishes to TikTok with the privacy chosen in its settings, then saves the agent preset', async () => {
    const presets: ServiceCall[] = [];
    service.on('GET', '/social/destinations', () => json(200, { items: [pair('tk1', 'tiktok', 'teashop', { consentPresetAvailable: true })], nextCursor: null }));
    service.on('PUT', '/social/destinations/tk1/consent-preset', (call) => {
      presets.push(call);
      return json(200, {});
    });
    const user = await openReview('tiktok', { requestId: 'req3', destinationIds: ['tk1'], schedule: null });
    await screen.findByText('These settings are not checked yet. Open TikTok settings and choose who can view the post.');
    // The saved content's photo, as it will be posted.
    expect(screen.getByRole('listitem', { name: 'Preview of media 1' })).toBeInTheDocument();
    const summary = () => document.querySelector<HTMLElement>('[data-slot="review-summary"]')!;
    expect(summary()).toHaveTextContent('Privacy');
    expect(summary()).toHaveTextContent('Not chosen');
    expect(screen.getByRole('button', { name: 'Check these settings' })).toBeDisabled();

    await user.click(screen.getByRole('button', { name: 'Edit TikTok settings' }));
    await user.click(await screen.findByRole('combobox', { name: 'Who can view this post' }));
    await user.click(await screen.findByRole('option', { name: 'Everyone' }));
    await user.click(screen.getByRole('button', { name: 'Check and return to review' }));
    // The side sheet closes before the review takes clicks again.
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Check and return to review' })).toBeNull());
    await screen.findByText('Content, media, account and settings passed the current checks. TikTok can still reject a post after it is sent.');
    expect(summary()).toHaveTextContent('Everyone');

    // A closed panel leaves the stack deaf to clicks for a moment.
    await new Promise((wait) => setTimeout(wait, 300));
    await user.click(screen.getByRole('checkbox', { name: /I reviewed this content, account and settings and consent to orvanta sending this media to TikTok now/ }));
    await user.click(screen.getByRole('checkbox', { name: /I let agents post to teashop on TikTok/ }));
    await user.click(screen.getByRole('button', { name: 'Publish now' }));
    await waitFor(() => expect(screen.getByTestId('notice')).toHaveTextContent('Green tea is being sent to TikTok. Follow each account’s result in Publishing.'));
    expect(publications()[0]!.body).toMatchObject({
      variantKey: 'shared',
      targets: [{ destinationId: 'tk1', settings: { format: 'photos', privacyLevel: 'PUBLIC_TO_EVERYONE' } }],
      consent: { textVersion: VERSIONS.tiktok, accepted: true },
    });
    expect(presets).toHaveLength(1);
    expect(presets[0]!.body).toEqual({
      settings: { privacyLevel: 'PUBLIC_TO_EVERYONE', allowComment: false, allowDuet: false, allowStitch: false, commercial: null, aiGenerated: false, autoAddMusic: false },
      consentTextVersion: VERSIONS.tiktok,
      presetTextVersion: 'consent-preset-2026-11-18',
      accepted: true,
    });
  });
});
