// The Codex sheet end to end: the scripted Codex CLI (tests/fakes/codex) in the HOME's .local/bin,
// where orvanta's search path finds it; the sheet asks it through providers_codex_status, shows the
// plan and its usage window, and adds Codex through providers_add_codex; a signed-out CLI is shown
// as such until the person signs in and checks again.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
//   ORVANTA_FAKE_CODEX overrides where the scripted Codex CLI is looked for (by default
//   tests/fakes/codex/bin/codex beside orvanta in the build folder).
import assert from 'node:assert/strict';
import { access, constants, mkdir, readFile, symlink, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { test } from 'node:test';

import { accountSession, backendSkip, EXE, FAKES, openPage, startBackend, startOrvanta, tempDir } from './harness.mjs';

const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const PASSWORD = 'correct horse battery';
const FAKE_CODEX = process.env.ORVANTA_FAKE_CODEX ?? (EXE ? join(dirname(EXE), 'tests/fakes/codex/bin/codex') : '');

async function skipReason() {
  const backend = await backendSkip();
  if (backend) return backend;
  try {
    await access(FAKE_CODEX, constants.X_OK);
  } catch {
    return `the scripted Codex CLI isn't at ${FAKE_CODEX}: build orvanta_fake_codex or set ORVANTA_FAKE_CODEX`;
  }
  return false;
}

const skip = await skipReason();

/** A HOME whose .local/bin holds the scripted Codex CLI; `behave` rewrites what it does. */
async function codexHome(t, behaviour) {
  const root = await tempDir(t, 'orvanta-codex-');
  const home = join(root, 'home');
  await mkdir(join(home, '.local', 'bin'), { recursive: true });
  await symlink(FAKE_CODEX, join(home, '.local', 'bin', 'codex'));
  const shell = join(root, 'shell', 'bash');
  await mkdir(dirname(shell), { recursive: true });
  await symlink(join(FAKES, 'shells', 'bash'), shell);
  const behave = (b) => writeFile(join(home, '.fake-codex.json'), JSON.stringify(b));
  await behave(behaviour);
  return { home, behave, env: { HOME: home, SHELL: shell } };
}

// Commands the tab may find refused where they aren't built in: taken as "nothing on offer".
const TOLERATED = new Set(['providers_agent_choices']);
const tolerated = (r) => r.status() === 400 && new URL(r.url()).pathname === '/ipc' && TOLERATED.has(r.request().postDataJSON()?.cmd);

async function providersTab(t, env) {
  await startBackend(t);
  const session = await accountSession(`codex${Date.now()}@example.com`, PASSWORD);
  const orvanta = await startOrvanta(t, { files: { 'session.json': { session } }, env });
  const { page, problems } = await openPage(t, orvanta, { allowStatus: tolerated });
  await page.locator('#projects-heading').waitFor();
  await page.getByRole('button', { name: 'Account & settings' }).click();
  await page.getByRole('tablist', { name: 'Account sections' }).getByRole('tab', { name: 'AI providers' }).click();
  return { orvanta, page, problems };
}

async function providersFile(orvanta) {
  try {
    return JSON.parse(await readFile(join(orvanta.appDir, 'providers.json'), 'utf8'));
  } catch {
    return null;
  }
}

test('the Codex sheet: a signed-in CLI with its plan and usage window, added for both roles', { skip }, async (t) => {
  const resetsAt = Math.floor(Date.UTC(2026, 11, 15, 3, 30) / 1000);
  const codex = await codexHome(t, {
    version: 'codex-cli 0.77.0',
    account: { type: 'chatgpt', planType: 'plus' },
    rateLimits: { primary: { usedPercent: 42.5, windowDurationMins: 300, resetsAt } },
  });
  const { orvanta, page, problems } = await providersTab(t, codex.env);

  const card = page.getByRole('region', { name: 'Add the AI providers orvanta can use for you' });
  await card.getByText('Found on this computer').waitFor();
  await card.getByRole('button', { name: 'Use Codex…' }).click();

  const sheet = page.getByRole('region', { name: 'Use your Codex account' });
  await sheet.getByText('ChatGPT Plus').waitFor();
  await sheet.getByText('Codex CLI · 0.77.0').waitFor();
  await sheet.getByText(join(codex.home, '.local', 'bin', 'codex')).waitFor();
  const bar = sheet.getByRole('progressbar', { name: 'Plan limit used' });
  assert.equal(await bar.getAttribute('aria-valuenow'), '43');
  assert.match(await sheet.textContent(), /43% of the 5-hour limit used · resets at /);
  assert.equal(await sheet.getByRole('button', { name: 'Use Codex' }).isEnabled(), true);
  await page.screenshot({ path: join(ARTIFACTS, 'codex-signed-in.png') });

  await sheet.getByRole('button', { name: 'Use Codex' }).click();
  await sheet.waitFor({ state: 'detached' });
  const row = page.getByRole('region', { name: 'AI providers on this computer' }).locator('tbody tr').filter({ hasText: 'Codex' });
  await row.waitFor();
  const saved = await providersFile(orvanta);
  assert.deepEqual(
    saved.providers.map((p) => [p.id, p.kind, p.name, p.status]),
    [['codex', 'codex', 'Codex', 'ok']],
  );
  assert.deepEqual(saved.roles, {
    agent: { provider: 'codex', model: null, shape: null },
    image: { provider: 'codex', model: null, shape: '9:16' },
  });
  await page.screenshot({ path: join(ARTIFACTS, 'codex-added.png'), fullPage: true });
  assert.deepEqual(problems, []);
});

test('the Codex sheet: a signed-out CLI, then signed in and checked again', { skip }, async (t) => {
  const codex = await codexHome(t, { account: null });
  const { orvanta, page, problems } = await providersTab(t, codex.env);

  const card = page.getByRole('region', { name: 'Add the AI providers orvanta can use for you' });
  await card.getByRole('button', { name: 'Use Codex…' }).click();
  const sheet = page.getByRole('region', { name: 'Use your Codex account' });
  await sheet.getByText('Codex isn’t signed in').waitFor();
  await sheet.getByText('Not signed in', { exact: true }).waitFor();
  await sheet.getByText('codex login', { exact: true }).waitFor();
  assert.equal(await sheet.getByRole('button', { name: 'Use Codex' }).isDisabled(), true);
  await page.screenshot({ path: join(ARTIFACTS, 'codex-signed-out.png') });

  // The person signs in in a terminal and checks again.
  await codex.behave({ account: { type: 'chatgpt', planType: 'pro' }, rateLimits: { primary: null } });
  await sheet.getByRole('button', { name: 'Check again' }).first().click();
  await sheet.getByText('ChatGPT Pro').waitFor();
  assert.equal(await sheet.getByRole('progressbar').count(), 0);
  await sheet.getByRole('button', { name: 'Use Codex' }).click();
  await sheet.waitFor({ state: 'detached' });
  const saved = await providersFile(orvanta);
  assert.equal(saved.providers[0].id, 'codex');
  assert.deepEqual(problems, []);
});
