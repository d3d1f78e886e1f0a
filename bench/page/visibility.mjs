// The Visibility page in Chromium against a real `orvanta --browser` and `orvanta-backend`:
//
// - section: a click on "Visibility" in the sidebar to the frame after the section's last tile is
//   drawn (both scores with their trend, the findings, the mention rate, the six assistants, the
//   ten buyer questions with every assistant's mark, the names named), with 26 site audits and
//   26 AI-answers checks of 10 questions × 6 assistants saved to the account through the
//   backend's API; beside it a click on "Studio" to the frame after its list draws 26 sessions
//   (made through orvanta's own commands). Each click comes in a freshly loaded page that shows
//   the project's overview, the two sections in alternate rounds, and the same click again on the
//   section once it has been shown (its data held). Targets: at most 3 × the Studio's time, and
//   under 1 s.
// - diff: the review sheet's "Show the change" to the frame after the diff is drawn, for two
//   changes of 256 KiB files proposed by a terminal agent of a session with
//   `orvanta visibility propose` into a real git folder: a page whose head is edited (a few
//   lines change, the rest folds away) and one edited at its top and its bottom (the changed
//   middle is too long to compare line by line, so the whole file shows as replaced: the
//   longest diff there is to draw). Target: under 300 ms.
//
//   ORVANTA_EXE=build/orvanta ORVANTA_BACKEND=build/orvanta-backend node bench/page/visibility.mjs [rounds]
//
// PAGE_DIST=folder measures another built page in place of the one orvanta embeds (served beside
// orvanta as studio.mjs serves it). ONLY=section or ONLY=diff runs one part.
import { execFileSync, spawn } from 'node:child_process';
import { createHash, randomUUID } from 'node:crypto';
import { once } from 'node:events';
import { mkdir, realpath, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { benchScope, launchChromium, machineLoad, median, ms, pageAddress, progress, ROOT } from './common.mjs';

const h = await import(pathToFileURL(join(ROOT, 'tests/e2e/harness.mjs')).href);

const rounds = Number(process.argv[2] ?? 5);
const ONLY = process.env.ONLY;
const SNAPSHOTS = 26;
const SESSIONS = 26;
const WEEK = 7 * 24 * 3600 * 1000;
const SECTION_RATIO = 3;
const SECTION_MS = 1000;
const DIFF_MS = 300;
const PROJECT = { name: 'Juniper Tea', website: 'https://juniper.example' };

const scope = benchScope('visibility', () => shown);
const { t } = scope;
const sha256 = (text) => createHash('sha256').update(text).digest('hex');
let shown = null;

// ---- The account's data: 26 audits and 26 checks, oldest first (the list is newest first).

const CHECKS = [
  ['seo.https', 'seo', 5], ['seo.title', 'seo', 4], ['seo.title.length', 'seo', 3], ['seo.description', 'seo', 5],
  ['seo.og', 'seo', 2], ['seo.canonical', 'seo', 3], ['seo.sitemap', 'seo', 4], ['seo.robots', 'seo', 4],
  ['seo.headings', 'seo', 3], ['seo.alt', 'seo', 2], ['seo.speed', 'seo', 5], ['seo.mobile', 'seo', 5],
  ['aeo.crawlers', 'aeo', 5], ['aeo.llmstxt', 'aeo', 3], ['aeo.questions', 'aeo', 4], ['aeo.jsonld', 'aeo', 4],
  ['aeo.faq', 'aeo', 3], ['aeo.about', 'aeo', 3], ['aeo.reviews', 'aeo', 2], ['aeo.citations', 'aeo', 4],
];
const IMPACTS = ['high', 'medium', 'low'];

function auditBody(week) {
  // Each week a different few checks fail: findings come, go and come back.
  const failing = CHECKS.filter((_, i) => (i * 7 + week * 3) % 5 === 0 || i === 2);
  const findings = failing.map(([id], i) => ({
    key: id,
    kind: 'check',
    checkId: id,
    impact: IMPACTS[i % 3],
    title: `The check ${id} fails on ${1 + (i % 4)} pages`,
    change: `Fix ${id} on the pages that fail it.`,
    detail: { url: `${PROJECT.website}/page-${i}.html`, seen: `<meta name="${id}" content="">` },
  }));
  findings.push(
    { key: 'offsite.directories', kind: 'offsite', impact: 'low', title: 'List the shop in tea directories', change: 'Submit the shop to two directories.' },
    { key: 'opinion.about', kind: 'opinion', impact: 'low', title: 'The About page reads like a price list' },
  );
  const score = (kind) => 100 - failing.filter(([, k]) => k === kind).reduce((sum, [, , p]) => sum + p * 3, 0);
  return {
    kind: 'site_audit',
    mutationId: randomUUID(),
    checklistVersion: 3,
    siteUrl: PROJECT.website,
    pageSet: 'home+12',
    seoScore: score('seo'),
    aeoScore: score('aeo'),
    sessionId: `sess-audit-${week}`,
    auditedAt: new Date(Date.now() - (SNAPSHOTS - week) * WEEK).toISOString(),
    checks: CHECKS.map(([id, s, points]) => ({ id, score: s, points, result: failing.some(([f]) => f === id) ? 'fail' : 'pass', detail: '' })),
    findings,
  };
}

const ASSISTANTS = [
  ['chatgpt', 'ChatGPT', 'gpt-5', 'OpenAI key'],
  ['claude', 'Claude', 'claude-sonnet', 'Anthropic key'],
  ['gemini', 'Gemini', 'gemini-pro', 'Google key'],
  ['grok', 'Grok', 'grok-4', 'xAI key'],
  ['perplexity', 'Perplexity', 'sonar', 'Perplexity key'],
  ['deepseek', 'DeepSeek', 'deepseek-chat', 'DeepSeek key'],
];
const QUESTIONS = Array.from({ length: 10 }, (_, i) => ({
  id: `q${i + 1}`,
  text: ['Where can I buy loose oolong tea online?', 'Best tea shop for gifts?', 'Which tea subscription is worth it?', 'Good green tea for beginners?', 'Where to buy matcha in bulk?', 'Most ethical tea brands?', 'Tea shops with fast delivery?', 'Which shop sells rare pu-erh?', 'Best tea sampler for a tasting?', 'Where do tea lovers buy teaware?'][i],
}));
const COMPETITORS = ['Globex Teas', 'Initech Leaf', 'Umbrella Brew', 'Hooli Tea'];

/** An answer of about 1,500 characters that names the shop or not, other shops and sources. */
function answerText(mentioned, seed) {
  const others = COMPETITORS.filter((_, i) => (seed + i) % 2 === 0);
  const lines = [
    'Here are the options people recommend most often, with what sets each apart.',
    ...others.map((name, i) => `**${name}** — a well-reviewed shop with a wide range and quick delivery; buyers mention its samplers and clear tasting notes [${i + 1}].`),
    mentioned ? '**Juniper Tea** — a small shop with carefully sourced oolongs and gift boxes; reviewers call it “the one to try first” [3].' : '',
    'When you choose, compare freshness dates, where the leaves come from and whether the shop lists its growers. Many shops offer small tins so you can taste before you commit to a larger bag.',
    'Prices vary widely: a good everyday tea costs a few dollars per 50 g, while rare harvests can cost ten times as much. Look for shops that ship in resealable, light-proof packaging.',
  ];
  let text = lines.filter((l) => l !== '').join('\n\n');
  while (text.length < 1500) text += `\n\nAlso worth knowing: water temperature and steeping time matter as much as the leaves [${(seed % 4) + 1}].`;
  return { text, others };
}

function checkBody(week) {
  const cells = [];
  let mentioned = 0;
  for (const [a, [assistantId]] of ASSISTANTS.entries()) {
    for (const [q, question] of QUESTIONS.entries()) {
      const yes = (a * 3 + q * 5 + week) % 7 < 2 + Math.floor(week / 9);
      if (yes) mentioned += 1;
      const { text, others } = answerText(yes, a + q + week);
      cells.push({
        assistantId,
        questionId: question.id,
        state: 'answered',
        mentioned: yes,
        position: yes ? 'list' : 'none',
        others,
        sources: [{ url: 'https://reviews.example/teas', own: false }, ...(yes ? [{ url: `${PROJECT.website}/teas`, own: true }] : [])],
        answer: text,
        answerChars: text.length,
        askedAt: new Date(Date.now() - (SNAPSHOTS - week) * WEEK).toISOString(),
      });
    }
  }
  return {
    kind: 'ai_answers',
    mutationId: randomUUID(),
    matchVersion: 2,
    siteUrl: PROJECT.website,
    auditedAt: new Date(Date.now() - (SNAPSHOTS - week) * WEEK + 30 * 60_000).toISOString(),
    sessionId: `sess-answers-${week}`,
    answered: cells.length,
    mentioned,
    answers: {
      questions: QUESTIONS,
      assistants: ASSISTANTS.map(([id, name, model, credential]) => ({ id, name, state: 'asked', mode: 'web', searched: true, auth: 'key', model, credential, asked: QUESTIONS.length })),
      cells,
      names: [PROJECT.name],
      competitors: COMPETITORS,
      site: 'juniper.example',
      nextSteps: QUESTIONS.slice(0, 4).map((q) => ({ questionId: q.id, short: `Answer “${q.text}” on the site`, full: 'A page that answers the question plainly is what assistants cite.' })),
      suggested: [],
    },
  };
}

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

// ---- The site folder and the agent's proposal.

/** A page of about 250 KiB: a head and many lines of product listings. */
function sitePage(title) {
  const lines = ['<!doctype html>', '<html lang="en">', '<head>', `<title>${title}</title>`, '<meta charset="utf-8">', '</head>', '<body>', '<main>'];
  for (let i = 0; lines.join('\n').length < 250 * 1024; i++) {
    lines.push(`  <li class="tea" data-sku="T${String(i).padStart(5, '0')}"><a href="/teas/${i}.html">Tea number ${i}</a> · ${(i * 37) % 90 + 5} g</li>`);
  }
  lines.push('</main>', '<footer>© Juniper Tea</footer>', '</body>', '</html>');
  return `${lines.join('\n')}\n`;
}

const SITE = {
  head: { file: 'index.html', before: sitePage('Juniper') },
  ends: { file: 'teas.html', before: sitePage('Teas') },
};
SITE.head.after = SITE.head.before
  .replace('<title>Juniper</title>', '<title>Juniper Tea · loose-leaf oolong, green tea and gift boxes</title>')
  .replace('<meta charset="utf-8">', [
    '<meta charset="utf-8">',
    '<meta name="description" content="Small-batch oolong, green tea and gift boxes from Juniper Tea, shipped in two days.">',
    '<script type="application/ld+json">',
    '{"@context": "https://schema.org", "@type": "Store", "name": "Juniper Tea",',
    ' "url": "https://juniper.example", "description": "Small-batch loose-leaf tea"}',
    '</script>',
  ].join('\n'));
SITE.ends.after = SITE.ends.before
  .replace('<title>Teas</title>', '<title>All teas · Juniper Tea</title>')
  .replace('<footer>© Juniper Tea</footer>', '<footer>© Juniper Tea · <a href="/faq.html">Questions buyers ask</a></footer>');

async function siteFolder(root) {
  const dir = join(root, 'site');
  await mkdir(dir, { recursive: true });
  for (const page of Object.values(SITE)) await writeFile(join(dir, page.file), page.before);
  const git = (...args) => execFileSync('git', ['-c', 'user.name=Bench', '-c', 'user.email=bench@example.com', ...args], { cwd: dir, stdio: 'ignore' });
  git('init', '-q', '-b', 'main');
  git('add', '.');
  git('commit', '-qm', 'The site');
  return dir;
}

/** The in-session command line as the agent runs it: `orvanta` on the agent's PATH, from its session folder. */
async function inSession(start, args) {
  const child = spawn('orvanta', args, { env: start.env, cwd: start.env.ORVANTA_SESSION_DIR, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.setEncoding('utf8').on('data', (text) => (out += text));
  child.stderr.setEncoding('utf8').on('data', (text) => (out += text));
  const [code] = await once(child, 'exit');
  if (code !== 0) throw new Error(`orvanta ${args.join(' ')} ended with ${code}: ${out}`);
}

async function propose(orvanta, agents, session, project, snapshotId) {
  const made = await h.ipc(orvanta, 'session_create', { userId: session.user.id, project: { id: project.id, name: project.name, website: PROJECT.website }, name: 'Audit', apiUrl: h.API });
  if (made.status !== 200) throw new Error(`session_create answered ${made.status}: ${JSON.stringify(made.body)}`);
  const started = await h.ipc(orvanta, 'agent_start', { sessionId: made.body.id, req: { kind: 'claude' } });
  if (started.status !== 200) throw new Error(`agent_start answered ${started.status}: ${JSON.stringify(started.body)}`);
  const start = await h.agentStarted(agents.log, started.body.id);
  const rel = join('work', 'visibility', 'audit', 'proposal');
  const folder = join(await realpath(start.env.ORVANTA_SESSION_DIR), rel);
  await mkdir(join(folder, 'files'), { recursive: true });
  const changes = [];
  for (const [id, page, checkId] of [['home-head', SITE.head, 'seo.title.length'], ['teas-ends', SITE.ends, 'seo.title']]) {
    await writeFile(join(folder, 'files', page.file), page.after);
    changes.push({ id, checkIds: [checkId], title: `Edit ${page.file}`, summary: `Edit ${page.file}`, why: 'Search results say what the shop sells.', what: `Changes ${page.file}.`, impact: 'medium', points: 3, op: 'modify', file: page.file, baseSha256: sha256(page.before), content: `files/${page.file}` });
  }
  await writeFile(join(folder, 'proposal.json'), JSON.stringify({ v: 1, projectId: project.id, snapshotId, changes }, null, 2));
  await inSession(start, ['visibility', 'propose', rel]);
}

// ---- In the page.

// Resolves once every part of the section is in the page: the times (on the page's clock) of
// the click, of each part's first full showing, and of the frame after the last one.
function armSection(which) {
  const count = (selector) => document.querySelectorAll(selector).length;
  const parts =
    which === 'visibility'
      ? {
          scores: () => count('[data-trend]') >= 2,
          findings: () => count('section[aria-label="Findings"] li') >= 1,
          rate: () => count('[data-rate-tile]') >= 1,
          assistants: () => count('[data-assistant]') >= 6,
          questions: () => count('[data-question] [data-mark]') >= 60,
          names: () => count('[data-name]') >= 1,
        }
      : { sessions: () => count('tbody tr[data-row-id]:not([data-row-id^="skeleton-"])') >= 26 };
  window.__section = new Promise((resolve) => {
    let clicked = null;
    const seen = {};
    addEventListener('click', () => (clicked = performance.now()), { capture: true, once: true });
    const check = () => {
      if (clicked === null) return;
      for (const [name, done] of Object.entries(parts)) if (seen[name] === undefined && done()) seen[name] = performance.now();
      if (Object.keys(seen).length < Object.keys(parts).length) return;
      observer.disconnect();
      const last = Math.max(...Object.values(seen));
      // The frame that draws it: its callbacks, then (after its paint) the next task.
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve({ clicked, seen, last, painted: performance.now() });
        channel.port2.postMessage(0);
      });
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    setTimeout(() => {
      observer.disconnect();
      resolve({ missing: Object.keys(parts).filter((name) => seen[name] === undefined) });
    }, 30_000);
  });
}

// Resolves once the diff of the change is in the page, as armSection does.
function armDiff(changeId) {
  window.__diff = new Promise((resolve) => {
    let clicked = null;
    addEventListener('click', () => (clicked = performance.now()), { capture: true, once: true });
    const observer = new MutationObserver(() => {
      const view = document.querySelector(`[data-change="${changeId}"] [data-diff-view]`);
      if (clicked === null || view === null) return;
      observer.disconnect();
      const last = performance.now();
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () =>
          resolve({ clicked, last, painted: performance.now(), rows: view.querySelectorAll('[data-diff]').length, lines: view.textContent.split('\n').length });
        channel.port2.postMessage(0);
      });
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });
}


async function main() {
  const loadBefore = machineLoad();
  const agents = await h.agentHome(t, { programs: ['claude'] });
  const backend = await h.startBackend(t);
  void backend;
  const session = await h.accountSession('bench@example.com', 'correct horse battery');
  const project = await accountCall(session, 'POST', '/projects', PROJECT);
  const orvanta = await h.startOrvanta(t, { files: { 'session.json': { session } }, env: agents.env });

  progress('saving 26 audits and 26 checks');
  let latestAudit = null;
  for (let week = 1; week <= SNAPSHOTS; week++) {
    latestAudit = (await accountCall(session, 'POST', `/projects/${project.id}/visibility/snapshots`, auditBody(week))).id;
    await accountCall(session, 'POST', `/projects/${project.id}/visibility/snapshots`, checkBody(week));
  }
  await accountCall(session, 'PUT', `/projects/${project.id}/visibility/answers/settings`, { version: 0, questions: QUESTIONS, competitors: COMPETITORS, names: [PROJECT.name] });

  progress('making 26 sessions and the proposal');
  const site = await siteFolder(agents.root);
  const config = await h.ipc(orvanta, 'visibility_config_set', { projectId: project.id, automationId: null, siteFolder: site });
  if (config.status !== 200) throw new Error(`visibility_config_set answered ${config.status}: ${JSON.stringify(config.body)}`);
  await propose(orvanta, agents, session, project, latestAudit);
  for (let i = 1; i < SESSIONS; i++) {
    const made = await h.ipc(orvanta, 'session_create', { userId: session.user.id, project: { id: project.id, name: project.name, website: PROJECT.website }, name: `Campaign ${String(i).padStart(2, '0')}`, apiUrl: h.API });
    if (made.status !== 200) throw new Error(`session_create answered ${made.status}: ${JSON.stringify(made.body)}`);
  }

  if (process.env.DEBUG) {
    const began = Date.now();
    const state = await h.ipc(orvanta, 'visibility_state', { projectId: project.id });
    console.error(`visibility_state ${Date.now() - began} ms: ${state.status} ${JSON.stringify(state.body).slice(0, 400)}`);
  }
  const browser = await launchChromium();
  t.after(() => browser.close());
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  shown = page;
  page.setDefaultTimeout(60_000);
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') console.error(`page console: ${m.text()}`);
  });
  if (process.env.DEBUG)
    page.on('websocket', (ws) => {
      ws.on('framesent', (f) => console.error(`ws> ${String(f.payload).slice(0, 120)}`));
      ws.on('framereceived', (f) => console.error(`ws< ${String(f.payload).slice(0, 120)}`));
    });
  if (process.env.DEBUG) page.on('response', (r) => console.error(`${r.status()} ${r.request().method()} ${r.url().slice(0, 120)} ${r.request().postData()?.slice(0, 80) ?? ''}`));
  const address = await pageAddress(t, orvanta, h.API, 'visibility');
  const nav = page.locator('#project-nav');
  const sectionButton = (name) => nav.getByRole('button', { name: new RegExp(`^${name}`) }).first();
  // A freshly loaded page on the project's overview (the place the next load starts from too).
  const freshOverview = async () => {
    await page.goto('about:blank');
    await page.goto(address);
    await nav.getByRole('button', { name: PROJECT.name }).first().click();
    await sectionButton('Overview').click();
    await page.getByRole('heading', { name: 'Overview', exact: true }).first().waitFor();
  };
  const openSection = async (which) => {
    await page.evaluate(armSection, which);
    await sectionButton(which === 'visibility' ? 'Visibility' : 'Studio').click();
    const got = await page.evaluate(() => window.__section);
    if (got.missing !== undefined) throw new Error(`${which}: not drawn within 30 s: ${got.missing.join(', ')}`);
    return got;
  };

  const results = { visibility: [], studio: [], visibilityAgain: [], studioAgain: [], order: {} };
  if (ONLY === undefined || ONLY === 'section') {
    progress('sections');
    for (let round = 0; round < rounds; round++) {
      const order = round % 2 === 0 ? ['visibility', 'studio'] : ['studio', 'visibility'];
      for (const which of order) {
        await freshOverview();
        const first = await openSection(which);
        results[which].push(first);
        // Away and back: the section again with its data held.
        await sectionButton('Overview').click();
        await page.getByRole('heading', { name: 'Overview', exact: true }).first().waitFor();
        results[`${which}Again`].push(await openSection(which));
        progress(`  ${which} ${ms(first.painted - first.clicked)}, again ${ms(results[`${which}Again`].at(-1).painted - results[`${which}Again`].at(-1).clicked)}`);
        await sectionButton('Overview').click();
        await page.getByRole('heading', { name: 'Overview', exact: true }).first().waitFor();
      }
    }
  }

  const diffs = { 'home-head': [], 'teas-ends': [] };
  // orvanta's own share: the same command asked straight over POST /ipc (its answer read and parsed).
  const commandTimes = { 'home-head': [], 'teas-ends': [] };
  if (ONLY === undefined || ONLY === 'diff') {
    progress('diffs');
    for (let round = 0; round < rounds; round++) {
      for (const changeId of Object.keys(commandTimes)) {
        const began = performance.now();
        const answer = await h.ipc(orvanta, 'visibility_change', { projectId: project.id, snapshotId: latestAudit, changeId });
        if (answer.status !== 200) throw new Error(`visibility_change answered ${answer.status}: ${JSON.stringify(answer.body)}`);
        commandTimes[changeId].push(performance.now() - began);
      }
    }
    for (let round = 0; round < rounds; round++) {
      await freshOverview();
      await sectionButton('Visibility').click();
      await page.getByRole('button', { name: 'Review changes' }).first().click();
      const sheet = page.getByRole('region', { name: 'Review proposed changes', exact: true });
      await sheet.getByRole('button', { name: 'Show the change' }).first().waitFor();
      const ids = round % 2 === 0 ? ['home-head', 'teas-ends'] : ['teas-ends', 'home-head'];
      for (const id of ids) {
        await page.evaluate(armDiff, id);
        await sheet.locator(`[data-change="${id}"]`).getByRole('button', { name: 'Show the change' }).click();
        const got = await page.evaluate(() => window.__diff);
        diffs[id].push(got);
        progress(`  ${id} ${ms(got.painted - got.clicked)} (${got.rows} blocks, ${got.lines} lines)`);
      }
      await sectionButton('Overview').click();
      await page.getByRole('heading', { name: 'Overview', exact: true }).first().waitFor();
    }
  }

  console.log(`Visibility page, ${rounds} rounds (load ${loadBefore} at the start, ${machineLoad()} at the end)`);
  if (results.visibility.length > 0) {
    const took = (r) => r.painted - r.clicked;
    const v = median(results.visibility.map(took));
    const s = median(results.studio.map(took));
    console.log(`section, click to the frame after the last tile (fresh page; times in order)`);
    console.log(`  Visibility, ${SNAPSHOTS} audits and ${SNAPSHOTS} checks of 10 × 6  median ${ms(v)}  (${results.visibility.map((r) => took(r).toFixed(0)).join(', ')})`);
    const partNames = Object.keys(results.visibility[0].seen);
    console.log(`    each part shown, median after the click: ${partNames.map((n) => `${n} ${ms(median(results.visibility.map((r) => r.seen[n] - r.clicked)))}`).join(', ')}`);
    console.log(`  Studio, ${SESSIONS} sessions                              median ${ms(s)}  (${results.studio.map((r) => took(r).toFixed(0)).join(', ')})`);
    console.log(`  ratio ${(v / s).toFixed(2)} (target at most ${SECTION_RATIO}); Visibility ${v < SECTION_MS ? 'under' : 'OVER'} ${SECTION_MS} ms`);
    console.log(`  again with the data held: Visibility median ${ms(median(results.visibilityAgain.map(took)))}, Studio median ${ms(median(results.studioAgain.map(took)))}`);
  }
  if (diffs['home-head'].length > 0) {
    console.log(`diff of a 256 KiB change, "Show the change" to the frame after the diff (fresh page each round)`);
    for (const [id, what] of [['home-head', 'head edited (a few lines, the rest folded)'], ['teas-ends', 'top and bottom edited (shown replaced whole)']]) {
      const list = diffs[id];
      const m = median(list.map((r) => r.painted - r.clicked));
      console.log(`  ${what.padEnd(46)} median ${ms(m)}  worst ${ms(Math.max(...list.map((r) => r.painted - r.clicked)))}  ${list[0].rows} blocks; ${m < DIFF_MS ? 'under' : 'OVER'} ${DIFF_MS} ms`);
      console.log(`    in the page until drawn: median ${ms(median(list.map((r) => r.last - r.clicked)))}; visibility_change alone over POST /ipc: median ${ms(median(commandTimes[id]))}`);
    }
  }
}

await scope.run(main);
