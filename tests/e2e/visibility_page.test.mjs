// The Visibility page in Chromium against `orvanta --browser` and a fresh orvanta-backend. Audits
// and AI-answers checks are saved to the account through the backend's API, as the agents of
// another computer (or this one) save them; proposed site changes are kept by a terminal agent's
// `orvanta visibility propose`, into a real git folder and a plain one. The page's intros and
// notices, the findings' statuses, the review that commits on a branch or writes with an undo, a
// stale apply, two saved checks with their rate and a question's highlighted answers, the set-up
// that makes both automations (and takes them back when the desktop refuses its settings), and a
// settings save refused because another window saved first.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, readFile, realpath, symlink, writeFile } from 'node:fs/promises';
import { createHash, randomUUID } from 'node:crypto';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  accountSession,
  agentHome,
  agentStarted,
  API,
  backendSkip,
  camera,
  FAKES,
  inSession,
  ipc,
  openPage,
  readAppFile,
  startBackend,
  startOrvanta,
  stepsOf,
  tempDir,
} from './harness.mjs';

const skip = await backendSkip();
const { shot, shotBoth } = camera('visibility');
const PROJECT = { name: 'Juniper Tea', website: 'https://juniper.example' };
const DAY = 24 * 60 * 60 * 1000;

/** The page as it is, in the light appearance and then the dark one (the page's own class). */

const sha256 = (text) => createHash('sha256').update(text).digest('hex');

/** git in `dir`; answers what it printed, trimmed. */
function git(dir, ...args) {
  return execFileSync('git', args, { cwd: dir, encoding: 'utf8' }).trim();
}

/** The account's side of the test: the backend's API with the person's token. */
function accountOf(session, projectId) {
  const call = async (method, path, body) => {
    const response = await fetch(`${API}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${session.accessToken}` },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    return { status: response.status, body: text === '' ? null : JSON.parse(text) };
  };
  return {
    call,
    /** Saves a snapshot as an agent would; resolves with its id. */
    async save(body) {
      const saved = await call('POST', `/projects/${projectId}/visibility/snapshots`, body);
      assert.equal(saved.status, 201, JSON.stringify(saved.body));
      return saved.body.id;
    },
    settings: () => call('GET', `/projects/${projectId}/visibility/answers/settings`),
    putSettings: (body) => call('PUT', `/projects/${projectId}/visibility/answers/settings`, body),
  };
}

