// The Assets section in Chromium against `orvanta --browser` and a fresh orvanta-backend: a file
// with a wrong signature refused by the import sheet, a picture imported through its file field,
// renamed, archived and deleted by typing its name; then "Files not in Assets": a file a saved
// post uses can't be removed, an unused one is removed by typing its file name.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { createHash, randomUUID } from 'node:crypto';
import { test } from 'node:test';

import { API, backendAs, backendSkip, camera, clickUntil, openPage, signedInWithProject, stepsOf, waitFor } from './harness.mjs';

const skip = await backendSkip();
const { shot, shotBoth } = camera('assets');

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/** A picture drawn by Chromium itself (a screenshot of a small page), so nothing comes from outside. */
async function makePicture(browser) {
  const page = await browser.newPage({ viewport: { width: 320, height: 200 } });
  await page.setContent(
    '<body style="margin:0;background:#2f6f4f"><div style="margin:36px 60px;height:128px;border-radius:12px;background:#e9d8a6"></div></body>',
  );
  const png = await page.screenshot({ type: 'png' });
  await page.close();
  return png;
}

/** The smallest WebP header: enough for a registration, which holds no bytes. */
const WEBP = Buffer.concat([Buffer.from('RIFF\x24\x00\x00\x00WEBPVP8 ', 'latin1'), Buffer.alloc(28)]);

/** Whether an image in the page has loaded a picture. */
const loaded = (image) => image.evaluate((img) => img.complete && img.naturalWidth > 0);

