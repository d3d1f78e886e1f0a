// Signing in for real: orvanta in browser mode, its page in Chromium, and a fresh
// orvanta-backend on the port the page has compiled in.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  api,
  backendRequests,
  backendSkip,
  describe,
  launchBrowser,
  startBackend,
  startOrvanta,
  STEP_LIMIT_MS,
  watchProblems,
} from './harness.mjs';

const skip = await backendSkip();
const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const PASSWORD = 'correct horse battery';

async function readSessionFile(orvanta) {
  try {
    return JSON.parse(await readFile(join(orvanta.appDir, 'session.json'), 'utf8'));
  } catch {
    return null;
  }
}

async function openPage(t, orvanta, options) {
  const browser = await launchBrowser(t);
  const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
  page.setDefaultTimeout(STEP_LIMIT_MS);
  const problems = watchProblems(page, options);
  const entry = await page.goto(orvanta.url).catch((e) => {
    throw new Error(`orvanta did not serve the page: ${e.message}\n${describe(orvanta.output)}`);
  });
  assert.equal(entry?.status(), 200);
  return { page, problems };
}

const heading = (page) => page.locator('#auth-heading');

async function fillSignIn(page, email, password) {
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
}

test('create an account, sign out, sign in; the session lives in session.json', { skip }, async (t) => {
  const backend = await startBackend(t);
  const orvanta = await startOrvanta(t);
  // A refused sign-in is an expected 401 of this test.
  const { page, problems } = await openPage(t, orvanta, {
    allowStatus: (r) => r.status() === 401 && r.url().endsWith('/auth/native/password'),
  });

  await heading(page).filter({ hasText: 'Sign in' }).waitFor();
  await mkdir(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, 'sign-in-light.png') });

  // An account that doesn't exist yet: the wrong-password text.
  await fillSignIn(page, 'ada@example.com', PASSWORD);
  await page.getByRole('alert').filter({ hasText: 'Email or password is incorrect.' }).waitFor();

  await page.getByRole('button', { name: 'Create an account' }).click();
  await heading(page).filter({ hasText: 'Create account' }).waitFor();
  await page.getByLabel('Email').fill('  ada@example.com ');
  await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
  await page.getByLabel('Confirm password', { exact: true }).fill(PASSWORD);
  await page.getByRole('button', { name: 'Create account', exact: true }).click();

  // Signed in at once: the workspace with the welcome screen of a new account.
  await page.locator('#projects-heading').filter({ hasText: 'Welcome to orvanta' }).waitFor();
  assert.equal(await page.getByTestId('account-email').textContent(), 'ada@example.com');
  await page.screenshot({ path: join(ARTIFACTS, 'workspace-light.png') });
  const stored = await readSessionFile(orvanta);
  assert.equal(stored?.session?.user?.email, 'ada@example.com');
  assert.ok(stored.session.accessToken && stored.session.refreshToken);

  // A reload reads the stored session.
  await page.reload();
  await page.locator('#projects-heading').filter({ hasText: 'Welcome to orvanta' }).waitFor();

  await page.getByRole('button', { name: 'Sign out' }).click();
  await heading(page).filter({ hasText: 'Sign in' }).waitFor();
  assert.deepEqual(await readSessionFile(orvanta), {});
  await waitFor(() => backendRequests(backend).some((r) => r.path === '/auth/native/logout' && r.status === 200));

  await fillSignIn(page, 'ada@example.com', PASSWORD);
  await page.locator('#projects-heading').waitFor();
  const signedIn = (await readSessionFile(orvanta))?.session;
  assert.equal(signedIn?.user?.email, 'ada@example.com');

  // A project made elsewhere shows up in the list; opening it shows its sections, and the place
  // is where the next start begins.
  const made = await api('/projects', { name: 'Acme Bikes' }, { Authorization: `Bearer ${signedIn.accessToken}` });
  assert.equal(made.status, 201, JSON.stringify(made.body));
  await page.reload();
  await page.locator('#projects-heading').filter({ hasText: 'Projects' }).waitFor();
  await page.locator('#projects-records').getByRole('button', { name: 'Acme Bikes' }).click();
  await page.locator('#section-heading').filter({ hasText: 'Overview' }).waitFor();
  await page.locator('#project-nav').getByRole('button', { name: 'Brand context' }).click();
  await page.locator('#section-heading').filter({ hasText: 'Brand context' }).waitFor();
  await page.reload();
  await page.locator('#section-heading').filter({ hasText: 'Brand context' }).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'workspace-project-light.png') });

  // A narrow window has a drawer instead of the sidebar.
  await page.setViewportSize({ width: 600, height: 760 });
  await page.getByRole('button', { name: 'Open navigation' }).click();
  await page.locator('#project-nav').getByRole('button', { name: 'Overview' }).click();
  await page.locator('#section-heading').filter({ hasText: 'Overview' }).waitFor();
  await page.getByRole('button', { name: 'Open navigation' }).waitFor();
  assert.deepEqual(problems, []);
});

