// The Studio section end to end: sessions made, opened, renamed and discarded from the list; the
// fake agent programs of tests/fakes found on the person's PATH and started from the picker with
// a first message; their terminals typed into, resized, stopped, restarted and resumed; orvanta
// quit and started again on the same data folder, with the resume banner; pages, images and
// videos an agent shows in the panel through its own token on the session's loopback server.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { access, mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  agentHome,
  agentStarted,
  agentStarts,
  backendSkip,
  camera,
  ipc,
  launchBrowser,
  openPage,
  panelCommand,
  quitOrvanta,
  signedInWithProject,
  startOrvanta,
  stepsOf,
  waitFor,
} from './harness.mjs';

const skip = await backendSkip();
const { shot } = camera('studio');

// The programs the picker must offer, with the command and version line each fake answers.
const FOUND = [
  { name: 'Claude Code', line: 'claude · 1.0.42 (Claude Code)' },
  { name: 'Codex', line: 'codex · codex-cli 0.20.0' },
  { name: 'Gemini CLI', line: 'gemini · 0.1.9' },
];

/** The text the visible terminal draws, rows joined by line breaks. */
function terminalText(page) {
  return page.evaluate(() => {
    const shown = [...document.querySelectorAll('.xterm')].find((e) => e.getClientRects().length > 0 && e.checkVisibility());
    if (!shown) return '';
    return [...shown.querySelectorAll('.xterm-rows > div')].map((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd()).join('\n');
  });
}

/** Waits until the visible terminal shows text matching `pattern`; resolves with the match. */
async function terminalShows(page, pattern, what) {
  let match = null;
  await waitFor(async () => {
    match = (await terminalText(page)).match(pattern);
    return match !== null;
  }, `the terminal showing ${what ?? pattern}`).catch(async (e) => {
    throw new Error(`${e.message}; it shows:\n${await terminalText(page)}`);
  });
  return match;
}

/**
 * The terminal size the fake agent reads with `stty size` ("rows cols"): asked after a line of
 * its own, so the answer is told from earlier ones.
 */
let asked = 0;
async function askSize(page) {
  const mark = `mark ${++asked}`;
  await typeLine(page, mark);
  await typeLine(page, 'size');
  const [, rows, cols] = await terminalShows(page, new RegExp(`^got: ${mark}$(?:\\n.*)*?\\nsize=\\[(\\d+) (\\d+)\\]$`, 'm'), `the size after “${mark}”`);
  return `${rows} ${cols}`;
}

/** The rows and columns the visible terminal draws. */
function terminalGrid(page) {
  return page.evaluate(() => {
    const shown = [...document.querySelectorAll('.xterm')].find((e) => e.checkVisibility());
    const rows = shown.querySelectorAll('.xterm-rows > div');
    // The width of one cell comes from the renderer's own measuring element.
    const measure = shown.querySelector('.xterm-char-measure-element');
    const cell = measure.getBoundingClientRect().width / measure.textContent.length;
    const screen = shown.querySelector('.xterm-screen').getBoundingClientRect().width;
    return { rows: rows.length, cols: Math.round(screen / cell) };
  });
}

/** Types into the visible terminal as the person would: focus by a click, then the keys. */
async function typeLine(page, text) {
  const shown = page.locator('.xterm:visible').first();
  await shown.click();
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

/**
 * Files an agent shows: a page with a picture of its own, a PNG and a short WebM video, all made
 * by Chromium itself (a screenshot and a recording of a canvas), so nothing comes from outside.
 */
async function makeViewFiles(t, dir) {
  const browser = await launchBrowser(t);
  const page = await browser.newPage({ viewport: { width: 320, height: 200 } });
  await page.setContent('<body style="margin:0;background:#1f6f5c"><div style="margin:40px;width:120px;height:80px;background:#f2c14e"></div></body>');
  const png = await page.screenshot({ type: 'png' });
  const webm = await page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 160;
    canvas.height = 120;
    const g = canvas.getContext('2d');
    const recorder = new MediaRecorder(canvas.captureStream(25), { mimeType: 'video/webm;codecs=vp8' });
    const parts = [];
    recorder.ondataavailable = (e) => parts.push(e.data);
    const stopped = new Promise((done) => (recorder.onstop = done));
    recorder.start();
    const start = performance.now();
    await new Promise((done) => {
      const frame = (now) => {
        const f = (now - start) / 1000;
        g.fillStyle = '#20314d';
        g.fillRect(0, 0, 160, 120);
        g.fillStyle = '#e96f4c';
        g.fillRect(10 + f * 100, 40, 40, 40);
        if (now - start < 1200) requestAnimationFrame(frame);
        else done();
      };
      requestAnimationFrame(frame);
    });
    recorder.stop();
    await stopped;
    const bytes = new Uint8Array(await new Blob(parts).arrayBuffer());
    return [...bytes];
  });
  await page.close();
  await mkdir(join(dir, 'views', 'launch'), { recursive: true });
  await writeFile(join(dir, 'views', 'cover.png'), png);
  await writeFile(join(dir, 'views', 'teaser.webm'), Buffer.from(webm));
  await writeFile(
    join(dir, 'views', 'launch', 'index.html'),
    '<!doctype html><meta charset="utf-8"><title>Launch</title>' +
      '<body style="font-family:sans-serif"><h1 id="says">Spring launch draft</h1><img src="../cover.png" alt="cover" width="160">' +
      '<script>document.body.dataset.ran = "yes";</script></body>',
  );
}

