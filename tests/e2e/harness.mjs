// Shared parts of the end-to-end tests: orvanta in browser mode, orvanta-backend, Chromium.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { constants } from 'node:fs';
import { access, mkdir, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';

import { chromium } from 'playwright-core';

export const EXE = process.env.ORVANTA_EXE;
export const BACKEND = process.env.ORVANTA_BACKEND;
export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
// The page has the backend's origin compiled in: the default one of this machine.
// The origin of the backend the current test started (a port of the system's choosing); orvanta
// is started with it as --api-origin, which it hands to the page.
export let API = 'http://127.0.0.1:8780';
let backendStarted = false;
// Guards against a hang, so a broken start reports itself instead of waiting for the runner.
export const START_LIMIT_MS = 60_000;
export const STEP_LIMIT_MS = 30_000;

const PAGE_LINE = /^orvanta: page at (http:\/\/127\.0\.0\.1:(\d+)\/)#token=([0-9a-f]{64})$/;
const BACKEND_LINE = /^orvanta-backend: listening on (http:\/\/127\.0\.0\.1:\d+)$/;

export function describe(output) {
  return `stdout:\n${output.stdout.join('\n')}\nstderr:\n${output.stderr}`;
}

// What a test's parts leave to be undone, run when the test ends, the last one made first: a
// program ends before the folder it writes into is removed (node:test runs t.after hooks in the
// order they were added, which would remove the folder under the running program).
const cleanupsOf = new WeakMap();

/** Runs `fn` when the test ends, before whatever was handed here earlier. */
export function cleanup(t, fn) {
  let stack = cleanupsOf.get(t);
  if (stack === undefined) {
    stack = [];
    cleanupsOf.set(t, stack);
    t.after(async () => {
      const errors = [];
      while (stack.length > 0) {
        try {
          await stack.pop()();
        } catch (e) {
          errors.push(e);
        }
      }
      if (errors.length === 1) throw errors[0];
      if (errors.length > 1) throw new AggregateError(errors, errors.map((e) => e?.message ?? String(e)).join('\n'));
    });
  }
  stack.push(fn);
}

/** A temporary folder removed after the test (after the programs started later have ended). */
export async function tempDir(t, prefix) {
  const dir = await mkdtemp(join(tmpdir(), prefix));
  cleanup(t, () => rm(dir, { recursive: true, force: true }));
  return dir;
}

// Starts a program, waits for the line that says it is ready, and ends it after the test.
async function startProcess(t, command, args, env, readyLine, name) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = { stdout: [], stderr: '' };
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    output.stderr += text;
  });
  const exited = once(child, 'exit').then(([code, signal]) => ({ code, signal }));
  cleanup(t, async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
    }
  });
  const match = await new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`${name} printed no ready line within ${START_LIMIT_MS} ms\n${describe(output)}`)),
      START_LIMIT_MS,
    );
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      output.stdout.push(line);
      const m = readyLine.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`${name} exited (code ${code}, signal ${signal}) before it was ready\n${describe(output)}`));
    });
  });
  return { child, output, exited, match };
}

/**
 * `orvanta --browser` with a data folder of its own; `files` are written into it first, `env`
 * is added to its environment. `exe` runs another copy of orvanta; `args` are added to its own.
 */
export async function startOrvanta(t, { dataHome, files = {}, env = {}, exe = EXE, args: extra = [] } = {}) {
  const home = dataHome ?? (await tempDir(t, 'orvanta-e2e-'));
  const appDir = join(home, 'com.orvanta.app');
  await mkdir(appDir, { recursive: true });
  for (const [name, value] of Object.entries(files)) {
    await writeFile(join(appDir, name), `${JSON.stringify(value, null, 2)}\n`);
  }
  const args = [...(backendStarted ? ['--browser', '--api-origin', API] : ['--browser']), ...extra];
  const started = await startProcess(t, exe, args, { ...env, XDG_DATA_HOME: home }, PAGE_LINE, 'orvanta');
  const [line, base, port, token] = started.match;
  return { ...started, dataHome: home, appDir, url: line.slice('orvanta: page at '.length), base, port: Number(port), token };
}

/** orvanta-backend on a free port with a data folder of its own; `args` are added to its own. */
export async function startBackend(t, { args = [] } = {}) {
  const data = await tempDir(t, 'orvanta-backend-e2e-');
  const started = await startProcess(
    t,
    BACKEND,
    ['--port', '0', '--data', data, ...args],
    {},
    BACKEND_LINE,
    'orvanta-backend',
  );
  API = started.match[1];
  backendStarted = true;
  cleanup(t, () => {
    backendStarted = false;
  });
  return { ...started, data, origin: started.match[1] };
}

