// The Studio page in Chromium against a real `orvanta --browser` and `orvanta-backend`, with the
// fake agent programs of tests/fakes on the PATH and the real bash as the session's terminal:
//
// - output: `cat` of a file of coloured log lines (default 20 MB) in the workspace's terminal,
//   from the Enter that runs it to the frame that draws its last line; beside it the same bytes
//   written straight into an xterm.js terminal of the same size, font and package in the same
//   page. Target: at most 1.5 times the direct time.
// - echo: a key pressed in the workspace's terminal (bash echoes it through orvanta) to the frame
//   that draws it; beside it the same key echoed by the page itself in the direct terminal. Keys
//   are pressed at random points of the display's frame, as a person's are.
//   Target: median under 16 ms.
// - list: the session list of 500 sessions (seeded as folders in orvanta's data folder) sorted
//   by every column and scrolled with the wheel from top to bottom and back, while
//   PerformanceObservers record long animation frames and long tasks; beside it the same with
//   20 sessions. Target: no frame over 50 ms.
//
//   ORVANTA_EXE=build/orvanta ORVANTA_BACKEND=build/orvanta-backend node bench/page/studio.mjs [MB] [rounds] [sessions]
//
// PAGE_DIST=folder measures another built page in place of the one orvanta embeds: it is served
// from a small server of its own with orvanta's policy and the backend's origin, /ipc passed on
// to orvanta. TRACE=folder saves Chromium traces of the workspace's echo run and of its first
// output round there (read them with trace.mjs --read, or in Chromium's performance panel).
// NO_SOCKET=1 takes WebSocket away from the page, so it calls by POST and reads the event stream.
// STEPS=1 splits each echo through the workspace into its steps: key to the call that carries it
// (a socket message or a fetch), to the terminal output's arrival, to the start of the next frame,
// to the mutation that draws it; it records with wrappers and a frame loop of its own, so its
// totals are a little slower than a run without it. It also times the answers to empty writes
// sent from timers with no key pressed, beside the answers to the keys' writes.
// ONLY=list runs the list part alone (the terminal session is still opened: it is the template
// of the seeded ones). FRAMES=1 prints what ran in the list's longest frames.
// KEYS_AFTER_FRAME=1 presses each key just after a frame begins, the echo's worst case, instead
// of at a random point of the frame.
import { randomBytes } from 'node:crypto';
import { cp, mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { FRONTEND_MODULES, launchChromium, median, ms, pageAddress, ROOT } from './common.mjs';

const h = await import(pathToFileURL(join(ROOT, 'tests/e2e/harness.mjs')).href);

if (!process.env.ORVANTA_EXE || !process.env.ORVANTA_BACKEND) {
  console.error('Set ORVANTA_EXE and ORVANTA_BACKEND to a built orvanta and orvanta-backend.');
  process.exit(2);
}
const megabytes = Number(process.argv[2] ?? 20);
const rounds = Number(process.argv[3] ?? 3);
const listSize = Number(process.argv[4] ?? 500);
const SMALL_LIST = 20;
const KEYS = Number(process.env.KEYS ?? 60);
const TRACE = process.env.TRACE;
const STEPS = process.env.STEPS === '1';
const NO_SOCKET = process.env.NO_SOCKET === '1';
// One frame of a 60 Hz display.
const FRAME_MS = 1000 / 60;
// KEYS_AFTER_FRAME=1 presses every key just after a frame begins: the echo's worst case.
const KEYS_AFTER_FRAME = process.env.KEYS_AFTER_FRAME === '1';
const ONLY = process.env.ONLY;
const FRAMES = process.env.FRAMES === '1';
const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink', 'loading', 'disabled-by-default-v8.cpu_profiler'];

// The harness cleans up through a test's `after`; here everything is undone on the way out.
const cleanups = [];
let shown = null;
const progress = (what) => process.stderr.write(`${what}…\n`);
const t = { after: (fn) => cleanups.push(fn) };
async function cleanUp() {
  for (const fn of cleanups.reverse()) await fn();
}

// Lines of a build log: a dim time, a coloured status, a module and some words, about 90 bytes
// each; `eol` ends each line. The same function makes the file and the direct terminal's bytes.
function logLines(bytes, eol) {
  const words = 'alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau'.split(' ');
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const s = String(i % 60).padStart(2, '0');
    const status = i % 17 === 0 ? '\x1b[33mwarn\x1b[0m' : i % 41 === 0 ? '\x1b[31mfail\x1b[0m' : '\x1b[32m ok \x1b[0m';
    const line =
      `\x1b[2m[00:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${s}]\x1b[0m ${status} ` +
      `\x1b[1mmodule_${String(i).padStart(6, '0')}\x1b[0m ${words[i % words.length]} ${words[(i * 7) % words.length]} ` +
      `${words[(i * 3) % words.length]} ${(i * 2654435761) % 100000}${eol}`;
    parts.push(line);
    size += line.length;
  }
  return parts.join('');
}

