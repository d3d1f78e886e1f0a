// Where the boot's time goes on the page's main thread, from Chromium traces: loads a built page
// (frontend/dist by default, or bare-dist with `bare`) a few times, each in a fresh context with
// tracing on, and prints per load the heading's moment and, averaged over the loads, the main
// thread's self time by trace event, the scripts' run times and the script functions' sampled
// self and inclusive times, up to the heading. With --save each load's trace is written to dir
// (open it in Chromium's performance panel). With --read the same figures come from saved
// traces (the Studio benchmark's TRACE=dir, say), over each trace's whole span, for the busiest
// renderer main thread.
//
//   ORVANTA_EXE=build/orvanta node bench/page/trace.mjs [loads] [bare] [--save dir]
//   node bench/page/trace.mjs --read trace.json [more.json ...]
//
// The page's /ipc goes to a real `orvanta --browser`, as in boot.mjs.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { FRONTEND, HERE, launchChromium, serveFolder } from './common.mjs';

const args = process.argv.slice(2);
const saveAt = args.indexOf('--save');
const saveDir = saveAt >= 0 ? args.splice(saveAt, 2)[1] : undefined;
const readAt = args.indexOf('--read');
const readFiles = readAt >= 0 ? args.splice(readAt).slice(1) : [];
const loads = readFiles.length > 0 ? readFiles.length : Number(args[0] ?? 3);
const bare = args[1] === 'bare';
const exe = process.env.ORVANTA_EXE;
if (readFiles.length === 0 && !bare && !exe) throw new Error('ORVANTA_EXE is not set: point it at a built orvanta executable');

const CATEGORIES = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'v8.execute',
  'v8',
  'blink',
  'loading',
  'blink.user_timing',
  'disabled-by-default-v8.cpu_profiler',
  // The renderer's font look-ups (a system family matched for a face not loaded yet, each a
  // round trip to the browser) show up among the events by name.
  'fonts',
].join(',');

async function startOrvanta(home) {
  const child = spawn(exe, ['--browser'], { env: { ...process.env, XDG_DATA_HOME: home }, stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = once(child, 'exit');
  const match = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^orvanta: page at (http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]{64})$/.exec(line);
      if (m) resolve(m);
    });
    exited.then(() => reject(new Error('orvanta ended before printing its page address')));
  });
  return { child, exited, origin: match[1], token: match[2] };
}

