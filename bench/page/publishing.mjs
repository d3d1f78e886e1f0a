// Publishing on the page, in Chromium, against a real `orvanta --browser`, `orvanta-backend` and
// its stand-in platforms, with channel tokens in a gnome-keyring of the script's own (a D-Bus
// session started here, as the end-to-end tests start one). Three measurements:
//
// publish: a short video post of a project with TikTok, YouTube and Threads accounts and Facebook
//   Pages, 3 of each, connected through the stand-in consent pages and their tokens handed to
//   this computer through the broker; in another project the same post with 1 account of each.
//   The click on the post's "Publish…" to the frame after every lane is ready for consent (all
//   four lanes checked through the broker, the main button's hint asking to confirm each
//   platform). TikTok's privacy and YouTube's visibility and questions are choices the person
//   makes and the sheet keeps until sent; they are kept for both posts beforehand, so the lanes
//   restore them and check them again (the half-second pause after a change included). In turns,
//   each in a fresh page (the first sheet of the page) and then again in the same page.
//   Target: at most 2 × the one-account sheet and under 2 s.
// screen: 1,000 publications of a project (agents' sends to a Facebook Page opened to agents:
//   scheduled over the next 29 days, a tenth sent at once) saved through the backend's API; the
//   Publishing section opened on its list, 8 pages forward, switched to the calendar month,
//   a month forward and back, and switched back to the list, in fresh pages; the longest
//   animation frame and long task of each, beside, in turns, the data table of 1,000 rows
//   (table/, as table.mjs and content.mjs run it) sorted and scrolled. Target: no frame over 50 ms.
// zones: `resolveWallTime` in Chromium (built by Vite with vite.config.mjs from the page's
//   sources) for every zone the picker lists, at one date and time, in a fresh page (the zone
//   formatters made on the way) and again (kept), beside one Intl.DateTimeFormat with the same
//   options made and read per zone in a fresh page of its own. Target: under 200 ms.
//
//   ORVANTA_EXE=build/orvanta ORVANTA_BACKEND=build/orvanta-backend node bench/page/publishing.mjs [rounds]
//
// ONLY=publish, ONLY=screen or ONLY=zones runs one of them (zones needs neither executable).
// PAGE_DIST=folder measures another built page in place of the one orvanta embeds.
import { randomUUID } from 'node:crypto';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { benchScope, buildTable, FRONTEND, FRONTEND_MODULES, HERE, launchChromium, longestWork, machineLoad, median, ms, pageAddress, progress, recordFrames, ROOT, serveFolder, tableRound } from './common.mjs';

const rounds = Number(process.argv[2] ?? 3);
const ONLY = process.env.ONLY;
const runs = (part) => ONLY === undefined || ONLY === part;

const PUBLISH_TARGET_MS = 2000;
const PUBLISH_TARGET_RATIO = 2;
const FRAME_TARGET_MS = 50;
const ZONES_TARGET_MS = 200;
const PLATFORMS = ['tiktok', 'youtube', 'facebook', 'threads'];
const NAMES = { tiktok: 'TikTok', youtube: 'YouTube', facebook: 'Facebook', threads: 'Threads' };
const PUBLICATIONS = 1000;
const REFERENCE_ROWS = 1000;
const PAGES = 8;
const PAGE_SIZE = 25;
// The zones' date and time: a night the clocks of much of Europe jump over.
const ZONES_AT = ['2026-03-29', '02:30'];

const scope = benchScope('publishing', () => shown);
const { t } = scope;
let shown = null;

const frame = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
const phase = (page, name) => page.evaluate((n) => (window.__phase = n), name);
const line = (label, values) =>
  `  ${label.padEnd(50)} worst ${ms(Math.max(...values)).padStart(9)}  median ${ms(median(values)).padStart(9)}  (${values.map((v) => v.toFixed(0)).join(', ')})`;

// ---- zones -------------------------------------------------------------------------------