/** Why a test against the backend can't run here, or false when it can. */
export async function backendSkip() {
  if (!EXE) return 'ORVANTA_EXE is not set: point it at a built orvanta executable to run this test';
  if (!BACKEND) return 'ORVANTA_BACKEND is not set: point it at a built orvanta-backend to run this test';
  return false;
}

// Reports every breach of the page's Content-Security-Policy on the console, where the browser's
// own messages about refused scripts, styles and connections also appear.
const POLICY_WATCH = () => {
  document.addEventListener('securitypolicyviolation', (e) => {
    console.error(`Content Security Policy violation: ${e.violatedDirective} refused ${e.blockedURI || 'inline'} at ${e.sourceFile}:${e.lineNumber}`);
  });
};
const POLICY_MESSAGE = /Content Security Policy/i;

/**
 * Chromium for one test. Every page it opens is watched for breaches of the Content-Security-
 * Policy that orvanta serves the page with; any breach fails the test when it ends.
 */
export async function launchBrowser(t) {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
  const violations = [];
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    await context.addInitScript(POLICY_WATCH);
    context.on('console', (m) => {
      if (POLICY_MESSAGE.test(m.text())) violations.push(m.text());
    });
    return context;
  };
  browser.newPage = async (options) => (await browser.newContext(options)).newPage();
  cleanup(t, async () => {
    await browser.close();
    assert.deepEqual(violations, [], 'the page broke its Content-Security-Policy');
  });
  return browser;
}

/** Collects what went wrong in a page: errors, failed requests, HTTP errors. */
export function watchProblems(page, { allowStatus = () => false } = {}) {
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/the server responded with a status of 4\d\d/.test(m.text())) {
      problems.push(`console error: ${m.text()}`);
    }
  });
  page.on('requestfailed', (r) => {
    // A reload or a navigation ends the event stream and the calls still in flight of the page
    // before: the browser aborts them, which is no fault of the page.
    if (new URL(r.url()).pathname.startsWith('/ipc') && r.failure()?.errorText === 'net::ERR_ABORTED') return;
    // The page drops a read it no longer needs (a newer list, a screen that went away, a
    // sign-out): an aborted GET loses nothing. An aborted write still counts.
    if (r.method() === 'GET' && r.failure()?.errorText === 'net::ERR_ABORTED') return;
    problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`);
  });
  page.on('response', (r) => {
    if (r.status() >= 400 && !allowStatus(r)) problems.push(`HTTP ${r.status()} for ${r.url()}`);
  });
  return problems;
}

/** POSTs JSON to the backend directly (setting up accounts for a test). */
export async function api(path, body, headers = {}) {
  const response = await fetch(`${API}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, body: text === '' ? null : JSON.parse(text) };
}

/** The requests the backend logged: lines of "<time> <METHOD> <path> <status> <ms>". */
export function backendRequests(backend) {
  return backend.output.stderr
    .split('\n')
    .map((line) => line.split(' '))
    .filter((parts) => parts.length >= 4)
    .map(([, method, path, status]) => ({ method, path, status: Number(status) }));
}

/**
 * Runs orvanta once more with `args` (a later launch) and resolves with how it ended and what it
 * printed; it is killed when it hasn't ended within the step limit.
 */
export async function runOrvanta(args, env = {}) {
  const child = spawn(EXE, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = { stdout: '', stderr: '' };
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (text) => {
    output.stdout += text;
  });
  child.stderr.on('data', (text) => {
    output.stderr += text;
  });
  const timer = setTimeout(() => child.kill('SIGKILL'), STEP_LIMIT_MS);
  const [code, signal] = await once(child, 'exit');
  clearTimeout(timer);
  return { code, signal, ...output };
}

/** A browser page on orvanta's address, with the problems it runs into collected. */
export async function openPage(t, orvanta, { viewport = { width: 1280, height: 800 }, allowStatus } = {}) {
  const browser = await launchBrowser(t);
  const page = await browser.newPage({ viewport });
  page.setDefaultTimeout(STEP_LIMIT_MS);
  const problems = watchProblems(page, allowStatus === undefined ? {} : { allowStatus });
  const entry = await page.goto(orvanta.url).catch((e) => {
    throw new Error(`orvanta did not serve the page: ${e.message}\n${describe(orvanta.output)}`);
  });
  if (entry?.status() !== 200) throw new Error(`orvanta answered ${entry?.status()} for its page`);
  return { browser, page, problems };
}

