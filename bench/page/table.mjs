// A data table of 1,000 rows (the projects view's columns, the page's own DataTable) in
// Chromium: scrolled from top to bottom and back with the mouse wheel and sorted by each header,
// while PerformanceObservers record long animation frames, long tasks and slow input. Reports
// the longest frame of each kind of work; the target is no frame over 50 ms.
//
//   node bench/page/table.mjs [rows] [rounds]
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { FRONTEND_MODULES, HERE, launchChromium, median, ms, serveFolder } from './common.mjs';

const TARGET_MS = 50;
const rows = Number(process.argv[2] ?? 1000);
const rounds = Number(process.argv[3] ?? 3);

const { build } = await import(pathToFileURL(join(FRONTEND_MODULES, 'vite/dist/node/index.js')).href);
const { default: config } = await import(pathToFileURL(join(HERE, 'vite.config.mjs')).href);
await build(config);

const server = await serveFolder(join(HERE, 'dist'));
const browser = await launchChromium();
const results = { scroll: [], sort: [], input: [], mount: [] };
try {
  for (let round = 0; round < rounds; round++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    page.setDefaultTimeout(60_000);
    await page.addInitScript(() => {
      const w = window;
      w.__frames = [];
      w.__phase = 'mount';
      const record = (kind) => (list) => {
        for (const e of list.getEntries()) w.__frames.push({ kind, phase: w.__phase, duration: e.duration, name: e.name });
      };
      new PerformanceObserver(record('loaf')).observe({ type: 'long-animation-frame', buffered: true });
      new PerformanceObserver(record('longtask')).observe({ type: 'longtask', buffered: true });
      new PerformanceObserver(record('event')).observe({ type: 'event', durationThreshold: 16, buffered: true });
    });
    await page.goto(`${server.origin}/?rows=${rows}`);
    await page.waitForSelector(`body[data-ready="${rows}"]`);
    assertRows(await page.evaluate(shownRows));
    const frame = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await frame();
    const phase = (name) => page.evaluate((n) => (window.__phase = n), name);

    // Scroll: wheel steps of 400 px down to the bottom and back up, a frame apart.
    await phase('scroll');
    await page.mouse.move(640, 400);
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    const steps = Math.ceil(height / 400) + 2;
    for (const direction of [1, -1]) {
      for (let i = 0; i < steps; i++) {
        await page.mouse.wheel(0, 400 * direction);
        await frame();
      }
    }

    // Sort: each header in turn, every state it cycles through.
    await page.evaluate(() => window.scrollTo(0, 0));
    await frame();
    await phase('sort');
    for (const header of ['Name', 'Status', 'Updated']) {
      for (let i = 0; i < 3; i++) {
        const before = await page.locator('tbody tr[data-row-id]').first().getAttribute('data-row-id');
        await page.locator('thead button', { hasText: header }).click();
        await frame();
        const after = await page.locator('tbody tr[data-row-id]').first().getAttribute('data-row-id');
        if (i === 0 && before === after && header === 'Name') throw new Error('sorting by name did not reorder the rows');
      }
    }
    await frame();
    await page.waitForTimeout(300);
    const frames = await page.evaluate(() => window.__frames);
    const longest = (filter) => Math.max(0, ...frames.filter(filter).map((f) => f.duration));
    results.mount.push(longest((f) => f.phase === 'mount' && f.kind !== 'event'));
    results.scroll.push(longest((f) => f.phase === 'scroll' && f.kind !== 'event'));
    results.sort.push(longest((f) => f.phase === 'sort' && f.kind !== 'event'));
    results.input.push(longest((f) => f.phase === 'sort' && f.kind === 'event' && f.name === 'click'));
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}

// Rows the table stands for: those drawn, and those the spacers of a long table hold the room of.
function shownRows() {
  const drawn = [...document.querySelectorAll('tbody tr[data-row-id]')];
  const height = drawn[0]?.getBoundingClientRect().height ?? 44;
  const spaced = [...document.querySelectorAll('tbody tr[data-spacer]')].reduce((sum, tr) => sum + tr.getBoundingClientRect().height, 0);
  return drawn.length + Math.round(spaced / height);
}

function assertRows(count) {
  if (count !== rows) throw new Error(`the table shows ${count} rows, not ${rows}`);
}

const line = (label, list) =>
  `${label.padEnd(34)} worst ${ms(Math.max(...list)).padStart(9)}  median ${ms(median(list)).padStart(9)}  (${list.map((v) => v.toFixed(0)).join(', ')})`;
console.log(`${rows} rows, ${rounds} rounds; longest frame or task (0 = none over 50 ms):`);
console.log(line('first render', results.mount));
console.log(line('scrolling', results.scroll));
console.log(line('sorting (3 headers × 3 clicks)', results.sort));
console.log(line('click to next paint while sorting', results.input));
const worst = Math.max(...results.scroll, ...results.sort);
console.log(`scroll and sort: longest frame ${ms(worst)}; target no frame over ${TARGET_MS} ms: ${worst <= TARGET_MS ? 'within' : 'OVER'}`);
