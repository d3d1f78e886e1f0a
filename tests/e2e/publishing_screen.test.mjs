// The Publishing section end to end against orvanta and the real orvanta-backend: a project with a
// Facebook Page linked and two agents' requests waiting. The section shows its empty list, the
// requests banner and the sidebar's count; the person opens the requests, declines one with a
// reason the backend keeps, and both counts follow; the calendar shows this computer's month,
// is remembered across a reload and is pictured in both appearances.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { test } from 'node:test';

import { backendAs, backendSkip, camera, clickUntil, ipc, keyring, openPage, signedInWithProject, stepsOf, waitFor } from './harness.mjs';
import { consent } from './social.mjs';

const skip = await backendSkip();
const { shot } = camera('publishing');

/** Connects a Facebook Page on the backend and links it to the project; answers the Page's id and its attempt. */
async function linkPageAttempt(token, projectId, pageName) {
  const attempt = await backendAs('/social/attempts', token, { method: 'POST', body: { provider: 'facebook' } });
  assert.equal(attempt.status, 201, JSON.stringify(attempt.body));
  await consent(attempt.body.authorizeUrl, 'Juniper Tea Owner', [pageName]);
  const id = attempt.body.id;
  const candidates = await backendAs(`/social/attempts/${id}/candidates`, token);
  const chosen = candidates.body.items.find((c) => c.name === pageName);
  assert.ok(chosen, JSON.stringify(candidates.body));
  const current = await backendAs(`/social/attempts/${id}`, token);
  const confirmed = await backendAs(`/social/attempts/${id}/confirm`, token, {
    method: 'POST',
    body: { expectedVersion: current.body.version, projectId, selected: [{ remoteId: chosen.remoteId }] },
  });
  assert.equal(confirmed.status, 200, JSON.stringify(confirmed.body));
  const linked = await backendAs(`/social/destinations?projectId=${projectId}&provider=facebook`, token);
  const found = linked.body.items.map((item) => item.destination ?? item).find((d) => d.name === pageName);
  assert.ok(found, JSON.stringify(linked.body));
  return { pageId: found.id, attemptId: id };
}

async function linkPage(token, projectId, pageName) {
  return (await linkPageAttempt(token, projectId, pageName)).pageId;
}

/** A POST through orvanta's channel-token broker, as the page makes it: the service's status and answer. */
async function throughBroker(orvanta, session, path, body, needs) {
  const request = { method: 'POST', path, bearer: session.accessToken, userId: session.user.id, body, ...(needs === undefined ? {} : { needs }) };
  const reply = await ipc(orvanta, 'channels_call', { request });
  assert.equal(reply.status, 200, JSON.stringify(reply.body));
  return reply.body;
}