// The orvanta agent's model choices are refused while this build has no AI providers: the page
// shows "Needs an AI provider" for it, which is what the picker step checks.
function noProviders(response) {
  return response.status() === 400 && JSON.parse(response.request().postData() ?? '{}').cmd === 'providers_agent_choices';
}

function processRuns(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Opens the project's Studio section from the sidebar. */
async function openStudio(page, projectName) {
  const nav = page.locator('#project-nav');
  await nav.getByRole('button', { name: projectName }).first().click();
  await nav.getByRole('button', { name: 'Studio' }).first().click();
  await page.getByRole('heading', { name: 'Sessions', exact: true }).waitFor();
}

test('a session from the list: agents started, typed into, resized, stopped, resumed; views; quit and resume; rename and discard', { skip }, async (t) => {
  const agents = await agentHome(t);
  const projectName = 'Juniper Tea';
  const { project, session, orvanta } = await signedInWithProject(t, { email: 'studio@example.com', projectName, env: agents.env });
  let running = orvanta;
  let { page, problems } = await openPage(t, orvanta, { allowStatus: noProviders });
  let sessionId = null;
  let claude = null;
  let start = null;
  let conversation = null;
  let dir = null;
  // Each step builds on the ones before: after a failure the rest are skipped, and the page as
  // it was is kept beside the screenshots.
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));

  await step('the empty list, and a session made from it', async () => {
    await openStudio(page, projectName);
    await page.getByText('No sessions yet', { exact: true }).waitFor();
    await page.getByText(/^Found on this computer: .*Claude Code/).waitFor();
    await shot(page, 'list-empty');
    await page.getByRole('button', { name: 'New session' }).first().click();
    // A new session's record is listed once it is written, a moment before the session is open.
    let made = null;
    await waitFor(async () => {
      const listed = await ipc(orvanta, 'sessions_list', { userId: session.user.id, projectId: project.id });
      sessionId = listed.body.items[0]?.id ?? null;
      made = sessionId === null ? null : await ipc(orvanta, 'session_get', { sessionId });
      return made?.status === 200;
    }, 'the new session listed and open');
    assert.match(made.body.name, /^New session · (\w{3} \d{1,2}|\d{1,2} \w{3}), \d\d:\d\d$/);
  });

  await step('the picker: the fakes with their versions; without an AI provider nothing starts', async () => {
    await page.getByText('Choose an agent for this session', { exact: true }).waitFor();
    await page.getByText(/^Found on this computer · checked /).waitFor();
    for (const program of FOUND) {
      const choice = page.getByRole('option', { name: new RegExp(program.name) });
      await choice.getByText(program.line, { exact: true }).waitFor();
    }
    await page.getByText('Needs an AI provider').first().waitFor();
    const started = (await agentStarts(agents.log)).filter((s) => s.name !== 'bash');
    assert.deepEqual(started, [], 'nothing started by itself');
    await shot(page, 'picker');
  });

  await step('an agent started with a first message: its output, and typing echoed', async () => {
    await page.getByRole('option', { name: /Claude Code/ }).click();
    await page.getByLabel('First message').fill('Draft the spring launch post');
    await page.getByRole('button', { name: 'Start Claude Code' }).click();
    await terminalShows(page, /fake claude ready/);
    claude = (await ipc(orvanta, 'session_get', { sessionId })).body.agents.find((a) => a.kind === 'claude');
    assert.ok(claude);
    start = await agentStarted(agents.log, claude.id);
    assert.ok(start.args.includes('Draft the spring launch post'), JSON.stringify(start.args));
    conversation = start.args[start.args.indexOf('--session-id') + 1];
    dir = start.env.ORVANTA_SESSION_DIR;

    await typeLine(page, 'hello studio');
    await terminalShows(page, /^got: hello studio$/m);
  });

  await step('the terminal follows the window’s size', async () => {
    const before = await terminalGrid(page);
    assert.equal(await askSize(page), `${before.rows} ${before.cols}`);
    await page.setViewportSize({ width: 1000, height: 640 });
    await waitFor(async () => {
      const grid = await terminalGrid(page);
      return grid.cols < before.cols && grid.rows < before.rows;
    }, 'the terminal fitted to the smaller window');
    const after = await terminalGrid(page);
    // The size goes out a little after the last change: ask until the program sees it.
    let seen = null;
    await waitFor(async () => (seen = await askSize(page)) === `${after.rows} ${after.cols}`, `stty size reading ${after.rows} ${after.cols}`).catch((e) => {
      throw new Error(`${e.message}; it reads ${seen}`);
    });
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await step('stopped: the dock; resumed; restarted', async () => {
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await page.getByText('Claude Code isn’t running', { exact: true }).waitFor();
    await page.getByText('Above is a saved copy of its last output.', { exact: true }).waitFor();
    await page
      .getByText('Resume asks Claude Code to continue its own saved conversation. orvanta keeps the scrollback, not the conversation.', { exact: true })
      .waitFor();
    await terminalShows(page, /^got: hello studio$/m, 'the saved output');
    await shot(page, 'dock');

    // Resumed: started again, continuing its conversation.
    await page.getByRole('button', { name: 'Resume conversation' }).click();
    start = await agentStarted(agents.log, claude.id, { runs: 2 });
    assert.deepEqual(start.args.slice(-2), ['--resume', conversation]);

    // Restarted while running: stopped, then started again on a new conversation.
    await page.getByRole('button', { name: 'Restart' }).click();
    start = await agentStarted(agents.log, claude.id, { runs: 3 });
    assert.equal(start.args.at(-2), '--session-id');
    assert.notEqual(start.args.at(-1), conversation);
    conversation = start.args.at(-1);
    await terminalShows(page, /fake claude ready/);
    await page.getByRole('button', { name: 'Stop', exact: true }).waitFor();
    // Claude Code keeps the new conversation from its first message on: then it can be resumed.
    await typeLine(page, 'carry on');
    await terminalShows(page, /^got: carry on$/m);
  });

  await step('a page, an image and a video shown by the agent through its token', async () => {
    await makeViewFiles(t, dir);
    const shown = [];
    for (const [file, title] of [
      ['views/launch/index.html', 'Launch page'],
      ['views/cover.png', 'Cover'],
      ['views/teaser.webm', 'Teaser'],
    ]) {
      const reply = await panelCommand(start, { cmd: 'view', file: join(dir, file), title });
      assert.equal(reply.status, 200, JSON.stringify(reply.body));
      shown.push(reply.body.data.view.kind);
    }
    assert.deepEqual(shown, ['page', 'image', 'video']);
    const tabs = page.getByRole('tablist', { name: 'Views' }).getByRole('tab');
    await waitFor(async () => (await tabs.allTextContents()).length === 3, 'three view tabs');
    assert.deepEqual(await tabs.allTextContents(), ['Launch page', 'Cover', 'Teaser']);

    // The page: framed from the session's loopback server, sandboxed, its script run.
    const { viewBase } = (await ipc(orvanta, 'session_get', { sessionId })).body;
    await tabs.filter({ hasText: 'Launch page' }).click();
    const frame = page.locator(`iframe[src^="${viewBase}"]`);
    await frame.waitFor();
    assert.deepEqual((await frame.getAttribute('sandbox')).split(/\s+/), ['allow-scripts']);
    const inside = page.frameLocator(`iframe[src^="${viewBase}"]`);
    await inside.getByRole('heading', { name: 'Spring launch draft' }).waitFor();
    await inside.locator('body[data-ran="yes"]').waitFor();
    await shot(page, 'workspace');

    await tabs.filter({ hasText: 'Cover' }).click();
    const image = page.locator(`img[src^="${viewBase}"]`);
    await waitFor(() => image.evaluate((img) => img.complete && img.naturalWidth === 320), 'the image loaded');

    // The video: with controls, its metadata read from the loopback server, which serves it in
    // byte ranges as a player asks for them.
    await tabs.filter({ hasText: 'Teaser' }).click();
    const video = page.locator(`video[src^="${viewBase}"]`);
    assert.equal(await video.evaluate((v) => v.controls), true);
    await waitFor(() => video.evaluate((v) => v.readyState >= 1 && v.duration > 0), 'the video’s metadata loaded');
    const part = await fetch(await video.getAttribute('src'), { headers: { Range: 'bytes=0-99' } });
    assert.equal(part.status, 206);
    assert.match(part.headers.get('content-range'), /^bytes 0-99\/\d+$/);
    assert.equal((await part.arrayBuffer()).byteLength, 100);
    await shot(page, 'video');
    assert.deepEqual(problems, []);
  });

  await step('quit and started again, dark: the list offers it, the banner resumes it', async () => {
    await quitOrvanta(orvanta);
    await writeFile(join(orvanta.appDir, 'settings.json'), `${JSON.stringify({ appearance: 'dark' })}\n`);
    running = await startOrvanta(t, { dataHome: orvanta.dataHome, env: agents.env });
    ({ page, problems } = await openPage(t, running, { allowStatus: noProviders }));
    await openStudio(page, projectName);
    const row = page.getByRole('row', { name: /New session · / });
    await row.getByText('Can resume', { exact: true }).waitFor();
    await shot(page, 'list-dark');
    await row.getByRole('button', { name: /New session · / }).first().click();

    await page.getByText(/^Reopened · last open /).waitFor();
    await page.getByText('The panel is restored. Agents aren’t running yet: Claude Code can resume.', { exact: true }).waitFor();
    await page.getByRole('tab', { name: 'Launch page' }).waitFor();
    await shot(page, 'banner-dark');
    await page.getByRole('button', { name: 'Resume 1 agent' }).click();
    start = await agentStarted(agents.log, claude.id, { runs: 4 });
    assert.deepEqual(start.args.slice(-2), ['--resume', conversation]);
    await terminalShows(page, /fake claude ready/);
    await page.getByText(/^Reopened · last open /).waitFor({ state: 'hidden' });
    await shot(page, 'workspace-dark');
  });

  await step('renamed and discarded from the list', async () => {
    await page.getByRole('button', { name: 'Sessions', exact: true }).first().click();
    // The row's last cell holds its menu button whole: nothing spills into a clipped "…".
    const menuButton = page.getByRole('button', { name: /^More for New session · / });
    const fits = await menuButton.evaluate((button) => {
      const cell = button.closest('td');
      const [b, c] = [button.getBoundingClientRect(), cell.getBoundingClientRect()];
      return cell.scrollWidth <= cell.clientWidth && b.left >= c.left && b.right <= c.right;
    });
    assert.equal(fits, true, 'the menu button fits its cell');
    await menuButton.click();
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    const rename = page.getByRole('region', { name: 'Rename session' });
    await rename.getByLabel('Name').fill('Spring launch');
    await rename.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('row', { name: /Spring launch/ }).waitFor();
    assert.equal((await ipc(running, 'session_get', { sessionId })).body.name, 'Spring launch');

    await page.getByRole('button', { name: 'More for Spring launch' }).click();
    await page.getByRole('menuitem', { name: 'Discard…' }).click();
    const discard = page.getByRole('region', { name: 'Discard this session?' });
    await discard.getByText('“Spring launch” and its folder are deleted from this computer. This can’t be undone. Stops 1 running agent first.').waitFor();
    await discard.getByRole('button', { name: 'Discard session' }).click();
    await page.getByText('No sessions yet', { exact: true }).waitFor();
    await assert.rejects(access(dir), 'the session folder is gone');
    const last = (await agentStarts(agents.log)).filter((s) => s.env.ORVANTA_AGENT_ID === claude.id).at(-1);
    await waitFor(() => !processRuns(last.pid), 'the agent ended with its session');
    assert.deepEqual(problems, []);
  });
});
