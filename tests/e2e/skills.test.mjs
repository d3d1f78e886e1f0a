// Skills and instructions end to end: the Brand context card opens the main sheet, where a skill
// is made and the project's instructions are written; an agent of a session proposes a draft,
// which the panel's card takes to its review and installs, and a broken draft's card says why it
// was refused; then the project's configuration is exported to a zip through the browser-mode
// save dialog (a fake zenity answers it) and imported back for all projects.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdir, readFile, stat, symlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { agentHome, agentStarted, agentStarts, backendSkip, camera, clickUntil, FAKES, ipc, openPage, panelCommand, signedInWithProject, stepsOf, tempDir, waitFor } from './harness.mjs';

// The zip is read back with Info-ZIP's tools.
function zipToolsSkip() {
  const missing = ['zipinfo', 'unzip'].find((program) => spawnSync('sh', ['-c', `command -v ${program}`]).status !== 0);
  return missing === undefined ? false : `${missing} isn’t installed: the test reads the exported zip with it`;
}
const skip = (await backendSkip()) || zipToolsSkip();
const { shot } = camera('skills');

async function exists(path) {
  try {
    await stat(path);
    return true;
  } catch {
    return false;
  }
}

/** The names of the entries of a zip file, as zipinfo lists them. */
function zipEntries(path) {
  return execFileSync('zipinfo', ['-1', path], { encoding: 'utf8' })
    .split('\n')
    .filter((line) => line !== '');
}

/** The arguments the fake zenity was last started with. */
async function zenityArgs(log) {
  return (await readFile(log, 'utf8')).split('\0').slice(0, -1);
}

const MADE = { name: 'tea-glossary', description: 'Names the teas of Juniper Tea the way the shop does, with the Chinese name first.' };
const PROPOSED = { name: 'steeping-guide', description: 'Writes a short steeping guide for one tea: water, time and how many infusions.' };
const INSTRUCTIONS = '# Juniper Tea\n- Metric first, imperial in brackets.\n- Never promise a ship date.';

