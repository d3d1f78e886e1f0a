// The AI providers tab end to end: the empty tab, a custom endpoint added through its sheet
// against the fake provider (its key lands in a real keyring), the table row, the role sheet
// and removal (the key leaves the keyring).
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
//   ORVANTA_FAKE_PROVIDER overrides where the fake provider program is looked for (by default
//   tests/fakes/providers/orvanta_fake_provider beside orvanta in the build folder).
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { accountSession, backendSkip, FAKE_PROVIDER, fakeProviderSkip, ipc, keyring, openPage, START_LIMIT_MS, startBackend, startOrvanta, startReady, tempDir, waitFor } from './harness.mjs';

const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const PASSWORD = 'correct horse battery';
const KEY = 'sk-e2e-fake-provider-key-4321';
async function skipReason() {
  return (await backendSkip()) || (await fakeProviderSkip());
}

const skip = await skipReason();

async function fakeProvider(t) {
  const { line } = await startReady(t, FAKE_PROVIDER, ['--port', '0', '--key', KEY, '--models', 'fake-chat-1,fake-chat-2,gpt-image-1'], {
    env: { PATH: process.env.PATH },
    ready: /^fake-provider: http:\/\/127\.0\.0\.1:\d+ /,
  });
  return line.split(' ')[1];
}

async function providersFile(orvanta) {
  try {
    return JSON.parse(await readFile(join(orvanta.appDir, 'providers.json'), 'utf8'));
  } catch {
    return null;
  }
}

// Commands whose refusal the tab takes as "nothing found" (detection) or "no plan sign-ins on
// offer" (the agent's choices); orvanta refuses them where they aren't built in.
// Picks an option of a select list. The list closes when anything around it scrolls, and a click
// first scrolls its target into view (the scroll event comes a frame later), so the trigger is
// brought into view and left to settle before it is clicked; a list that closed is opened again.
async function choose(page, combobox, name) {
  const until = Date.now() + START_LIMIT_MS;
  for (;;) {
    await combobox.scrollIntoViewIfNeeded();
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    if ((await combobox.getAttribute('aria-expanded')) !== 'true') await combobox.click();
    try {
      await page.getByRole('option', { name }).click({ timeout: 3000 });
      return;
    } catch (e) {
      if (Date.now() > until) throw e;
    }
  }
}

const TOLERATED = new Set(['providers_detect', 'providers_agent_choices']);
const tolerated = (r) => r.status() === 400 && new URL(r.url()).pathname === '/ipc' && TOLERATED.has(r.request().postDataJSON()?.cmd);

/** orvanta on a fresh backend account, its page open on the AI providers tab. */
async function providersTab(t, { env = {}, files = {}, viewport } = {}) {
  await startBackend(t);
  const session = await accountSession(`p${Date.now()}@example.com`, PASSWORD);
  const orvanta = await startOrvanta(t, { files: { 'session.json': { session }, ...files }, env });
  const { page, problems } = await openPage(t, orvanta, { allowStatus: tolerated, ...(viewport === undefined ? {} : { viewport }) });
  await page.locator('#projects-heading').waitFor();
  await page.getByRole('button', { name: 'Account & settings' }).click();
  await page.getByRole('tablist', { name: 'Account sections' }).getByRole('tab', { name: 'AI providers' }).click();
  return { orvanta, page, problems };
}

test('the empty AI providers tab: the roles to fill and the ways to fill them', { skip }, async (t) => {
  const { page, problems } = await providersTab(t);
  const tabs = page.getByRole('tablist', { name: 'Account sections' });
  assert.deepEqual(await tabs.getByRole('tab').allTextContents(), ['Account', 'Signed-in devices', 'Appearance', 'AI providers', 'CLI & agents']);
  await page.getByRole('heading', { name: 'Add the AI providers orvanta can use for you' }).waitFor();
  const roleRows = page.locator('[data-role-row]');
  assert.deepEqual(await roleRows.evaluateAll((rows) => rows.map((r) => r.dataset.roleRow)), ['agent', 'image']);
  assert.deepEqual(await roleRows.getByText('No provider yet').count(), 2);
  await page.getByText('Keys are kept in the system keyring on this computer.', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'Add provider…' }).waitFor();
  assert.equal(await page.getByRole('region', { name: 'AI providers on this computer' }).count(), 0);
  await page.screenshot({ path: join(ARTIFACTS, 'providers-empty.png'), fullPage: true });
  assert.deepEqual(problems, []);
});