test('too many failed sign-ins: the countdown', { skip }, async (t) => {
  await startBackend(t);
  await api('/auth/native/register', { email: 'bo@example.com', password: PASSWORD });
  const orvanta = await startOrvanta(t);
  const { page } = await openPage(t, orvanta);
  await heading(page).filter({ hasText: 'Sign in' }).waitFor();
  const submit = page.getByRole('button', { name: 'Sign in', exact: true });

  for (let i = 0; i < 5; i++) {
    await fillSignIn(page, 'bo@example.com', `wrong password ${i}`);
    await page.getByRole('alert').filter({ hasText: 'Email or password is incorrect.' }).waitFor();
    await submit.and(page.locator(':enabled')).waitFor();
  }
  await fillSignIn(page, 'bo@example.com', 'wrong again');
  await page.getByRole('alert').filter({ hasText: 'Too many attempts. Wait before trying again.' }).waitFor();
  const line = page.getByText(/^Try again in \d+ seconds\.$/);
  await line.waitFor();
  const first = Number((await line.textContent()).match(/\d+/)[0]);
  assert.ok(first > 1 && first <= 15 * 60, `a wait of ${first} s`);
  assert.equal(await submit.isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Continue with Google' }).isDisabled(), true);
  // The count goes down once a second. A tick that comes late on a busy machine shows the time
  // left by then and so can pass over a number: the wait is for any count two or more below.
  const until = Date.now() + STEP_LIMIT_MS;
  for (;;) {
    const shown = Number((await line.textContent()).match(/\d+/)[0]);
    if (shown <= first - 2) break;
    assert.ok(Date.now() < until, `the countdown still says ${shown} s ${STEP_LIMIT_MS} ms after it said ${first} s`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await page.screenshot({ path: join(ARTIFACTS, 'sign-in-countdown.png') });
});

test('a stale access token is renewed once and the request repeated', { skip }, async (t) => {
  const backend = await startBackend(t);
  await api('/auth/native/register', { email: 'cy@example.com', password: PASSWORD });
  const signIn = await api('/auth/native/password', { email: 'cy@example.com', password: PASSWORD });
  assert.equal(signIn.status, 200);
  const session = {
    accessToken: 'stale-access-token',
    refreshToken: signIn.body.refreshToken,
    expiresAt: Date.now() - 1000,
    user: signIn.body.user,
  };
  const orvanta = await startOrvanta(t, { files: { 'session.json': { session } } });
  const { page, problems } = await openPage(t, orvanta, {
    // Every read sent with the stale token is turned away before the one renewal: the projects
    // list and the sidebar's count of requests waiting for review.
    allowStatus: (r) => r.status() === 401 && (r.url().includes('/projects') || r.url().includes('/publication-requests?')),
  });
  await page.locator('#projects-heading').filter({ hasText: 'Welcome to orvanta' }).waitFor();
  const requests = backendRequests(backend);
  assert.equal(requests.filter((r) => r.method === 'POST' && r.path === '/auth/native/refresh').length, 1, JSON.stringify(requests));
  const renewed = (await readSessionFile(orvanta)).session;
  assert.notEqual(renewed.accessToken, 'stale-access-token');
  assert.notEqual(renewed.refreshToken, session.refreshToken);
  assert.deepEqual(renewed.user, session.user);
  assert.deepEqual(problems, []);
});

test('the dark appearance', { skip }, async (t) => {
  await startBackend(t);
  const orvanta = await startOrvanta(t, { files: { 'settings.json': { appearance: 'dark' } } });
  const { page } = await openPage(t, orvanta);
  await heading(page).filter({ hasText: 'Sign in' }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(background, 'rgb(18, 19, 17)');
  await mkdir(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, 'sign-in-dark.png') });
});

async function waitFor(condition, limit = STEP_LIMIT_MS) {
  const end = Date.now() + limit;
  while (!condition()) {
    if (Date.now() > end) throw new Error('the condition did not come true in time');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
