// Shared parts of the page's measuring scripts: where things are, Chromium, a small static file
// server, the bare React page, orvanta in browser mode, the sign-in heading's moment and the median.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createReadStream } from 'node:fs';
import { cp, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { createServer, request as httpRequest } from 'node:http';
import { connect } from 'node:net';
import { loadavg, tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';

export const HERE = import.meta.dirname;
export const ROOT = resolve(HERE, '../..');
export const FRONTEND = join(ROOT, 'frontend');
export const FRONTEND_MODULES = join(FRONTEND, 'node_modules');

// playwright-core comes from the end-to-end tests' packages (npm ci in tests/e2e).
const { chromium } = await import(join(ROOT, 'tests/e2e/node_modules/playwright-core/index.mjs')).catch(() => {
  throw new Error('playwright-core is missing: run npm ci in tests/e2e first');
});

// Chromium's own omnibox pop-up loads in a renderer of its own during every page load, competing
// for the processor with whatever is measured; the pages never see it, so it is left out.
export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-features=WebUIOmniboxPopup',
    ],
  });
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/**
 * Serves `dir` on 127.0.0.1 at a port of the system's choosing; resolves with its origin and a
 * close. With `proxy` (an origin), requests under /ipc go there instead, as if the page had been
 * served from it (Host and Origin are rewritten; the page's socket is passed on too), so a page
 * that talks to orvanta can be served the same way as one that doesn't. `htmlHeaders` are added to HTML answers (a
 * Content-Security-Policy, say).
 */
export async function serveFolder(dir, { proxy, htmlHeaders = {} } = {}) {
  const base = resolve(dir);
  let origin = '';
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (proxy !== undefined && (path === '/ipc' || path.startsWith('/ipc/'))) {
      const target = new URL(proxy);
      const headers = { ...req.headers, host: target.host };
      if (headers.origin === origin) headers.origin = target.origin;
      const forward = httpRequest({ host: target.hostname, port: target.port, method: req.method, path: req.url, headers }, (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      });
      forward.on('error', () => res.destroy());
      res.on('close', () => forward.destroy());
      req.pipe(forward);
      return;
    }
    let file = normalize(join(base, path === '/' ? 'index.html' : path));
    if (file !== base && !file.startsWith(base + sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      if ((await stat(file)).isDirectory()) file = join(file, 'index.html');
      await stat(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
      ...(extname(file) === '.html' ? htmlHeaders : {}),
    });
    createReadStream(file).pipe(res);
  });
  // Sockets passed on: the server no longer counts them as its connections, so close ends them.
  const passedOn = new Set();
  if (proxy !== undefined) {
    // The page's socket under /ipc is passed on as it is, with Host and Origin rewritten alike.
    server.on('upgrade', (req, socket, head) => {
      const path = new URL(req.url, 'http://x').pathname;
      if (!path.startsWith('/ipc/')) {
        socket.destroy();
        return;
      }
      const target = new URL(proxy);
      const upstream = connect(Number(target.port), target.hostname, () => {
        const lines = [`${req.method} ${req.url} HTTP/1.1`];
        for (let i = 0; i < req.rawHeaders.length; i += 2) {
          const [name, value] = [req.rawHeaders[i], req.rawHeaders[i + 1]];
          const lower = name.toLowerCase();
          if (lower === 'host') lines.push(`${name}: ${target.host}`);
          else if (lower === 'origin' && value === origin) lines.push(`${name}: ${target.origin}`);
          else lines.push(`${name}: ${value}`);
        }
        upstream.write(`${lines.join('\r\n')}\r\n\r\n`);
        if (head.length > 0) upstream.write(head);
        upstream.pipe(socket);
        socket.pipe(upstream);
      });
      upstream.on('error', () => socket.destroy());
      socket.on('error', () => upstream.destroy());
      passedOn.add(socket).add(upstream);
      socket.on('close', () => upstream.destroy());
      upstream.on('close', () => socket.destroy());
    });
  }
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        for (const socket of passedOn) socket.destroy();
        server.close(done);
      }),
  };
}

export const ms = (value) => `${value.toFixed(1)} ms`;

export const BARE_DIST = join(HERE, 'bare-dist');

