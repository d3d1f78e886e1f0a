// The Content section with 1,000 posts in Chromium, against a real `orvanta --browser` and
// `orvanta-backend`: the posts are saved to a project through the backend's API (three types,
// labels, titles in no particular order); in the page the section is opened, switched board ↔
// list and back, the list sorted by each sortable header (every state each cycles through), and
// paged forward through the list and the board (the section reads 25 posts a page; sorting stays
// within the page), while PerformanceObservers record long animation frames, long tasks and slow
// input, as table.mjs does. In the same run, in turns, the reference: the data table of 1,000
// rows with the projects view's columns (table/, built by Vite with vite.config.mjs) sorted
// and scrolled as table.mjs does. Reports the longest frame of each kind of work, the click to the
// next paint and, for a switch or a page, the click to the frame after its 25 posts are drawn.
// Target: no frame over 50 ms.
//
//   ORVANTA_EXE=build/orvanta ORVANTA_BACKEND=build/orvanta-backend node bench/page/content.mjs [rounds] [posts]
//
// PAGE_DIST=folder measures another built page in place of the one orvanta embeds (served beside
// orvanta with its policy, as studio.mjs serves it).
import { randomUUID } from 'node:crypto';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { benchScope, inFreshPage, launchChromium, longestWork, machineLoad, median, ms, openOverview, pageAddress, progress, recordFrames, ROOT, serveTable, tableRound, timeDrawn } from './common.mjs';

const h = await import(pathToFileURL(join(ROOT, 'tests/e2e/harness.mjs')).href);

const TARGET_MS = 50;
const rounds = Number(process.argv[2] ?? 3);
const POSTS = Number(process.argv[3] ?? 1000);
const PAGE_SIZE = 25;
const PAGES = 8;
const SWITCHES = 4;
const REFERENCE_ROWS = 1000;
const PROJECT = { name: 'Juniper Tea', website: 'https://juniper.example' };
// TRACE=folder saves a Chromium trace of the first round's board ↔ list switches there.
const TRACE = process.env.TRACE;
const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink', 'loading', 'disabled-by-default-v8.cpu_profiler'];
let traced = false;

const scope = benchScope('content');
const { t } = scope;