/** A fresh backend, an account with a project that has a website, and orvanta signed in to it. */
async function signedIn(t, { email, env = {}, files = {}, dataHome } = {}) {
  const backend = await startBackend(t);
  const session = await accountSession(email, 'correct horse battery');
  const made = await fetch(`${API}/projects`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${session.accessToken}` },
    body: JSON.stringify(PROJECT),
  });
  assert.equal(made.status, 201, await made.clone().text());
  const project = await made.json();
  const orvanta = await startOrvanta(t, { dataHome, files: { 'session.json': { session }, ...files }, env });
  return { backend, session, project, orvanta, account: accountOf(session, project.id) };
}

// ---- Audits as an audit agent saves them.

const CHECKS = [
  ['seo.https', 'seo', 5],
  ['seo.title', 'seo', 4],
  ['seo.title.length', 'seo', 3],
  ['seo.description', 'seo', 5],
  ['seo.og', 'seo', 2],
  ['aeo.crawlers', 'aeo', 5],
  ['aeo.llmstxt', 'aeo', 3],
  ['aeo.questions', 'aeo', 4],
];

const FINDINGS = {
  title: { key: 'seo.title.length', kind: 'check', checkId: 'seo.title.length', impact: 'medium', title: 'The home page title is too short', change: 'A longer title that says what the shop sells.', detail: { url: 'https://juniper.example/', seen: '<title>Juniper</title><img src=x onerror="document.body.dataset.injected=1">' } },
  description: { key: 'seo.description', kind: 'check', checkId: 'seo.description', impact: 'high', title: 'The tea pages have no search description', detail: { url: 'https://juniper.example/teas.html', seen: '' } },
  questions: { key: 'aeo.questions', kind: 'check', checkId: 'aeo.questions', impact: 'medium', title: 'No page answers what buyers ask', reason: 'needs_words' },
  og: { key: 'seo.og', kind: 'check', checkId: 'seo.og', impact: 'low', title: 'The home page has no share preview' },
  directory: { key: 'offsite.directories', kind: 'offsite', impact: 'low', title: 'List the shop in tea directories', change: 'Submit Juniper Tea to two loose-leaf tea directories.' },
  opinion: { key: 'opinion.about', kind: 'opinion', impact: 'low', title: 'The About page reads like a price list' },
};

/** A site audit's body: the failing checks are those of the findings given. */
function audit({ auditedAt, seo, aeo, findings, sessionId = 'sess-audit-elsewhere' }) {
  const failing = new Set(findings.filter((f) => f.kind === 'check').map((f) => f.checkId));
  return {
    kind: 'site_audit',
    checklistVersion: 3,
    siteUrl: PROJECT.website,
    pageSet: 'home+4',
    seoScore: seo,
    aeoScore: aeo,
    sessionId,
    auditedAt: new Date(auditedAt).toISOString(),
    checks: CHECKS.map(([id, score, points]) => ({ id, score, points, result: failing.has(id) ? 'fail' : 'pass', detail: '' })),
    findings,
  };
}

// ---- Proposals as an audit agent keeps them: a session of the project, its terminal agent.

/** A session of the project with a running terminal agent (the fake Claude Code). */
async function auditSession(orvanta, agents, session, project) {
  const made = await ipc(orvanta, 'session_create', { userId: session.user.id, project: { id: project.id, name: project.name, website: PROJECT.website }, name: 'Audit', apiUrl: API });
  assert.equal(made.status, 200, JSON.stringify(made.body));
  const started = await ipc(orvanta, 'agent_start', { sessionId: made.body.id, req: { kind: 'claude' } });
  assert.equal(started.status, 200, JSON.stringify(started.body));
  const start = await agentStarted(agents.log, started.body.id);
  return { sessionId: made.body.id, start, dir: await realpath(start.env.ORVANTA_SESSION_DIR) };
}

let proposals = 0;
/**
 * The agent writes a proposal for `snapshotId` into its session folder and proposes it. Each
 * change: `id`, `checkIds`, `file`, `before` (the site file's text) and `after`.
 */
async function propose(agent, projectId, snapshotId, changes) {
  const rel = join('work', 'visibility', `audit-${++proposals}`, 'proposal');
  const folder = join(agent.dir, rel);
  await mkdir(join(folder, 'files'), { recursive: true });
  const manifest = { v: 1, projectId, snapshotId, changes: [] };
  for (const c of changes) {
    await writeFile(join(folder, 'files', c.file), c.after);
    manifest.changes.push({
      id: c.id,
      checkIds: c.checkIds,
      title: c.title,
      summary: c.title,
      why: c.why,
      what: c.what,
      impact: c.impact ?? 'medium',
      points: c.points ?? 3,
      op: 'modify',
      file: c.file,
      baseSha256: sha256(c.before),
      content: `files/${c.file}`,
    });
  }
  await writeFile(join(folder, 'proposal.json'), JSON.stringify(manifest, null, 2));
  const ran = await inSession(agent.start, ['visibility', 'propose', rel]);
  assert.equal(ran.code, 0, `${ran.stdout}\n${ran.stderr}`);
}

// ---- The page.

/** Problems of the page that are answers the steps ask for. */
function expected(response) {
  const url = new URL(response.url());
  // The settings saved elsewhere meanwhile: the save is refused with the saved version.
  if (response.status() === 409 && url.pathname.endsWith('/visibility/answers/settings')) return true;
  if (response.status() !== 400 || url.pathname !== '/ipc') return false;
  const cmd = JSON.parse(response.request().postData() ?? '{}').cmd;
  // Without an orvanta agent beside orvanta nothing drafts questions, nor offers its models; the
  // refused set-up and the stale apply are refusals the steps ask for.
  return ['providers_agent_choices', 'visibility_draft', 'visibility_config_set', 'visibility_apply'].includes(cmd);
}

async function openVisibility(page) {
  const nav = page.locator('#project-nav');
  await nav.getByRole('button', { name: PROJECT.name }).first().click();
  await nav.getByRole('button', { name: /^Visibility/ }).first().click();
  await page.getByRole('heading', { name: 'Visibility', exact: true }).waitFor();
}

const noticeOf = (page, title) => page.locator('[data-notice]').filter({ has: page.getByText(title, { exact: true }) });
const sheetOf = (page, title) => page.getByRole('region', { name: title, exact: true });
const findingRow = (page, title) => page.getByRole('region', { name: 'Findings' }).getByRole('button').filter({ hasText: title });

/** Waits until the finding's row carries `status` (and `note` when given). */
async function findingShows(page, title, status, note) {
  const row = findingRow(page, title);
  await row.filter({ hasText: status }).waitFor();
  if (note !== undefined) await row.filter({ hasText: note }).waitFor();
}

// The site the audit agent proposes changes to: three pages, committed on main.
const SITE = {
  'index.html': '<!doctype html>\n<html>\n<head>\n<title>Juniper</title>\n</head>\n<body>\n<h1>Juniper Tea</h1>\n</body>\n</html>\n',
  'teas.html': '<!doctype html>\n<html>\n<head>\n<title>Teas · Juniper Tea</title>\n</head>\n<body>\n<h1>Our teas</h1>\n</body>\n</html>\n',
  'about.html': '<!doctype html>\n<html>\n<head>\n<title>About</title>\n</head>\n<body>\n<p>Oolong 12 €, sencha 9 €.</p>\n</body>\n</html>\n',
};

const TITLE_CHANGE = {
  id: 'home-title',
  checkIds: ['seo.title.length'],
  file: 'index.html',
  title: 'A longer home page title',
  why: 'Short titles waste the line search results give them.',
  what: 'Replaces the title of index.html.',
  before: SITE['index.html'],
  after: SITE['index.html'].replace('<title>Juniper</title>', '<title>Juniper Tea · loose-leaf oolong and green tea</title>'),
};
const DESCRIPTION_CHANGE = {
  id: 'teas-description',
  checkIds: ['seo.description'],
  file: 'teas.html',
  title: 'A search description for the tea list',
  why: 'Search results show it under the title.',
  what: 'Adds a description to teas.html.',
  impact: 'high',
  before: SITE['teas.html'],
  after: SITE['teas.html'].replace('</title>\n', '</title>\n<meta name="description" content="Loose-leaf teas, packed to order.">\n'),
};

const PREVIEW_CHANGE = {
  id: 'home-preview',
  checkIds: ['seo.og'],
  file: 'index.html',
  title: 'A share preview for the home page',
  why: 'Links shared in chats show a title and a picture.',
  what: 'Adds og:title to index.html.',
  before: SITE['index.html'],
  after: SITE['index.html'].replace('</title>\n', '</title>\n<meta property="og:title" content="Juniper Tea">\n'),
};

test('audits, findings and proposed changes: reviewed, committed on a branch, stale, written and undone', { skip }, async (t) => {
  const agents = await agentHome(t, { programs: ['claude'] });
  const { session, project, orvanta, account } = await signedIn(t, { email: 'visibility-audits@example.com', env: agents.env });
  const { page, problems } = await openPage(t, orvanta, { allowStatus: expected });
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));
  const site = join(await tempDir(t, 'orvanta-site-'), 'juniper-site');
  const plain = join(await tempDir(t, 'orvanta-plain-'), 'juniper-plain');
  const auditIds = [];
  let agent = null;
  let head = null;

  await step('with nothing set up and no audit the page introduces Visibility', async () => {
    await openVisibility(page);
    await page.getByText('How easily people find Juniper Tea, in search engines and in AI assistants.').waitFor();
    const intro = page.locator('[data-intro="visibility"]');
    await intro.getByRole('heading', { name: 'See how easily people find Juniper Tea' }).waitFor();
    await intro.getByText(/^Each week an agent on this computer audits juniper\.example the way search engines/).waitFor();
    for (const point of ['Audited every week', 'Asked like a buyer', 'Nothing happens without you']) await intro.getByText(point).waitFor();
    await intro.getByRole('button', { name: 'Set up Visibility' }).waitFor();
    await shot(page, 'intro');
  });

  await step('audits saved on another computer show their scores, with the AI answers intro', async () => {
    auditIds.push(await account.save(audit({ auditedAt: Date.now() - 8 * DAY, seo: 61, aeo: 40, findings: [FINDINGS.title, FINDINGS.description, FINDINGS.og, FINDINGS.questions] })));
    auditIds.push(await account.save(audit({ auditedAt: Date.now() - 60 * 60 * 1000, seo: 68, aeo: 40, findings: [FINDINGS.title, FINDINGS.description, FINDINGS.questions, FINDINGS.directory, FINDINGS.opinion] })));
    await page.reload();
    await openVisibility(page);
    const elsewhere = noticeOf(page, 'The weekly audit isn’t set up on this computer');
    await elsewhere.getByText(/^These scores come from audits run on another computer/).waitFor();
    await elsewhere.getByRole('button', { name: 'Set up here' }).waitFor();
    await page.locator('[data-status-badge]').filter({ hasText: 'Another computer' }).first().waitFor();
    await page.getByRole('button', { name: /^SEO score/ }).filter({ hasText: '68' }).waitFor();
    await page.getByText(/^\+7 since /).waitFor();
    await page.getByRole('button', { name: /^AEO score/ }).filter({ hasText: '40' }).waitFor();
    await page.locator('[data-intro="answers"]').getByRole('heading', { name: 'Find out if AI assistants name Juniper Tea' }).waitFor();
    await page.locator('[data-intro="answers"]').getByRole('button', { name: 'Set up AI answers' }).waitFor();
    // Without a site folder every fixable finding waits for one; the others keep their own notes.
    await findingShows(page, FINDINGS.title.title, 'Open', 'Fixable with your site folder');
    await findingShows(page, FINDINGS.questions.title, 'Open', 'Needs your words');
    await findingShows(page, FINDINGS.opinion.title, 'Open', 'An opinion, not a check');
    await findingShows(page, FINDINGS.directory.title, 'You do this');
    await findingShows(page, FINDINGS.og.title, 'Resolved');
  });

  await step('a site folder without the weekly audit: the off notice', async () => {
    await mkdir(site, { recursive: true });
    for (const [file, text] of Object.entries(SITE)) await writeFile(join(site, file), text);
    git(site, 'init', '-q', '-b', 'main');
    // The person's own name for commits, which orvanta's commit on its branch uses too.
    git(site, 'config', 'user.name', 'Site Owner');
    git(site, 'config', 'user.email', 'owner@juniper.example');
    git(site, 'add', '.');
    git(site, 'commit', '-qm', 'The site as it is live');
    head = git(site, 'rev-parse', 'HEAD');
    // As "Choose folder…" saves it: the desktop's settings, with no audit automation.
    const set = await ipc(orvanta, 'visibility_config_set', { projectId: project.id, automationId: null, siteFolder: site });
    assert.equal(set.status, 200, JSON.stringify(set.body));
    const off = noticeOf(page, 'The weekly audit is off');
    await off.getByText('Your score history is kept. Turn the audit on again to keep it going.').waitFor();
    await off.getByRole('button', { name: 'Turn on again' }).waitFor();
    await page.locator('[data-status-badge]').filter({ hasText: 'Off' }).first().waitFor();
    const fixes = page.getByRole('definition').filter({ hasText: 'Prepared for you' });
    await fixes.waitFor();
    await findingShows(page, FINDINGS.title.title, 'Open');
    await shotBoth(page, 'off');
  });

  await step('an agent proposes two fixes: the waiting notice, the count and the findings to review', async () => {
    agent = await auditSession(orvanta, agents, session, project);
    await propose(agent, project.id, auditIds[1], [TITLE_CHANGE, DESCRIPTION_CHANGE]);
    const needs = noticeOf(page, '2 proposed changes wait for you');
    await needs.getByText('Nothing changes on your site until you accept a change, and you decide when it goes live.').waitFor();
    await needs.getByRole('button', { name: 'Review changes' }).waitFor();
    await page.locator('#project-nav').getByRole('button', { name: /^Visibility/ }).filter({ hasText: '2' }).waitFor();
    await findingShows(page, FINDINGS.title.title, 'Fix to review');
    await findingShows(page, FINDINGS.description.title, 'Fix to review');
    await shotBoth(page, 'needs');
  });

  await step('the finding sheet shows what the audit saw as text', async () => {
    await findingRow(page, FINDINGS.title.title).click();
    const sheet = sheetOf(page, 'Finding');
    await sheet.getByText('A fix is ready for you').waitFor();
    await sheet.getByText(FINDINGS.title.detail.seen).waitFor();
    assert.equal(await page.evaluate(() => document.body.dataset.injected ?? null), null, 'the text the audit saw ran as HTML');
    await sheet.getByRole('button', { name: 'Review fix' }).click();
    await sheetOf(page, 'Review proposed changes').waitFor();
  });

  await step('the review commits the accepted change on a new branch and leaves the site as it is', async () => {
    const review = sheetOf(page, 'Review proposed changes');
    await review.getByText(/^Accepted changes are committed to a new branch, orvanta\/visibility-…, in .*juniper-site\. Your current branch \(main\)/).waitFor();
    await review.getByText('0 of 2 decided').waitFor();
    const title = review.locator('[data-change="home-title"]');
    await title.getByRole('button', { name: 'Show the change' }).click();
    await title.locator('[data-diff="add"]').filter({ hasText: 'loose-leaf oolong and green tea' }).waitFor();
    await title.locator('[data-diff="del"]').filter({ hasText: '<title>Juniper</title>' }).waitFor();
    await title.locator('[data-change-counts]').filter({ hasText: '+1 −1' }).waitFor();
    await title.getByRole('button', { name: 'Accept' }).click();
    await review.locator('[data-change="teas-description"]').getByRole('button', { name: 'Decline' }).click();
    await review.getByText('1 accepted · 1 declined').waitFor();
    await review.getByText(/^Audit · /).scrollIntoViewIfNeeded();
    await shotBoth(page, 'review');
    await review.getByRole('button', { name: 'Commit 1 change' }).click();
    await review.waitFor({ state: 'detached' });
    await page.getByText(/^Committed 1 change to orvanta\/visibility-/).waitFor();

    const branches = git(site, 'branch', '--list', 'orvanta/visibility-*', '--format=%(refname:short)').split('\n').filter(Boolean);
    assert.equal(branches.length, 1, `branches: ${branches.join(', ')}`);
    assert.equal(git(site, 'show', `${branches[0]}:index.html`) + '\n', TITLE_CHANGE.after);
    assert.equal(git(site, 'show', `${branches[0]}:teas.html`) + '\n', SITE['teas.html'], 'the declined change stays out');
    assert.equal(git(site, 'rev-parse', 'HEAD'), head, 'HEAD moved');
    assert.equal(git(site, 'symbolic-ref', '--short', 'HEAD'), 'main');
    assert.equal(git(site, 'status', '--porcelain'), '', 'the working files changed');
    for (const [file, text] of Object.entries(SITE)) assert.equal(await readFile(join(site, file), 'utf8'), text, `${file} changed`);

    await findingShows(page, FINDINGS.title.title, 'Accepted', 'Not live yet · accepted');
    await findingShows(page, FINDINGS.description.title, 'Declined', 'You declined the fix on');
    await page.locator('[data-notice="needs"]').waitFor({ state: 'detached' });
  });

  await step('an accept that no longer fits its file is refused and nothing is written', async () => {
    // A newer audit, saved while the page is open, and its agent's proposal for the About page.
    auditIds.push(await account.save(audit({ auditedAt: Date.now(), seo: 70, aeo: 44, sessionId: agent.sessionId, findings: [FINDINGS.description, FINDINGS.questions, FINDINGS.opinion] })));
    await propose(agent, project.id, auditIds[2], [
      {
        id: 'about-questions',
        checkIds: ['aeo.questions'],
        file: 'about.html',
        title: 'Answers to what buyers ask',
        why: 'Assistants quote pages that answer the question asked.',
        what: 'Adds three questions and answers to about.html.',
        before: SITE['about.html'],
        after: SITE['about.html'].replace('</body>', '<h2>Do you ship abroad?</h2>\n<p>Yes, across the EU.</p>\n</body>'),
      },
    ]);
    // The page learns of the newer audit from the proposal that names it.
    await page.getByRole('button', { name: /^AEO score/ }).filter({ hasText: '44' }).waitFor();
    await noticeOf(page, '1 proposed change waits for you').getByRole('button', { name: 'Review changes' }).click();
    const review = sheetOf(page, 'Review proposed changes');
    const change = review.locator('[data-change="about-questions"]');
    await change.getByRole('button', { name: 'Accept' }).click();
    // The person edits the page and commits before pressing Commit.
    await writeFile(join(site, 'about.html'), SITE['about.html'].replace('12 €', '13 €'));
    git(site, 'commit', '-qam', 'New oolong price');
    const before = git(site, 'branch', '--list', 'orvanta/visibility-*');
    await review.getByRole('button', { name: 'Commit 1 change' }).click();
    await review.getByText('Nothing was written', { exact: true }).waitFor();
    await review.getByText('Some accepted changes no longer fit their files. Nothing was written; decline them or leave them for the next audit.').waitFor();
    await change.locator('[data-change-conflict]').waitFor();
    await change.getByRole('button', { name: 'Accept' }).and(page.locator(':disabled')).waitFor();
    assert.equal(git(site, 'branch', '--list', 'orvanta/visibility-*'), before, 'a branch was made');
    assert.equal(await readFile(join(site, 'about.html'), 'utf8'), SITE['about.html'].replace('12 €', '13 €'));
    await shot(page, 'stale');
    await review.getByRole('button', { name: 'Cancel' }).or(review.getByRole('button', { name: 'Close' })).first().click();
    await review.waitFor({ state: 'detached' });
  });

  await step('in a plain folder a change is written with its original kept, and undone', async () => {
    await mkdir(plain, { recursive: true });
    await writeFile(join(plain, 'index.html'), SITE['index.html']);
    const set = await ipc(orvanta, 'visibility_config_set', { projectId: project.id, automationId: null, siteFolder: plain });
    assert.equal(set.status, 200, JSON.stringify(set.body));
    auditIds.push(await account.save(audit({ auditedAt: Date.now(), seo: 70, aeo: 44, sessionId: agent.sessionId, findings: [FINDINGS.og, FINDINGS.questions] })));
    await propose(agent, project.id, auditIds[3], [PREVIEW_CHANGE]);
    // Once the page has the newer audit and its proposal, the notice's review opens that proposal.
    await findingShows(page, FINDINGS.og.title, 'Fix to review');
    await noticeOf(page, '1 proposed change waits for you').getByRole('button', { name: 'Review changes' }).click();
    const review = sheetOf(page, 'Review proposed changes');
    await review.getByText(/isn’t a git folder, so accepted changes are written straight into it\./).waitFor();
    await review.locator('[data-change="home-preview"]').getByRole('button', { name: 'Accept' }).click();
    await review.getByRole('button', { name: 'Write 1 change' }).click();
    await review.waitFor({ state: 'detached' });
    await page.getByText(/^Wrote 1 change into .*juniper-plain$/).waitFor();
    assert.equal(await readFile(join(plain, 'index.html'), 'utf8'), PREVIEW_CHANGE.after);

    await findingShows(page, FINDINGS.og.title, 'Accepted');
    await findingRow(page, FINDINGS.og.title).click();
    const sheet = sheetOf(page, 'Finding');
    await sheet.getByText(/^You accepted the fix on .*\. It was written into .*juniper-plain\. It goes live when you upload your site;/).waitFor();
    await sheet.getByRole('button', { name: 'Undo' }).click();
    await page.getByText('Change undone · index.html is as it was').waitFor();
    assert.equal(await readFile(join(plain, 'index.html'), 'utf8'), SITE['index.html']);
  });

  assert.deepEqual(problems, []);
});

// ---- AI answers: the set-up, two saved checks, a question's answers, the settings.

const QUESTIONS = [
  'Where do I buy loose oolong online?',
  'Which tea shop packs to order?',
  'Best green tea subscription in Europe?',
  'Where can I get a tea gift box?',
  'Which shop sells tea from single farms?',
  'Where do I buy sencha in bulk?',
  'Which tea shop ships fastest in the EU?',
  'Best place for first-flush Darjeeling?',
  'Where do I buy matcha for baking?',
  'Which loose-leaf tea shop has samples?',
].map((text, i) => ({ id: `q${i + 1}`, text }));

const ANSWER_NAMED =
  'For loose oolong, Juniper Tea (juniper.example) packs each order by hand [1]. Globex Teas is cheaper but sells in bags. 茶葉ならJuniper Teaがおすすめです。';
const ANSWER_NOT_NAMED = 'Globex Teas and Initech Leaf both sell loose oolong online [2].';

/**
 * An AI-answers check of the ten questions put to ChatGPT and Claude; the first `named` answers
 * of each assistant's ten mention the product.
 */
function answersCheck({ auditedAt, named, sessionId = 'sess-answers' }) {
  const assistants = [
    { id: 'chatgpt', name: 'ChatGPT', state: 'asked', asked: 10, mode: 'web', auth: 'key', model: 'gpt-5', credential: 'OpenAI key' },
    { id: 'claude', name: 'Claude', state: 'asked', asked: 10, mode: 'web', auth: 'key', model: 'claude-sonnet-4', credential: 'Anthropic key' },
  ];
  const cells = [];
  for (const a of assistants) {
    QUESTIONS.forEach((q, i) => {
      const mentioned = i < named[a.id];
      cells.push({
        assistantId: a.id,
        questionId: q.id,
        state: 'answered',
        mentioned,
        position: mentioned ? 'first' : 'none',
        others: mentioned ? ['Globex Teas'] : ['Globex Teas', 'Initech Leaf'],
        sources: mentioned ? [{ url: 'https://juniper.example/oolong', own: true }] : [{ url: 'https://reviews.example/tea', own: false }],
        answer: mentioned ? ANSWER_NAMED : ANSWER_NOT_NAMED,
        askedAt: new Date(auditedAt).toISOString(),
      });
    });
  }
  const mentioned = named.chatgpt + named.claude;
  return {
    kind: 'ai_answers',
    mutationId: randomUUID(),
    matchVersion: 2,
    siteUrl: PROJECT.website,
    auditedAt: new Date(auditedAt).toISOString(),
    sessionId,
    answered: 20,
    mentioned,
    answers: {
      site: 'juniper.example',
      questions: QUESTIONS,
      assistants,
      cells,
      names: [PROJECT.name],
      competitors: ['Globex Teas'],
      suggested: [{ name: 'Initech Leaf', count: 20 - mentioned }],
      nextSteps: QUESTIONS.map((q) => ({ questionId: q.id, short: `Answer “${q.text}” on the site`, full: 'The answers cited review sites.' })),
    },
  };
}

// ChatGPT through an OpenAI key, as the AI providers tab keeps it: an assistant this computer can ask.
const PROVIDERS = {
  version: 1,
  providers: [
    {
      id: 'openai-main',
      kind: 'openai',
      name: 'OpenAI',
      baseUrl: null,
      apiStyle: null,
      models: ['gpt-5'],
      imageModels: [],
      last4: '4321',
      addedAt: 1,
      testedAt: null,
      status: 'ok',
      lastError: null,
    },
  ],
  roles: {},
};

test('set-up makes both automations and takes them back when refused; two checks, a question, a settings conflict', { skip }, async (t) => {
  const agents = await agentHome(t, { programs: ['claude'] });
  // The folder chooser of browser mode is zenity's: the fake answers with a folder inside
  // orvanta's own data folder, which the desktop refuses as a site folder.
  const dataHome = await tempDir(t, 'orvanta-e2e-');
  const refused = join(dataHome, 'com.orvanta.app', 'site');
  await mkdir(refused, { recursive: true });
  const bin = join(agents.root, 'zenity-bin');
  await mkdir(bin);
  await symlink(join(FAKES, 'zenity'), join(bin, 'zenity'));
  const { session, project, orvanta, account } = await signedIn(t, {
    email: 'visibility-answers@example.com',
    dataHome,
    env: { ...agents.env, PATH: `${bin}:${process.env.PATH}`, DISPLAY: ':e2e', ZENITY_FAKE_ANSWER: refused },
    files: { 'providers.json': PROVIDERS },
  });
  const { page, problems } = await openPage(t, orvanta, { allowStatus: expected });
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));
  const automations = async () => (await readAppFile(orvanta, 'automations.json'))?.[session.user.id]?.automations ?? [];
  const config = async () => (await ipc(orvanta, 'visibility_config_get', { projectId: project.id })).body;
  const setup = sheetOf(page, 'Set up Visibility');

  await step('the set-up refused by the desktop leaves no automation behind', async () => {
    await openVisibility(page);
    await page.locator('[data-intro="visibility"]').getByRole('button', { name: 'Set up Visibility' }).click();
    await setup.waitFor();
    await setup.getByRole('button', { name: 'Choose folder…' }).click();
    await setup.getByText('Not a git folder', { exact: true }).waitFor();
    await setup.locator('[data-assistant-picker]').waitFor();
    const runNow = setup.getByRole('checkbox', { name: 'Run the first checks now' });
    await runNow.uncheck();
    await setup.getByRole('button', { name: 'Turn on Visibility' }).click();
    await setup.getByText('Couldn’t turn on Visibility').waitFor();
    await setup.getByText('That folder holds orvanta’s own data. Choose the folder that holds your site.').waitFor();
    assert.deepEqual(await automations(), [], 'the rollback left automations');
    const kept = await config();
    assert.equal(kept?.automationId ?? null, null);
    assert.equal(kept?.answersAutomationId ?? null, null);
    await shot(page, 'setup-refused');
  });

  await step('without the folder the set-up makes both weekly automations', async () => {
    await setup.locator('[data-site-folder]').getByRole('button', { name: 'Remove', exact: true }).click();
    await setup.getByRole('button', { name: 'Turn on Visibility' }).click();
    await setup.waitFor({ state: 'detached' });
    const made = await automations();
    assert.equal(made.length, 2, JSON.stringify(made));
    const byName = Object.fromEntries(made.map((a) => [a.name, a]));
    const auditOne = byName['Visibility audit'];
    const answersOne = byName['Visibility AI answers'];
    assert.deepEqual(auditOne.schedule, { kind: 'weekly', day: 1, hour: 9, minute: 0 });
    assert.deepEqual(answersOne.schedule, { kind: 'weekly', day: 1, hour: 9, minute: 30 });
    assert.equal(auditOne.graceMinutes, 720);
    assert.equal(answersOne.graceMinutes, 720);
    assert.match(auditOne.prompt, new RegExp(`^Run the orvanta site audit of this project's website with the bundled skill site-audit \\(project ${project.id}\\)\\.\n`));
    assert.match(answersOne.prompt, new RegExp(`^Run the orvanta AI answers check of this project with the bundled skill ai-answers \\(project ${project.id}\\)\\.\n`));
    const kept = await config();
    assert.equal(kept.automationId, auditOne.id);
    assert.equal(kept.answersAutomationId, answersOne.id);
    assert.equal(kept.siteFolder, null);
    assert.deepEqual(kept.assistants, ['chatgpt']);
    // Each press saved the questions to the account: changes there stay when a later step fails.
    const settings = await account.settings();
    assert.equal(settings.body.version, 2);
    assert.ok(settings.body.questions.length > 0, JSON.stringify(settings.body));
    await page.locator('[data-status-badge]').filter({ hasText: 'Scheduled' }).first().waitFor();
  });

  await step('two saved checks: the rate, its change and a question’s highlighted answers', async () => {
    // The questions the checks asked, as the settings now hold them.
    const current = (await account.settings()).body;
    const put = await account.putSettings({ version: current.version, questions: QUESTIONS, competitors: ['Globex Teas'], names: [PROJECT.name] });
    assert.equal(put.status, 200, JSON.stringify(put.body));
    await account.save(answersCheck({ auditedAt: Date.now() - 7 * DAY, named: { chatgpt: 1, claude: 1 } }));
    await account.save(answersCheck({ auditedAt: Date.now() - 60 * 60 * 1000, named: { chatgpt: 6, claude: 6 } }));
    await page.reload();
    await openVisibility(page);
    const rate = page.locator('[data-rate-tile]');
    await rate.getByText('60%', { exact: true }).waitFor();
    await rate.locator('[data-rate-change="real"]').filter({ hasText: /from 10% \(2 of 20\) on / }).waitFor();
    await page.locator('[data-assistant="chatgpt"]').filter({ hasText: '6 of 10' }).waitFor();
    await shotBoth(page, 'answers');
    await page.getByText('Names in the answers').scrollIntoViewIfNeeded();
    await shot(page, 'answers-lower');
    await page.getByText('Mention rate', { exact: true }).first().scrollIntoViewIfNeeded();

    await page.locator('[data-question="q1"]').getByRole('button', { name: 'Open' }).click();
    const sheet = sheetOf(page, 'Buyer question');
    await sheet.getByText('First in ChatGPT, Claude').waitFor();
    const chatgpt = sheet.locator('[data-assistant="chatgpt"]');
    await chatgpt.getByRole('button', { name: 'Show answer' }).click();
    const text = chatgpt.locator('[data-answer-text]');
    await text.waitFor();
    assert.deepEqual(await text.locator('mark[data-mark="self"]').allTextContents(), ['Juniper Tea', 'juniper.example', 'Juniper Tea']);
    assert.deepEqual(await text.locator('mark[data-mark="other"]').allTextContents(), ['Globex Teas']);
    assert.deepEqual(await text.locator('mark[data-mark="cite"]').allTextContents(), ['[1]']);
    await shotBoth(page, 'question');
  });

  await step('a settings save after another window saved is refused with the saved version', async () => {
    const question = sheetOf(page, 'Buyer question');
    await question.getByRole('button', { name: 'Close' }).click();
    await question.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'AI answers settings' }).click();
    const sheet = sheetOf(page, 'AI answers settings');
    await sheet.locator('[data-name-list="names"]').waitFor();
    // Another window adds a competitor meanwhile.
    const saved = (await account.settings()).body;
    const other = await account.putSettings({ version: saved.version, questions: saved.questions, competitors: ['Globex Teas', 'Umbrella Chai'], names: saved.names });
    assert.equal(other.status, 200, JSON.stringify(other.body));
    // Here, a name counted as the product.
    const names = sheet.locator('[data-name-list="names"]');
    await names.getByRole('button', { name: 'Add a name' }).click();
    await names.getByRole('textbox', { name: 'Add a name' }).fill('Juniper');
    await names.getByRole('textbox', { name: 'Add a name' }).press('Enter');
    await names.getByText('Juniper', { exact: true }).waitFor();
    await sheet.getByRole('button', { name: 'Save' }).click();
    const conflict = sheet.locator('[data-conflict-notice]');
    await conflict.getByText('Your questions changed elsewhere').waitFor();
    await conflict.getByText('Competitors added: Umbrella Chai').waitFor();
    assert.equal((await account.settings()).body.version, saved.version + 1, 'the refused save wrote');
    await conflict.getByRole('button', { name: 'Keep mine' }).click();
    await sheet.getByRole('button', { name: 'Save' }).click();
    await sheet.waitFor({ state: 'detached' });
    const after = (await account.settings()).body;
    assert.equal(after.version, saved.version + 2);
    assert.ok(after.names.includes('Juniper'), JSON.stringify(after));
  });

  assert.deepEqual(problems, []);
});
