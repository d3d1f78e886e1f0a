// The Publishing section end to end against orvanta and the real orvanta-backend: a project with a
// Facebook Page linked and two agents' requests waiting. The section shows its empty list, the
// requests banner and the sidebar's count; the person opens the requests, declines one with a
// reason the backend keeps, and both counts follow; the calendar shows this computer's month,
// is remembered across a reload and is pictured in both appearances.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { backendAs, backendSkip, clickUntil, openPage, signedInWithProject, stepsOf } from './harness.mjs';

const skip = await backendSkip();
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

async function shot(page, name) {
  await mkdir(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `publishing-${name}.png`), animations: 'disabled' });
}

/** Signs in to Facebook on the backend's stand-in consent page as `account`, choosing `pages`. */
async function consent(authorizeUrl, account, pages) {
  const page = await fetch(authorizeUrl);
  assert.equal(page.status, 200);
  const html = await page.text();
  const hidden = (name) => html.match(new RegExp(`name="${name}" value="([^"]*)"`))[1];
  const action = html.match(/<form method="post" action="([^"]+)"/)[1];
  const form = new URLSearchParams({ state: hidden('state'), form: hidden('form'), account, pages: pages.join('\n'), step: 'allow' });
  const sent = await fetch(new URL(action, authorizeUrl), {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: form.toString(),
  });
  assert.equal(sent.status, 200, await sent.text());
}

/** Connects a Facebook Page on the backend and links it to the project; answers the Page's id. */
async function linkPage(token, projectId, pageName) {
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
  return found.id;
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