test('a provider with a stored key: its table row, the role sheet, and removal taking the key out of the keyring', { skip }, async (t) => {
  const secrets = await keyring(t);
  const id = 'custom-0badc0de';
  secrets.store(id, KEY);
  const record = {
    id,
    kind: 'custom',
    name: 'Fake gateway',
    baseUrl: 'http://127.0.0.1:9/v1',
    apiStyle: 'chat',
    models: ['fake-chat-1', 'fake-chat-2'],
    imageModels: [],
    last4: '4321',
    addedAt: Date.UTC(2026, 2, 4, 9, 30),
    testedAt: Date.UTC(2026, 2, 4, 9, 30),
    status: 'ok',
    lastError: null,
  };
  const { orvanta, page, problems } = await providersTab(t, { env: secrets.env, files: { 'providers.json': { version: 1, providers: [record], roles: {} } } });

  const table = page.getByRole('region', { name: 'AI providers on this computer' });
  const row = table.locator('tbody tr').filter({ hasText: 'Fake gateway' });
  await row.waitFor();
  assert.match(await row.textContent(), /Agent.*Not used.*Works · tested/);
  const agentRow = page.locator('[data-role-row="agent"]');
  await agentRow.getByText('Not chosen').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'providers-table.png'), fullPage: true });

  // The role sheet: the endpoint and its second model for agent work.
  await agentRow.getByRole('button', { name: 'Choose… Agent work' }).click();
  const roleSheet = page.getByRole('region', { name: 'Agent work' });
  await roleSheet.getByRole('radio', { name: /Fake gateway · ••••4321/, checked: true }).waitFor();
  await choose(page, roleSheet.getByRole('combobox'), 'fake-chat-2');
  await page.screenshot({ path: join(ARTIFACTS, 'providers-role-sheet.png') });
  await roleSheet.getByRole('button', { name: 'Save' }).click();
  await roleSheet.waitFor({ state: 'detached' });
  await agentRow.getByText('fake-chat-2').waitFor();
  assert.match(await agentRow.textContent(), /Fake gateway · http:\/\/127\.0\.0\.1:9\/v1/);
  assert.deepEqual((await providersFile(orvanta)).roles, { agent: { provider: id, model: 'fake-chat-2', shape: null } });
  assert.match(await row.textContent(), /Agent work/);

  // Removal from the row's menu: the role is cleared and the key leaves the keyring.
  await row.getByRole('button', { name: 'More for Fake gateway' }).click();
  await page.getByRole('menuitem', { name: 'Remove…' }).click();
  const confirm = page.getByRole('region', { name: 'Remove Fake gateway?' });
  await confirm.getByText('Deleted from the system keyring').waitFor();
  await confirm.getByRole('button', { name: 'Remove provider' }).click();
  await confirm.getByText('Fake gateway is gone from this computer; agent work has no provider now.').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'providers-removed.png') });
  await confirm.getByRole('button', { name: 'Done' }).click();
  await page.getByRole('heading', { name: 'Add the AI providers orvanta can use for you' }).waitFor();
  const after = await providersFile(orvanta);
  assert.deepEqual(after.providers, []);
  assert.deepEqual(after.roles, {});
  assert.equal(secrets.lookup(id), null);
  assert.deepEqual(problems, []);
});

test('adding a custom endpoint through its sheet, tested against the fake provider', { skip }, async (t) => {
  const secrets = await keyring(t);
  const origin = await fakeProvider(t);
  const { orvanta, page, problems } = await providersTab(t, { env: secrets.env });
  const probe = await ipc(orvanta, 'providers_test', { kind: 'custom', key: null, baseUrl: `${origin}/v1`, apiStyle: 'chat' });
  if (probe.body?.code === 'unsupported') {
    t.skip(`this orvanta can't test provider keys yet: ${probe.body.message}`);
    return;
  }
  if (typeof probe.body?.draft === 'string') await ipc(orvanta, 'providers_discard_draft', { draft: probe.body.draft });

  await page.getByRole('button', { name: 'Add provider…' }).click();
  const chooser = page.getByRole('region', { name: 'Add provider' });
  await choose(page, chooser.getByRole('combobox'), 'Other · a custom endpoint');
  await chooser.getByRole('button', { name: 'Continue…' }).click();
  const sheet = page.getByRole('region', { name: 'Add a custom endpoint' });
  await sheet.getByLabel('Name').fill('Fake gateway');
  await sheet.getByLabel('Base URL').fill(`${origin}/v1`);
  await sheet.getByLabel(/^API key/).fill(`  ${KEY} `);
  await sheet.getByRole('button', { name: 'Test', exact: true }).click();
  await sheet.getByText('Listed by the server · checked just now').waitFor();
  assert.equal(await sheet.getByLabel('API key').inputValue(), `${'•'.repeat(12)}4321`);
  await choose(page, sheet.getByRole('combobox', { name: 'Default model' }), 'fake-chat-2');
  await page.screenshot({ path: join(ARTIFACTS, 'providers-custom-tested.png') });
  await sheet.getByRole('button', { name: 'Add provider' }).click();
  await sheet.waitFor({ state: 'detached' });

  const row = page.getByRole('region', { name: 'AI providers on this computer' }).locator('tbody tr').filter({ hasText: 'Fake gateway' });
  await row.waitFor();
  assert.match(await row.textContent(), /Agent work.*Works · tested/);
  const saved = await providersFile(orvanta);
  const record = saved.providers.find((p) => p.name === 'Fake gateway');
  assert.match(record.id, /^custom-[0-9a-f]{8}$/);
  assert.equal(record.baseUrl, `${origin}/v1`);
  assert.equal(record.models[0], 'fake-chat-2');
  assert.equal(record.last4, '4321');
  assert.equal(JSON.stringify(saved).includes(KEY), false, 'the key never goes into providers.json');
  assert.equal(secrets.lookup(record.id), KEY);
  assert.equal(saved.roles.agent.provider, record.id);
  assert.match(await page.locator('[data-role-row="agent"]').textContent(), /Fake gateway · http:\/\/127\.0\.0\.1:\d+\/v1/);
  await page.screenshot({ path: join(ARTIFACTS, 'providers-added.png'), fullPage: true });
  assert.deepEqual(problems, []);
});