// The bare React page (bare/) built into bare-dist/ with the page's own Vite settings; React
// comes from the page's packages.
export async function buildBare() {
  // The page's plugins (Lingui) read their settings from the folder they run in.
  const cwd = process.cwd();
  process.chdir(FRONTEND);
  try {
    const vite = await import(pathToFileURL(join(FRONTEND_MODULES, 'vite/dist/node/index.js')).href);
    const loaded = await vite.loadConfigFromFile({ command: 'build', mode: 'production' }, join(FRONTEND, 'vite.config.ts'), FRONTEND);
    if (loaded === null) throw new Error('frontend/vite.config.ts could not be read');
    const { config } = loaded;
    const resolveFromFrontend = {
      name: 'resolve-from-frontend',
      enforce: 'pre',
      async resolveId(id, from, options) {
        if (from === undefined || id.startsWith('.') || id.startsWith('/') || id.startsWith('\0') || from.includes('/node_modules/')) return null;
        return this.resolve(id, join(FRONTEND, 'src/main.tsx'), { ...options, skipSelf: true });
      },
    };
    await vite.build({
      ...config,
      configFile: false,
      root: join(HERE, 'bare'),
      logLevel: 'warn',
      plugins: [resolveFromFrontend, ...(config.plugins ?? [])],
      build: { ...config.build, outDir: BARE_DIST, emptyOutDir: true },
    });
  } finally {
    process.chdir(cwd);
  }
}

/** `exe --browser` with its data in `home`; resolves once it has printed its page address. */
export async function startOrvanta(exe, home) {
  const child = spawn(exe, ['--browser'], { env: { ...process.env, XDG_DATA_HOME: home }, stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = once(child, 'exit');
  const match = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('orvanta printed no page address within 60 s')), 60_000);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^orvanta: page at (http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]{64})$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
    exited.then(() => reject(new Error('orvanta ended before printing its page address')));
  });
  return { child, exited, origin: match[1], token: match[2] };
}

// The moment the heading is first shown, on the page's own clock (0 = start of navigation), as a
// promise the page keeps. Waiting on it is one call that waits in the page; a Playwright locator
// would instead inject its query engine (a large script) and poll, stealing the page's main
// thread while it boots, more the longer the page takes.
function watchSignIn() {
  window.__signInShown = new Promise((resolve) => {
    const seen = () => {
      const h = document.getElementById('auth-heading');
      if (h !== null && h.textContent === 'Sign in' && h.getClientRects().length > 0) {
        resolve(performance.now());
        return true;
      }
      return false;
    };
    new MutationObserver((_, observer) => {
      if (seen()) observer.disconnect();
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });
}

/**
 * Loads `url` in a fresh browser context; the moment its sign-in heading was first shown, or with
 * `scripts` the paths of the scripts the page began to fetch before that moment (its own resource
 * timings, on the same clock) beside it.
 */
export async function loadUntilSignIn(browser, url, { scripts = false } = {}) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.addInitScript(watchSignIn);
    await page.goto(url);
    const shown = await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          setTimeout(() => reject(new Error('the sign-in heading was not shown within 30 s')), 30_000);
          window.__signInShown.then(resolve);
        }),
    );
    if (!scripts) return shown;
    const fetched = await page.evaluate(
      (before) =>
        performance
          .getEntriesByType('resource')
          .filter((entry) => entry.startTime <= before && new URL(entry.name).pathname.endsWith('.js'))
          .map((entry) => new URL(entry.name).pathname),
      shown,
    );
    return { shown, scripts: [...new Set(fetched)] };
  } finally {
    await context.close();
  }
}

/**
 * Where a measured page is: orvanta's own (`orvanta.url`), or, with PAGE_DIST set, that built
 * page served beside orvanta with orvanta's policy, `/ipc` passed on to it and the backend's
 * origin `api` written into its head. `t.after` takes the clean-ups.
 */
export async function pageAddress(t, orvanta, api, name) {
  if (!process.env.PAGE_DIST) return orvanta.url;
  const dist = await mkdtemp(join(tmpdir(), `${name}-page-`));
  t.after(() => rm(dist, { recursive: true, force: true }));
  await cp(process.env.PAGE_DIST, dist, { recursive: true });
  const html = await readFile(join(dist, 'index.html'), 'utf8');
  await writeFile(join(dist, 'index.html'), html.replace('<head>', `<head><meta name="orvanta-api-origin" content="${api}">`));
  const policy = (await fetch(orvanta.base)).headers.get('content-security-policy');
  const server = await serveFolder(dist, { proxy: orvanta.base, htmlHeaders: { 'Content-Security-Policy': policy } });
  t.after(() => server.close());
  return `${server.origin}/#token=${orvanta.token}`;
}

