// The content editor in Chromium against `orvanta --browser` and a fresh orvanta-backend: a new
// post with a photo chosen through the page's file field (files with a wrong signature or no
// bytes are refused and add nothing), labels, the save and the photo's upload after it; then an
// edit that meets a save from another client, compared and saved over.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { test } from 'node:test';

import { backendAs, backendSkip, camera, openPage, signedInWithProject, stepsOf, waitFor } from './harness.mjs';

const skip = await backendSkip();
const { shot, shotBoth } = camera('content-editor');
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

const sheets = (page) => page.locator('.project-sheet');
const editorOf = (page) => page.locator('[data-content-editor]');

test('a new post with a photo and labels, bad files refused, and a conflicting save compared and saved over', { skip }, async (t) => {
  const { session, project, orvanta } = await signedInWithProject(t, { email: 'content-editor@example.com' });
  const token = session.accessToken;
  const { page, problems } = await openPage(t, orvanta, {
    // The save that meets the other client's is this test's expected 409.
    allowStatus: (r) => r.status() === 409 && r.request().method() === 'PUT' && new URL(r.url()).pathname.startsWith('/content/'),
  });
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));
  const registrations = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === `/projects/${project.id}/media`) registrations.push(r.postDataJSON());
  });
  let post;

  await step('"Add content" opens the editor at the type picker', async () => {
    const nav = page.locator('#project-nav');
    await nav.getByRole('button', { name: project.name }).first().click();
    await nav.getByRole('button', { name: /^Content/ }).first().click();
    await page.getByRole('heading', { name: 'Content', exact: true }).waitFor();
    await page.getByRole('button', { name: 'Add content' }).first().click();
    await sheets(page).getByRole('heading', { name: 'New post' }).waitFor();
    await editorOf(page).getByRole('radiogroup', { name: 'Post type' }).waitFor();
    await editorOf(page).getByRole('radio', { name: /^Post/ }).click();
    await editorOf(page).getByText('Media · 0/10').waitFor();
  });

  await step('a file with a wrong signature and an empty file get their sentences and add nothing', async () => {
    const field = editorOf(page).locator('[data-media-file-field]');
    await field.setInputFiles([
      { name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('just some words, not a picture') },
      { name: 'empty.jpg', mimeType: 'image/jpeg', buffer: Buffer.alloc(0) },
    ]);
    const messages = editorOf(page).locator('[data-media-messages]');
    await messages.getByText('notes.png: Choose a valid JPEG, PNG, WebP, MP4 or WebM file. The file signature must match its type.').waitFor();
    await messages.getByText('empty.jpg: Choose a nonempty file no larger than 64 MiB.').waitFor();
    await editorOf(page).getByText('Media · 0/10').waitFor();
    await editorOf(page).getByText('No media yet. A text-only post is fine.').waitFor();
    assert.equal(registrations.length, 0);
  });

  await step('a photo chosen through the file field is registered once and attached', async () => {
    await editorOf(page).locator('[data-media-file-field]').setInputFiles({ name: 'cup.png', mimeType: 'image/png', buffer: PNG });
    await editorOf(page).getByText('Media · 1/10').waitFor();
    const row = editorOf(page).locator('[data-media-row]');
    await row.getByText('cup.png').waitFor();
    await row.getByText('Uploads when you save the post').waitFor();
    assert.equal(registrations.length, 1);
    assert.equal(registrations[0].mimeType, 'image/png');
    await editorOf(page).getByLabel('Description for media 1').fill('A cup of green tea');
  });

  await step('the caption and labels are saved with the photo, which is uploaded after the save', async () => {
    await editorOf(page).getByLabel('Caption').fill('Green tea season opens this week at the shop');
    const label = editorOf(page).getByRole('textbox', { name: 'Add a label' });
    await label.fill('spring-tea');
    await label.press('Enter');
    await editorOf(page).getByRole('button', { name: 'Remove label spring-tea' }).waitFor();
    await shotBoth(page, 'new-post');
    await editorOf(page).getByRole('button', { name: 'Save draft' }).click();
    await page.getByText('Saved “Green tea season opens this week at the shop”.').waitFor();
    await editorOf(page).waitFor({ state: 'detached' });
    const listed = await backendAs(`/projects/${project.id}/content?status=active&limit=25`, token);
    assert.equal(listed.body.items.length, 1);
    const held = await backendAs(`/content/${listed.body.items[0].id}`, token);
    post = held.body;
    assert.equal(post.contentType, 'post');
    assert.deepEqual(post.labels, ['spring-tea']);
    const shared = post.currentRevision.variants.shared;
    assert.equal(shared.body, 'Green tea season opens this week at the shop');
    assert.deepEqual(shared.media, [{ mediaId: registrations[0].id, altText: 'A cup of green tea' }]);
    await waitFor(async () => (await backendAs(`/media/${registrations[0].id}`, token)).body.state === 'accessible', 'the photo uploaded for publishing');
  });

  await step('an edit meets a save from another client: compared, then saved over it', async () => {
    await page.locator('[data-post-card]').filter({ hasText: 'Green tea season' }).click();
    const detail = sheets(page).first();
    await detail.getByRole('button', { name: 'Edit', exact: true }).click();
    await sheets(page).getByRole('heading', { name: 'Edit post' }).waitFor();
    await editorOf(page).getByLabel('Caption').fill('Green tea season opens on Friday');
    const other = await backendAs(`/content/${post.id}`, token, {
      method: 'PUT',
      body: {
        internalTitle: 'Tea season',
        contentType: 'post',
        mutationId: randomUUID(),
        version: post.version,
        variants: { shared: { body: 'Written in another window', media: post.currentRevision.variants.shared.media } },
      },
    });
    assert.equal(other.status, 200, JSON.stringify(other.body));
    await editorOf(page).getByRole('button', { name: 'Save changes' }).click();
    const comparison = editorOf(page).locator('[data-latest-comparison]');
    await comparison.getByText(`Saved elsewhere · version ${other.body.currentRevision.number}`).waitFor();
    await comparison.getByText('Written in another window').waitFor();
    assert.equal(await editorOf(page).getByLabel('Caption').inputValue(), 'Green tea season opens on Friday');
    await shotBoth(page, 'comparison');
    await comparison.getByRole('button', { name: 'I compared — let me save' }).click();
    await editorOf(page).getByText('Compared. Choose Save to replace the other version.').waitFor();
    await editorOf(page).getByRole('button', { name: 'Save changes' }).click();
    await editorOf(page).waitFor({ state: 'detached' });
    const held = await backendAs(`/content/${post.id}`, token);
    assert.equal(held.body.version, other.body.version + 1);
    assert.equal(held.body.currentRevision.variants.shared.body, 'Green tea season opens on Friday');
    assert.equal(held.body.currentRevision.variants.shared.media.length, 1);
  });

  assert.deepEqual(problems, []);
});