/** A new account on the backend and its signed-in session, as the page stores it. */
export async function accountSession(email, password) {
  const made = await api('/auth/native/register', { email, password });
  if (made.status < 200 || made.status > 299) throw new Error(`register answered ${made.status}: ${JSON.stringify(made.body)}`);
  const signIn = await api('/auth/native/password', { email, password });
  if (signIn.status !== 200) throw new Error(`sign-in answered ${signIn.status}: ${JSON.stringify(signIn.body)}`);
  return {
    accessToken: signIn.body.accessToken,
    refreshToken: signIn.body.refreshToken,
    expiresAt: Date.now() + signIn.body.expiresIn * 1000,
    user: signIn.body.user,
  };
}

/** A JSON store file of orvanta's data folder, or null when it is missing or unreadable. */
export async function readAppFile(orvanta, name) {
  try {
    return JSON.parse(await readFile(join(orvanta.appDir, name), 'utf8'));
  } catch {
    return null;
  }
}

/** Polls `condition` (which may be async) until it is true. */
export async function waitFor(condition, what = 'the condition', limit = STEP_LIMIT_MS) {
  const end = Date.now() + limit;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`${what} did not come true within ${limit} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * Clicks `button` until `condition` holds. The panel stack takes no requests for a moment after a
 * panel closes, so a click in that moment is let go; the condition is read again before each
 * click, so a click that did land is never repeated.
 */
export async function clickUntil(button, condition, what = 'the condition', limit = STEP_LIMIT_MS) {
  await actUntil(() => button.click(), condition, what, limit);
}

/** `clickUntil` for any act, such as a key that closes the top panel. */
export async function actUntil(act, condition, what = 'the condition', limit = STEP_LIMIT_MS) {
  const end = Date.now() + limit;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`${what} did not come true within ${limit} ms`);
    await act();
    const settle = Date.now() + 1_000;
    while (Date.now() < settle && !(await condition())) await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// ---- Agents in sessions: the fake agent programs, the page's command layer, the loopback server.

export const FAKES = join(import.meta.dirname, '..', 'fakes');

/**
 * Screenshots into artifacts/ named `<prefix>-<name>.png`, each taken once the last change has
 * been drawn, with animations run to their end; `shotBoth` takes the light and the dark look.
 */
export function camera(prefix) {
  const folder = join(import.meta.dirname, 'artifacts');
  const shot = async (page, name) => {
    await mkdir(folder, { recursive: true });
    await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
    await page.screenshot({ path: join(folder, `${prefix}-${name}.png`), animations: 'disabled' });
  };
  const shotBoth = async (page, name) => {
    await shot(page, `${name}-light`);
    await page.evaluate(() => document.documentElement.classList.add('dark'));
    await shot(page, `${name}-dark`);
    await page.evaluate(() => document.documentElement.classList.remove('dark'));
  };
  return { shot, shotBoth };
}

/**
 * The system browser, for orvanta: the stand-in xdg-open of tests/fakes/opener, first on the PATH
 * of `env` (start orvanta with it). `urls()` lists every address orvanta asked it to open, in order.
 */
export async function fakeOpener(t) {
  const dir = await tempDir(t, 'orvanta-e2e-opener-');
  const opened = join(dir, 'opened.txt');
  return {
    env: { PATH: `${join(FAKES, 'opener')}:${process.env.PATH}`, ORVANTA_FAKE_OPENED: opened },
    async urls() {
      try {
        return (await readFile(opened, 'utf8')).split('\n').filter((line) => line !== '');
      } catch {
        return []; // nothing opened yet
      }
    },
  };
}
/** Every agent program orvanta looks for, each with a fake of that name in tests/fakes/agents. */
export const FAKE_AGENT_PROGRAMS = ['claude', 'codex', 'gemini', 'opencode', 'pi', 'omp', 'grok', 'cursor-agent', 'copilot', 'amp', 'droid'];

/**
 * A HOME of the test's own whose .local/bin links the fake agent programs (all, or the ones
 * named), SHELL the fake bash of tests/fakes/shells (it notes its start and hands over to the
 * real bash, so login probes and terminals behave), and the log the fakes append their starts
 * and input lines to. `env` is what orvanta is to be started with.
 */
export async function agentHome(t, { programs = FAKE_AGENT_PROGRAMS } = {}) {
  const root = await tempDir(t, 'orvanta-agents-');
  const home = join(root, 'home');
  const bin = join(home, '.local', 'bin');
  await mkdir(bin, { recursive: true });
  for (const name of programs) await symlink(join(FAKES, 'agents', name), join(bin, name));
  const shell = join(root, 'shell', 'bash');
  await mkdir(dirname(shell), { recursive: true });
  await symlink(join(FAKES, 'shells', 'bash'), shell);
  const log = join(root, 'agents.log');
  return { root, home, bin, shell, log, env: { HOME: home, SHELL: shell, FAKE_AGENT_LOG: log } };
}

/**
 * One start of a fake agent program as its log tells it: name, pid, arguments, working folder,
 * terminal size, environment and the input lines it read.
 */
export async function agentStarts(log) {
  let text = '';
  try {
    text = await readFile(log, 'utf8');
  } catch {
    return [];
  }
  const starts = [];
  let open = null;
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const head = /^=== (start|shell) (\S+) (\d+)$/.exec(line);
    if (head) {
      open = { name: head[2], pid: Number(head[3]), args: [], cwd: '', size: '', env: {}, input: [] };
      starts.push(open);
    } else if (line.startsWith('=== end ')) {
      open = null;
    } else if (open && line.startsWith('arg=[')) {
      let arg = line.slice(5);
      while (!arg.endsWith(']') && i + 1 < lines.length) arg += `\n${lines[++i]}`;
      open.args.push(arg.slice(0, -1));
    } else if (open && line.startsWith('env=')) {
      const eq = line.indexOf('=', 4);
      if (eq > 0) open.env[line.slice(4, eq)] = line.slice(eq + 1);
    } else if (open && /^(cwd|size)=\[.*\]$/.test(line)) {
      open[line.slice(0, line.indexOf('='))] = line.slice(line.indexOf('[') + 1, -1);
    } else {
      const input = /^in (\d+)=\[(.*)\]$/.exec(line);
      if (input) starts.find((s) => s.pid === Number(input[1]))?.input.push(input[2]);
    }
  }
  return starts;
}

/** The latest start of an agent (by its id in orvanta), waited for until the log holds it. */
export async function agentStarted(log, agentId, { runs = 1 } = {}) {
  let found = null;
  await waitFor(async () => {
    const mine = (await agentStarts(log)).filter((s) => s.env.ORVANTA_AGENT_ID === agentId);
    found = mine.at(-1) ?? null;
    return mine.length >= runs;
  }, `start ${runs} of agent ${agentId} in the fakes' log`);
  return found;
}