test('the Publishing section shows agents’ requests, declines one, and keeps its calendar', { skip }, async (t) => {
  const projectName = 'Juniper Tea';
  const { project, session, orvanta } = await signedInWithProject(t, { email: 'publishing-screen@example.com', projectName });
  const token = session.accessToken;
  const pageId = await linkPage(token, project.id, 'Juniper Tea Page');
  const post = async (title) => {
    const made = await backendAs(`/projects/${project.id}/content`, token, {
      method: 'POST',
      body: { internalTitle: title, variants: { shared: { body: `${title} is in.` } }, mutationId: randomUUID() },
    });
    assert.equal(made.status, 201, JSON.stringify(made.body));
    return made.body;
  };
  const oolong = await post('Autumn oolong');
  const sencha = await post('Spring sencha');
  const ask = async (content, extra = {}) => {
    const made = await backendAs('/publication-requests', token, {
      method: 'POST',
      body: { contentId: content.id, destinationIds: [pageId], mutationId: randomUUID(), ...extra },
    });
    assert.equal(made.status, 201, JSON.stringify(made.body));
    return made.body;
  };
  const later = await ask(oolong, { wallTime: '2030-06-03T09:30', timeZone: 'Europe/Berlin', note: 'For the Monday newsletter.' });
  await ask(sencha);

  const { page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));
  const nav = page.locator('#project-nav');
  const banner = page.getByTestId('requests-banner');

  await step('the section shows the empty list, the waiting requests and their count', async () => {
    await nav.getByRole('button', { name: projectName }).first().click();
    await nav.getByRole('button', { name: /Publishing/ }).click();
    await page.getByRole('heading', { name: 'Publishing' }).waitFor();
    await page.getByText(`Nothing sent or scheduled from ${projectName} yet`).waitFor();
    await banner.getByText('2 agent requests are waiting for your approval').waitFor();
    await nav.getByRole('button', { name: /Publishing/ }).filter({ hasText: '2' }).waitFor();
  });

  await step('the requests list opens one, which is declined with a reason', async () => {
    await banner.getByRole('button', { name: 'Review requests' }).click();
    const list = page.getByRole('region', { name: 'Publication requests from agents' });
    await list.getByText('Autumn oolong').waitFor();
    await list.getByText('Spring sencha').waitFor();
    await page.getByText('2 requests from your agent are waiting for your review').waitFor();
    await clickUntil(page.getByRole('button', { name: 'Autumn oolong', exact: true }), () => page.getByText('Message from your agent (not verified)').isVisible(), 'the request sheet');
    await page.getByText('For the Monday newsletter.').waitFor();
    await page.getByRole('button', { name: 'Continue to Facebook review' }).waitFor();
    await clickUntil(page.getByRole('button', { name: 'Decline', exact: true }), () => page.getByLabel('Reason for the agent').isVisible(), 'the decline sheet');
    await page.getByText('Decline Autumn oolong?').waitFor();
    await page.getByLabel('Reason for the agent').fill('  Not this week.  ');
    await page.getByRole('button', { name: 'Decline request' }).click();
    await page.getByText('Declined the request for Autumn oolong. Nothing was sent.').waitFor();
    const kept = await backendAs(`/publication-requests/${later.id}`, token);
    assert.equal(kept.body.state, 'declined');
    assert.equal(kept.body.declineReason, 'Not this week.');
    await banner.getByText('1 agent request is waiting for your approval').waitFor();
    await nav.getByRole('button', { name: /Publishing/ }).filter({ hasText: '1' }).waitFor();
  });

  await step('the calendar shows this computer’s month and is remembered', async () => {
    // The requests list is still open above the section.
    const sheets = page.locator('[data-project-panel]');
    await clickUntil(page.getByRole('button', { name: 'Close panel' }).last(), async () => (await sheets.count()) === 0, 'the sheets to close');
    await page.locator('[data-slot="segmented-switch"] [data-value="month"]').click();
    const title = await page.getByTestId('month-title').innerText();
    const expected = new Intl.DateTimeFormat('en-GB', { month: 'long', year: 'numeric' }).format(new Date());
    assert.equal(title, expected);
    await page.getByText(`Nothing scheduled in ${title}.`).waitFor();
    await page.getByTestId('month-grid').waitFor();
    await page.evaluate(() => document.fonts.ready);
    await shot(page, 'calendar-light');
    await page.evaluate(() => document.documentElement.classList.add('dark'));
    await shot(page, 'calendar-dark');
    await page.evaluate(() => document.documentElement.classList.remove('dark'));
    await page.reload();
    await page.getByTestId('month-title').waitFor();
  });

  assert.deepEqual(problems, []);
});