test('skills are made, proposed, installed, exported and imported through the page', { skip }, async (t) => {
  const agents = await agentHome(t, { programs: ['claude'] });
  // The browser-mode file choosers are zenity's; the fake answers with the zip's path.
  const transfer = await tempDir(t, 'orvanta-skills-zip-');
  const bin = join(transfer, 'bin');
  await mkdir(bin);
  await symlink(join(FAKES, 'zenity'), join(bin, 'zenity'));
  const zip = join(transfer, 'juniper-tea-agent-config.zip');
  const zenityLog = join(transfer, 'zenity.log');
  const projectName = 'Juniper Tea';
  const { project, session, orvanta } = await signedInWithProject(t, {
    email: 'skills@example.com',
    projectName,
    env: {
      ...agents.env,
      PATH: `${bin}:${process.env.PATH}`,
      DISPLAY: ':e2e',
      ZENITY_FAKE_ANSWER: zip,
      ZENITY_FAKE_LOG: zenityLog,
    },
  });
  const data = orvanta.appDir;
  const projectRoot = join(data, 'projects', project.id);
  const { page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));
  const sheet = (title) => page.getByRole('region', { name: title, exact: true });
  const main = sheet('Skills and instructions');
  const nav = page.locator('#project-nav');
  let sessionId = null;
  let start = null;
  let dir = null;

  await step('the Brand context card opens the main sheet, where a skill is made', async () => {
    await nav.getByRole('button', { name: projectName }).first().click();
    await nav.getByRole('button', { name: 'Brand context' }).first().click();
    const card = page.getByTestId('skills-card');
    await card.getByRole('heading', { name: 'Agent skills and instructions' }).waitFor();
    await card.getByText('no instructions yet', { exact: false }).waitFor();
    await shot(page, 'card');
    await card.getByRole('button', { name: 'Open skills and instructions' }).click();
    await main.getByText(`What agents follow in ${projectName} on this computer`, { exact: false }).waitFor();
    await main.getByText('No skills for this project yet', { exact: true }).waitFor();
    await shot(page, 'main');

    await main.getByRole('button', { name: 'New skill', exact: true }).click();
    const form = sheet('New skill');
    await form.getByLabel('Name', { exact: true }).fill(MADE.name);
    await form.getByLabel('Description', { exact: true }).fill(MADE.description);
    await shot(page, 'new-skill');
    await form.getByRole('button', { name: 'Create skill' }).click();
    await form.getByText(`Created ${MADE.name}`, { exact: true }).waitFor();
    await form.getByText(`/${MADE.name}`, { exact: true }).waitFor();
    await shot(page, 'created');
    await form.getByRole('button', { name: 'Done' }).click();
    await form.waitFor({ state: 'detached' });

    await main.getByRole('button', { name: `${MADE.name}: details` }).waitFor();
    await main.getByRole('switch', { name: `Turn off ${MADE.name}` }).waitFor();
    const skillMd = await readFile(join(projectRoot, 'skills', MADE.name, 'SKILL.md'), 'utf8');
    assert.match(skillMd, /^---\n/);
    assert.ok(skillMd.includes(`name: ${MADE.name}`), skillMd);
    assert.ok(skillMd.includes(MADE.description), skillMd);
  });

  await step('the project’s instructions are written and saved to AGENTS.md', async () => {
    await main.getByRole('button', { name: 'Write This project' }).click();
    const editor = sheet('Instructions for this project');
    await editor.getByText('Save creates AGENTS.md in this project’s folder.', { exact: true }).waitFor();
    await editor.getByRole('textbox', { name: 'Instructions for this project' }).fill(INSTRUCTIONS);
    await editor.getByText('Agents see it from their next session.', { exact: true }).waitFor();
    await shot(page, 'instructions');
    await editor.getByRole('button', { name: 'Save', exact: true }).click();
    await editor.waitFor({ state: 'detached' });
    assert.equal(await readFile(join(projectRoot, 'AGENTS.md'), 'utf8'), `${INSTRUCTIONS}\n`);
    await main.getByText('Juniper Tea · Metric first, imperial in brackets. · Never promise a ship date.', { exact: true }).waitFor();
    await main.getByRole('button', { name: 'Edit This project' }).waitFor();
    await shot(page, 'main-filled');
    // The made skill and the built-in ones are on; the line ends with the project's instructions.
    await page.getByTestId('skills-card').getByText(/\d+ skills on · instructions for this project$/).waitFor();
  });

  await step('a session with an agent in it', async () => {
    await main.getByRole('button', { name: 'Close' }).first().click();
    await main.waitFor({ state: 'detached' });
    await nav.getByRole('button', { name: 'Studio' }).first().click();
    await page.getByRole('button', { name: 'New session' }).first().click();
    await waitFor(async () => {
      const listed = await ipc(orvanta, 'sessions_list', { userId: session.user.id, projectId: project.id });
      sessionId = listed.body.items[0]?.id ?? null;
      return sessionId !== null && (await ipc(orvanta, 'session_get', { sessionId })).status === 200;
    }, 'the new session listed and open');
    const started = await ipc(orvanta, 'agent_start', { sessionId, req: { kind: 'claude' } });
    assert.equal(started.status, 200, JSON.stringify(started.body));
    start = await agentStarted(agents.log, started.body.id);
    dir = start.env.ORVANTA_SESSION_DIR;
  });

  const tab = (title) => page.getByRole('tablist', { name: 'Views' }).getByRole('tab', { name: title });

  await step('the agent’s proposal is reviewed from its card and installed for this project', async () => {
    const draft = join(dir, 'work', 'skills', PROPOSED.name);
    await mkdir(draft, { recursive: true });
    await writeFile(
      join(draft, 'SKILL.md'),
      `---\nname: ${PROPOSED.name}\ndescription: ${PROPOSED.description}\n---\n\n# Steeping guide\n\n1. Water temperature in °C.\n2. Time per infusion.\n3. How many infusions the leaves give.\n`,
    );
    await writeFile(join(draft, 'teas.md'), '- Longjing: 80 °C, 2 min, 3 infusions\n');
    const reply = await panelCommand(start, { cmd: 'skill_propose', name: PROPOSED.name });
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    assert.equal(reply.body.ok, true);

    await tab(PROPOSED.name).click();
    const card = page.locator('[data-skill-card]');
    await waitFor(async () => (await card.getAttribute('data-skill-card').catch(() => null)) === 'proposed', 'the proposal card');
    await card.getByText('Needs review', { exact: true }).waitFor();
    await card.getByText(PROPOSED.description, { exact: true }).waitFor();
    await card.getByText(/2 files · \d+ B/).waitFor();
    await shot(page, 'proposal-card');

    // The main sheet, opened from the session's header, lists it too.
    const header = page.getByRole('button', { name: 'Skills', exact: true });
    await clickUntil(header, async () => (await header.getAttribute('aria-pressed')) === 'true', 'the header’s Skills shown pressed');
    await main.getByText('This session read them when it opened.', { exact: false }).waitFor();
    await main.getByText('Proposed by agents', { exact: true }).waitFor();
    await main.getByRole('button', { name: `Review ${PROPOSED.name}` }).getByText('Needs review', { exact: true }).waitFor();
    await shot(page, 'main-proposed');
    await main.getByRole('button', { name: 'Close' }).first().click();
    await main.waitFor({ state: 'detached' });

    const review = sheet('Review proposed skill');
    await clickUntil(card.getByRole('button', { name: 'Review…' }), () => review.isVisible(), 'the review sheet');
    await review.getByRole('heading', { name: 'What changes' }).waitFor();
    await review.getByText('New skill', { exact: true }).waitFor();
    await review.getByText(`Nothing in ${projectName} or in your skills for all projects has this name.`, { exact: true }).waitFor();
    await review.getByText('orvanta can’t tell what a CLI agent read before drafting. Read the SKILL.md before you install.', { exact: true }).waitFor();
    assert.equal(await review.getByRole('radio', { name: /^This project/ }).getAttribute('aria-checked'), 'true');
    await shot(page, 'review');
    await review.getByRole('button', { name: 'Install', exact: true }).click();
    await review.getByText(/^Installed for this project · \d\d:\d\d$/).waitFor();
    await review.getByRole('button', { name: 'Done' }).waitFor();
    await waitFor(async () => (await card.getAttribute('data-skill-card')) === 'installed', 'the card marked installed');
    await shot(page, 'installed');

    const installed = join(projectRoot, 'skills', PROPOSED.name);
    assert.equal(await readFile(join(installed, 'SKILL.md'), 'utf8'), await readFile(join(draft, 'SKILL.md'), 'utf8'));
    assert.equal(await readFile(join(installed, 'teas.md'), 'utf8'), '- Longjing: 80 °C, 2 min, 3 infusions\n');
    await review.getByRole('button', { name: 'Done' }).click();
    await review.waitFor({ state: 'detached' });
    await card.getByText(/^Installed for this project · \d\d:\d\d$/).waitFor();
    await shot(page, 'installed-card');
    // The proposing agent is told in its terminal.
    const told = `[orvanta] The person installed the skill “${PROPOSED.name}” you proposed, for this project`;
    await waitFor(async () => {
      const mine = (await agentStarts(agents.log)).find((s) => s.pid === start.pid);
      return mine?.input.some((line) => line.includes(told)) ?? false;
    }, 'the install typed to the agent');
  });

  await step('a draft that breaks the install rules shows its refusal on its card', async () => {
    const broken = join(dir, 'work', 'skills', 'loose-notes');
    await mkdir(broken, { recursive: true });
    await writeFile(join(broken, 'SKILL.md'), '# Loose notes\n\nNo front matter here.\n');
    const reply = await panelCommand(start, { cmd: 'skill_propose', name: 'loose-notes' });
    assert.equal(reply.status, 422, JSON.stringify(reply.body));
    assert.equal(reply.body.error.code, 'skill_refused');

    await tab('loose-notes').click();
    const card = page.locator('[data-skill-card]');
    await waitFor(async () => (await card.getAttribute('data-skill-card').catch(() => null)) === 'refused', 'the refused card');
    await card.getByText('Can’t install this skill', { exact: true }).waitFor();
    await card.getByText('SKILL.md doesn’t start with a front matter between --- lines.', { exact: true }).waitFor();
    await shot(page, 'refused-card');
    await card.getByRole('button', { name: 'Review…' }).click();
    const review = sheet('Review proposed skill');
    await review.getByText('What was refused', { exact: true }).waitFor();
    await review.getByText(/^1 file breaks the install rules\. Nothing was copied\./).waitFor();
    await shot(page, 'refused-review');
    await review.getByRole('button', { name: 'Close' }).last().click();
    await review.waitFor({ state: 'detached' });
    assert.equal(await exists(join(projectRoot, 'skills', 'loose-notes')), false, 'nothing of it installed');
  });

  await step('the project’s configuration is exported to the zip the save dialog named', async () => {
    const header = page.getByRole('button', { name: 'Skills', exact: true });
    await clickUntil(header, async () => (await header.getAttribute('aria-pressed')) === 'true', 'the header’s Skills shown pressed');
    await main.getByText('This session read them when it opened.', { exact: false }).waitFor();
    await main.getByRole('button', { name: `${PROPOSED.name}: details` }).waitFor();
    await main.getByRole('button', { name: 'Export…' }).click();
    const exporter = sheet('Export skills and instructions');
    await exporter.getByText('Instructions, 2 skills', { exact: true }).waitFor();
    await exporter.getByText(`${PROPOSED.name}, ${MADE.name}`, { exact: true }).waitFor();
    await shot(page, 'export');
    await exporter.getByRole('button', { name: 'Export…' }).click();
    await exporter.waitFor({ state: 'detached' });
    await main.getByText(/^Exported juniper-tea-agent-config\.zip · [\d.]+ (B|KB)$/).waitFor();
    await main.getByText(zip, { exact: true }).waitFor();
    await shot(page, 'exported');

    const asked = await zenityArgs(zenityLog);
    assert.ok(asked.includes('--save'), asked.join(' '));
    assert.ok(asked.some((a) => a.startsWith('--filename=') && a.endsWith('juniper-tea-agent-config.zip')), asked.join(' '));
    const entries = zipEntries(zip);
    for (const name of [MADE.name, PROPOSED.name]) {
      assert.ok(
        entries.some((e) => e.endsWith(`skills/${name}/SKILL.md`)),
        `${name} in the zip: ${entries.join(', ')}`,
      );
    }
    const teas = entries.find((e) => e.endsWith(`skills/${PROPOSED.name}/teas.md`));
    assert.ok(teas !== undefined, entries.join(', '));
    assert.equal(execFileSync('unzip', ['-p', zip, teas], { encoding: 'utf8' }), '- Longjing: 80 °C, 2 min, 3 infusions\n');
    assert.ok(entries.some((e) => e.endsWith('AGENTS.md')), entries.join(', '));
  });

  await step('the zip is imported for all your projects', async () => {
    await main.getByRole('button', { name: 'Import…' }).click();
    const importer = sheet('Review import');
    await importer.getByText('juniper-tea-agent-config.zip', { exact: true }).waitFor();
    await importer.getByText('Import only what you trust', { exact: true }).waitFor();
    // Compared with this project, everything is its own already.
    await importer.getByText('Everything in this zip is the same as yours. Importing changes nothing.', { exact: true }).waitFor();
    await importer.getByRole('radio', { name: /^All your projects/ }).click();
    await importer.getByText(/^3 to import · \d+ skipped$/).waitFor();
    await importer.getByRole('button', { name: `Review ${PROPOSED.name}` }).waitFor();
    await shot(page, 'import');
    await importer.getByRole('button', { name: 'Import', exact: true }).click();
    await importer.waitFor({ state: 'detached' });
    await main.getByText('Imported juniper-tea-agent-config.zip', { exact: true }).waitFor();
    await main.getByText('Into all your projects: 2 skills, the instructions. Sessions see them when they next open.', { exact: true }).waitFor();
    await shot(page, 'imported');

    const asked = await zenityArgs(zenityLog);
    assert.ok(!asked.includes('--save'), asked.join(' '));
    for (const name of [MADE.name, PROPOSED.name]) {
      assert.equal(
        await readFile(join(data, 'agent', 'skills', name, 'SKILL.md'), 'utf8'),
        await readFile(join(projectRoot, 'skills', name, 'SKILL.md'), 'utf8'),
      );
    }
    assert.equal(await readFile(join(data, 'agent', 'AGENTS.md'), 'utf8'), `${INSTRUCTIONS}\n`);
    // The personal skills are hidden in this project by its own of the same names.
    await main.getByRole('button', { name: `${MADE.name}, hidden` }).waitFor();
    await shot(page, 'main-after-import');
  });

  await step('nothing went wrong on the page', async () => {
    assert.deepEqual(problems, []);
  });
});
