// Publishing on the page, in Chromium, against a real `orvanta --browser`, `orvanta-backend` and
// its stand-in platforms, with channel tokens in a gnome-keyring of the script's own (a D-Bus
// session started here, as the end-to-end tests start one). Three measurements:
//
// publish: a short video post (its clip only an MP4 signature, so the page knows no size or length
//   and YouTube is ticked with its note) of a project with TikTok, YouTube and Threads accounts
//   and Facebook Pages, 3 of each, connected through the stand-in consent pages and their tokens handed to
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
// ONLY=publish, ONLY=screen or ONLY=zones runs one of them.
// PAGE_DIST=folder measures another built page in place of the one orvanta embeds; TRACE=folder
// keeps a Chromium trace of the first switch to the calendar (read it with trace.mjs --read).
import { randomUUID } from 'node:crypto';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { benchScope, FRONTEND, FRONTEND_MODULES, HERE, inFreshPage, launchChromium, longestWork, machineLoad, median, ms, openOverview, pageAddress, progress, recordFrames, ROOT, serveFolder, serveTable, tableRound, timeDrawn } from './common.mjs';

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

const scope = benchScope('publishing');
const { t } = scope;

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

// ---- the backend's data --------------------------------------------------------------------

const h = await import(pathToFileURL(join(ROOT, 'tests/e2e/harness.mjs')).href);
// Accounts are connected as the end-to-end tests connect them: signed in on the stand-in consent
// page, every candidate confirmed for the project, the tokens handed to this computer's keyring
// through orvanta's broker.
const { connectAccount } = await import(pathToFileURL(join(ROOT, 'tests/e2e/social.mjs')).href);

async function call(session, method, path, body) {
  const got = await h.backendAs(path, session.accessToken, { method, body });
  if (got.status >= 300) throw new Error(`${method} ${path} answered ${got.status}: ${JSON.stringify(got.body)}`);
  return got.body;
}

/** Connects `perPlatform` accounts of each platform to the project: Facebook as one sign-in with that many Pages. */
async function connectAll(orvanta, session, projectId, perPlatform, prefix) {
  const names = (what) => Array.from({ length: perPlatform }, (_, i) => `${prefix} ${what} ${i + 1}`);
  for (const provider of ['tiktok', 'youtube', 'threads']) {
    for (const account of names(NAMES[provider])) await connectAccount(orvanta, session, projectId, provider, account);
  }
  await connectAccount(orvanta, session, projectId, 'facebook', `${prefix} owner`, names('Page'));
  const linked = await call(session, 'GET', `/social/destinations?projectId=${projectId}`);
  return linked.items.map((item) => item.destination ?? item);
}

// The least an MP4 signature check takes: a file-type box of an MP4 brand, then free space.
const CLIP = Buffer.concat([
  Buffer.from([0, 0, 0, 24]),
  Buffer.from('ftypisom'),
  Buffer.from([0, 0, 2, 0]),
  Buffer.from('isommp41'),
  Buffer.from([0, 0, 4, 8]),
  Buffer.from('free'),
  Buffer.alloc(1024),
]);

/** A short video post whose clip is uploaded as its publishing copy. */
async function videoPost(session, projectId, title) {
  const { createHash } = await import('node:crypto');
  const media = await call(session, 'POST', `/projects/${projectId}/media`, {
    id: randomUUID(),
    originalName: 'first-flush.mp4',
    mimeType: 'video/mp4',
    size: CLIP.length,
    sha256: createHash('sha256').update(CLIP).digest('hex'),
  });
  const post = await call(session, 'POST', `/projects/${projectId}/content`, {
    internalTitle: title,
    contentType: 'short_video',
    mutationId: randomUUID(),
    variants: { shared: { body: 'The first flush is in: light, floral, gone in a week.', publicTitle: title, media: [{ mediaId: media.id, altText: 'Tea leaves in a glass' }] } },
  });
  const upload = await fetch(`${h.API}/media/${media.id}/publication-file?version=${media.version}`, {
    method: 'PUT',
    headers: { 'Content-Type': 'video/mp4', Authorization: `Bearer ${session.accessToken}` },
    body: CLIP,
  });
  if (!upload.ok) throw new Error(`the clip's upload answered ${upload.status}: ${await upload.text()}`);
  return post;
}