test('an asset imported, renamed, archived and deleted; unused media removed; a wrong file refused', { skip }, async (t) => {
  const { session, project, orvanta } = await signedInWithProject(t, { email: 'assets@example.com' });
  const token = session.accessToken;
  const deletedIds = new Set();
  const { browser, page, problems } = await openPage(t, orvanta, {
    // A read of a file removed a moment ago may still go out once.
    allowStatus: (r) => r.status() === 404 && r.request().method() === 'GET' && [...deletedIds].some((id) => r.url().includes(id)),
  });
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));
  const registrations = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === `/projects/${project.id}/assets`) registrations.push(r.postDataJSON());
  });
  const picture = await makePicture(browser);
  const importSheet = page.locator('[data-asset-import]');
  const assetSheet = page.locator('[data-asset-sheet]');
  const actionSheet = (action) => page.locator(`[data-asset-action-sheet="${action}"]`);
  const listed = async (status = 'all') => (await backendAs(`/projects/${project.id}/assets?status=${status}&limit=25`, token)).body.items;
  let asset;

  await step('the empty library, and the import sheet', async () => {
    const nav = page.locator('#project-nav');
    await nav.getByRole('button', { name: project.name }).first().click();
    await nav.getByRole('button', { name: 'Assets' }).first().click();
    await page.getByRole('heading', { name: 'Assets', exact: true }).waitFor();
    await page.locator('[data-assets-empty]').getByText('No files yet').waitFor();
    await page.locator('[data-add-asset]').click();
    await importSheet.getByRole('heading', { name: 'Add an image or video' }).waitFor();
    await importSheet.getByText('For Juniper Tea. JPEG, PNG, WebP, MP4 or WebM, up to 64 MiB. A different file is always a new asset.').waitFor();
    // With an import under way, a second one can't begin.
    await page.locator('[data-import-banner]').getByText('Unfinished asset · No file chosen').waitFor();
    assert.equal(await page.locator('[data-add-asset]').isDisabled(), true);
  });

  await step('a file whose bytes are not a picture is refused with its sentence and adds nothing', async () => {
    await importSheet.locator('[data-asset-file]').setInputFiles({ name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('just some words, not a picture') });
    const error = importSheet.locator('[data-import-error]');
    await error.getByText('Could not add the asset').waitFor();
    await error.getByText('Choose a valid JPEG, PNG, WebP, MP4 or WebM file. The file signature must match its type.').waitFor();
    assert.equal(await importSheet.locator('[data-selected-file]').count(), 0, 'no file taken');
    assert.equal(await importSheet.locator('[data-asset-name]').inputValue(), '');
    assert.equal(await importSheet.locator('[data-import-submit]').isDisabled(), true);
    assert.deepEqual(registrations, []);
    assert.deepEqual(await listed(), []);
    await shotBoth(page, 'import-refused');
  });

  await step('a picture chosen through the file field is registered, uploaded and listed', async () => {
    await importSheet.locator('[data-asset-file]').setInputFiles({ name: 'cup.png', mimeType: 'image/png', buffer: picture });
    const kb = Math.max(1, Math.round(picture.length / 1024));
    await importSheet.locator('[data-selected-file]').getByText(`Selected locally: cup.png · PNG image · ${kb} KB. Fingerprint verified.`).waitFor();
    assert.equal(await importSheet.locator('[data-import-error]').count(), 0, 'the earlier refusal is gone');
    // The name starts as the file's; the person gives it another.
    assert.equal(await importSheet.locator('[data-asset-name]').inputValue(), 'cup.png');
    await importSheet.locator('[data-asset-name]').fill('Green tea cup');
    await importSheet.locator('[data-import-submit]').click();
    await page.getByText('“Green tea cup” is backend accessible. Review is still separate from publishing.').waitFor();
    await importSheet.waitFor({ state: 'detached' });
    await page.locator('[data-import-banner]').waitFor({ state: 'detached' });

    assert.equal(registrations.length, 1);
    assert.deepEqual(
      { ...registrations[0], id: undefined },
      { id: undefined, originalName: 'cup.png', name: 'Green tea cup', mimeType: 'image/png', size: picture.length, sha256: sha256(picture) },
    );
    const items = await listed();
    assert.equal(items.length, 1);
    asset = items[0];
    assert.equal(asset.id, registrations[0].id);
    assert.equal(asset.name, 'Green tea cup');
    assert.equal(asset.state, 'accessible');
    assert.equal(asset.archived, false);
    const bytes = await backendFile(asset.id, token);
    assert.ok(bytes.equals(picture), 'the backend holds the very bytes chosen');

    const card = page.getByRole('button', { name: 'Open asset Green tea cup' });
    await card.getByText('Uploaded', { exact: true }).waitFor();
    await waitFor(() => loaded(card.locator('img')), 'the card’s thumbnail');
    await shot(page, 'library');
  });

  await step('the asset sheet shows the stored picture and its identity', async () => {
    // The import sheet closed a moment ago: the panels take no requests for a short while.
    await clickUntil(page.getByRole('button', { name: 'Open asset Green tea cup' }), async () => (await assetSheet.count()) > 0, 'the asset sheet open');
    await assetSheet.getByRole('heading', { name: 'Green tea cup' }).waitFor();
    await assetSheet.getByText(`Immutable file identity: ${asset.id}`).waitFor();
    await waitFor(() => loaded(assetSheet.locator('img').first()), 'the preview picture');
    await shotBoth(page, 'sheet');
  });

  await step('renamed: the sheet, the library and the backend hold the new name', async () => {
    await assetSheet.locator('[data-asset-action="rename"]').click();
    const sheet = actionSheet('rename');
    await sheet.getByText('Current name: Green tea cup. 0 retained content references.').waitFor();
    await sheet.locator('[data-new-name]').fill('   ');
    assert.equal(await sheet.locator('[data-asset-confirm]').isDisabled(), true, 'an empty name is not saved');
    await sheet.locator('[data-new-name]').fill('  Jasmine cup ');
    await sheet.locator('[data-asset-confirm]').click();
    await sheet.waitFor({ state: 'detached' });
    await assetSheet.getByRole('heading', { name: 'Jasmine cup' }).waitFor();
    // The panel's own header and name follow the rename.
    await page.getByRole('region', { name: 'Jasmine cup', exact: true }).getByRole('heading', { name: 'Jasmine cup', level: 2 }).waitFor();
    await page.getByRole('button', { name: 'Open asset Jasmine cup' }).waitFor();
    const held = (await backendAs(`/assets/${asset.id}`, token)).body;
    assert.equal(held.name, 'Jasmine cup');
    assert.ok(held.version > asset.version);
    asset = held;
  });

  await step('archived: the sheet offers Restore, and the active library no longer lists it', async () => {
    const archive = assetSheet.locator('[data-asset-action="archive"]');
    await clickUntil(archive, async () => (await actionSheet('archive').count()) > 0, 'the archive sheet open');
    const sheet = actionSheet('archive');
    await sheet.getByText('Current name: Jasmine cup. 0 retained content references.').waitFor();
    await sheet.getByText('The immutable file bytes and existing references stay unchanged. Archiving hides the asset from new selections, not from retained media delivery.').waitFor();
    await sheet.locator('[data-asset-confirm]').click();
    await sheet.waitFor({ state: 'detached' });
    await assetSheet.locator('[data-asset-action="restore"]').waitFor();
    await page.getByRole('button', { name: 'Open asset Jasmine cup' }).waitFor({ state: 'detached' });
    const held = (await backendAs(`/assets/${asset.id}`, token)).body;
    assert.equal(held.archived, true);
    assert.deepEqual(await listed('active'), []);
    asset = held;
  });

  await step('deleted only once its exact name is typed; gone from the library and the backend', async () => {
    const remove = assetSheet.locator('[data-asset-action="delete"]');
    await clickUntil(remove, async () => (await actionSheet('delete').count()) > 0, 'the delete sheet open');
    const sheet = actionSheet('delete');
    await sheet.getByText('Current name: Jasmine cup. 0 retained content references.').waitFor();
    const confirm = sheet.locator('[data-asset-confirm]');
    const typed = sheet.getByLabel('Type the exact name: Jasmine cup');
    for (const wrong of ['Jasmine', 'jasmine cup', 'Jasmine cup ']) {
      await typed.fill(wrong);
      assert.equal(await confirm.isDisabled(), true, `“${wrong}” does not delete`);
    }
    await typed.fill('Jasmine cup');
    assert.equal(await confirm.isDisabled(), false);
    const answered = page.waitForResponse((r) => r.request().method() === 'DELETE' && new URL(r.url()).pathname === `/assets/${asset.id}`);
    deletedIds.add(asset.id);
    await confirm.click();
    const answer = await (await answered).json();
    await page.getByText(answer.cleanupPending ? 'Removed from Assets. The uploaded copy will be deleted shortly.' : 'Deleted the file.').waitFor();
    await assetSheet.waitFor({ state: 'detached' });
    assert.equal((await backendAs(`/assets/${asset.id}`, token)).status, 404);
    assert.deepEqual(await listed(), []);
    await page.locator('[data-assets-empty]').getByText('No files yet').waitFor();
  });

  let unused;
  let used;
  await step('files not in Assets: a file a saved post uses can’t be removed, an unused one can', async () => {
    const register = async (originalName) => {
      const made = await backendAs(`/projects/${project.id}/media`, token, {
        method: 'POST',
        body: { id: randomUUID(), originalName, mimeType: 'image/webp', size: WEBP.length, sha256: sha256(WEBP) },
      });
      assert.equal(made.status, 201, JSON.stringify(made.body));
      return made.body;
    };
    used = await register('shop-front.webp');
    unused = await register('old-banner.webp');
    const post = await backendAs(`/projects/${project.id}/content`, token, {
      method: 'POST',
      body: { internalTitle: 'Shop front', contentType: 'post', mutationId: randomUUID(), variants: { shared: { body: 'Open today', media: [{ mediaId: used.id, altText: '' }] } } },
    });
    assert.equal(post.status, 201, JSON.stringify(post.body));

    const list = page.locator('[data-unlisted-media]');
    await clickUntil(page.locator('[data-open-unlisted]'), async () => (await list.count()) > 0, 'the list of files not in Assets open');
    const usedRow = list.locator(`[data-unlisted-row="${used.id}"]`);
    const unusedRow = list.locator(`[data-unlisted-row="${unused.id}"]`);
    await usedRow.getByText('shop-front.webp').waitFor();
    await usedRow.getByText('1 post', { exact: true }).waitFor();
    await unusedRow.getByText('old-banner.webp').waitFor();
    await unusedRow.getByText('Not used', { exact: true }).waitFor();
    await unusedRow.getByText('WebP image · 1 KB', { exact: true }).waitFor();
    await unusedRow.getByText('Not uploaded yet', { exact: true }).waitFor();
    assert.equal(await list.getByRole('button', { name: 'Remove shop-front.webp…' }).isDisabled(), true, 'a file in use can’t be removed');
    await shot(page, 'unlisted');

    await list.getByRole('button', { name: 'Remove old-banner.webp…' }).click();
    const sheet = page.locator('[data-remove-media-sheet]');
    await sheet.getByText('old-banner.webp · 0 retained content references. This cannot remove any saved revision.').waitFor();
    const confirm = sheet.locator('[data-remove-confirm]');
    const typed = sheet.getByLabel('Type exact file name: old-banner.webp');
    await typed.fill('old-banner');
    assert.equal(await confirm.isDisabled(), true);
    await typed.fill('old-banner.webp');
    deletedIds.add(unused.id);
    await confirm.click();
    await page.getByText('Unused media identity and its stored copy were removed.').waitFor();
    await sheet.waitFor({ state: 'detached' });
    await unusedRow.waitFor({ state: 'detached' });
    await usedRow.waitFor();
    assert.equal((await backendAs(`/media/${unused.id}`, token)).status, 404);
    assert.equal((await backendAs(`/media/${used.id}`, token)).status, 200);
  });

  await step('nothing went wrong on the page', async () => {
    assert.deepEqual(problems, []);
  });
});

/** The bytes the backend stores for a media, read with the account's token. */
async function backendFile(id, token) {
  const response = await fetch(`${API}/media/${id}/file`, { headers: { Authorization: `Bearer ${token}` } });
  assert.equal(response.status, 200);
  return Buffer.from(await response.arrayBuffer());
}
