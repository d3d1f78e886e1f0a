// A plan sign-in end to end: orvanta (a copy, so that it finds the scripted stand-in of
// orvanta-agent beside itself) offers the plan the stand-in's catalog can sign in to; its sheet
// opens the provider's page (a stand-in xdg-open writes it down), shows the device code, takes
// the code the browser showed, and closes once the token is stored (in a real keyring) and the
// provider recorded.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
//   ORVANTA_AGENT_SCRIPT overrides where the stand-in is looked for (by default
//   tests/fakes/agent_script/orvanta_agent_script beside orvanta in the build folder).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { access, chmod, constants, copyFile, link, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, test } from 'node:test';

const ORIGINAL_EXE = process.env.ORVANTA_EXE;
const AGENT_SCRIPT =
  process.env.ORVANTA_AGENT_SCRIPT ?? (ORIGINAL_EXE ? join(dirname(ORIGINAL_EXE), 'tests/fakes/agent_script/orvanta_agent_script') : '');
const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const TOKEN = { type: 'oauth', access: 'acc-e2e-secret-token', refresh: 'ref-e2e-secret-token', expires: 4102444800000 };

// The stand-in's script: a catalog that can sign in to Claude, and a sign-in that shows a page
// with a code, asks for the code the browser shows, stores the token through a lease and is done.
const SCRIPT = {
  log: true,
  catalog: [{ write: { t: 'catalog', providers: [{ id: 'anthropic', name: 'Anthropic', signIn: true, models: [] }] } }],
  login: [
    { expect: { t: 'init_login', provider: 'anthropic' } },
    { write: { t: 'login', kind: 'open_url', url: 'https://claude.ai/oauth/authorize?client=orvanta', code: 'QX7-42', instructions: '' } },
    { write: { t: 'login', kind: 'prompt', id: 'p1', message: 'Code from claude.ai', placeholder: 'Paste the code', secret: false } },
    { expect: { t: 'cmd', op: 'login_input', promptId: 'p1', value: 'browser-code-99' } },
    { write: { t: 'login', kind: 'progress', message: 'Checking the code with claude.ai…' } },
    { req: { id: 'r1', op: 'cred.modify_begin', providerId: 'anthropic' }, save: 'begun' },
    { req: { id: 'r2', op: 'cred.modify_end', lease: '${begun.result.lease}', write: true, credential: TOKEN } },
    { sleep: 400 },
    { write: { t: 'login', kind: 'done' } },
  ],
};

async function skipReason() {
  if (!ORIGINAL_EXE) return 'ORVANTA_EXE is not set: point it at a built orvanta executable to run this test';
  if (!process.env.ORVANTA_BACKEND) return 'ORVANTA_BACKEND is not set: point it at a built orvanta-backend to run this test';
  try {
    await access(AGENT_SCRIPT, constants.X_OK);
  } catch {
    return `the scripted orvanta-agent isn't at ${AGENT_SCRIPT}: build orvanta_agent_script or set ORVANTA_AGENT_SCRIPT`;
  }
  for (const program of ['dbus-daemon', 'gnome-keyring-daemon', 'dbus-send', 'secret-tool']) {
    if (spawnSync('sh', ['-c', `command -v ${program}`]).status !== 0) return `${program} isn't installed: the test needs a real keyring`;
  }
  return false;
}

const skip = await skipReason();

// orvanta and the stand-in side by side (hard links where they can be, copies otherwise): the
// harness starts whatever ORVANTA_EXE names, so it is pointed at the copy before it is loaded.
async function place(from, to) {
  try {
    await link(from, to);
  } catch {
    await copyFile(from, to);
    await chmod(to, 0o755);
  }
}
let folder = '';
if (!skip) {
  folder = await mkdtemp(join(tmpdir(), 'orvanta-e2e-signin-bin-'));
  await place(ORIGINAL_EXE, join(folder, 'orvanta'));
  await place(AGENT_SCRIPT, join(folder, 'orvanta-agent'));
  await writeFile(join(folder, 'orvanta-agent.script.json'), JSON.stringify(SCRIPT));
  process.env.ORVANTA_EXE = join(folder, 'orvanta');
  after(() => rm(folder, { recursive: true, force: true }));
}
const { accountSession, fakeOpener, keyring, openPage, startBackend, startOrvanta, waitFor } = await import('./harness.mjs');