async function accountCall(session, method, path, body) {
  const response = await fetch(`${h.API}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${session.accessToken}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (response.status >= 300) throw new Error(`${method} ${path} answered ${response.status}: ${text}`);
  return text === '' ? null : JSON.parse(text);
}

// Titles, types and labels in no particular order, so that every sort moves rows.
const WORDS = ['Spring', 'Oolong', 'Harvest', 'Gift', 'Tasting', 'Matcha', 'Kettle', 'Leaf', 'Brew', 'Steep'];
const KINDS = ['launch', 'notes', 'guide', 'story', 'recipe', 'giveaway', 'review', 'tips'];
const TYPES = ['post', 'short_video', 'video'];
const LABELS = ['spring', 'series:tea-notes', 'launch-week', 'recipes', 'behind-the-scenes'];
function postBody(i, next) {
  const labels = LABELS.filter((_, l) => (next() + l) % 4 === 0);
  return {
    internalTitle: `${WORDS[next() % WORDS.length]} ${KINDS[next() % KINDS.length]} ${i}`,
    contentType: TYPES[next() % TYPES.length],
    mutationId: randomUUID(),
    labels,
    variants: { shared: { body: `Words of post ${i}: a few lines about tea, as a draft has them.`, media: [] } },
  };
}

async function seedPosts(session, projectId) {
  let seed = 11;
  const next = () => (seed = (seed * 48271) % 2147483647);
  const bodies = Array.from({ length: POSTS }, (_, i) => postBody(i, next));
  let at = 0;
  const worker = async () => {
    while (at < bodies.length) await accountCall(session, 'POST', `/projects/${projectId}/content`, bodies[at++]);
  };
  await Promise.all(Array.from({ length: 8 }, worker));
}

const ROW = 'tbody tr[data-row-id]:not([data-row-id^="skeleton-"])';
const CARD = '[data-post-card]';

/** One round of the Content section in a fresh browser context; its frames and timings. */
function contentRound(browser, address, projectId) {
  return inFreshPage(browser, { scripts: [recordFrames], name: 'content' }, async (page) => {
    // The project's overview (a project opens where it was left).
    const section = await openOverview(page, address, PROJECT.name);
    const frame = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const phase = (name) => page.evaluate((n) => (window.__phase = n), name);
    const viewButton = (name) => page.getByRole('group', { name: 'View' }).getByRole('button', { name, exact: true });
    const drawn = (click, selector, options) => timeDrawn(page, click, selector, PAGE_SIZE, options);
    const times = { open: 0, toList: [], toBoard: [], listPage: [], boardPage: [] };

    // The section opens on the board (the view remembered for the project).
    await page.evaluate((id) => localStorage.removeItem(`orvanta.content-view.${id}`), projectId);
    await phase('open');
    times.open = await drawn(() => section('Content').click(), CARD, { attr: 'data-post-card' });
    await frame();

    await phase('switch');
    const tracing = TRACE !== undefined && !traced;
    if (tracing) {
      traced = true;
      await mkdir(TRACE, { recursive: true });
      await browser.startTracing(page, { categories: TRACE_CATEGORIES });
    }
    for (let i = 0; i < SWITCHES; i++) {
      times.toList.push(await drawn(() => viewButton('List').click(), ROW));
      await frame();
      times.toBoard.push(await drawn(() => viewButton('Board').click(), CARD, { attr: 'data-post-card' }));
      await frame();
    }
    if (tracing) await writeFile(join(TRACE, 'switch.json'), await browser.stopTracing());

    await viewButton('List').click();
    await page.locator(ROW).nth(PAGE_SIZE - 1).waitFor();
    await frame();
    await phase('sort');
    for (const header of ['Content', 'Type', 'Stage', 'Updated']) {
      for (let i = 0; i < 3; i++) {
        const before = await page.locator(ROW).first().getAttribute('data-row-id');
        await page.locator('thead button', { hasText: header }).click();
        await frame();
        const after = await page.locator(ROW).first().getAttribute('data-row-id');
        if (i === 0 && before === after && header === 'Content') throw new Error('sorting by title did not reorder the rows');
      }
    }
    await frame();

    // Pages forward: each read from the backend, then drawn.
    const nextPage = page.getByRole('navigation', { name: 'Content pages' }).getByRole('button', { name: 'Next page' });
    await phase('pages');
    for (let i = 0; i < PAGES; i++) {
      const before = await page.locator(ROW).first().getAttribute('data-row-id');
      times.listPage.push(await drawn(() => nextPage.click(), ROW, { before }));
      await frame();
    }
    await viewButton('Board').click();
    await page.locator(CARD).nth(PAGE_SIZE - 1).waitFor();
    await frame();
    for (let i = 0; i < PAGES; i++) {
      const before = await page.locator(CARD).first().getAttribute('data-post-card');
      times.boardPage.push(await drawn(() => nextPage.click(), CARD, { attr: 'data-post-card', before }));
      await frame();
    }
    await frame();
    await page.waitForTimeout(300);
    return { frames: await page.evaluate(() => window.__frames), times };
  });
}

async function main() {
  const loadBefore = machineLoad();
  const work = await mkdtemp(join(tmpdir(), 'orvanta-content-bench-'));
  t.after(() => rm(work, { recursive: true, force: true }));
  const tableServer = await serveTable(t, work);

  await h.startBackend(t);
  const session = await h.accountSession('bench@example.com', 'correct horse battery');
  const project = await accountCall(session, 'POST', '/projects', PROJECT);
  progress(`saving ${POSTS} posts`);
  const began = Date.now();
  await seedPosts(session, project.id);
  progress(`  saved in ${Date.now() - began} ms`);
  const orvanta = await h.startOrvanta(t, { files: { 'session.json': { session } } });
  const address = await pageAddress(t, orvanta, h.API, 'content');

  const browser = await launchChromium();
  t.after(() => browser.close());
  const content = [];
  const reference = [];
  for (let round = 0; round < rounds; round++) {
    progress(`round ${round + 1} of ${rounds}`);
    // Alternate which goes first, so a busy moment of the machine falls on both alike.
    const turns = [async () => content.push(await contentRound(browser, address, project.id)), async () => reference.push(await tableRound(browser, tableServer.origin, REFERENCE_ROWS))];
    if (round % 2 === 1) turns.reverse();
    for (const turn of turns) await turn();
  }

  // The slowest click of a phase among recorded frames; 0 when none.
  const clicks = (frames, phase) => Math.max(0, ...frames.filter((f) => f.phase === phase && f.kind === 'event' && f.name === 'click').map((f) => f.duration));
  const per = (list, phase, longest = longestWork) => list.map((r) => longest(r.frames, phase));
  const line = (label, values) =>
    `  ${label.padEnd(46)} worst ${ms(Math.max(...values)).padStart(9)}  median ${ms(median(values)).padStart(9)}  (${values.map((v) => v.toFixed(0)).join(', ')})`;
  const all = (key) => content.flatMap((r) => r.times[key]);

  console.log(`Content section with ${POSTS} posts (${PAGE_SIZE} a page), ${rounds} rounds (load ${loadBefore} at the start, ${machineLoad()} at the end)`);
  console.log(`longest frame or task by round (0 = none over 50 ms):`);
  console.log(line('opening the section (board)', per(content, 'open')));
  console.log(line(`board ↔ list, ${SWITCHES} × each way`, per(content, 'switch')));
  console.log(line('sorting the list (4 headers × 3 clicks)', per(content, 'sort')));
  console.log(line(`${PAGES} pages forward, list then board`, per(content, 'pages')));
  console.log(`click to the next paint (slowest click of the round; 0 = none over 16 ms):`);
  console.log(line('switching', per(content, 'switch', clicks)));
  console.log(line('sorting', per(content, 'sort', clicks)));
  console.log(`click to the frame after the ${PAGE_SIZE} posts are drawn, medians (all clicks):`);
  const times = (label, values) => `  ${label.padEnd(46)} median ${ms(median(values)).padStart(9)}  worst ${ms(Math.max(...values)).padStart(9)}`;
  console.log(times('opening the section', content.map((r) => r.times.open)));
  console.log(times('to the list', all('toList')));
  console.log(times('to the board', all('toBoard')));
  console.log(times('next page of the list (read from the backend)', all('listPage')));
  console.log(times('next page of the board (read from the backend)', all('boardPage')));
  console.log(`reference: data table of ${REFERENCE_ROWS} rows (table.mjs's page), same rounds:`);
  console.log(line('sorting (3 headers × 3 clicks)', per(reference, 'sort')));
  console.log(line('click to next paint while sorting', per(reference, 'sort', clicks)));
  console.log(line('scrolling', per(reference, 'scroll')));
  const failures = reference.filter((r) => r.failed !== null);
  if (failures.length > 0) console.log(`  scrolling FAILED in ${failures.length} of ${rounds} rounds: ${failures[0].failed}`);
  const worst = Math.max(...['switch', 'sort', 'pages'].flatMap((p) => per(content, p)));
  const loafs = content.flatMap((r) => r.frames).filter((f) => f.kind === 'loaf' && ['open', 'switch', 'pages'].includes(f.phase));
  if (loafs.length > 0) {
    const parts = (phase) => loafs.filter((f) => f.phase === phase);
    const sum = (list, key) => median(list.map((f) => f[key]));
    console.log(`long frames' parts, medians (scripts; style and layout to the frame's end):`);
    for (const phase of ['open', 'switch', 'pages']) {
      const list = parts(phase);
      if (list.length > 0) console.log(`  ${phase.padEnd(8)} ${String(list.length).padStart(3)} frames over 50 ms: duration ${ms(sum(list, 'duration'))}, scripts ${ms(sum(list, 'script'))}, style and layout ${ms(sum(list, 'layout'))}`);
    }
  }
  const worstReference = Math.max(...per(reference, 'sort'), ...reference.filter((r) => r.failed === null).map((r) => longestWork(r.frames, 'scroll')));
  console.log(
    `Content switch, sort and pages: longest frame ${ms(worst)} (reference table, sorting${failures.length === 0 ? ' and scrolling' : ''}: ${ms(worstReference)}); target no frame over ${TARGET_MS} ms: ${worst <= TARGET_MS ? 'within' : 'OVER'}`,
  );
}

await scope.run(main);
