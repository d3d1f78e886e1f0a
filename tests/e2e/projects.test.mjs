// The project editor against a real orvanta-backend: create, edit, a conflicting save from a
// second client, archive, restore and delete with the typed name.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { API, api, backendSkip, describe, launchBrowser, startBackend, startOrvanta, STEP_LIMIT_MS, waitFor, watchProblems } from './harness.mjs';

const skip = await backendSkip();
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

// Panels ignore an opening click for a moment after one has closed (so a double click can't
// reopen what it closed): like a person, the test clicks again until the panel is open. A panel
// that is slow to show (a busy machine) is waited for, not clicked at again.
async function openPanelWith(page, name) {
  const panel = page.locator('.project-sheet');
  await waitFor(async () => {
    if ((await panel.count()) === 0) await page.getByRole('button', { name }).first().click();
    return panel.first().waitFor({ timeout: 500 }).then(
      () => true,
      () => false,
    );
  }, `the panel of "${name}" opening`);
}
const PASSWORD = 'correct horse battery';

async function call(method, path, token, body) {
  const response = await fetch(`${API}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, body: text === '' ? null : JSON.parse(text) };
}

test('create, edit, a conflicting save, archive, restore and delete a project', { skip }, async (t) => {
  await startBackend(t);
  await api('/auth/native/register', { email: 'di@example.com', password: PASSWORD });
  const signIn = await api('/auth/native/password', { email: 'di@example.com', password: PASSWORD });
  assert.equal(signIn.status, 200);
  const token = signIn.body.accessToken;
  const session = {
    accessToken: token,
    refreshToken: signIn.body.refreshToken,
    expiresAt: Date.now() + signIn.body.expiresIn * 1000,
    user: signIn.body.user,
  };
  const orvanta = await startOrvanta(t, { files: { 'session.json': { session } } });
  const browser = await launchBrowser(t);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.setDefaultTimeout(STEP_LIMIT_MS);
  // The refused save is this test's expected 409.
  // Once the project is deleted, the workspace may still read it once more (and drops it on the 404).
  let deleted = false;
  const problems = watchProblems(page, {
    allowStatus: (r) =>
      (r.status() === 409 && r.request().method() === 'PUT') ||
      (deleted && r.status() === 404 && r.request().method() === 'GET' && new URL(r.url()).pathname.startsWith('/projects/')),
  });
  const entry = await page.goto(orvanta.url).catch((e) => {
    throw new Error(`orvanta did not serve the page: ${e.message}\n${describe(orvanta.output)}`);
  });
  assert.equal(entry?.status(), 200);

  // Create from the welcome screen.
  await page.locator('#projects-heading').filter({ hasText: 'Welcome to orvanta' }).waitFor();
  await page.getByRole('button', { name: 'Set up your brand' }).click();
  const sheet = page.locator('.project-sheet').last();
  await sheet.getByRole('heading', { name: 'New project' }).waitFor();
  await sheet.getByLabel('Project name (required)').fill('Acme Bikes');
  await sheet.getByLabel('Website (optional)').fill('acme.example');
  await mkdir(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, 'side-sheet-light.png') });
  await sheet.getByRole('button', { name: 'Create project' }).click();
  await page.getByText('Saved “Acme Bikes”.').waitFor();
  await page.locator('.project-sheet').waitFor({ state: 'detached' });
  const listed = await call('GET', '/projects?status=all', token);
  const project = listed.body.items.find((p) => p.name === 'Acme Bikes');
  assert.equal(project.website, 'https://acme.example');

  // Edit from the brand context; another client saves first.
  await page.getByRole('button', { name: 'Brand context', exact: true }).click();
  await page.getByRole('button', { name: 'Edit', exact: true }).click();
  await sheet.getByRole('heading', { name: 'Edit project' }).waitFor();
  await sheet.getByLabel('Audience (optional)').fill('Commuters');
  const other = await call('PUT', `/projects/${project.id}`, token, {
    name: project.name,
    description: project.description,
    audience: project.audience,
    voice: 'Plain',
    website: project.website,
    version: project.version,
  });
  assert.equal(other.status, 200, JSON.stringify(other.body));
  await sheet.getByRole('button', { name: 'Save project' }).click();
  const compare = page.locator('.project-sheet').last();
  await compare.getByRole('heading', { name: 'Review before another save' }).waitFor();
  await compare.getByText(`Latest saved · version ${other.body.version}`).waitFor();
  await compare.getByRole('button', { name: `Acknowledge version ${other.body.version}` }).click();
  await compare.getByRole('button', { name: 'Back to editor' }).click();
  await page.locator('.project-sheet').nth(1).waitFor({ state: 'detached' });
  await page.locator('.project-sheet').getByRole('button', { name: 'Save project' }).click();
  await page.getByText('Saved “Acme Bikes”.').waitFor();
  const saved = await call('GET', `/projects/${project.id}`, token);
  assert.equal(saved.body.audience, 'Commuters');
  assert.equal(saved.body.version, other.body.version + 1);
  await page.locator('.project-sheet').waitFor({ state: 'detached' });

  // Archive, restore, delete.
  await openPanelWith(page, 'Archive project');
  await sheet.getByText('No content, assets, channels or publishing jobs depend on this project.').waitFor();
  await sheet.getByRole('button', { name: 'Archive project' }).click();
  await page.getByText('Archived “Acme Bikes”.').waitFor();
  await page.getByText('This project is archived', { exact: true }).waitFor();
  await page.locator('.project-sheet').waitFor({ state: 'detached' });
  await openPanelWith(page, 'Restore project');
  await sheet.getByText('No content, assets, channels or publishing jobs depend on this project.').waitFor();
  await sheet.getByRole('button', { name: 'Restore project' }).click();
  await page.getByText('Restored “Acme Bikes”.').waitFor();
  await page.locator('.project-sheet').waitFor({ state: 'detached' });
  await openPanelWith(page, 'Delete project');
  await sheet.getByLabel('Type the project name to confirm: Acme Bikes').fill('Acme Bikes');
  deleted = true;
  await sheet.getByRole('button', { name: 'Delete project' }).click();
  await page.getByText('Deleted “Acme Bikes”. Posts already published are not affected.').waitFor();
  assert.equal((await call('GET', `/projects/${project.id}`, token)).status, 404);
  assert.deepEqual(problems, []);
});

test('the project editor sheet in the dark appearance', { skip }, async (t) => {
  await startBackend(t);
  await api('/auth/native/register', { email: 'ed@example.com', password: PASSWORD });
  const signIn = await api('/auth/native/password', { email: 'ed@example.com', password: PASSWORD });
  const session = {
    accessToken: signIn.body.accessToken,
    refreshToken: signIn.body.refreshToken,
    expiresAt: Date.now() + signIn.body.expiresIn * 1000,
    user: signIn.body.user,
  };
  const orvanta = await startOrvanta(t, { files: { 'session.json': { session }, 'settings.json': { appearance: 'dark' } } });
  const browser = await launchBrowser(t);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.setDefaultTimeout(STEP_LIMIT_MS);
  const problems = watchProblems(page);
  await page.goto(orvanta.url);
  await page.locator('#projects-heading').filter({ hasText: 'Welcome to orvanta' }).waitFor();
  await page.getByRole('button', { name: 'New project' }).first().click();
  const sheet = page.locator('.project-sheet').last();
  await sheet.getByRole('heading', { name: 'New project' }).waitFor();
  // The name field has the focus; Escape closes the unchanged sheet at once.
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'project-field-name');
  await mkdir(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, 'side-sheet-dark.png') });
  await page.keyboard.press('Escape');
  await page.locator('.project-sheet').waitFor({ state: 'detached' });
  assert.deepEqual(problems, []);
});