async function agentLog() {
  try {
    return (await readFile(join(folder, 'orvanta-agent.log'), 'utf8'))
      .split('\n')
      .filter((line) => line !== '')
      .map((line) => JSON.parse(line));
  } catch {
    return [];
  }
}

test('a plan sign-in through its sheet: the page opened, the code shown, a prompt answered, the provider added', { skip }, async (t) => {
  const secrets = await keyring(t);
  const opener = await fakeOpener(t);
  await startBackend(t);
  const session = await accountSession(`s${Date.now()}@example.com`, 'correct horse battery');
  const orvanta = await startOrvanta(t, {
    files: { 'session.json': { session } },
    env: { ...secrets.env, ...opener.env },
  });
  const { page, problems } = await openPage(t, orvanta, {
    allowStatus: (r) => r.status() === 400 && new URL(r.url()).pathname === '/ipc' && r.request().postDataJSON()?.cmd === 'providers_detect',
  });
  await page.locator('#projects-heading').waitFor();
  await page.getByRole('button', { name: 'Account & settings' }).click();
  await page.getByRole('tablist', { name: 'Account sections' }).getByRole('tab', { name: 'AI providers' }).click();

  // The plan the agent's catalog can sign in to is offered.
  await page.getByRole('button', { name: 'Sign in with Claude Pro/Max' }).click();
  const sheet = page.getByRole('region', { name: /Claude Pro\/Max/ });
  await sheet.getByRole('button', { name: 'Continue in browser' }).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'signin-intro.png') });
  await sheet.getByRole('button', { name: 'Continue in browser' }).click();

  // The device code and the question from the agent.
  await sheet.getByLabel('Sign-in code').filter({ hasText: 'QX7-42' }).waitFor();
  const answer = sheet.getByLabel('Code from claude.ai');
  await answer.waitFor();
  await waitFor(async () => (await opener.urls()).length > 0, 'orvanta opening the sign-in page');
  assert.deepEqual(await opener.urls(), ['https://claude.ai/oauth/authorize?client=orvanta']);
  await page.screenshot({ path: join(ARTIFACTS, 'signin-code-and-prompt.png') });

  await answer.fill('browser-code-99');
  await sheet.getByRole('button', { name: 'Continue', exact: true }).click();
  await sheet.waitFor({ state: 'detached' });

  // Recorded: the table row, the agent role, the token in the keyring and nowhere else.
  const row = page.getByRole('region', { name: 'AI providers on this computer' }).locator('tbody tr').filter({ hasText: 'Claude Pro/Max' });
  await row.waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'signin-done.png'), fullPage: true });
  const saved = JSON.parse(await readFile(join(orvanta.appDir, 'providers.json'), 'utf8'));
  const record = saved.providers.find((p) => p.id === 'signin-anthropic');
  assert.equal(record?.auth, 'signin');
  assert.equal(record?.status, 'ok');
  assert.equal(saved.roles.agent?.provider, 'signin-anthropic');
  assert.equal(JSON.stringify(saved).includes(TOKEN.access), false);
  assert.deepEqual(JSON.parse(secrets.lookup('signin:anthropic')), TOKEN);
  const lines = (await agentLog()).filter((e) => e.t === 'in').map((e) => e.line);
  assert.deepEqual(
    lines.find((l) => l.t === 'cmd'),
    { t: 'cmd', id: 'c-1', op: 'login_input', promptId: 'p1', value: 'browser-code-99' },
  );
  assert.deepEqual(problems, []);
});
