// The Publish sheet end to end: orvanta in Chromium, the real orvanta-backend with its stand-in
// platforms and a keyring of the test's own. A Threads account is connected (its tokens come to
// this computer through the broker), a post is saved, and the person opens it, chooses Publish…,
// waits for the Threads lane's check, confirms the consent sentence and publishes; the backend
// then holds one publication of that post to the account, made with this computer's tokens.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { backendAs, backendSkip, ipc, keyring, openPage, signedInWithProject, stepsOf, waitFor } from './harness.mjs';

const skip = (await backendSkip()) || keyringSkip();
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

function keyringSkip() {
  for (const program of ['dbus-daemon', 'gnome-keyring-daemon', 'dbus-send', 'secret-tool']) {
    if (spawnSync('sh', ['-c', `command -v ${program}`]).status !== 0) return `${program} isn't installed: the test needs a real keyring`;
  }
  return false;
}

async function shot(page, name) {
  await mkdir(ARTIFACTS, { recursive: true });
  await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
  await page.screenshot({ path: join(ARTIFACTS, `publish-${name}.png`), animations: 'disabled' });
}

/** Signs in to Threads on the stand-in consent page as `account`, as a person does in a browser. */
async function consent(authorizeUrl, account) {
  const page = await fetch(authorizeUrl);
  assert.equal(page.status, 200);
  const html = await page.text();
  const hidden = (name) => html.match(new RegExp(`name="${name}" value="([^"]*)"`))[1];
  const action = html.match(/<form method="post" action="([^"]+)"/)[1];
  const form = new URLSearchParams({ state: hidden('state'), form: hidden('form'), account, step: 'allow' });
  const sent = await fetch(new URL(action, authorizeUrl), {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: form.toString(),
  });
  assert.equal(sent.status, 200, await sent.text());
}

/** Connects a Threads account to the project and takes its tokens into this computer's keyring. */
async function connectThreads(orvanta, session, projectId, account) {
  const token = session.accessToken;
  const attempt = await backendAs('/social/attempts', token, { method: 'POST', body: { provider: 'threads' } });
  assert.equal(attempt.status, 201, JSON.stringify(attempt.body));
  await consent(attempt.body.authorizeUrl, account);
  const id = attempt.body.id;
  const candidates = await backendAs(`/social/attempts/${id}/candidates`, token);
  const current = await backendAs(`/social/attempts/${id}`, token);
  const confirmed = await backendAs(`/social/attempts/${id}/confirm`, token, {
    method: 'POST',
    body: { expectedVersion: current.body.version, projectId, selected: [{ remoteId: candidates.body.items[0].remoteId }] },
  });
  assert.equal(confirmed.status, 200, JSON.stringify(confirmed.body));
  const request = { method: 'POST', path: `/social/attempts/${id}/handoff`, bearer: token, userId: session.user.id, body: {} };
  const handed = await ipc(orvanta, 'channels_call', { request });
  assert.equal(handed.status, 200, JSON.stringify(handed.body));
  const linked = await backendAs(`/social/destinations?projectId=${projectId}&provider=threads`, token);
  return linked.body.items.map((item) => item.destination ?? item)[0];
}

test('a saved post published to Threads from its Publish sheet', { skip }, async (t) => {
  const secrets = await keyring(t, 'app.orvanta.channels');
  const { session, project, orvanta } = await signedInWithProject(t, { email: 'publish-sheet@example.com', env: secrets.env });
  const token = session.accessToken;
  const account = await connectThreads(orvanta, session, project.id, 'Juniper Tea Threads');
  assert.ok(account, 'the Threads account is linked to the project');
  const post = await backendAs(`/projects/${project.id}/content`, token, {
    method: 'POST',
    body: { internalTitle: 'First flush', contentType: 'post', mutationId: randomUUID(), variants: { shared: { body: 'The first flush is in.', media: [] } } },
  });
  assert.equal(post.status, 201, JSON.stringify(post.body));

  const { page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));
  const sheets = page.locator('.project-sheet');
  const publishSheet = () => sheets.filter({ has: page.locator('[data-lane]') }).first();

  await step('the post’s Publish… opens the sheet with the Threads account ticked', async () => {
    const nav = page.locator('#project-nav');
    await nav.getByRole('button', { name: project.name }).first().click();
    await nav.getByRole('button', { name: /^Content/ }).first().click();
    await page.locator('[data-post-card]').filter({ hasText: 'First flush' }).click();
    const detail = sheets.first();
    await detail.getByRole('heading', { name: 'First flush' }).waitFor();
    await detail.getByRole('button', { name: 'Publish…' }).click();
    await page.getByRole('checkbox', { name: `Threads · ${account.name}` }).waitFor();
    assert.equal(await page.getByRole('checkbox', { name: `Threads · ${account.name}` }).isChecked(), true);
  });

  await step('the lane checks the account through the broker and asks for consent', async () => {
    const lane = page.locator('[data-lane="threads"]');
    const hint = publishSheet().locator('[data-slot="gate-hint"]');
    await waitFor(async () => (await hint.textContent()) === 'Confirm Threads to publish', 'the Threads lane to be ready');
    await lane.getByText(/I consent to orvanta publishing this to .* on Threads now\./).waitFor();
    await shot(page, 'ready');
    await lane.getByRole('checkbox').click();
  });

  await step('publishing makes one publication of the post to the account', async () => {
    await page.getByRole('button', { name: 'Publish now to 1 channel' }).click();
    await page.locator('[data-lane="threads"]').getByText('Sent', { exact: true }).waitFor();
    await page.getByText('First flush is being sent to Threads. Follow each account’s result in Publishing.').waitFor();
    const list = await backendAs(`/projects/${project.id}/publications`, token);
    assert.equal(list.status, 200, JSON.stringify(list.body));
    const mine = list.body.items.filter((p) => p.contentId === post.body.id);
    assert.equal(mine.length, 1, JSON.stringify(list.body));
    assert.deepEqual(
      mine[0].targets.map((x) => x.destinationId),
      [account.id],
    );
    await shot(page, 'sent');
  });

  assert.deepEqual(problems, []);
});
