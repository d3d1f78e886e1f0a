// The account flows end to end: refused sign-ins, the one shared token refresh, Google sign-in
// through the loopback receiver against the backend's stand-in provider page, and a password
// reset whose link a second launch hands to the running orvanta.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  accountSession,
  api,
  backendRequests,
  backendSkip,
  fakeOpener,
  launchBrowser,
  openPage,
  readAppFile,
  runOrvanta,
  startBackend,
  startOrvanta,
  STEP_LIMIT_MS,
  waitFor,
} from './harness.mjs';

const skip = await backendSkip();
const PASSWORD = 'correct horse battery';

const heading = (page) => page.locator('#auth-heading');

async function fillSignIn(page, email, password) {
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
}

const signInCalls = (backend) => backendRequests(backend).filter((r) => r.method === 'POST' && r.path === '/auth/native/password');

test('refused sign-ins keep the person on the sign-in screen with their entries', { skip }, async (t) => {
  const backend = await startBackend(t);
  await api('/auth/native/register', { email: 'fay@example.com', password: PASSWORD });
  const orvanta = await startOrvanta(t);
  const { page, problems } = await openPage(t, orvanta, {
    allowStatus: (r) => r.status() === 401 && r.url().endsWith('/auth/native/password'),
  });
  await heading(page).filter({ hasText: 'Sign in' }).waitFor();
  const alert = page.getByRole('alert');

  // A wrong password and an address without an account read the same: the screen doesn't tell
  // which addresses have accounts.
  const refused = [
    { email: 'fay@example.com', password: 'not the password' },
    { email: 'nobody@example.com', password: PASSWORD },
  ];
  for (const [i, { email, password }] of refused.entries()) {
    await fillSignIn(page, email, password);
    await alert.filter({ hasText: 'Email or password is incorrect.' }).waitFor();
    await page.getByRole('button', { name: 'Sign in', exact: true }).and(page.locator(':enabled')).waitFor();
    await waitFor(() => signInCalls(backend).length > i, 'the sign-in request');
    assert.deepEqual(signInCalls(backend).slice(i).map((r) => r.status), [401], JSON.stringify(backendRequests(backend)));
    assert.equal(await heading(page).textContent(), 'Sign in');
    assert.equal(await page.getByLabel('Email').inputValue(), email);
    assert.equal(await page.getByLabel('Password', { exact: true }).inputValue(), password);
    assert.equal((await readAppFile(orvanta, 'session.json'))?.session, undefined);
  }

  // An empty password is caught on the screen: nothing is sent.
  await page.getByLabel('Password', { exact: true }).fill('');
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByText('Enter your password.').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'auth-password');
  assert.equal(signInCalls(backend).length, refused.length);

  // The right password still works after the refusals.
  await fillSignIn(page, 'fay@example.com', PASSWORD);
  await page.locator('#projects-heading').waitFor();
  assert.equal(await page.getByTestId('account-email').textContent(), 'fay@example.com');
  assert.deepEqual(problems, []);
});

