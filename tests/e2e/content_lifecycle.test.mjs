// The Content section in Chromium against `orvanta --browser` and a fresh orvanta-backend. Posts
// are made through the backend's API as another client makes them; in the page: the board and the
// list, labels added and refused, an earlier version viewed and restored, "Check this post" recorded, a post
// archived, restored and deleted.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { createHash, randomUUID } from 'node:crypto';
import { test } from 'node:test';

import { actUntil, API, backendAs, backendSkip, camera, openPage, signedInWithProject, stepsOf, waitFor as waitUntil } from './harness.mjs';

const skip = await backendSkip();
const { shot, shotBoth } = camera('content');

/** A post saved through the backend as another client saves it. */
async function makePost(token, projectId, title, body, labels = []) {
  const made = await backendAs(`/projects/${projectId}/content`, token, {
    method: 'POST',
    body: { internalTitle: title, contentType: 'post', mutationId: randomUUID(), labels, variants: { shared: { body, media: [] } } },
  });
  assert.equal(made.status, 201, JSON.stringify(made.body));
  return made.body;
}

async function savePost(token, post, title, body) {
  const saved = await backendAs(`/content/${post.id}`, token, {
    method: 'PUT',
    body: { internalTitle: title, contentType: 'post', mutationId: randomUUID(), version: post.version, variants: { shared: { body, media: [] } } },
  });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
  return saved.body;
}

/** A post whose copy carries a picture, uploaded as its publishing copy. */
async function makePictured(token, projectId, title) {
  const media = await backendAs(`/projects/${projectId}/media`, token, {
    method: 'POST',
    body: { id: randomUUID(), originalName: 'shop-front.png', mimeType: 'image/png', size: PNG.length, sha256: createHash('sha256').update(PNG).digest('hex') },
  });
  assert.equal(media.status, 201, JSON.stringify(media.body));
  const post = await backendAs(`/projects/${projectId}/content`, token, {
    method: 'POST',
    body: { internalTitle: title, contentType: 'post', mutationId: randomUUID(), variants: { shared: { body: 'Open today', media: [{ mediaId: media.body.id, altText: '' }] } } },
  });
  assert.equal(post.status, 201, JSON.stringify(post.body));
  const upload = await fetch(`${API}/media/${media.body.id}/publication-file?version=${media.body.version}`, {
    method: 'PUT',
    headers: { 'Content-Type': 'image/png', Authorization: `Bearer ${token}` },
    body: PNG,
  });
  assert.ok(upload.ok, await upload.text());
  return { post: post.body, mediaId: media.body.id };
}

/** One red pixel. */
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

/** Whether an image has drawn a picture. */
const drawn = (image) => image.evaluate((img) => img.complete && img.naturalWidth > 0);

const sheets = (page) => page.locator('.project-sheet');
const editorOf = (page) => page.locator('[data-content-editor]');