test('the row menu of the only provider opens whole over the table, and Test again from it retests', { skip }, async (t) => {
  const secrets = await keyring(t);
  const origin = await fakeProvider(t);
  const id = 'custom-0badc0de';
  secrets.store(id, KEY);
  const record = {
    id,
    kind: 'custom',
    name: 'Fake gateway',
    baseUrl: `${origin}/v1`,
    apiStyle: 'chat',
    models: ['fake-chat-1'],
    imageModels: [],
    last4: '4321',
    addedAt: Date.UTC(2026, 2, 4, 9, 30),
    testedAt: null,
    status: 'untested',
    lastError: null,
  };
  const { orvanta, page, problems } = await providersTab(t, {
    env: secrets.env,
    files: { 'providers.json': { version: 1, providers: [record], roles: {} } },
    viewport: { width: 1280, height: 900 },
  });
  const row = page.getByRole('region', { name: 'AI providers on this computer' }).locator('tbody tr').filter({ hasText: 'Fake gateway' });
  await row.getByText('Not tested yet').waitFor();
  const trigger = row.getByRole('button', { name: 'More for Fake gateway' });
  await trigger.scrollIntoViewIfNeeded();
  // The menu is placed beside its button when it opens: wait until the settings panel has
  // finished sliding in, or the button moves on after the menu was placed.
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await trigger.click();
  const menu = page.getByRole('menu');
  await menu.waitFor();
  // And until the menu's own opening animation has ended, or it is measured part-scaled.
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  // The menu is drawn whole, beside its button, and no element of the table covers any of it.
  const [box, button] = [await menu.boundingBox(), await trigger.boundingBox()];
  assert.ok(box.y >= 0 && box.y + box.height <= 900 && box.x >= 0 && box.x + box.width <= 1280, JSON.stringify(box));
  assert.ok(Math.abs(box.x + box.width - (button.x + button.width)) <= 1, 'the menu lines up with its button');
  const uncovered = await menu.evaluate((element) =>
    [...element.querySelectorAll('[role="menuitem"]')].every((item) => {
      const r = item.getBoundingClientRect();
      return [0.1, 0.5, 0.9].every((f) => item.contains(document.elementFromPoint(r.left + r.width * f, r.top + r.height / 2)));
    }),
  );
  assert.equal(uncovered, true, 'every item of the menu can be clicked');
  assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), ['Details', 'Test again', 'Remove…']);
  await page.screenshot({ path: join(ARTIFACTS, 'providers-row-menu.png') });

  await menu.getByRole('menuitem', { name: 'Test again' }).click();
  await row.getByText(/^Works · tested /).waitFor();
  await menu.waitFor({ state: 'detached' });
  const saved = (await providersFile(orvanta)).providers[0];
  assert.equal(saved.status, 'ok');
  assert.equal(typeof saved.testedAt, 'number');
  assert.deepEqual(saved.models, ['fake-chat-1', 'fake-chat-2', 'gpt-image-1']);
  assert.equal(await page.getByRole('region', { name: 'Provider', exact: true }).count(), 0, 'a passing test opens no sheet');
  assert.deepEqual(problems, []);
});