/** The choices the person made earlier for the post's TikTok and YouTube lanes, as the sheet keeps them. */
function keptLanes(userId, post) {
  const key = (provider) => `lane:${userId}:${post.id}:${post.currentRevisionId}:${provider}`;
  return {
    [key('tiktok')]: {
      settings: { format: 'video', caption: 'The first flush is in: light, floral, gone in a week.', allowDuet: false, allowStitch: false, privacyLevel: 'SELF_ONLY', allowComment: false, commercial: null, aiGenerated: false },
    },
    [key('youtube')]: {
      settings: { format: 'video', title: post.internalTitle, description: 'The first flush is in: light, floral, gone in a week.', privacyStatus: 'private', madeForKids: false, syntheticMedia: false, notifySubscribers: false },
    },
  };
}

// ---- publish -------------------------------------------------------------------------------

// Resolves, after the next click, once the Publish sheet shows `lanes` lanes and its hint asks
// to confirm them (every lane ready): the times of the click, of that moment and of the frame
// after it; or what the sheet last said, when that doesn't come within 30 s.
function armReady(lanes) {
  window.__ready = new Promise((resolve) => {
    let clicked = null;
    let done = false;
    const hint = () => document.querySelector('[data-slot="gate-hint"]')?.textContent ?? '';
    const check = () => {
      if (clicked === null || done) return;
      if (document.querySelectorAll('[data-lane]').length !== lanes || !/^Confirm .* to publish$/.test(hint())) return;
      done = true;
      observer.disconnect();
      const ready = performance.now();
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve({ clicked, ready, painted: performance.now() });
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
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
    setTimeout(() => {
      observer.disconnect();
      const badges = [...document.querySelectorAll('[data-lane]')].map((l) => `${l.getAttribute('data-lane')}: ${l.querySelector('button')?.textContent}`);
      resolve({ missing: `hint “${hint()}”, lanes ${badges.join('; ')}` });
    }, 30_000);
  });
}

// Counts the checks the page sends to the backend (through the broker: over orvanta's socket,
// held by a worker where there is one, or POST /ipc) by the phase they fall in, so a figure can
// show that each account was checked.
function countChecks() {
  window.__checks = {};
  const seen = (body) => {
    if (typeof body === 'string' && /\/social\/(tiktok\/)?preflight/.test(body)) window.__checks[window.__phase] = (window.__checks[window.__phase] ?? 0) + 1;
  };
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    seen(data);
    return send.call(this, data);
  };
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (message, ...rest) {
    seen(message?.data);
    return post.call(this, message, ...rest);
  };
  const fetched = window.fetch;
  window.fetch = function (input, init) {
    seen(init?.body);
    return fetched.call(this, input, init);
  };
}

/** Opens the post's detail sheet in a fresh page, then times its "Publish…" twice. */
function publishRound(browser, address, project, post, accounts) {
  return inFreshPage(browser, { scripts: [recordFrames, countChecks], name: 'publishing' }, async (page) => {
    await page.goto(address);
    const nav = page.locator('#project-nav');
    await nav.getByRole('button', { name: project.name }).first().click();
    await nav.getByRole('button', { name: /^Content/ }).first().click();
    await page.locator('[data-post-card]').filter({ hasText: post.internalTitle }).click();
    const detail = page.locator('.project-sheet').first();
    await detail.getByRole('heading', { name: post.internalTitle }).waitFor();
    await frame(page);
    const times = [];
    for (const round of ['first', 'again']) {
      await phase(page, round);
      await page.evaluate(armReady, PLATFORMS.length);
      await detail.getByRole('button', { name: 'Publish…' }).click();
      const got = await page.evaluate(() => window.__ready);
      if (got.missing !== undefined) throw new Error(`the lanes were not all ready within 30 s: ${got.missing}`);
      times.push(got.painted - got.clicked);
      const ticked = await page.getByRole('checkbox', { name: /^(TikTok|YouTube|Facebook|Threads)[^·]* · /, checked: true }).count();
      if (ticked !== accounts) throw new Error(`${ticked} accounts ticked, not ${accounts}`);
      await frame(page);
      const sheet = page.locator('.project-sheet').filter({ has: page.locator('[data-lane]') });
      await sheet.getByRole('button', { name: 'Close', exact: true }).click();
      await page.locator('[data-lane]').first().waitFor({ state: 'detached' });
      // Panels take no clicks for a moment after one closes.
      await page.waitForTimeout(500);
    }
    return { times, frames: await page.evaluate(() => window.__frames), checks: await page.evaluate(() => window.__checks) };
  });
}