/** The machine's load averages, for a figure's line. */
export const machineLoad = () => loadavg().map((v) => v.toFixed(1)).join(' ');

/** A step's name on standard error while a measurement runs. */
export const progress = (what) => process.stderr.write(`${what}…\n`);

/**
 * What a measuring script against a real orvanta and backend starts and ends with: both
 * executables asked of the environment, `t.after` for clean-ups (run last to first, each one's
 * failure told and the rest still run), and `run(main)`, which on a failure sets the exit code
 * and, when `shot()` gives a page, keeps its screenshot as `<name>-bench-failed.png` in the
 * temporary folder.
 */
export function benchScope(name, shot = () => null) {
  if (!process.env.ORVANTA_EXE || !process.env.ORVANTA_BACKEND) {
    console.error('Set ORVANTA_EXE and ORVANTA_BACKEND to a built orvanta and orvanta-backend.');
    process.exit(2);
  }
  const cleanups = [];
  return {
    t: { after: (fn) => cleanups.push(fn) },
    async run(main) {
      try {
        await main();
      } catch (e) {
        console.error(e);
        process.exitCode = 1;
        await shot()?.screenshot({ path: join(tmpdir(), `${name}-bench-failed.png`) }).catch(() => undefined);
      } finally {
        for (const fn of cleanups.reverse()) {
          try {
            await fn();
          } catch (e) {
            console.error(e);
          }
        }
      }
    },
  };
}

/**
 * For addInitScript: records long animation frames, long tasks and slow input (over 16 ms) into
 * `window.__frames`, each with the phase the script set in `window.__phase` when it fell.
 */
export function recordFrames() {
  const w = window;
  w.__frames = [];
  w.__phase = 'load';
  const record = (kind) => (list) => {
    for (const e of list.getEntries()) {
      const frame = { kind, phase: w.__phase, duration: e.duration, name: e.name };
      if (kind === 'loaf') {
        frame.script = e.scripts.reduce((sum, s) => sum + s.duration, 0);
        frame.layout = e.styleAndLayoutStart > 0 ? e.startTime + e.duration - e.styleAndLayoutStart : 0;
        // Its longest script: what called it (an event, a timer, a promise's resolution) and the function.
        const top = [...e.scripts].sort((a, b) => b.duration - a.duration)[0];
        if (top !== undefined) frame.top = { invoker: top.invoker, fn: top.sourceFunctionName, duration: top.duration };
      }
      w.__frames.push(frame);
    }
  };
  new PerformanceObserver(record('loaf')).observe({ type: 'long-animation-frame', buffered: true });
  new PerformanceObserver(record('longtask')).observe({ type: 'longtask', buffered: true });
  new PerformanceObserver(record('event')).observe({ type: 'event', durationThreshold: 16, buffered: true });
}

/**
 * Runs `round(page)` in a fresh browser context of 1280 × 800 and closes the context after. The
 * page waits up to 60 s for anything, tells its errors on standard error and runs `scripts` (for
 * addInitScript) before its own; with `name`, a failure keeps the page's screenshot as
 * `<name>-bench-failed.png` in the temporary folder (taken before the context closes).
 */
export async function inFreshPage(browser, { scripts = [], name } = {}, round) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  let page = null;
  try {
    page = await context.newPage();
    page.setDefaultTimeout(60_000);
    page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
    for (const script of scripts) await page.addInitScript(script);
    return await round(page);
  } catch (e) {
    if (name !== undefined) await page?.screenshot({ path: join(tmpdir(), `${name}-bench-failed.png`) }).catch(() => undefined);
    throw e;
  } finally {
    await context.close();
  }
}

/**
 * Loads orvanta's page at `address` and opens the project named `project` on its overview;
 * answers a section's button in the project's navigation by the section's name.
 */
export async function openOverview(page, address, project) {
  await page.goto(address);
  const nav = page.locator('#project-nav');
  const section = (name) => nav.getByRole('button', { name: new RegExp(`^${name}`) }).first();
  await nav.getByRole('button', { name: project }).first().click();
  await section('Overview').click();
  await page.getByRole('heading', { name: 'Overview', exact: true }).first().waitFor();
  return section;
}

