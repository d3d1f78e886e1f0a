// The Publish sheet end to end: orvanta in Chromium, the real orvanta-backend with its stand-in
// platforms and a keyring of the test's own. A Threads account is connected (its tokens come to
// this computer through the broker), a post is saved, and the person opens it, chooses Publish…,
// waits for the Threads lane's check, confirms the consent sentence and publishes; the backend
// then holds one publication of that post to the account, made with this computer's tokens.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { test } from 'node:test';

import { backendAs, backendSkip, camera, keyring, openPage, signedInWithProject, stepsOf, waitFor } from './harness.mjs';
import { connectAccount, keyringSkip } from './social.mjs';

const skip = (await backendSkip()) || keyringSkip();
const { shot } = camera('publish');

test('a saved post published to Threads from its Publish sheet', { skip }, async (t) => {
  const secrets = await keyring(t, 'app.orvanta.channels');
  const { session, project, orvanta } = await signedInWithProject(t, { email: 'publish-sheet@example.com', env: secrets.env });
  const token = session.accessToken;
  const [account] = await connectAccount(orvanta, session, project.id, 'threads', 'Juniper Tea Threads');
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