async function publish(browser, session, orvanta, address, sheets) {
  const got = { three: [], one: [] };
  for (let round = 0; round < rounds; round++) {
    progress(`publish round ${round + 1} of ${rounds}`);
    const order = round % 2 === 0 ? ['three', 'one'] : ['one', 'three'];
    for (const which of order) {
      const { project, post, accounts } = sheets[which];
      got[which].push(await publishRound(browser, address, project, post, accounts));
    }
  }
  const first = (which) => got[which].map((r) => r.times[0]);
  const again = (which) => got[which].map((r) => r.times[1]);
  const loaf = (which, when) => got[which].map((r) => longestWork(r.frames, when));
  console.log(`"Publish…" to every lane ready for consent, 4 platforms, ${rounds} rounds (load ${sheets.load} at the start, ${machineLoad()} at the end)`);
  console.log(line('3 accounts a platform (12), first sheet of a page', first('three')));
  console.log(line('1 account a platform (4), first sheet of a page', first('one')));
  console.log(line('3 accounts a platform, again in the same page', again('three')));
  console.log(line('1 account a platform, again in the same page', again('one')));
  console.log(line('longest frame or task meanwhile, 3 accounts', [...loaf('three', 'first'), ...loaf('three', 'again')]));
  console.log(line('longest frame or task meanwhile, 1 account', [...loaf('one', 'first'), ...loaf('one', 'again')]));
  const checks = (which) => median(got[which].flatMap((r) => [r.checks.first ?? 0, r.checks.again ?? 0]));
  console.log(`  checks sent through the broker by an open (median): ${checks('three')} with 12 accounts, ${checks('one')} with 4`);
  const ratio = (pick) => median(pick('three')) / median(pick('one'));
  console.log(`  ratio of the medians: first ${ratio(first).toFixed(2)} ×, again ${ratio(again).toFixed(2)} ×`);
  const worst = Math.max(...first('three'), ...again('three'));
  const within = worst < PUBLISH_TARGET_MS && Math.max(ratio(first), ratio(again)) <= PUBLISH_TARGET_RATIO;
  console.log(`Publish sheet with 12 accounts: slowest ${ms(worst)}, ${Math.max(ratio(first), ratio(again)).toFixed(2)} × the sheet with 4; target at most ${PUBLISH_TARGET_RATIO} × and under ${PUBLISH_TARGET_MS} ms: ${within ? 'within' : 'OVER'}`);
}

// ---- screen --------------------------------------------------------------------------------

const CALENDAR_ITEMS = 200;
const ROW = '[data-testid="jobs-list"] tbody tr[data-row-id]:not([data-row-id^="skeleton-"])';
const DAY_ITEM = '[data-testid="month-grid"] button[data-look]';

// TRACE=folder saves a Chromium trace of the first round's switch to the calendar there.
const TRACE = process.env.TRACE;
const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink', 'loading', 'disabled-by-default-v8.cpu_profiler'];
let traced = false;

const wall = (instant) => new Date(instant).toISOString().slice(0, 16);

/**
 * A Facebook Page opened to agents in the project, and `PUBLICATIONS` agents' sends to it of 100
 * posts: a tenth sent at once, the rest scheduled from an hour ahead over the next 29 days (in
 * UTC). Answers the due instants of the scheduled ones.
 */
async function seedPublications(orvanta, session, projectId) {
  const [{ id: pageId }] = await connectAccount(orvanta, session, projectId, 'facebook', 'Harbour owner', ['Harbour Books']);
  await call(session, 'PUT', `/social/destinations/${pageId}/agent-publishing`, { enabled: true, textVersion: 'agent-publishing-2026-10-25' });
  const posts = [];
  for (let i = 0; i < 100; i++) {
    posts.push(
      await call(session, 'POST', `/projects/${projectId}/content`, {
        internalTitle: `${['Spring', 'Autumn', 'Harbour', 'Reading', 'Signed'][i % 5]} ${['list', 'evening', 'notes', 'club', 'copies'][(i * 7) % 5]} ${i}`,
        contentType: 'post',
        mutationId: randomUUID(),
        variants: { shared: { body: `Words of post ${i}: new books on the table this week.`, media: [] } },
      }),
    );
  }
  const start = Date.now() + 3_600_000;
  const span = 29 * 86_400_000;
  const sends = Array.from({ length: PUBLICATIONS }, (_, i) => ({
    contentId: posts[i % posts.length].id,
    destinationIds: [pageId],
    settings: { format: 'text', message: `Words of post ${i % posts.length}: new books on the table this week.` },
    mutationId: randomUUID(),
    ...(i % 10 === 0 ? {} : { wallTime: wall(start + Math.floor((i * span) / PUBLICATIONS)), timeZone: 'UTC' }),
  }));
  const due = [];
  let at = 0;
  const worker = async () => {
    while (at < sends.length) {
      const made = await call(session, 'POST', '/agent-publications', sends[at++]);
      if (made.mode === 'scheduled' && made.dueAt !== null) due.push(Date.parse(made.dueAt));
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
  return due;
}

/** How many items the calendar shows for the month `offset` months from this one, in `zone`. */
function monthItems(due, zone, offset) {
  const now = new Date();
  const key = (instant) => new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit' }).format(instant);
  const month = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() + offset, 15));
  const wanted = key(month);
  return Math.min(CALENDAR_ITEMS, due.filter((d) => key(d) === wanted).length);
}