test('content list, labels, earlier versions, check, archive, restore and delete', { skip }, async (t) => {
  const { session, project, orvanta } = await signedInWithProject(t, { email: 'content-life@example.com' });
  const token = session.accessToken;
  let launch = await makePost(token, project.id, 'Spring launch', 'First words', ['series:ai-news']);
  launch = await savePost(token, launch, 'Spring launch', 'Better words');
  await makePost(token, project.id, 'Tea tasting notes', 'Oolong and more', ['tasting']);
  const pictured = await makePictured(token, project.id, 'Shop front');
  assert.equal(pictured.post.thumbMediaId, pictured.mediaId);
  let deleted = false;
  const { page, problems } = await openPage(t, orvanta, {
    // The refused label add is a 409 the step asks for; a read of the deleted post may still go out once.
    allowStatus: (r) =>
      (r.status() === 409 && new URL(r.url()).pathname.endsWith('/labels')) || (deleted && r.status() === 404 && r.request().method() === 'GET'),
  });
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));

  await step('the board shows the posts by stage, and the list shows them as rows', async () => {
    const nav = page.locator('#project-nav');
    await nav.getByRole('button', { name: project.name }).first().click();
    await nav.getByRole('button', { name: /^Content/ }).first().click();
    await page.getByRole('heading', { name: 'Content', exact: true }).waitFor();
    const board = page.locator('[data-slot="content-board"]');
    await board.getByRole('region', { name: 'Draft' }).getByText('Spring launch').waitFor();
    await board.getByText('Tea tasting notes').waitFor();
    // The post with a picture shows it on its card; a post of words only shows no picture.
    const picture = page.locator('[data-post-card]').filter({ hasText: 'Shop front' }).locator(`[data-post-thumb="${pictured.mediaId}"] img`);
    await picture.waitFor();
    await waitUntil(() => drawn(picture), 'the card’s picture drawn');
    assert.equal(await page.locator('[data-post-card]').filter({ hasText: 'Tea tasting notes' }).locator('img').count(), 0);
    await shotBoth(page, 'board');
    await page.getByRole('button', { name: 'List', exact: true }).click();
    await page.getByRole('row').filter({ hasText: 'Tea tasting notes' }).waitFor();
    assert.equal(await page.evaluate((id) => localStorage.getItem(`orvanta.content-view.${id}`), project.id), 'list');
    await page.getByText('3 on this page').waitFor();
    const rowPicture = page.getByRole('row').filter({ hasText: 'Shop front' }).locator(`[data-post-thumb="${pictured.mediaId}"] img`);
    await rowPicture.waitFor();
    await waitUntil(() => drawn(rowPicture), 'the row’s picture drawn');
    await page.getByRole('button', { name: 'Board', exact: true }).click();
  });

  await step('a search narrows the list to titles starting with it', async () => {
    await page.getByRole('searchbox', { name: 'Search titles' }).fill('tea');
    await page.locator('[data-slot="content-board"]').getByText('Spring launch').waitFor({ state: 'detached' });
    await page.getByText('Tea tasting notes').waitFor();
    await page.getByRole('searchbox', { name: 'Search titles' }).fill('');
    await page.getByText('Spring launch').waitFor();
  });

  const detail = () => sheets(page).first();

  await step('the detail sheet shows the copy, and labels are added, refused and removed', async () => {
    await page.locator('[data-post-card]').filter({ hasText: 'Spring launch' }).click();
    await detail().getByRole('heading', { name: 'Spring launch' }).waitFor();
    await detail().getByText('Better words').waitFor();
    const input = detail().getByRole('textbox', { name: 'Add a label' });
    await input.fill('two words');
    await input.press('Enter');
    await detail().getByText('A label can’t have spaces. Join the words with - or _, such as launch-week.').waitFor();
    await input.fill('  Launch-Week ');
    await input.press('Enter');
    await detail().getByRole('button', { name: 'Remove label launch-week' }).waitFor();
    assert.equal(await input.inputValue(), '');
    // Another client adds the same label meanwhile: the page's add is refused and shows the labels held now.
    const other = await backendAs(`/content/${launch.id}/labels`, token, { method: 'POST', body: { add: ['spring'] } });
    assert.equal(other.status, 200);
    await input.fill('spring');
    await input.press('Enter');
    await detail().getByText('The labels changed somewhere else at the same moment. The latest labels are shown; try again.').waitFor();
    await detail().getByRole('button', { name: 'Remove label spring' }).waitFor();
    await detail().getByRole('button', { name: 'Remove label launch-week' }).click();
    await detail().getByRole('button', { name: 'Remove label launch-week' }).waitFor({ state: 'detached' });
    const held = await backendAs(`/content/${launch.id}`, token);
    assert.deepEqual(held.body.labels, ['series:ai-news', 'spring']);
  });

  await step('an earlier version shows its own copy and is restored as the newest', async () => {
    await detail().getByRole('button', { name: 'Earlier versions' }).click();
    const history = sheets(page).nth(1);
    await history.getByRole('button', { name: 'View version 2' }).waitFor();
    await history.getByRole('button', { name: 'View version 1' }).click();
    const version = sheets(page).nth(2);
    await version.getByText('First words').waitFor();
    await version.getByText('Restoring is safe').waitFor();
    await version.getByRole('button', { name: 'Restore this version' }).click();
    await sheets(page).getByRole('heading', { name: 'Restore a version' }).waitFor();
    assert.equal(await editorOf(page).getByLabel('Caption').inputValue(), 'First words');
    await editorOf(page).getByRole('button', { name: 'Save changes' }).click();
    await page.getByText('Saved “Spring launch”.').waitFor();
    await editorOf(page).waitFor({ state: 'detached' });

    // Saving added version 1's copy as version 3; versions 1 and 2 are still there.
    const held = await backendAs(`/content/${launch.id}`, token);
    assert.equal(held.body.currentRevision.number, 3);
    assert.equal(held.body.currentRevision.variants.shared.body, 'First words');
    const revisions = await backendAs(`/content/${launch.id}/revisions?limit=25`, token);
    assert.deepEqual(
      revisions.body.items.map((r) => r.number),
      [3, 2, 1],
    );
    await history.getByRole('button', { name: 'View version 3' }).waitFor();

    // Escape closes the top sheet; one pressed while the stack still settles from a close is let go.
    await actUntil(() => page.keyboard.press('Escape'), async () => (await sheets(page).count()) <= 2, 'the version sheet closed');
    await actUntil(() => page.keyboard.press('Escape'), async () => (await sheets(page).count()) <= 1, 'the earlier versions sheet closed');
    await detail().getByText('First words').waitFor();
    await detail().getByText('Better words').waitFor({ state: 'detached' });
    const shownVersion = detail().locator('dt', { hasText: /^Version$/ }).locator('xpath=following-sibling::dd[1]');
    assert.equal(await shownVersion.textContent(), String(held.body.version));
  });

  await step('“Check this post” records the check, once', async () => {
    await detail().getByRole('button', { name: 'Check this post' }).click();
    const check = sheets(page).nth(1);
    await check.getByText('The copy and media are ready. Each channel still checks its own rules when you publish.').waitFor();
    const mark = check.getByRole('button', { name: 'Mark as checked' });
    assert.equal(await mark.isDisabled(), true);
    await check.getByRole('checkbox', { name: 'I checked the All channels copy and its media.' }).click();
    await mark.click();
    await check.getByRole('button', { name: 'Checked', exact: true }).waitFor();
    assert.equal(await check.getByRole('button', { name: 'Checked', exact: true }).isDisabled(), true);
    const held = await backendAs(`/content/${launch.id}`, token);
    assert.equal(held.body.reviewRecorded, true);
    await check.getByRole('button', { name: 'Back to post' }).click();
    await sheets(page).nth(1).waitFor({ state: 'detached' });
    await detail().getByText('Checked. Optional; it doesn’t post anything').waitFor();
    await page.locator('[data-slot="content-board"]').getByRole('region', { name: 'In review' }).getByText('Spring launch').waitFor();
  });

  await step('archive, then restore', async () => {
    await detail().getByRole('button', { name: 'Archive', exact: true }).click();
    const confirm = sheets(page).nth(1);
    await confirm.getByRole('heading', { name: 'Archive “Spring launch”?' }).waitFor();
    await confirm.getByRole('button', { name: 'Archive', exact: true }).click();
    await page.getByText('Archived “Spring launch”. History is preserved.').waitFor();
    await sheets(page).first().waitFor({ state: 'detached' });
    assert.notEqual((await backendAs(`/content/${launch.id}`, token)).body.archivedAt, null);
    await page.locator('[data-slot="content-board"]').getByText('Spring launch').waitFor({ state: 'detached' });

    await page.getByRole('combobox', { name: /^Status/ }).click();
    await page.getByRole('option', { name: 'Archived' }).click();
    await page.locator('[data-post-card]').filter({ hasText: 'Spring launch' }).click();
    await detail().getByRole('button', { name: 'Restore', exact: true }).click();
    await sheets(page).nth(1).getByRole('button', { name: 'Restore', exact: true }).click();
    await page.getByText('Restored “Spring launch”. Nothing was published or resumed.').waitFor();
    assert.equal((await backendAs(`/content/${launch.id}`, token)).body.archivedAt, null);
  });

  await step('delete', async () => {
    await page.getByRole('combobox', { name: /^Status/ }).click();
    await page.getByRole('option', { name: 'Active' }).click();
    await page.locator('[data-post-card]').filter({ hasText: 'Spring launch' }).click();
    await detail().getByRole('button', { name: 'Delete', exact: true }).click();
    const confirm = sheets(page).nth(1);
    await confirm.getByRole('heading', { name: 'Delete “Spring launch” permanently?' }).waitFor();
    deleted = true;
    await confirm.getByRole('button', { name: 'Delete content' }).click();
    await page.getByText('Deleted “Spring launch”. Media files were not deleted.').waitFor();
    assert.equal((await backendAs(`/content/${launch.id}`, token)).status, 404);
    await page.locator('[data-slot="content-board"]').getByText('Spring launch').waitFor({ state: 'detached' });
    await page.getByText('Tea tasting notes').waitFor();
  });

  assert.deepEqual(problems, []);
});