/** A command of orvanta's page layer, sent as the page sends it; resolves with status and body. */
export async function ipc(orvanta, cmd, args = {}) {
  const response = await fetch(`${orvanta.base}ipc`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${orvanta.token}` },
    body: JSON.stringify({ cmd, args }),
  });
  const text = await response.text();
  return { status: response.status, body: text === '' ? null : JSON.parse(text) };
}

/**
 * A panel command of a running agent, sent to its session's loopback server with the agent's
 * own token, as the in-session command line sends it. `start` is the agent's start record.
 */
export async function panelCommand(start, body) {
  const response = await fetch(`${start.env.ORVANTA_PANEL_URL}/api/panel`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${start.env.ORVANTA_AGENT_TOKEN}` },
    body: JSON.stringify(body),
  });
  return { status: response.status, body: await response.json() };
}

/** Ends orvanta as the person would (its agents end with it) and waits until it has. */
export async function quitOrvanta(orvanta) {
  if (orvanta.child.exitCode === null && orvanta.child.signalCode === null) orvanta.child.kill('SIGTERM');
  const timer = setTimeout(() => orvanta.child.kill('SIGKILL'), STEP_LIMIT_MS);
  const ended = await orvanta.exited;
  clearTimeout(timer);
  return ended;
}

/**
 * A fresh backend, an account signed in in orvanta's store, one project and orvanta started with
 * `env` (an agentHome's, say). Resolves with all of them; `restart()` quits orvanta and starts it
 * again on the same data folder.
 */
export async function signedInWithProject(t, { email, password = 'correct horse battery', projectName = 'Juniper Tea', env = {}, files = {}, backendArgs = [] }) {
  const backend = await startBackend(t, { args: backendArgs });
  const session = await accountSession(email, password);
  const made = await fetch(`${API}/projects`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${session.accessToken}` },
    body: JSON.stringify({ name: projectName }),
  });
  if (made.status !== 201) throw new Error(`making the project answered ${made.status}: ${await made.text()}`);
  const project = await made.json();
  const orvanta = await startOrvanta(t, { files: { 'session.json': { session }, ...files }, env });
  return { backend, session, project, orvanta };
}

/** Starts a program that prints one line when it is ready; ended after the test. */
export async function startReady(t, command, args, { env, input, ready }) {
  const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    stderr += text;
  });
  const exited = once(child, 'exit');
  cleanup(t, async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await exited;
    }
  });
  if (input !== undefined) child.stdin.end(input);
  else child.stdin.end();
  if (ready === undefined) return { child, line: '' };
  const line = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${command} wasn't ready within ${START_LIMIT_MS} ms: ${stderr}`)), START_LIMIT_MS);
    createInterface({ input: child.stdout }).on('line', (text) => {
      if (ready.test(text)) {
        clearTimeout(timer);
        resolve(text);
      }
    });
    exited.then(([code]) => {
      clearTimeout(timer);
      reject(new Error(`${command} ended (${code}) before it was ready: ${stderr}`));
    });
  });
  return { child, line };
}