/** The Publishing section of a project of 1,000 publications in a fresh page: its frames and timings. */
function screenRound(browser, address, project, due) {
  return inFreshPage(browser, { scripts: [recordFrames], name: 'publishing' }, async (page) => {
    const section = await openOverview(page, address, project.name);
    const zone = await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
    await frame(page);
    const drawn = async (click, selector, count, options) => {
      const took = await timeDrawn(page, click, selector, count, options);
      await frame(page);
      return took;
    };
    const view = (name) => page.getByRole('radiogroup', { name: 'View' }).getByRole('radio', { name, exact: true });
    const times = { open: 0, pages: [], calendar: 0, months: [], list: 0 };

    await phase(page, 'open');
    times.open = await drawn(() => section('Publishing').click(), ROW, PAGE_SIZE);
    await phase(page, 'pages');
    const next = page.getByRole('navigation', { name: 'Publishing job pages' }).getByRole('button', { name: 'Next page' });
    for (let i = 0; i < PAGES; i++) {
      const before = await page.locator(ROW).first().getAttribute('data-row-id');
      times.pages.push(await drawn(() => next.click(), ROW, PAGE_SIZE, { before }));
    }
    await phase(page, 'calendar');
    const thisMonth = monthItems(due, zone, 0);
    const tracing = TRACE !== undefined && !traced;
    if (tracing) {
      traced = true;
      await mkdir(TRACE, { recursive: true });
      await browser.startTracing(page, { categories: TRACE_CATEGORIES });
    }
    times.calendar = await drawn(() => view('Calendar').click(), DAY_ITEM, thisMonth);
    if (tracing) await writeFile(join(TRACE, 'calendar.json'), await browser.stopTracing());
    await phase(page, 'months');
    times.months.push(await drawn(() => page.getByRole('button', { name: 'Next month' }).click(), DAY_ITEM, monthItems(due, zone, 1)));
    times.months.push(await drawn(() => page.getByRole('button', { name: 'Previous month' }).click(), DAY_ITEM, thisMonth));
    await phase(page, 'list');
    times.list = await drawn(() => view('List').click(), ROW, PAGE_SIZE);
    await page.waitForTimeout(300);
    return { frames: await page.evaluate(() => window.__frames), times, thisMonth };
  });
}