function watch() {
  window.__signInShown = new Promise((resolve) => {
    new MutationObserver((_, observer) => {
      const h = document.getElementById('auth-heading');
      if (h !== null && h.textContent === 'Sign in' && h.getClientRects().length > 0) {
        observer.disconnect();
        resolve(performance.now());
      }
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });
}

// The renderer's main thread that loaded `url`, its events up to the heading, self times.
function analyse(events, shownMs, byEvent, byFunction, byScript, byInclusive) {
  const nav = events.find((e) => e.name === 'navigationStart' && e.args?.data?.isLoadingMainFrame && e.args.data.documentLoaderURL?.startsWith('http'));
  if (nav === undefined) throw new Error('no navigationStart in the trace');
  return selfTimes(events, nav.pid, nav.tid, nav.ts, nav.ts + shownMs * 1000, byEvent, byFunction, byScript, byInclusive);
}

// The busiest renderer main thread of a saved trace, over the whole trace.
function analyseWhole(events, byEvent, byFunction, byScript, byInclusive) {
  const mains = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}/${e.tid}`));
  const counts = new Map();
  for (const e of events) if (e.ph === 'X' && mains.has(`${e.pid}/${e.tid}`)) counts.set(`${e.pid}/${e.tid}`, (counts.get(`${e.pid}/${e.tid}`) ?? 0) + 1);
  const busiest = [...counts.entries()].sort((a, b) => b[1] - a[1])[0];
  if (busiest === undefined) throw new Error('no renderer main thread in the trace');
  const [pid, tid] = busiest[0].split('/').map(Number);
  const timed = events.filter((e) => e.ts > 0 && e.ph === 'X');
  const start = Math.min(...timed.map((e) => e.ts));
  const end = Math.max(...timed.map((e) => e.ts + (e.dur ?? 0)));
  return { busy: selfTimes(events, pid, tid, start, end, byEvent, byFunction, byScript, byInclusive), span: (end - start) / 1000 };
}

// Self times of one thread's events between `start` and `end` (trace microseconds), added to
// the maps; answers the thread's busy milliseconds.
function selfTimes(events, pid, tid, start, end, byEvent, byFunction, byScript, byInclusive) {
  const main = events
    .filter((e) => e.pid === pid && e.tid === tid && e.ph === 'X' && e.ts >= start && e.ts < end && e.dur !== undefined)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  // Self time: each event's duration less that of the events nested directly in it.
  const stack = [];
  let busy = 0;
  for (const e of main) {
    while (stack.length > 0 && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
    const parent = stack.at(-1);
    if (parent !== undefined) parent.self -= Math.min(e.dur, parent.ts + parent.dur - e.ts);
    else busy += e.dur;
    e.self = e.dur;
    stack.push(e);
    const url = e.args?.data?.url ?? e.args?.data?.scriptName ?? e.args?.fileName;
    if (url && (e.name === 'EvaluateScript' || e.name === 'v8.compile' || e.name === 'v8.compileModule' || e.name === 'FunctionCall' || e.name === 'v8.evaluateModule')) {
      const key = `${e.name} ${url.replace(/^.*\//, '')}`;
      byScript.set(key, (byScript.get(key) ?? 0) + e.dur);
    }
  }
  for (const e of main) byEvent.set(e.name, (byEvent.get(e.name) ?? 0) + e.self);
  // Sampled script functions: the profile chunks of the main thread.
  const nodes = new Map();
  let t = undefined;
  for (const e of events) {
    if (e.pid !== pid || (e.name !== 'ProfileChunk' && e.name !== 'Profile')) continue;
    const data = e.args?.data;
    if (e.name === 'Profile') {
      t = data?.startTime;
      continue;
    }
    for (const n of data?.cpuProfile?.nodes ?? []) nodes.set(n.id, n);
    const samples = data?.cpuProfile?.samples ?? [];
    const deltas = data?.timeDeltas ?? [];
    for (let i = 0; i < samples.length; i++) {
      t = (t ?? 0) + deltas[i];
      const dt = deltas[i + 1] ?? 0;
      if (t < start || t >= end) continue;
      const n = nodes.get(samples[i]);
      if (n === undefined) continue;
      const f = n.callFrame;
      const key = `${f.functionName || '(anonymous)'} ${(f.url ?? '').replace(/^.*\//, '')}:${f.lineNumber}:${f.columnNumber}`;
      byFunction.set(key, (byFunction.get(key) ?? 0) + Math.max(0, dt));
      // Inclusive: every function on the stack, once.
      const seen = new Set();
      for (let up = n; up !== undefined; up = nodes.get(up.parent)) {
        const g = up.callFrame;
        const k = `${g.functionName || '(anonymous)'} ${(g.url ?? '').replace(/^.*\//, '')}:${g.lineNumber}`;
        if (seen.has(k)) continue;
        seen.add(k);
        byInclusive.set(k, (byInclusive.get(k) ?? 0) + Math.max(0, dt));
      }
    }
  }
  return busy / 1000;
}

const byEvent = new Map();
const byFunction = new Map();
const byScript = new Map();
const byInclusive = new Map();
if (readFiles.length > 0) {
  for (const file of readFiles) {
    const { traceEvents } = JSON.parse(await readFile(file, 'utf8'));
    const { busy, span } = analyseWhole(traceEvents, byEvent, byFunction, byScript, byInclusive);
    console.log(`${file}: ${span.toFixed(0)} ms traced, renderer main thread busy ${busy.toFixed(0)} ms`);
  }
} else {
  await traceBoots();
}

async function traceBoots() {
  const home = bare ? undefined : await mkdtemp(join(tmpdir(), 'orvanta-trace-'));
  const orvanta = bare ? undefined : await startOrvanta(home);
  const server = bare ? await serveFolder(join(HERE, 'bare-dist')) : await serveFolder(process.env.PAGE_DIST ?? join(FRONTEND, 'dist'), { proxy: orvanta.origin });
  const url = bare ? `${server.origin}/` : `${server.origin}/#token=${orvanta.token}`;
  try {
    const browser = await launchChromium();
    try {
      for (let i = 0; i <= loads; i++) {
        const context = await browser.newContext();
        const page = await context.newPage();
        await page.addInitScript(watch);
        await browser.startTracing(page, { categories: CATEGORIES.split(',') });
        await page.goto(url);
        const shown = await page.evaluate(() => window.__signInShown);
        await new Promise((done) => setTimeout(done, 200));
        const buffer = await browser.stopTracing();
        await context.close();
        // The first load warms Chromium up and isn't counted.
        if (i === 0) continue;
        if (saveDir !== undefined) await writeFile(join(saveDir, `trace-${bare ? 'bare' : 'page'}-${i}.json`), buffer);
        const { traceEvents } = JSON.parse(buffer.toString());
        const busy = analyse(traceEvents, shown, byEvent, byFunction, byScript, byInclusive);
        console.log(`load ${i}: heading at ${shown.toFixed(0)} ms, main thread busy ${busy.toFixed(0)} ms before it`);
      }
    } finally {
      await browser.close();
    }
  } finally {
    await server.close();
    if (orvanta !== undefined) {
      orvanta.child.kill('SIGTERM');
      await orvanta.exited;
      await rm(home, { recursive: true, force: true });
    }
  }
}

const top = (map, n, scale) =>
  [...map.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, n)
    .map(([k, v]) => `  ${(v / scale / loads).toFixed(1).padStart(7)} ms  ${k}`)
    .join('\n');
console.log(`main thread self time by event, mean per load:\n${top(byEvent, 25, 1000)}`);
console.log(`scripts (total time of compile/evaluate/call), mean per load:\n${top(byScript, 20, 1000)}`);
console.log(`script functions (sampled self time), mean per load:\n${top(byFunction, 40, 1000)}`);
console.log(`script functions (sampled inclusive time), mean per load:\n${top(byInclusive, 80, 1000)}`);
