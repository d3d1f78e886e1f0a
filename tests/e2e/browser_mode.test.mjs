// orvanta in browser mode, end to end: the real executable serves its embedded page on
// loopback, Debian's Chromium opens the address it prints, and the page reaches the command
// layer through /ipc with the printed token.
//
//   ORVANTA_EXE=/path/to/orvanta npm test        (in tests/e2e, after npm ci)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { test } from 'node:test';

import { cleanup, launchBrowser, tempDir } from './harness.mjs';

const EXE = process.env.ORVANTA_EXE;
const PAGE_LINE = /^orvanta: page at (http:\/\/127\.0\.0\.1:(\d+)\/)#token=([0-9a-f]{64})$/;
// Guards against a hang, so a broken start reports itself instead of waiting for the runner.
const START_LIMIT_MS = 60_000;
const STEP_LIMIT_MS = 30_000;

// Starts `orvanta --browser` with a data folder of its own and resolves once it printed where
// the page is. Its standard error is kept for the failure messages.
async function startOrvanta(dataHome) {
  const child = spawn(EXE, ['--browser'], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = { stdout: [], stderr: '' };
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    output.stderr += text;
  });
  const exited = once(child, 'exit').then(([code, signal]) => ({ code, signal }));

  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`orvanta printed no page address within ${START_LIMIT_MS} ms\n${describe(output)}`)),
      START_LIMIT_MS,
    );
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      output.stdout.push(line);
      const match = PAGE_LINE.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve({ url: line.slice('orvanta: page at '.length), base: match[1], port: Number(match[2]), token: match[3] });
      }
    });
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`orvanta exited (code ${code}, signal ${signal}) before printing the page address\n${describe(output)}`));
    });
  });
  return { child, address, output, exited };
}

function describe(output) {
  return `stdout:\n${output.stdout.join('\n')}\nstderr:\n${output.stderr}`;
}

// Calls a command the way the page does: POST /ipc with the token the page keeps for its tab.
function pageInvoke(page, cmd, args = {}) {
  return page.evaluate(
    async ([cmd, args]) => {
      const token = sessionStorage.getItem('orvanta.ipc-token');
      const response = await fetch('/ipc', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify({ cmd, args }),
      });
      return { status: response.status, body: await response.json() };
    },
    [cmd, args],
  );
}

test(
  'browser mode serves the page, which boots and reaches the command layer',
  { skip: EXE ? false : 'ORVANTA_EXE is not set: point it at a built orvanta executable to run this test' },
  async (t) => {
    const dataHome = await tempDir(t, 'orvanta-e2e-');
    const orvanta = await startOrvanta(dataHome);
    // Undone before the folder (the harness undoes newest first): orvanta writes there until it ends.
    cleanup(t, async () => {
      if (orvanta.child.exitCode === null && orvanta.child.signalCode === null) orvanta.child.kill('SIGKILL');
      await orvanta.exited;
    });
    const { url, base, token } = orvanta.address;

    const browser = await launchBrowser(t);
    const page = await browser.newPage();

    const problems = [];
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
    });
    page.on('requestfailed', (r) => {
      // A reload ends the event stream of the page before, the calls it still had in flight, and
      // the files it was still fetching once up (the whole catalog, the class merge, the socket worker).
      const path = new URL(r.url()).pathname;
      if ((path.startsWith('/ipc') || path.startsWith('/assets/')) && r.failure()?.errorText === 'net::ERR_ABORTED') return;
      problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`);
    });
    const served = [];
    page.on('response', (r) => {
      served.push({ url: r.url(), status: r.status() });
      if (r.status() >= 400) problems.push(`HTTP ${r.status()} for ${r.url()}`);
    });

    const entry = await page.goto(url, { timeout: STEP_LIMIT_MS }).catch((e) => {
      throw new Error(`orvanta did not serve the page at ${base}: ${e.message}\n${describe(orvanta.output)}`);
    });
    assert.equal(entry?.status(), 200);
    // The page boots to the sign-in screen: nobody is signed in in a fresh data folder.
    await page.locator('#auth-heading').filter({ hasText: 'Sign in' }).waitFor({ timeout: STEP_LIMIT_MS });
    await page.getByTestId('wordmark').waitFor({ timeout: STEP_LIMIT_MS });

    // The token left the address bar as soon as the page started.
    assert.equal(page.url(), base);
    assert.ok(!page.url().includes(token));

    // The page reached the command layer at boot: its store files.
    const storeCalls = served.filter((r) => r.url === `${base}ipc`);
    assert.ok(storeCalls.length > 0 && storeCalls.every((r) => r.status === 200), JSON.stringify(storeCalls));

    const version = await pageInvoke(page, 'plugin:app|version');
    assert.equal(version.status, 200, `the version call failed: ${JSON.stringify(version.body)}\n${describe(orvanta.output)}`);
    assert.match(version.body, /^\d+\.\d+\.\d+/);

    // A reload has no token in its address any more; the page keeps it for the tab.
    served.length = 0;
    await page.reload({ timeout: STEP_LIMIT_MS });
    await page.locator('#auth-heading').filter({ hasText: 'Sign in' }).waitFor({ timeout: STEP_LIMIT_MS });
    const again = served.filter((r) => r.url === `${base}ipc`);
    assert.ok(again.length > 0 && again.every((r) => r.status === 200), JSON.stringify(again));
    assert.deepEqual(await pageInvoke(page, 'plugin:app|version'), version);

    // The embedded files came from orvanta itself: the entry module, the stylesheet, the brand
    // icon and the web fonts the page shows.
    await page.evaluate(() => document.fonts.ready);
    const assets = served.filter((r) => r.status === 200 && r.url.startsWith(`${base}assets/`)).map((r) => r.url.slice(base.length));
    for (const pattern of [
      /^assets\/index-[\w-]{8}\.js$/,
      /^assets\/index-[\w-]{8}\.css$/,
      /^assets\/orvanta-icon-[\w-]{8}\.png$/,
      /^assets\/instrument-sans-latin-wght-normal-[\w-]{8}\.woff2$/,
    ]) {
      assert.ok(assets.some((a) => pattern.test(a)), `no file matching ${pattern} was served; served: ${assets.join(', ')}`);
    }
    const favicon = await page.request.get(`${base}favicon.ico`);
    assert.equal(favicon.status(), 200);
    assert.deepEqual([...(await favicon.body()).subarray(0, 4)], [0, 0, 1, 0]);

    assert.deepEqual(problems, []);

    // A termination request ends orvanta cleanly.
    orvanta.child.kill('SIGTERM');
    const timer = setTimeout(() => orvanta.child.kill('SIGKILL'), STEP_LIMIT_MS);
    const { code, signal } = await orvanta.exited;
    clearTimeout(timer);
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, describe(orvanta.output));
  },
);