/** Text drawn by the workspace's terminal (the one that is visible and isn't the direct one). */
const WORKSPACE_ROWS = () => [...document.querySelectorAll('.xterm')].find((e) => !e.closest('#direct') && e.checkVisibility())?.querySelector('.xterm-rows');


async function main() {
  const agents = await h.agentHome(t, { programs: ['claude'] });
  const { project, session, orvanta } = await h.signedInWithProject(t, { email: 'bench@example.com', env: agents.env });
  const browser = await launchChromium();
  t.after(() => browser.close());
  // A trace of what `run` does, saved as `name` in TRACE's folder; without TRACE just `run`.
  const traced = async (name, run) => {
    if (TRACE === undefined) return run();
    await mkdir(TRACE, { recursive: true });
    await browser.startTracing(shown, { categories: TRACE_CATEGORIES });
    try {
      return await run();
    } finally {
      await writeFile(join(TRACE, `${name}.json`), await browser.stopTracing());
    }
  };
  // The direct terminal is xterm.js from the page's own packages, added to orvanta's page.
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, bypassCSP: true });
  const page = await context.newPage();
  shown = page;
  page.on('crash', () => console.error('the page crashed'));
  page.setDefaultTimeout(120_000);
  await page.addInitScript(() => {
    const w = window;
    w.__frames = [];
    w.__phase = 'load';
    const record = (kind) => (list) => {
      for (const e of list.getEntries()) {
        // Long animation frames name the scripts that ran in them, the longest first.
        const scripts = (e.scripts ?? [])
          .map((s) => ({ invoker: s.invoker, source: `${s.sourceURL.split('/').pop()}:${s.sourceCharPosition}`, duration: Math.round(s.duration), layout: Math.round(s.forcedStyleAndLayoutDuration) }))
          .sort((a, b) => b.duration - a.duration)
          .slice(0, 4);
        const work = e.renderStart > 0 ? { render: Math.round(e.startTime + e.duration - e.renderStart), style: Math.round(e.startTime + e.duration - (e.styleAndLayoutStart || e.renderStart)) } : {};
        w.__frames.push({ kind, phase: w.__phase, duration: e.duration, ...(kind === 'loaf' ? { scripts, ...work } : {}) });
      }
    };
    new PerformanceObserver(record('loaf')).observe({ type: 'long-animation-frame', buffered: true });
    new PerformanceObserver(record('longtask')).observe({ type: 'longtask', buffered: true });
  });
  if (STEPS) {
    await page.addInitScript(() => {
      const w = window;
      // Times of typed input leaving the page, terminal output arriving, and frames starting.
      w.__steps = { sent: [], output: [], replies: [], frames: [], via: { socket: 0, fetch: 0 }, pings: new Map(), pingPhases: [] };
      // What came in on the socket: terminal output (binary) or an answer to a call.
      const received = (data) => {
        if (typeof data !== 'string') w.__steps.output.push(performance.now());
        else if (data.startsWith('{"id"')) {
          const at = performance.now();
          w.__steps.replies.push(at);
          const id = Number(/^\{"id":(\d+)/.exec(data)?.[1]);
          if (w.__steps.pings.has(id)) {
            w.__steps.pings.set(id, at - w.__steps.pings.get(id));
            w.__steps.pingPhases.push(at - (w.__steps.frames.findLast((f) => f < at) ?? NaN));
          }
        }
      };
      // Typed input leaving the page; `send` sends the same text again (the pings below).
      const sending = (data, send) => {
        if (typeof data === 'string' && data.includes('"agent_write"')) {
          w.__steps.sent.push(performance.now());
          w.__steps.via.socket++;
          w.__steps.lastWrite = { send, call: JSON.parse(data) };
        }
      };
      // The page's socket, where the page holds it itself.
      const Native = w.WebSocket;
      w.WebSocket = class extends Native {
        constructor(...args) {
          super(...args);
          // Added before the page's own handler, so it sees each message first.
          this.addEventListener('message', (e) => received(e.data));
        }
        send(data) {
          sending(data, (text) => super.send(text));
          return super.send(data);
        }
      };
      // The page's socket, where a worker holds it: what the page posts to the worker, and the
      // reports that come back on the page's broadcast channel.
      const NativeWorker = w.Worker;
      w.Worker = class extends NativeWorker {
        postMessage(command, ...rest) {
          if (command?.op === 'send') sending(command.data, (text) => super.postMessage({ ...command, data: text }));
          return super.postMessage(command, ...rest);
        }
      };
      const NativeChannel = w.BroadcastChannel;
      w.BroadcastChannel = class extends NativeChannel {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', (e) => {
            if (e.data?.t === 'message') received(e.data.data);
          });
        }
      };
      const NativeSource = w.EventSource;
      w.EventSource = class extends NativeSource {
        constructor(...args) {
          super(...args);
          this.addEventListener('session://pty', () => w.__steps.output.push(performance.now()));
        }
      };
      const nativeFetch = w.fetch;
      w.fetch = function (input, init) {
        if (typeof init?.body === 'string' && init.body.includes('"agent_write"')) {
          w.__steps.sent.push(performance.now());
          w.__steps.via.fetch++;
        }
        return nativeFetch.call(this, input, init);
      };
      // The time the frame's callbacks run (this one first: it asked during the frame before).
      const frame = () => {
        w.__steps.frames.push(performance.now());
        if (w.__steps.frames.length > 4096) w.__steps.frames.splice(0, 2048);
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
  }
  // The page's other transport, for comparison: without WebSocket it calls by POST and reads the
  // event stream.
  if (NO_SOCKET) await page.addInitScript(() => delete window.WebSocket);
  await page.goto(await pageAddress(t, orvanta, h.API, 'studio'));

  const nav = page.locator('#project-nav');
  const openStudio = async () => {
    await nav.getByRole('button', { name: project.name }).first().click();
    await nav.getByRole('button', { name: 'Studio' }).first().click();
    await page.getByRole('heading', { name: 'Sessions', exact: true }).waitFor();
  };
  await openStudio();

  // A session with a terminal: bash, through the fake bash that SHELL names.
  await page.getByRole('button', { name: 'New session' }).first().click();
  await page.getByRole('option', { name: /Terminal/ }).click();
  await page.getByRole('button', { name: 'Open terminal' }).click();
  const terminal = page.locator('.xterm:visible').first();
  // The prompt is set once bash has drawn anything: its start files may not be read (a shell that
  // isn't a login shell, or one with another home). The typed line doesn't show it whole.
  await page.waitForFunction(`/\\S/.test((${WORKSPACE_ROWS})()?.textContent ?? '')`);
  await terminal.click();
  await page.keyboard.type("PS1='ben''ch$ '");
  await page.keyboard.press('Enter');
  await page.waitForFunction(`(${WORKSPACE_ROWS})()?.textContent.includes('bench$')`);
  if (ONLY === 'list') {
    printList(await listPart());
    return;
  }

  // The direct terminal: the same package, size, font and scrollback, laid over the workspace.
  await page.addStyleTag({ path: join(FRONTEND_MODULES, '@xterm/xterm/css/xterm.css') });
  await page.addScriptTag({ path: join(FRONTEND_MODULES, '@xterm/xterm/lib/xterm.js') });
  await page.evaluate((rowsOf) => {
    const shown = eval(rowsOf)().closest('.xterm');
    const box = shown.getBoundingClientRect();
    const style = getComputedStyle(shown.querySelector('.xterm-rows'));
    const host = document.createElement('div');
    host.id = 'direct';
    Object.assign(host.style, { position: 'fixed', left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px`, zIndex: 1000, visibility: 'hidden' });
    document.body.append(host);
    const rows = shown.querySelectorAll('.xterm-rows > div').length;
    const cell = shown.querySelector('.xterm-char-measure-element');
    const cols = Math.round(shown.querySelector('.xterm-screen').getBoundingClientRect().width / (cell.getBoundingClientRect().width / cell.textContent.length));
    const term = new window.Terminal({ cols, rows, fontSize: 12.5, lineHeight: 1.2, fontFamily: style.fontFamily, scrollback: 5000, allowTransparency: false, convertEol: false });
    term.open(host);
    term.onData((data) => term.write(data));
    window.__direct = term;
  }, `(${WORKSPACE_ROWS})`);

  // ---- Echo: one key at a time, each to the drawing of its echo.
  const armEcho = (rowsOf, expected) =>
    new Promise((done) => {
      const rows = eval(rowsOf)();
      const start = { at: null };
      const onKey = (e) => {
        if (start.at === null) start.at = performance.now();
        void e;
      };
      window.addEventListener('keydown', onKey, { capture: true, once: true });
      const seen = () => rows.textContent.includes(expected);
      const observer = new MutationObserver(() => {
        if (start.at !== null && seen()) {
          observer.disconnect();
          const at = performance.now();
          window.__echo = { key: start.at, drawn: at };
          done(at - start.at);
        }
      });
      observer.observe(rows, { childList: true, subtree: true, characterData: true });
      window.__armed = true;
    });
  // One echo's steps: the first call sent, output arrived and frame started after the key.
  const echoSteps = () =>
    page.evaluate(() => {
      const { key, drawn } = window.__echo;
      const { frames, output: outputs, replies, sent: sends } = window.__steps;
      const after = (list, t) => list.find((x) => x >= t);
      const before = (list, t) => list.findLast((x) => x < t);
      const sent = after(sends, key);
      const output = sent === undefined ? undefined : after(outputs, sent);
      const frame = output === undefined ? undefined : after(frames, output);
      if (frame === undefined || frame > drawn) return null;
      const reply = after(replies, sent);
      return {
        send: sent - key,
        output: output - sent,
        frame: frame - output,
        drawn: drawn - frame,
        reply: reply === undefined ? NaN : reply - sent,
        keyPhase: key - (before(frames, key) ?? NaN),
        outputPhase: output - (before(frames, output) ?? NaN),
      };
    });
  const steps = [];
  const echoRun = async (rowsOf, focus, withSteps = false) => {
    await focus();
    const samples = [];
    const letters = 'abcdefghijklmnopqrstuvwxyz';
    for (let line = 0; samples.length < KEYS; line++) {
      const prefix = `#L${line}:`;
      await page.keyboard.type(prefix);
      await page.waitForFunction(([r, p]) => eval(r)().textContent.includes(p), [rowsOf, prefix]);
      let typed = prefix;
      for (let i = 0; i < 30 && samples.length < KEYS; i++) {
        typed += letters[(line * 7 + i) % 26];
        const measured = page.evaluate(([a, r, e]) => eval(`(${a})`)(r, e), [armEcho.toString(), rowsOf, typed]);
        await page.waitForFunction(() => window.__armed === true);
        await page.evaluate(() => (window.__armed = false));
        // A person's keys come at any point of the display's frame. The waits above end in
        // a frame's callbacks (Playwright polls with animation frames), so without this pause
        // every key would come just after a frame begins: the one point where an echo that
        // isn't drawn by the key's own handler always waits a whole frame.
        if (!KEYS_AFTER_FRAME) await new Promise((done) => setTimeout(done, Math.random() * FRAME_MS));
        await page.keyboard.press(typed.at(-1));
        samples.push(await measured);
        if (withSteps) steps.push(await echoSteps());
      }
      await page.keyboard.press('Enter');
    }
    return samples;
  };
  const directRows = `() => document.querySelector('#direct .xterm-rows')`;
  progress('echo');
  const workspaceEcho = await traced('echo', () => echoRun(`(${WORKSPACE_ROWS})`, () => terminal.click(), STEPS));
  // The page's frame rate while it echoed: the time from one frame's callbacks to the next's.
  const frameGaps = STEPS ? await page.evaluate(() => window.__steps.frames.slice(1).map((t, i) => t - window.__steps.frames[i])) : [];
  const sentVia = STEPS ? await page.evaluate(() => window.__steps.via) : null;
  // The socket's own answer time, with no key pressed: empty writes to the same agent, sent from
  // timers at no particular point of the frame, one at a time.
  const pings = !STEPS
    ? { times: [], phases: [] }
    : await page.evaluate(async () => {
        const last = window.__steps.lastWrite;
        if (last === undefined) return { times: [], phases: [] };
        const { pings } = window.__steps;
        const times = [];
        for (let i = 0; i < 30; i++) {
          await new Promise((done) => setTimeout(done, 20 + ((i * 7) % 13)));
          const id = 2_000_000_000 + i;
          const began = performance.now();
          pings.set(id, began);
          last.send(JSON.stringify({ ...last.call, id, args: { ...last.call.args, data: '' } }));
          const deadline = began + 2000;
          while (pings.get(id) === began && performance.now() < deadline) await new Promise((done) => setTimeout(done, 1));
          if (pings.get(id) !== began) times.push(pings.get(id));
        }
        return { times, phases: window.__steps.pingPhases };
      });
  await page.evaluate(() => (document.querySelector('#direct').style.visibility = 'visible'));
  const directEcho = await echoRun(directRows, () => page.evaluate(() => window.__direct.focus()));
  await page.evaluate(() => (document.querySelector('#direct').style.visibility = 'hidden'));

  // ---- Output: the file through the workspace, the same bytes straight into xterm.js.
  const bytes = megabytes * 1024 * 1024;
  const file = join(agents.root, 'output.log');
  await writeFile(file, logLines(bytes, '\n'));
  const throughWorkspace = [];
  const lastArrived = [];
  const direct = [];
  const workspaceChanges = [];
  const directChanges = [];
  // Resolves with the time the marker is drawn; `window.__changes` counts the rows' changes
  // until then (one for each task that changed them: about one for each frame drawn).
  const waitDrawn = (rowsOf, marker) =>
    new Promise((done) => {
      const rows = eval(rowsOf)();
      window.__changes = 0;
      const observer = new MutationObserver(() => {
        window.__changes++;
        if (rows.textContent.includes(marker)) {
          observer.disconnect();
          done(performance.now());
        }
      });
      observer.observe(rows, { childList: true, subtree: true, characterData: true });
    });
  progress('output');
  for (let round = 0; round < rounds; round++) {
    // Through the workspace: from the Enter that runs `cat` to the frame that draws the end.
    await terminal.click();
    // The marker is printed by arithmetic, so the typed command line never shows it.
    const marker = `BENCH-${round + 2}-END`;
    await page.keyboard.type(`clear; cat ${file}; echo BENCH-$((2+${round}))-END`);
    // Armed before the key goes out: the key is sent without waiting for the page.
    await page.evaluate(([w, r, m]) => {
      window.__enterAt = null;
      window.addEventListener('keydown', () => (window.__enterAt = performance.now()), { capture: true, once: true });
      window.__drawn = eval(`(${w})`)(r, m);
    }, [waitDrawn.toString(), `(${WORKSPACE_ROWS})`, marker]);
    const drawn = async () => {
      await page.keyboard.press('Enter');
      return page.evaluate(async () => (await window.__drawn) - window.__enterAt);
    };
    throughWorkspace.push(round === 0 ? await traced('output', drawn) : await drawn());
    workspaceChanges.push(await page.evaluate(() => window.__changes));
    if (STEPS) {
      // When the last of the output arrived, against when it was drawn: the page's share is the gap.
      const arrived = await page.evaluate(() => window.__steps.output.at(-1) - window.__enterAt);
      lastArrived.push(arrived);
      progress(`  through the workspace ${ms(throughWorkspace.at(-1))}, its last output arrived at ${ms(arrived)}`);
    } else {
      progress(`  through the workspace ${ms(throughWorkspace.at(-1))}`);
    }

    // Straight into xterm.js: the same bytes (line ends as the terminal delivers them), written
    // in the pieces the backend's events carry at most.
    const straight = () =>
      page.evaluate(
        async ([gen, size, w, m]) => {
          const term = window.__direct;
          term.reset();
          const host = document.querySelector('#direct');
          host.style.visibility = 'visible';
          const text = eval(`(${gen})`)(size, '\r\n') + `${m}\r\n`;
          const drawn = eval(`(${w})`)(`() => document.querySelector('#direct .xterm-rows')`, m);
          const began = performance.now();
          for (let at = 0; at < text.length; at += 65536) term.write(text.slice(at, at + 65536));
          const end = await drawn;
          host.style.visibility = 'hidden';
          return end - began;
        },
        [logLines.toString(), bytes, waitDrawn.toString(), marker],
      );
    direct.push(round === 0 ? await traced('direct', straight) : await straight());
    directChanges.push(await page.evaluate(() => window.__changes));
  }

  // ---- List: sorted and scrolled, with a few sessions and then with many.
  const list = await listPart();
  async function listPart() {
    await page.getByRole('button', { name: 'Sessions', exact: true }).first().click();
    await page.getByRole('heading', { name: 'Sessions', exact: true }).waitFor();
    const listed = await h.ipc(orvanta, 'sessions_list', { userId: session.user.id, projectId: project.id });
    const root = listed.body.dataDir;
    const template = listed.body.items[0].id;
    const seed = async (count) => {
      const have = (await readdir(root)).length;
      const record = JSON.parse(await readFile(join(root, template, '.orvanta', 'session.json'), 'utf8'));
      const now = Date.now();
      for (let i = have; i < count; i++) {
        const id = `s${randomBytes(6).toString('hex')}`;
        await mkdir(join(root, id, '.orvanta'), { recursive: true });
        await cp(join(root, template, '.orvanta', 'session.json'), join(root, id, '.orvanta', 'session.json'));
        const copy = {
          ...record,
          id,
          name: `${['Spring', 'Summer', 'Autumn', 'Winter'][i % 4]} campaign ${String(i).padStart(3, '0')}`,
          state: i % 3 === 0 ? 'quit' : 'closed',
          // Zero to three agents, copies of the template's own under new ids.
          agents: Array.from({ length: i % 4 }, () => ({ ...record.agents[0], id: `a${randomBytes(3).toString('hex')}` })),
          createdAt: now - i * 3_600_000,
          lastActiveAt: now - ((i * 7919) % count) * 600_000,
        };
        await writeFile(join(root, id, '.orvanta', 'session.json'), `${JSON.stringify(copy)}\n`);
      }
    };
    const listRun = async (count) => {
      await seed(count);
      await page.reload();
      await openStudio();
      const rows = page.locator('tbody tr');
      await page.getByText(`${count} sessions`, { exact: true }).waitFor();
      const frame = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      await frame();
      await page.evaluate(() => (window.__frames = []));
      await page.evaluate(() => (window.__phase = 'sort'));
      for (const header of ['Session', 'State', 'Agents', 'Views', 'Saved', 'Last active']) {
        for (let i = 0; i < 2; i++) {
          await page.locator('thead button', { hasText: new RegExp(`^${header}$`) }).click();
          await frame();
        }
      }
      // The page may draw the last order in a few frames more: they belong to the sorting.
      await page.waitForTimeout(300);
      await page.evaluate(() => (window.__phase = 'scroll'));
      const box = await rows.first().boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      const height = await page.locator('tbody').evaluate((e) => e.getBoundingClientRect().height);
      const steps = Math.ceil(height / 400) + 2;
      for (const direction of [1, -1]) {
        for (let i = 0; i < steps; i++) {
          await page.mouse.wheel(0, 400 * direction);
          await frame();
        }
      }
      await page.waitForTimeout(300);
      const frames = await page.evaluate(() => window.__frames);
      const longest = (phase) => Math.max(0, ...frames.filter((f) => f.phase === phase).map((f) => f.duration));
      // The table draws only the rows near the view; the count is the list's own.
      const worst = (phase) => frames.filter((f) => f.phase === phase && f.kind === 'loaf').sort((a, b) => b.duration - a.duration).slice(0, 2);
      return { sessions: count, drawn: await rows.count(), sort: longest('sort'), scroll: longest('scroll'), worst: { sort: worst('sort'), scroll: worst('scroll') } };
    };
    progress('list');
    return [await listRun(SMALL_LIST), await listRun(listSize)];
  }

  const mb = (n) => `${(n / 1024 / 1024).toFixed(1)} MB`;
  const rate = (time) => `${(bytes / 1024 / 1024 / (time / 1000)).toFixed(1)} MB/s`;
  const w = median(throughWorkspace);
  const d = median(direct);
  console.log(`output, ${mb(bytes)} (${rounds} rounds; times in order: workspace ${throughWorkspace.map(ms).join(', ')}; direct ${direct.map(ms).join(', ')})`);
  console.log(`  through the workspace  median ${ms(w)}  (${rate(w)})`);
  console.log(`  straight into xterm.js median ${ms(d)}  (${rate(d)})`);
  console.log(`  ratio ${(w / d).toFixed(2)}  (target at most 1.5)`);
  console.log(`  frames that changed the rows, median: through the workspace ${median(workspaceChanges)}, straight ${median(directChanges)}`);
  if (STEPS) console.log(`  the workspace's last output arrived, median ${ms(median(lastArrived))} after Enter`);
  const pct = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];
  console.log(`echo, ${KEYS} keys each`);
  console.log(`  through the workspace  median ${ms(median(workspaceEcho))}  p95 ${ms(pct(workspaceEcho, 0.95))}  max ${ms(Math.max(...workspaceEcho))}  (target median under 16 ms)`);
  console.log(`  echoed by the page     median ${ms(median(directEcho))}  p95 ${ms(pct(directEcho, 0.95))}  max ${ms(Math.max(...directEcho))}`);
  if (STEPS) {
    const whole = steps.filter((x) => x !== null);
    console.log(`  steps through the workspace (medians of ${whole.length} echoes with every step seen; typing sent ${sentVia.socket} times on the socket, ${sentVia.fetch} by fetch):`);
    for (const [name, what] of [
      ['send', 'key to the call sent'],
      ['output', 'call sent to output arrived'],
      ['frame', 'output arrived to the next frame'],
      ['drawn', 'frame start to the echo drawn'],
      ['reply', 'call sent to its answer (socket)'],
      ['keyPhase', 'key after the frame before it'],
      ['outputPhase', 'output after the frame before it'],
    ]) {
      console.log(`    ${what.padEnd(34)} ${ms(median(whole.map((x) => x[name])))}`);
    }
    console.log(`    frame to frame meanwhile           ${ms(median(frameGaps))}  (p95 ${ms(pct(frameGaps, 0.95))})`);
    if (pings.times.length > 0) {
      console.log(`    an empty write's answer, no key    ${ms(median(pings.times))}  (${pings.times.length} sent from timers; p95 ${ms(pct(pings.times, 0.95))})`);
      console.log(`    its answer after the frame before  ${ms(median(pings.phases))}`);
    }
  }
  printList(list);
}

function printList(runs) {
  console.log('list, longest frame (long animation frames and long tasks; target none over 50 ms)');
  for (const run of runs) {
    console.log(`  ${String(run.sessions).padStart(4)} sessions (${run.drawn} rows drawn)  sort ${ms(run.sort)}  scroll ${ms(run.scroll)}`);
    if (!FRAMES) continue;
    for (const phase of ['sort', 'scroll']) {
      for (const f of run.worst[phase]) console.log(`    ${phase} frame ${ms(f.duration)} (rendering ${f.render ?? '?'} ms, style and layout ${f.style ?? '?'} ms): ${JSON.stringify(f.scripts)}`);
    }
  }
}

try {
  await main();
} catch (e) {
  console.error(e);
  process.exitCode = 1;
  // What the page showed when it went wrong, for a look.
  await shown?.screenshot({ path: join(tmpdir(), 'studio-bench-failed.png') }).catch(() => undefined);
} finally {
  await cleanUp();
}