/** The longest frame or task (not input) of a phase among recorded frames; 0 when none. */
export const longestWork = (frames, phase) => Math.max(0, ...frames.filter((f) => f.phase === phase && f.kind !== 'event').map((f) => f.duration));

/** The data-table page (table/), built into `work` and served until the bench ends (`scope.after`). */
export async function serveTable(scope, work) {
  progress('building the reference table');
  const dist = join(work, 'table-dist');
  await buildTable(dist);
  const server = await serveFolder(dist);
  scope.after(() => server.close());
  return server;
}

/** Builds the data-table page (table/) into `outDir` with vite.config.mjs. */
export async function buildTable(outDir) {
  const { build } = await import(pathToFileURL(join(FRONTEND_MODULES, 'vite/dist/node/index.js')).href);
  const { default: config } = await import(pathToFileURL(join(HERE, 'vite.config.mjs')).href);
  await build({ ...config, build: { ...config.build, outDir } });
}

/**
 * One round of the data table of `rows` rows (table/, served at `origin`) in a fresh context:
 * sorted by each header three times, then scrolled with the wheel to the bottom and back; the
 * frames recorded in phases `sort` and `scroll`, and what went wrong while scrolling, if anything.
 */
export async function tableRound(browser, origin, rows) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await context.newPage();
    page.setDefaultTimeout(60_000);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.addInitScript(recordFrames);
    await page.goto(`${origin}/?rows=${rows}`);
    await page.waitForSelector(`body[data-ready="${rows}"]`);
    const frame = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const phase = (name) => page.evaluate((n) => (window.__phase = n), name);
    await frame();
    await phase('sort');
    for (const header of ['Name', 'Status', 'Updated']) {
      for (let i = 0; i < 3; i++) {
        await page.locator('thead button', { hasText: header }).click();
        await frame();
      }
    }
    await frame();
    await phase('scroll');
    await page.mouse.move(640, 400);
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    const steps = Math.ceil(height / 400) + 2;
    let failed = null;
    scrolling: for (const direction of [1, -1]) {
      for (let i = 0; i < steps; i++) {
        await page.mouse.wheel(0, 400 * direction);
        await frame();
        const left = await page.evaluate(() => document.querySelectorAll('tbody tr[data-row-id]').length);
        if (errors.length > 0 || left === 0) {
          failed = `after ${direction === 1 ? i + 1 : steps + i + 1} wheel steps the table is gone${errors.length > 0 ? `: ${errors[0]}` : ''}`;
          break scrolling;
        }
      }
    }
    await frame();
    await page.waitForTimeout(300);
    return { frames: await page.evaluate(() => window.__frames), failed };
  } finally {
    await context.close();
  }
}

/**
 * For page.evaluate: after the next click, `window.__drawn` resolves once `selector` matches
 * `count` elements and the first of them is not `before` (by its `attr`), with the times of the
 * click, of that moment and of the frame after it; or with what was missing after 30 s.
 */
export function armDrawn([selector, count, attr, before]) {
  window.__drawn = new Promise((resolve) => {
    let clicked = null;
    let done = false;
    const check = () => {
      if (clicked === null || done) return;
      const found = document.querySelectorAll(selector);
      if (found.length !== count || (before !== null && found[0].getAttribute(attr) === before)) return;
      done = true;
      observer.disconnect();
      const last = performance.now();
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve({ clicked, last, painted: performance.now() });
        channel.port2.postMessage(0);
      });
    };
    addEventListener(
      'click',
      () => {
        clicked = performance.now();
        setTimeout(check, 0);
      },
      { capture: true, once: true },
    );
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    setTimeout(() => {
      observer.disconnect();
      resolve({ missing: `${count} × ${selector} (found ${document.querySelectorAll(selector).length})` });
    }, 30_000);
  });
}

/**
 * The time from `click()` to the frame after `selector` matches `count` elements whose first is
 * not `before` (by its `attr`), as armDrawn measures it; throws what was missing after 30 s.
 */
export async function timeDrawn(page, click, selector, count, { attr = 'data-row-id', before = null } = {}) {
  await page.evaluate(armDrawn, [selector, count, attr, before]);
  await click();
  const got = await page.evaluate(() => window.__drawn);
  if (got.missing !== undefined) throw new Error(`not drawn within 30 s: ${got.missing}`);
  return got.painted - got.clicked;
}