async function screen(browser, session, orvanta, address, load) {
  const work = await mkdtemp(join(tmpdir(), 'orvanta-publishing-bench-'));
  t.after(() => rm(work, { recursive: true, force: true }));
  const tableServer = await serveTable(t, work);
  const project = await call(session, 'POST', '/projects', { name: 'Harbour Books' });
  progress(`saving ${PUBLICATIONS} publications`);
  const began = Date.now();
  const due = await seedPublications(orvanta, session, project.id);
  progress(`  saved in ${Date.now() - began} ms`);

  const screens = [];
  const reference = [];
  for (let round = 0; round < rounds; round++) {
    progress(`screen round ${round + 1} of ${rounds}`);
    const turns = [async () => screens.push(await screenRound(browser, address, project, due)), async () => reference.push(await tableRound(browser, tableServer.origin, REFERENCE_ROWS))];
    if (round % 2 === 1) turns.reverse();
    for (const turn of turns) await turn();
  }
  const per = (list, name) => list.map((r) => longestWork(r.frames, name));
  const times = (label, values) => `  ${label.padEnd(50)} median ${ms(median(values)).padStart(9)}  worst ${ms(Math.max(...values)).padStart(9)}`;
  console.log(`Publishing section with ${PUBLICATIONS} publications (${PAGE_SIZE} a list page; this month's calendar holds ${screens[0].thisMonth}), ${rounds} rounds (load ${load} at the start, ${machineLoad()} at the end)`);
  console.log('longest frame or task by round (0 = none over 50 ms):');
  console.log(line('opening the section (list)', per(screens, 'open')));
  console.log(line(`${PAGES} list pages forward`, per(screens, 'pages')));
  console.log(line('list → calendar month', per(screens, 'calendar')));
  console.log(line('a month forward and back', per(screens, 'months')));
  console.log(line('calendar → list', per(screens, 'list')));
  console.log('click to the frame after the page or month is drawn:');
  console.log(times('opening the section', screens.map((r) => r.times.open)));
  console.log(times('next list page (read from the backend)', screens.flatMap((r) => r.times.pages)));
  console.log(times('list → calendar month', screens.map((r) => r.times.calendar)));
  console.log(times('next or previous month', screens.flatMap((r) => r.times.months)));
  console.log(times('calendar → list', screens.map((r) => r.times.list)));
  console.log(`reference: data table of ${REFERENCE_ROWS} rows (table.mjs's page), same rounds:`);
  console.log(line('sorting (3 headers × 3 clicks)', per(reference, 'sort')));
  console.log(line('scrolling', per(reference, 'scroll')));
  const failures = reference.filter((r) => r.failed !== null);
  if (failures.length > 0) console.log(`  scrolling FAILED in ${failures.length} of ${rounds} rounds: ${failures[0].failed}`);
  const phases = ['open', 'pages', 'calendar', 'months', 'list'];
  const loafs = screens.flatMap((r) => r.frames).filter((f) => f.kind === 'loaf');
  if (loafs.length > 0) {
    console.log(`long frames' parts, medians (scripts; style and layout to the frame's end):`);
    for (const name of phases) {
      const list = loafs.filter((f) => f.phase === name);
      const mid = (key) => ms(median(list.map((f) => f[key])));
      if (list.length === 0) continue;
      console.log(`  ${name.padEnd(9)} ${String(list.length).padStart(3)} frames over 50 ms: duration ${mid('duration')}, scripts ${mid('script')}, style and layout ${mid('layout')}`);
      const longest = list.filter((f) => f.top !== undefined).sort((a, b) => b.top.duration - a.top.duration)[0];
      if (longest !== undefined) console.log(`            longest script ${ms(longest.top.duration)}: ${longest.top.invoker}${longest.top.fn ? ` (${longest.top.fn})` : ''}`);
    }
  }
  const worst = Math.max(...phases.flatMap((p) => per(screens, p)));
  const worstReference = Math.max(...per(reference, 'sort'), ...reference.filter((r) => r.failed === null).map((r) => longestWork(r.frames, 'scroll')));
  console.log(`Publishing list and calendar: longest frame ${ms(worst)} (reference table: ${ms(worstReference)}); target no frame over ${FRAME_TARGET_MS} ms: ${worst <= FRAME_TARGET_MS ? 'within' : 'OVER'}`);
}

// ---- main --------------------------------------------------------------------------------

async function main() {
  if (runs('publish') || runs('screen')) {
    const load = machineLoad();
    const secrets = await h.keyring(t, 'app.orvanta.channels');
    await h.startBackend(t);
    const session = await h.accountSession('publishing-bench@example.com', 'correct horse battery');
    const project = (name) => call(session, 'POST', '/projects', { name });
    const three = await project('Juniper Tea');
    const one = await project('Fern Coffee');
    const threePost = await videoPost(session, three.id, 'First flush');
    const onePost = await videoPost(session, one.id, 'Cold brew');
    const orvanta = await h.startOrvanta(t, {
      files: { 'session.json': { session }, 'ui-state.json': { ...keptLanes(session.user.id, threePost), ...keptLanes(session.user.id, onePost) } },
      env: secrets.env,
    });
    const address = await pageAddress(t, orvanta, h.API, 'publishing');
    const browser = await launchChromium();
    t.after(() => browser.close());
    if (runs('publish')) {
      progress('connecting 12 accounts and 4 accounts');
      const threeAccounts = await connectAll(orvanta, session, three.id, 3, 'Juniper');
      const oneAccounts = await connectAll(orvanta, session, one.id, 1, 'Fern');
      await publish(browser, session, orvanta, address, {
        load,
        three: { project: three, post: threePost, accounts: threeAccounts.length },
        one: { project: one, post: onePost, accounts: oneAccounts.length },
      });
    }
    if (runs('screen')) await screen(browser, session, orvanta, address, load);
  }
  if (runs('zones')) await zones();
}

await scope.run(main);