test('posts sent now and scheduled show in the list and on the calendar', { skip }, async (t) => {
  const secrets = await keyring(t, 'app.orvanta.channels');
  const projectName = 'Juniper Tea';
  const { project, session, orvanta } = await signedInWithProject(t, { email: 'publishing-now@example.com', projectName, env: secrets.env });
  const token = session.accessToken;
  const { pageId, attemptId } = await linkPageAttempt(token, project.id, 'Juniper Tea Page');
  const handed = await throughBroker(orvanta, session, `/social/attempts/${attemptId}/handoff`, {});
  assert.equal(handed.status, 200, JSON.stringify(handed));
  const needs = { connections: [handed.body.connection.id], destinations: [pageId] };

  /** Saves a post and publishes it to the Page through the broker, as the review sheet does. */
  const publish = async (title, when) => {
    const made = await backendAs(`/projects/${project.id}/content`, token, {
      method: 'POST',
      body: { internalTitle: title, variants: { shared: { body: `${title} is in.` } }, mutationId: randomUUID() },
    });
    assert.equal(made.status, 201, JSON.stringify(made.body));
    const content = made.body;
    const settings = { format: 'text', message: `${title} is in.` };
    const asked = { contentId: content.id, revisionId: content.currentRevisionId, variantKey: 'shared', destinationId: pageId, settings };
    const checked = await throughBroker(orvanta, session, '/social/preflight', asked, needs);
    assert.equal(checked.status, 200, JSON.stringify(checked));
    assert.equal(checked.body.eligible, true, JSON.stringify(checked.body));
    const sent = await throughBroker(
      orvanta,
      session,
      `/projects/${project.id}/publications`,
      {
        contentId: content.id,
        revisionId: content.currentRevisionId,
        variantKey: 'shared',
        targets: [{ destinationId: pageId, settings, dependencyToken: checked.body.dependencyToken }],
        consent: { textVersion: 'facebook-page-post-2026-11-27', accepted: true },
        timeZone: 'UTC',
        mutationId: randomUUID(),
        ...when,
      },
      needs,
    );
    assert.ok(sent.status === 200 || sent.status === 201, JSON.stringify(sent));
    return sent.body;
  };

  const now = await publish('First flush', { mode: 'now' });
  await waitFor(async () => (await backendAs(`/publications/${now.id}`, token)).body.summary === 'published', 'the simulated publisher to put the post live');
  // Two days ahead at noon UTC: within Facebook's window, and a day of its own on the calendar.
  const due = new Date(Date.now() + 2 * 86_400_000);
  const dueDay = due.toISOString().slice(0, 10);
  const held = await publish('Second flush', { mode: 'scheduled', wallTime: `${dueDay}T12:00` });
  await waitFor(async () => (await backendAs(`/publications/${held.id}`, token)).body.summary === 'scheduled', 'Facebook to hold the scheduled post');

  const { page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'posts-failed').catch(() => undefined));
  const nav = page.locator('#project-nav');

  await step('the list shows each post with its state on its Page', async () => {
    await nav.getByRole('button', { name: projectName }).first().click();
    await nav.getByRole('button', { name: /Publishing/ }).click();
    const list = page.getByTestId('jobs-list');
    const sentRow = list.getByRole('row').filter({ hasText: 'First flush' });
    await sentRow.getByText('Published', { exact: true }).waitFor();
    await sentRow.getByText('Text post').waitFor();
    await sentRow.getByRole('img', { name: 'Juniper Tea Page · Published' }).waitFor();
    const heldRow = list.getByRole('row').filter({ hasText: 'Second flush' });
    await heldRow.getByText('Scheduled', { exact: true }).waitFor();
    await heldRow.getByRole('img', { name: 'Juniper Tea Page · Scheduled on Facebook' }).waitFor();
    assert.match(await heldRow.innerText(), /12:00/);
    await list.getByText('2 posts', { exact: true }).waitFor();
  });

  await step('the calendar places the scheduled post on its day and opens it', async () => {
    await page.locator('[data-slot="segmented-switch"] [data-value="month"]').click();
    await page.getByTestId('month-title').waitFor();
    if (due.getUTCMonth() !== new Date().getUTCMonth()) await page.getByRole('button', { name: 'Next month' }).click();
    const item = page.getByTestId('month-grid').getByRole('button', { name: /Facebook · Second flush/ });
    await item.waitFor();
    assert.equal(await item.getAttribute('data-look'), 'scheduled');
    assert.match(await item.innerText(), /^12:00 /);
    // A post sent at once has no time of its own to place it by.
    assert.equal(await page.getByTestId('month-grid').getByRole('button', { name: /First flush/ }).count(), 0);
    await page.getByRole('region', { name: /^Posts in / }).getByText('Second flush').waitFor();
    await page.evaluate(() => document.fonts.ready);
    await shot(page, 'calendar-scheduled');
    await clickUntil(item, () => page.getByRole('region', { name: 'Juniper Tea Page result' }).isVisible(), 'the publication sheet');
  });

  assert.deepEqual(problems, []);
});
