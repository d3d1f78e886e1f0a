// Questions end to end: an agent in a session asks with `orvanta ask` (the real command line, run
// with the agent's own environment), the person answers in the session panel, and the answers
// text reaches the fake agent's terminal; asked again and answered while the agent is stopped,
// the answers are held and typed when it starts again.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { agentHome, agentStarted, agentStarts, backendSkip, ipc, launchBrowser, openPage, signedInWithProject, STEP_LIMIT_MS, stepsOf, waitFor } from './harness.mjs';

const skip = await backendSkip();
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

// The window is made tall enough for the whole question view while the picture is taken.
async function shot(page, name) {
  await mkdir(ARTIFACTS, { recursive: true });
  const height = await page.evaluate(() => (document.querySelector('[data-question-view] > div')?.scrollHeight ?? 0) + 100);
  await page.setViewportSize({ width: 1280, height: Math.min(Math.max(height, 800), 3000) });
  await page.screenshot({ path: join(ARTIFACTS, `questions-${name}.png`) });
  await page.setViewportSize({ width: 1280, height: 800 });
}

// The orvanta agent's model choices are refused while this build has no AI providers.
function noProviders(response) {
  return response.status() === 400 && JSON.parse(response.request().postData() ?? '{}').cmd === 'providers_agent_choices';
}

const TEASER = {
  title: 'A few choices for the teaser',
  intro: 'Pick what fits.\nThe rest is up to me.',
  questions: [
    { id: 'hook', label: 'What should the hook lead with?', type: 'choice', options: ['The problem', 'The result'] },
    { id: 'shots', label: 'Which shots must be in it?', type: 'multi', options: ['Close-up', 'Hands at the bench', 'Wide'] },
    { id: 'length', label: 'Length', type: 'segmented', options: ['9 s', '15 s', '30 s'] },
    { id: 'tech', label: 'How technical?', type: 'scale', min: 1, max: 5, minLabel: 'Plain', maxLabel: 'Engineer-level', hint: 'Who watches it decides.' },
    { id: 'colour', label: 'Highlight colour', type: 'color', options: [{ value: '#F2C94C', label: 'Sun' }, '#FFFFFF'] },
    {
      id: 'cover',
      label: 'Cover frame',
      type: 'image',
      options: [
        { value: 'f1', label: 'Frame 1', src: 'work/frames/f1.png' },
        { value: 'f2', label: 'Frame 2', src: 'work/frames/f2.png' },
      ],
    },
    { id: 'avoid', label: 'Anything to avoid?', type: 'text', optional: true, placeholder: 'Logos, music, …' },
  ],
};

/** Two small pictures made by Chromium itself, so nothing comes from outside. */
async function makeFrames(t, dir) {
  const browser = await launchBrowser(t);
  const page = await browser.newPage({ viewport: { width: 240, height: 240 } });
  await mkdir(join(dir, 'work', 'frames'), { recursive: true });
  for (const [name, colour] of [
    ['f1', '#1f6f5c'],
    ['f2', '#e96f4c'],
  ]) {
    await page.setContent(`<body style="margin:0;background:${colour}"><div style="margin:70px;width:100px;height:100px;border-radius:50%;background:#f2c14e"></div></body>`);
    await writeFile(join(dir, 'work', 'frames', `${name}.png`), await page.screenshot({ type: 'png' }));
  }
  await page.close();
}

