// Updating end to end: a copy of the built installation runs `orvanta --browser` against an
// orvanta-backend that serves an update made by scripts/publish-update. The page asks for the
// manifest 10 s after it starts and offers the update in the sidebar; a package tampered with on
// the service is refused for its signature and changes nothing; the genuine one replaces the
// installation's files and orvanta restarts into them.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
//   The installation copied is the folder of ORVANTA_EXE (orvanta, orvanta-window.so,
//   orvanta-agent, orvanta-cli when built, skills/); Debian's minisign and python3 sign and pack it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { appendFile, cp, mkdir, readdir, readFile, readlink, stat, writeFile } from 'node:fs/promises';
import { dirname, join, relative } from 'node:path';
import { test } from 'node:test';

import {
  accountSession,
  API,
  backendSkip,
  camera,
  EXE,
  openPage,
  startBackend,
  startOrvanta,
  stepsOf,
  tempDir,
  waitFor,
} from './harness.mjs';

const { shot } = camera('update');
const PUBLISH = join(import.meta.dirname, '..', '..', 'scripts', 'publish-update');
const ARCH = { x64: 'x86_64', arm64: 'aarch64' }[process.arch];
const MANIFEST = `/download/update/linux-${ARCH}.json`;
const VERSION = '0.2.0';
const PACKAGE = `orvanta-${VERSION}-linux-${ARCH}.zip`;
const PAGE_LINE = /^orvanta: page at (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64})$/;
const SIGNATURE_TEXT = 'The downloaded update failed its signature check, so it was not installed.';
// What an installation is: the files that sit beside the executable.
const INSTALLED = ['orvanta', 'orvanta-window.so', 'orvanta-agent', 'orvanta-cli', 'skills'];

async function updateSkip() {
  const backend = await backendSkip();
  if (backend) return backend;
  if (ARCH === undefined) return `orvanta has no updates for ${process.arch}`;
  for (const program of ['minisign', 'python3']) {
    if (spawnSync('sh', ['-c', `command -v ${program}`]).status !== 0) return `${program} isn't installed: publishing an update needs it`;
  }
  try {
    await stat(join(dirname(EXE), 'orvanta-window.so'));
  } catch {
    return `there is no orvanta-window.so beside ${EXE}: the test copies a whole built installation`;
  }
  return false;
}

const skip = await updateSkip();

/** Copies the installation's files (those that exist) from one folder to another, modes kept. */
async function copyInstallation(from, to) {
  await mkdir(to, { recursive: true });
  for (const name of INSTALLED) {
    try {
      await stat(join(from, name));
    } catch {
      continue;
    }
    await cp(join(from, name), join(to, name), { recursive: true, dereference: true, preserveTimestamps: true });
  }
}