const ZONES_HTML = '<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>zones</title></head><body><script type="module" src="./main.js"></script></body></html>';
const zonesMain = () => `
import { resolveWallTime, zoneList } from ${JSON.stringify(join(FRONTEND, 'src/publishing/schedule/wallTime.ts'))};

// The same formatter resolveWallTime keeps per zone, made and read once per zone.
function reference(zones, instant) {
  let parts = 0;
  for (const zone of zones) {
    const clock = new Intl.DateTimeFormat('en-US', { timeZone: zone, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', era: 'short' });
    parts += clock.formatToParts(instant).length;
  }
  return parts;
}

// The page has formatted dates long before a picker opens: the first use of Intl is paid here.
new Intl.DateTimeFormat('en-US', { dateStyle: 'medium', timeStyle: 'short' }).format(Date.now());
window.zones = Intl.supportedValuesOf('timeZone');

window.run = (kind, date, time, again) => {
  let began = performance.now();
  const zones = zoneList();
  const list = performance.now() - began;
  const once = () => {
    const start = performance.now();
    const kinds = {};
    if (kind === 'resolve') for (const zone of zones) { const r = resolveWallTime(date, time, zone); kinds[r.kind] = (kinds[r.kind] ?? 0) + 1; }
    else reference(zones, Date.UTC(Number(date.slice(0, 4)), Number(date.slice(5, 7)) - 1, Number(date.slice(8, 10)), 2, 30));
    return { ms: performance.now() - start, kinds };
  };
  const first = once();
  const later = [];
  for (let i = 0; i < again; i++) later.push(once().ms);
  return { zones: zones.length, list, first: first.ms, kinds: first.kinds, later };
};
`;

async function zones() {
  const work = await mkdtemp(join(tmpdir(), 'orvanta-zones-bench-'));
  t.after(() => rm(work, { recursive: true, force: true }));
  await writeFile(join(work, 'index.html'), ZONES_HTML);
  await writeFile(join(work, 'main.js'), zonesMain());
  progress('building the zones page');
  const { build } = await import(pathToFileURL(join(FRONTEND_MODULES, 'vite/dist/node/index.js')).href);
  const { default: config } = await import(pathToFileURL(join(HERE, 'vite.config.mjs')).href);
  const outDir = join(work, 'dist');
  await build({ ...config, root: work, build: { ...config.build, outDir } });
  const server = await serveFolder(outDir);
  t.after(() => server.close());
  const browser = await launchChromium();
  t.after(() => browser.close());

  const loadBefore = machineLoad();
  const got = { resolve: [], reference: [] };
  const inFreshPage = async (kind) => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(`${server.origin}/`);
      await page.waitForFunction(() => typeof window.run === 'function');
      got[kind].push(await page.evaluate(([k, date, time]) => window.run(k, date, time, 9), [kind, ...ZONES_AT]));
    } finally {
      await context.close();
    }
  };
  const turns = Math.max(rounds, 5);
  for (let round = 0; round < turns; round++) {
    const order = round % 2 === 0 ? ['resolve', 'reference'] : ['reference', 'resolve'];
    for (const kind of order) await inFreshPage(kind);
  }
  const first = (kind) => got[kind].map((r) => r.first);
  const later = (kind) => got[kind].flatMap((r) => r.later);
  const { zones: count, kinds } = got.resolve[0];
  console.log(`resolveWallTime at ${ZONES_AT.join(' ')} for every zone the picker lists (${count} zones: ${Object.entries(kinds).map(([k, n]) => `${n} ${k}`).join(', ')}), Chromium, ${turns} fresh pages each (load ${loadBefore} at the start, ${machineLoad()} at the end)`);
  console.log(line('resolveWallTime, first pass in a fresh page', first('resolve')));
  console.log(line('reference: one formatter made and read a zone', first('reference')));
  console.log(`  ratio of the medians ${(median(first('resolve')) / median(first('reference'))).toFixed(2)} ×`);
  console.log(`  again in the same page (formatters kept): resolveWallTime median ${ms(median(later('resolve')))}, reference median ${ms(median(later('reference')))}; the picker's zone list ${ms(median(got.resolve.map((r) => r.list)))}`);
  const worst = Math.max(...first('resolve'));
  console.log(`resolveWallTime over every zone: slowest first pass ${ms(worst)}; target under ${ZONES_TARGET_MS} ms: ${worst < ZONES_TARGET_MS ? 'within' : 'OVER'}`);
}

// ---- main --------------------------------------------------------------------------------

async function main() {
  if (runs('zones')) await zones();
}

await scope.run(main);