/** `orvanta <args>` run as the agent runs it: its environment, its session folder, no terminal. */
async function asAgent(start, args) {
  const child = spawn('orvanta', args, { cwd: start.cwd, env: start.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (text) => (stdout += text));
  child.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
  const timer = setTimeout(() => child.kill('SIGKILL'), STEP_LIMIT_MS);
  const [code] = await once(child, 'exit');
  clearTimeout(timer);
  return { code, stdout, stderr };
}

/** Opens the project's Studio section from the sidebar. */
async function openStudio(page, projectName) {
  const nav = page.locator('#project-nav');
  await nav.getByRole('button', { name: projectName }).first().click();
  await nav.getByRole('button', { name: 'Studio' }).first().click();
  await page.getByRole('heading', { name: 'Sessions', exact: true }).waitFor();
}

/** The input lines the agent's latest start read, once one matches. */
async function typedInto(log, agentId, pattern, runs) {
  let lines = [];
  await waitFor(async () => {
    const mine = (await agentStarts(log)).filter((s) => s.env.ORVANTA_AGENT_ID === agentId);
    lines = mine.length >= runs ? mine.at(-1).input : [];
    return lines.some((line) => pattern.test(line));
  }, `answers typed into agent ${agentId}`).catch((e) => {
    throw new Error(`${e.message}; it read:\n${lines.join('\n')}`);
  });
  return lines.find((line) => pattern.test(line));
}

test('an agent asks with the command line, the person answers in the panel, the agent gets the answers; held while it is stopped', { skip }, async (t) => {
  const agents = await agentHome(t);
  const projectName = 'Juniper Tea';
  const { project, session, orvanta } = await signedInWithProject(t, { email: 'questions@example.com', projectName, env: agents.env });
  const { page, problems } = await openPage(t, orvanta, { allowStatus: noProviders });
  let sessionId = null;
  let claude = null;
  let start = null;
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));
  const panel = page.locator('[data-session-panel]');
  const agentTab = () => page.getByRole('tablist', { name: 'Agents' }).getByRole('tab', { name: /Claude Code/ });
  const question = (id) => panel.locator(`[data-question-id="${id}"]`);

  await step('a session with Claude Code running', async () => {
    await openStudio(page, projectName);
    await page.getByRole('button', { name: 'New session' }).first().click();
    await waitFor(async () => {
      const listed = await ipc(orvanta, 'sessions_list', { userId: session.user.id, projectId: project.id });
      sessionId = listed.body.items[0]?.id ?? null;
      return sessionId !== null;
    }, 'the new session listed');
    await page.getByRole('option', { name: /Claude Code/ }).click();
    await page.getByRole('button', { name: 'Start Claude Code' }).click();
    await waitFor(async () => {
      claude = (await ipc(orvanta, 'session_get', { sessionId })).body.agents?.find((a) => a.kind === 'claude') ?? null;
      return claude !== null;
    }, 'Claude Code in the session');
    start = await agentStarted(agents.log, claude.id);
    await makeFrames(t, start.cwd);
    await writeFile(join(start.cwd, 'work', 'teaser-questions.json'), JSON.stringify(TEASER));
  });

  await step('asked with `orvanta ask`: the form in the panel, the agent waiting for the person', async () => {
    const asked = await asAgent(start, ['ask', 'work/teaser-questions.json']);
    assert.equal(asked.code, 0, `${asked.stdout}\n${asked.stderr}`);
    const reply = JSON.parse(asked.stdout);
    assert.equal(reply.ok, true);
    assert.deepEqual(
      { name: reply.data.view.name, kind: reply.data.view.kind, title: reply.data.view.title },
      { name: 'ask-1', kind: 'question', title: 'A few choices for the teaser' },
    );

    await panel.getByRole('tab', { name: 'A few choices for the teaser', selected: true }).waitFor();
    await panel.getByRole('heading', { name: 'A few choices for the teaser' }).waitFor();
    await agentTab().getByText('Waiting for you', { exact: true }).waitFor();
    await question('tech').getByText('Who watches it decides.').waitFor();
    assert.equal(await question('avoid').getByRole('textbox').getAttribute('placeholder'), 'Logos, music, …');
    // The option pictures come from the session's own files on its loopback server.
    const { viewBase } = (await ipc(orvanta, 'session_get', { sessionId })).body;
    const pictures = question('cover').locator('img');
    assert.deepEqual(await pictures.evaluateAll((imgs) => imgs.map((img) => img.getAttribute('src'))), [`${viewBase}work/frames/f1.png`, `${viewBase}work/frames/f2.png`]);
    await waitFor(() => pictures.evaluateAll((imgs) => imgs.every((img) => img.complete && img.naturalWidth === 240)), 'the option pictures loaded');
    await shot(page, 'form');
  });

  await step('a required question left open: the desktop’s message at that question, nothing sent', async () => {
    await question('hook').getByRole('radio', { name: 'The result' }).click();
    await panel.locator('[data-question-send]').click();
    await question('shots').getByRole('alert').getByText('“Which shots must be in it?” needs an answer, or choose Decide for me').waitFor();
    const view = (await ipc(orvanta, 'session_get', { sessionId })).body.views.find((v) => v.name === 'ask-1');
    assert.equal(view.answer, null);
    await shot(page, 'refused');
  });

  await step('answered: read-only with its delivery, the answers text typed into the agent', async () => {
    await question('shots').getByRole('checkbox', { name: 'Hands at the bench' }).click();
    await question('shots').getByRole('checkbox', { name: 'Close-up' }).click();
    await question('length').locator('[data-decide-toggle]').click();
    await question('tech').getByRole('radio', { name: '4' }).click();
    await question('colour').getByRole('radio', { name: 'Sun' }).click();
    await question('cover').getByRole('radio', { name: /Frame 2/ }).click();
    await question('avoid').getByRole('textbox').fill('No stock music\nno logos');
    await panel.locator('[data-question-send]').click();

    const answered = panel.locator('[data-question-answered][data-delivery="sent"]');
    await answered.waitFor();
    const shown = Object.fromEntries(
      await answered.locator('[data-answer-id]').evaluateAll((rows) => rows.map((row) => [row.dataset.answerId, row.querySelector('dd').textContent])),
    );
    assert.deepEqual(
      { hook: shown.hook, shots: shown.shots, colour: shown.colour, cover: shown.cover, avoid: shown.avoid },
      { hook: 'The result', shots: 'Close-up, Hands at the bench', colour: '#F2C94C', cover: 'Frame 2', avoid: 'No stock music\nno logos' },
    );
    // Until the catalogs have the panel's new texts, the step's own words may read as an id.
    assert.match(shown.tech, /\(Plain … Engineer-level\)$/);
    assert.equal(await panel.locator('[data-question-form]').count(), 0);
    await agentTab().getByText('Waiting for you', { exact: true }).waitFor({ state: 'detached' });
    await shot(page, 'answered');

    // The fake agent's terminal has no bracketed paste: one line.
    const line = await typedInto(agents.log, claude.id, /^\[orvanta\] Answers to /, 1);
    assert.equal(
      line,
      '[orvanta] Answers to “A few choices for the teaser” (view ask-1, from the panel):' +
        ' - What should the hook lead with? [hook]: The result' +
        ' - Which shots must be in it? [shots]: Close-up, Hands at the bench' +
        ' - Length [length]: you decide' +
        ' - How technical? [tech]: 4 (scale 1–5: Plain … Engineer-level)' +
        ' - Highlight colour [colour]: #F2C94C' +
        ' - Cover frame [cover]: Frame 2' +
        ' - Anything to avoid? [avoid]: No stock music / no logos',
    );
  });

  await step('answered while the agent is stopped: held, then delivered when it starts again', async () => {
    const asked = await asAgent(start, ['ask', 'work/teaser-questions.json', '--title', 'One more']);
    assert.equal(asked.code, 0, `${asked.stdout}\n${asked.stderr}`);
    await panel.getByRole('tab', { name: 'One more', selected: true }).waitFor();
    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await page.getByText('Claude Code isn’t running', { exact: true }).waitFor();

    for (const id of ['hook', 'shots', 'length', 'tech', 'colour', 'cover']) await question(id).locator('[data-decide-toggle]').click();
    await panel.locator('[data-question-send]').click();
    await panel.locator('[data-question-answered][data-delivery="held"]').waitFor();

    await page.getByRole('button', { name: 'Resume conversation' }).click();
    await typedInto(agents.log, claude.id, /^\[orvanta\] Answers to “One more” \(view ask-2, from the panel\): - What should the hook lead with\? \[hook\]: you decide /, 2);
    await panel.locator('[data-question-answered][data-delivery="delivered"]').waitFor();
    const views = (await ipc(orvanta, 'session_get', { sessionId })).body.views;
    assert.deepEqual(
      views.filter((v) => v.kind === 'question').map((v) => [v.name, v.delivery]),
      [
        ['ask-1', 'sent'],
        ['ask-2', 'sent'],
      ],
    );
    await shot(page, 'delivered');
    assert.deepEqual(problems, []);
  });
});