test('two requests refused at once share one token refresh and are both repeated', { skip }, async (t) => {
  const backend = await startBackend(t);
  const fresh = await accountSession('gus@example.com', PASSWORD);
  const stale = { ...fresh, accessToken: 'stale-access-token', expiresAt: Date.now() - 1000 };
  const orvanta = await startOrvanta(t, { files: { 'session.json': { session: stale } } });

  const browser = await launchBrowser(t);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.setDefaultTimeout(STEP_LIMIT_MS);

  // Every project-list request goes through to the backend; the first two 401 answers are held
  // until both have come, so the page receives them at the same moment.
  const seen = [];
  const held = [];
  let releaseHeld;
  const bothHeld = new Promise((resolve) => {
    releaseHeld = resolve;
  });
  // Should the second refusal never come, the first is let go after 10 s so the check below says
  // what happened. The 10 s count from the first refusal, not from the page's start, which can
  // take longer than that on a busy machine.
  let giveUp;
  t.after(() => clearTimeout(giveUp));
  await page.route(
    (url) => url.pathname === '/projects',
    async (route) => {
      const authorization = route.request().headers().authorization;
      const response = await route.fetch();
      // The welcome screen's own check whether archived projects exist comes later and isn't
      // one of the two lists that start at once.
      if (new URL(route.request().url()).searchParams.get('status') !== 'all') {
        seen.push({ authorization, status: response.status() });
      }
      if (response.status() === 401 && held.length < 2) {
        held.push(route);
        if (held.length === 1) giveUp = setTimeout(() => releaseHeld(), 10_000);
        if (held.length === 2) releaseHeld();
        await bothHeld;
      }
      await route.fulfill({ response });
    },
  );
  const refreshes = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/auth/native/refresh') refreshes.push(r.postDataJSON());
  });

  await page.goto(orvanta.url);
  await page.locator('#projects-heading').filter({ hasText: 'Welcome to orvanta' }).waitFor();
  clearTimeout(giveUp);
  assert.equal(held.length, 2, `two refused requests were expected at once; seen: ${JSON.stringify(seen)}`);

  assert.deepEqual(refreshes, [{ refreshToken: fresh.refreshToken }]);
  const logged = backendRequests(backend).filter((r) => r.path === '/auth/native/refresh');
  assert.deepEqual(logged.map((r) => r.status), [200], JSON.stringify(backendRequests(backend)));

  const renewed = (await readAppFile(orvanta, 'session.json'))?.session;
  assert.ok(renewed, 'a renewed session is stored');
  assert.notEqual(renewed.accessToken, stale.accessToken);
  assert.notEqual(renewed.refreshToken, fresh.refreshToken);
  assert.deepEqual(renewed.user, fresh.user);
  // Both refused requests were repeated once each, with the renewed token.
  const before = seen.filter((s) => s.authorization === 'Bearer stale-access-token');
  const after = seen.filter((s) => s.authorization === `Bearer ${renewed.accessToken}`);
  assert.deepEqual(before.map((s) => s.status), [401, 401], JSON.stringify(seen));
  assert.deepEqual(after.map((s) => s.status), [200, 200], JSON.stringify(seen));
  assert.equal(seen.length, 4, JSON.stringify(seen));
});

const googleCases = [
  {
    name: 'the person continues: signed in as the address the provider vouched for',
    choice: 'Continue as',
    callbackHeading: 'Sign-in received',
    async outcome(page, orvanta) {
      await page.locator('#projects-heading').filter({ hasText: 'Welcome to orvanta' }).waitFor();
      assert.equal(await page.getByTestId('account-email').textContent(), 'hal@example.com');
      const stored = (await readAppFile(orvanta, 'session.json'))?.session;
      assert.equal(stored?.user?.email, 'hal@example.com');
      assert.ok(stored.accessToken && stored.refreshToken);
    },
  },
  {
    name: 'the person cancels: the sign-in screen says so and nothing is stored',
    choice: 'Cancel',
    callbackHeading: 'Sign-in didn’t finish',
    async outcome(page, orvanta) {
      await page
        .getByRole('alert')
        .filter({ hasText: 'Google sign-in was cancelled or could not finish. Try again, or sign in with email.' })
        .waitFor();
      await page.getByRole('button', { name: 'Continue with Google' }).and(page.locator(':enabled')).waitFor();
      assert.equal((await readAppFile(orvanta, 'session.json'))?.session, undefined);
    },
  },
];

for (const c of googleCases) {
  test(`Google sign-in through the loopback receiver: ${c.name}`, { skip }, async (t) => {
    const backend = await startBackend(t);
    const opener = await fakeOpener(t);
    const orvanta = await startOrvanta(t, { env: opener.env });
    const { browser, page, problems } = await openPage(t, orvanta);
    await heading(page).filter({ hasText: 'Sign in' }).waitFor();

    await page.getByRole('button', { name: 'Continue with Google' }).click();
    await page.getByRole('button', { name: 'Waiting for browser…' }).waitFor();
    await waitFor(async () => (await opener.urls()).length > 0, 'orvanta opening the browser');
    const [address, ...more] = await opener.urls();
    assert.deepEqual(more, []);
    const start = new URL(address);
    assert.equal(start.origin + start.pathname, `${backend.origin}/auth/native/google`);
    assert.deepEqual([...start.searchParams.keys()], ['code_challenge', 'state', 'loopback_port']);
    assert.match(start.searchParams.get('code_challenge'), /^[A-Za-z0-9_-]{43}$/);
    assert.match(start.searchParams.get('state'), /^[A-Za-z0-9_-]{22}$/);
    const port = Number(start.searchParams.get('loopback_port'));
    assert.ok(Number.isInteger(port) && port > 0 && port < 65536, `loopback port ${port}`);

    // The person's own browser: a context of its own, not orvanta's page.
    const system = await browser.newContext();
    const tab = await system.newPage();
    tab.setDefaultTimeout(STEP_LIMIT_MS);
    await tab.goto(address);
    await tab.getByRole('heading', { name: 'Continue with Google' }).waitFor();
    await tab.getByLabel('Email').fill('hal@example.com');
    // The provider page posts its own form back to the service.
    const [step] = await Promise.all([
      tab.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/auth/native/google'),
      tab.getByRole('button', { name: 'Next' }).click(),
    ]);
    assert.equal(step.status(), 200, `the provider page's own form was refused: ${await step.text()}`);
    await tab.getByRole('button', { name: c.choice }).click();
    // The browser lands on orvanta's receiver, which answers with its own page.
    await tab.getByRole('heading', { name: c.callbackHeading }).waitFor();
    assert.equal(new URL(tab.url()).origin, `http://127.0.0.1:${port}`);
    assert.equal(new URL(tab.url()).pathname, '/callback');
    await tab.getByText('You can close this tab.').waitFor();

    await c.outcome(page, orvanta);
    // The receiver lives only as long as the sign-in.
    await waitFor(
      () =>
        fetch(`http://127.0.0.1:${port}/callback`).then(
          () => false,
          () => true,
        ),
      'the loopback receiver closing',
    );
    assert.deepEqual(problems, []);
  });
}