/** Every file below `dir` by its relative path: its SHA-256 and its mode. */
async function contents(dir) {
  const out = {};
  for (const entry of await readdir(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const path = join(entry.parentPath, entry.name);
    const info = await stat(path);
    out[relative(dir, path)] = `${createHash('sha256').update(await readFile(path)).digest('hex')} ${(info.mode & 0o777).toString(8)}`;
  }
  return out;
}

/** The backend's request lines with the time each was logged. */
function backendLog(backend) {
  return backend.output.stderr
    .split('\n')
    .map((line) => line.split(' '))
    .filter((parts) => parts.length >= 5)
    .map(([time, method, path, status]) => ({ time: Date.parse(time), method, path, status: Number(status) }));
}

test('an update published on the backend is offered, refused when tampered with, and installed', { skip }, async (t) => {
  const backend = await startBackend(t);
  const session = await accountSession('updates@example.com', 'correct horse battery');
  const made = await fetch(`${API}/projects`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${session.accessToken}` },
    body: JSON.stringify({ name: 'Juniper Tea' }),
  });
  assert.equal(made.status, 201, await made.text());

  // The running installation, and the build of the newer version: the same programs with a mark
  // at their end (ELF files ignore what follows their sections), so the installed files show
  // which version they are.
  const root = await tempDir(t, 'orvanta-update-');
  const install = join(root, 'install');
  const next = join(root, 'next');
  await copyInstallation(dirname(EXE), install);
  await copyInstallation(dirname(EXE), next);
  for (const name of ['orvanta', 'orvanta-agent']) await appendFile(join(next, name), `\norvanta ${VERSION} update test\n`);

  const published = spawnSync(
    PUBLISH,
    ['--version', VERSION, '--notes', 'Sessions start faster.', '--origin', backend.origin, '--from', next, join(root, 'keys', 'update.key'), backend.data],
    { encoding: 'utf8' },
  );
  assert.equal(published.status, 0, `${published.stdout}${published.stderr}`);
  const pubkey = (await readFile(join(backend.data, 'update-key.pub'))).toString('base64');
  const packagePath = join(backend.data, 'updates', 'update', PACKAGE);
  const genuine = await readFile(packagePath);
  // The service hands out a package altered after it was signed: one byte in its middle.
  const tampered = Buffer.from(genuine);
  tampered[tampered.length >> 1] ^= 0x01;
  await writeFile(packagePath, tampered);

  const before = await contents(install);
  const orvanta = await startOrvanta(t, {
    exe: join(install, 'orvanta'),
    args: ['--update-origin', backend.origin, '--update-pubkey', pubkey],
    files: { 'session.json': { session } },
  });
  const opening = Date.now();
  const { page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));
  const entry = page.getByTestId('update-entry');
  const manifestAsks = () => backendLog(backend).filter((r) => r.method === 'GET' && r.path === MANIFEST);

  await step('the manifest is asked for 10 s after the page starts, and the sidebar offers the update', async () => {
    await entry.filter({ hasText: `Update to ${VERSION}` }).waitFor({ timeout: 60_000 });
    const asks = manifestAsks();
    assert.ok(asks.length >= 1, JSON.stringify(backendLog(backend)));
    assert.equal(asks[0].status, 200);
    // Timers never fire early: the first check can't come before the page has run for 10 s.
    const delay = asks[0].time - opening;
    t.diagnostic(`the manifest was asked for ${delay} ms after the page was opened`);
    assert.ok(delay >= 9_900, `the manifest was asked for ${delay} ms after the page was opened`);
    await shot(page, 'offered');
  });

  await step('a tampered package is refused for its signature, and the installation is unchanged', async () => {
    await entry.click();
    await page.getByText('Update orvanta', { exact: true }).waitFor();
    await page.getByText('Sessions start faster.').waitFor();
    await shot(page, 'panel');
    await page.getByRole('button', { name: 'Install and restart' }).click();
    await page.getByText(SIGNATURE_TEXT).waitFor();
    await page.getByRole('button', { name: 'Try again' }).waitFor();
    const fetched = backendLog(backend).filter((r) => r.path === `/download/update/${PACKAGE}`);
    assert.deepEqual(fetched.map((r) => r.status), [200]);
    assert.deepEqual(await contents(install), before);
    assert.equal(orvanta.child.exitCode, null);
    await shot(page, 'refused');
    assert.deepEqual(problems, []);
  });

  await step('the genuine package replaces the installation and orvanta restarts into it', async () => {
    await writeFile(packagePath, genuine);
    const pagesBefore = orvanta.output.stdout.filter((line) => PAGE_LINE.test(line)).length;
    await page.getByRole('button', { name: 'Try again' }).click();
    await waitFor(
      () => orvanta.output.stdout.filter((line) => PAGE_LINE.test(line)).length > pagesBefore,
      'orvanta’s page line after the restart',
      60_000,
    );
    assert.deepEqual(await contents(install), await contents(next));
    // The process runs the installed executable now: the old one was replaced, not rewritten.
    const exe = await readlink(`/proc/${orvanta.child.pid}/exe`);
    assert.equal(exe, join(install, 'orvanta'));
    assert.equal((await stat(`/proc/${orvanta.child.pid}/exe`)).ino, (await stat(join(install, 'orvanta'))).ino);
    const fetched = backendLog(backend).filter((r) => r.path === `/download/update/${PACKAGE}`);
    assert.deepEqual(fetched.map((r) => r.status), [200, 200]);

    const url = PAGE_LINE.exec(orvanta.output.stdout.filter((line) => PAGE_LINE.test(line)).at(-1))[1];
    const { page: after, problems: afterProblems } = await openPage(t, { ...orvanta, url });
    await after.getByTestId('account-email').filter({ hasText: 'updates@example.com' }).waitFor();
    await shot(after, 'restarted');
    assert.deepEqual(afterProblems, []);
  });
});