/**
 * A D-Bus session of the test's own with an unlocked gnome-keyring, as the C++ tests get from
 * scripts/test; resolves with the environment that reaches it.
 */
export async function keyring(t, service = 'app.orvanta.providers') {
  const root = await tempDir(t, 'orvanta-keyring-');
  const run = join(root, 'run');
  await mkdir(run, { mode: 0o700 });
  const base = { PATH: process.env.PATH, HOME: root, XDG_RUNTIME_DIR: run, XDG_DATA_HOME: join(root, 'data') };
  const bus = await startReady(t, 'dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env: base, ready: /^unix:/ });
  const env = { ...base, DBUS_SESSION_BUS_ADDRESS: bus.line.trim() };
  await startReady(t, 'gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, input: 'orvanta-test' });
  await waitFor(() => {
    const asked = spawnSync(
      'dbus-send',
      ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
      { env, encoding: 'utf8' },
    );
    return asked.stdout.includes('boolean true');
  }, 'the keyring on the test’s D-Bus session');
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: env.DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR: run },
    store(account, secret) {
      const stored = spawnSync('secret-tool', ['store', '--label=orvanta test', 'service', service, 'account', account], { env, input: secret, encoding: 'utf8' });
      if (stored.status !== 0) throw new Error(`secret-tool store failed: ${stored.stderr}`);
    },
    /** The secret stored for `account`, or null without one. */
    lookup(account) {
      const found = spawnSync('secret-tool', ['lookup', 'service', service, 'account', account], { env, encoding: 'utf8' });
      return found.status === 0 ? found.stdout.replace(/\n$/, '') : null;
    },
  };
}

/** The fake AI provider program, beside the orvanta executable unless ORVANTA_FAKE_PROVIDER says where. */
export const FAKE_PROVIDER = process.env.ORVANTA_FAKE_PROVIDER ?? (EXE ? join(dirname(EXE), 'tests/fakes/providers/orvanta_fake_provider') : '');

/** Why a test of the fake provider and a real keyring can't run here, or false. */
export async function fakeProviderSkip() {
  try {
    await access(FAKE_PROVIDER, constants.X_OK);
  } catch {
    return `the fake provider program isn't at ${FAKE_PROVIDER}: build orvanta_fake_provider or set ORVANTA_FAKE_PROVIDER`;
  }
  // keyring() starts these by name, so they count wherever PATH finds them.
  for (const program of ['dbus-daemon', 'gnome-keyring-daemon', 'dbus-send', 'secret-tool']) {
    if (spawnSync('sh', ['-c', `command -v ${program}`]).status !== 0) return `${program} isn't installed: the test needs a real keyring`;
  }
  return false;
}

/**
 * Subtests that build on each other: once one fails the rest are skipped, and `onFailure` keeps
 * what the page showed then (its own failures are ignored, the step's error is what counts).
 */
export function stepsOf(t, onFailure) {
  let failed = null;
  return (name, fn) =>
    t.test(name, { skip: failed === null ? false : `it builds on “${failed}”, which failed` }, async () => {
      try {
        await fn();
      } catch (e) {
        failed = name;
        await onFailure();
        throw e;
      }
    });
}

/**
 * The in-session command line as the agent runs it: `orvanta` found on the agent's PATH, from its
 * session folder, with its environment.
 */
export async function inSession(start, args) {
  const child = spawn('orvanta', args, { env: start.env, cwd: start.env.ORVANTA_SESSION_DIR, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = { stdout: '', stderr: '' };
  child.stdout.setEncoding('utf8').on('data', (text) => (output.stdout += text));
  child.stderr.setEncoding('utf8').on('data', (text) => (output.stderr += text));
  const timer = setTimeout(() => child.kill('SIGKILL'), STEP_LIMIT_MS);
  const [code] = await once(child, 'exit');
  clearTimeout(timer);
  return { code, ...output };
}

/** A call of the backend service with a bearer token: its status and its JSON body (null when empty). */
export async function backendAs(path, accessToken, { method = 'GET', body } = {}) {
  const response = await fetch(`${API}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${accessToken}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, body: text === '' ? null : JSON.parse(text) };
}