test('a reset link handed over by a second launch opens the reset form in the running page', { skip }, async (t) => {
  const backend = await startBackend(t);
  await api('/auth/native/register', { email: 'ivy@example.com', password: PASSWORD });
  const orvanta = await startOrvanta(t);
  const { page, problems } = await openPage(t, orvanta);
  await heading(page).filter({ hasText: 'Sign in' }).waitFor();

  await page.getByRole('button', { name: 'Forgot password?' }).click();
  await heading(page).filter({ hasText: 'Recover access' }).waitFor();
  await page.getByLabel('Email').fill('ivy@example.com');
  await page.getByRole('button', { name: 'Send recovery link' }).click();
  await heading(page).filter({ hasText: 'Check your email' }).waitFor();
  await page.getByText('If an account matches that email, we sent recovery instructions.').waitFor();

  const outbox = join(backend.data, 'outbox');
  let mails = [];
  await waitFor(async () => {
    mails = await readdir(outbox).catch(() => []);
    return mails.length > 0;
  }, 'the reset mail');
  assert.equal(mails.length, 1);
  const mail = await readFile(join(outbox, mails[0]), 'utf8');
  assert.match(mail, /^To: ivy@example\.com\r$/m);
  const link = mail.match(/orvanta:\/\/auth\/reset-password\?token=[A-Za-z0-9_-]+/)?.[0];
  assert.ok(link, `no reset link in the mail:\n${mail}`);

  // The link as the desktop hands it over: a second orvanta with the same data folder. It gives
  // its command line to the running one and ends.
  const second = await runOrvanta([link], { XDG_DATA_HOME: orvanta.dataHome, DISPLAY: '', WAYLAND_DISPLAY: '' });
  assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, `${second.stdout}\n${second.stderr}`);
  assert.doesNotMatch(second.stdout, /page at/);
  assert.equal(orvanta.child.exitCode, null, 'the first orvanta is still running');

  await heading(page).filter({ hasText: 'Choose a new password' }).waitFor();
  assert.equal(await page.getByLabel('Email').count(), 0);
  const newPassword = 'battery staple horse';
  await page.getByLabel('New password', { exact: true }).fill(newPassword);
  await page.getByLabel('Confirm password', { exact: true }).fill(newPassword);
  await page.getByRole('button', { name: 'Update password' }).click();
  await heading(page).filter({ hasText: 'Password updated' }).waitFor();
  await page.getByText('Your password was updated and existing sessions ended. Sign in with your new password.').waitFor();

  // The old password is gone, the new one signs in.
  assert.equal((await api('/auth/native/password', { email: 'ivy@example.com', password: PASSWORD })).status, 401);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await heading(page).filter({ hasText: 'Sign in' }).waitFor();
  await fillSignIn(page, 'ivy@example.com', newPassword);
  await page.locator('#projects-heading').filter({ hasText: 'Welcome to orvanta' }).waitFor();
  assert.equal((await readAppFile(orvanta, 'session.json'))?.session?.user?.email, 'ivy@example.com');
  assert.deepEqual(problems, []);
});
