// The session panel's images and its video Studio end to end: an agent asks for images through
// its token on the session's loopback server, with the fake provider (a program of its own, its
// key in a real keyring) as the image provider; the images card shows the items as they arrive,
// cancels a running job, shows a failure and retries only what is missing. Then the Studio opens
// the session's video project with the fake HyperFrames, which serves it, in a sandboxed frame.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { mkdir, symlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  agentHome,
  agentStarted,
  backendSkip,
  camera,
  FAKE_PROVIDER,
  fakeProviderSkip,
  FAKES,
  ipc,
  keyring,
  openPage,
  panelCommand,
  signedInWithProject,
  startReady,
  stepsOf,
  waitFor,
} from './harness.mjs';

const skip = (await backendSkip()) || (await fakeProviderSkip());
const { shot } = camera('images');
const KEY = 'sk-e2e-images-5150';

/** The job states of one images view as the page draws it: the job's, then each item's. */
async function drawn(page) {
  const card = page.locator('[data-images-view]');
  if ((await card.count()) === 0) return null;
  return card.evaluate((el) => ({
    job: el.getAttribute('data-job-state'),
    items: [...el.querySelectorAll('[data-images-item]')].map((i) => i.getAttribute('data-item-state')),
    loaded: [...el.querySelectorAll('[data-images-item] img')].filter((img) => img.complete && img.naturalWidth > 0).length,
  }));
}

/** The agent picker asks for the agents' AI providers; only an image provider is set up here. */
function noAgentProvider(response) {
  return response.status() === 400 && JSON.parse(response.request().postData() ?? '{}').cmd === 'providers_agent_choices';
}

async function drawnUntil(page, check, what) {
  let last = null;
  await waitFor(async () => {
    last = await drawn(page);
    return last !== null && check(last);
  }, what).catch((e) => {
    throw new Error(`${e.message}; the card shows ${JSON.stringify(last)}`);
  });
  return last;
}

// The provider's answers, one per image request in the order the steps below ask: three slow
// ones (the images arrive one by one), one that never comes (cancelled), then one image and a
// limit; every later request gets an image.
const SEQUENCE = 'seq/ok:1500,ok:1500,ok:1500,silent,ok,429';

test('images arrive, are cancelled, fail and are retried; the Studio frames the video project', { skip }, async (t) => {
  const secrets = await keyring(t);
  const { line } = await startReady(t, FAKE_PROVIDER, ['--port', '0', '--key', KEY], { ready: /^fake-provider: / });
  const origin = /http:\/\/127\.0\.0\.1:\d+/.exec(line)[0];
  secrets.store('imagery', KEY);
  const record = {
    id: 'imagery',
    kind: 'openai',
    name: 'Imagery',
    baseUrl: `${origin}/${SEQUENCE}/v1`,
    apiStyle: null,
    models: ['gpt-image-1'],
    imageModels: ['gpt-image-1'],
    last4: '5150',
    addedAt: 1,
    testedAt: null,
    status: 'ok',
    lastError: null,
  };
  const agents = await agentHome(t, { programs: ['claude'] });
  // HyperFrames where installers put programs, so the agents' search path finds it.
  await symlink(join(FAKES, 'hyperframes'), join(agents.bin, 'hyperframes'));
  const projectName = 'Juniper Tea';
  const { project, session, orvanta } = await signedInWithProject(t, {
    email: 'images@example.com',
    projectName,
    env: { ...agents.env, ...secrets.env, FAKE_HYPERFRAMES_SERVE: '1' },
    files: {
      'providers.json': {
        version: 1,
        providers: [record],
        roles: { image: { provider: 'imagery', model: 'gpt-image-1', shape: '1:1' } },
      },
    },
  });
  const { page, problems } = await openPage(t, orvanta, { allowStatus: noAgentProvider });
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));
  let sessionId = null;
  let start = null;
  let dir = null;
  const generate = async (body) => {
    const reply = await panelCommand(start, { cmd: 'image_generate', ...body });
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    return reply.body.data;
  };
  const tab = (title) => page.getByRole('tablist', { name: 'Views' }).getByRole('tab', { name: title });

  await step('a session with an agent in it', async () => {
    const nav = page.locator('#project-nav');
    await nav.getByRole('button', { name: projectName }).first().click();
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

  await step('images arrive one by one, with provider, model and shape', async () => {
    const data = await generate({ prompt: 'A tin of jasmine tea on a wooden table', count: 3, title: 'Tea tins' });
    assert.equal(data.message, 'Generating 3 in the panel as “Tea tins” (Imagery · gpt-image-1, from Account & settings → AI providers).');
    await tab('Tea tins').click();
    await page.locator('[data-images-provider]').getByText('Imagery · gpt-image-1 · 1:1', { exact: true }).waitFor();
    // One made and shown while the next is still being made.
    const live = await drawnUntil(page, (d) => d.job === 'running' && d.items[0] === 'done' && d.items[1] === 'working' && d.loaded === 1, 'the first image shown while the second is made');
    assert.deepEqual(live.items, ['done', 'working', 'waiting']);
    await page.locator('[data-images-cancel]').waitFor();
    await shot(page, 'live');
    await drawnUntil(page, (d) => d.job === 'done' && d.loaded === 3, 'all three images shown');
    assert.equal(await page.locator('[data-images-cancel]').count(), 0, 'no Cancel once it ended');
    assert.equal(await page.locator('[data-images-retry]').count(), 0, 'nothing to retry');
    await shot(page, 'done');
  });

  await step('a running job cancelled from the card', async () => {
    await generate({ prompt: 'A teapot', count: 2, title: 'Slow pot' });
    await tab('Slow pot').click();
    await drawnUntil(page, (d) => d.job === 'running' && d.items[0] === 'working', 'the first image being made');
    await page.locator('[data-images-cancel]').click();
    const ended = await drawnUntil(page, (d) => d.job === 'cancelled', 'the job cancelled');
    assert.deepEqual(ended.items, ['cancelled', 'cancelled']);
    await page.locator('[data-images-state]').getByText('Cancelled', { exact: true }).waitFor();
    assert.equal(await page.locator('[data-images-cancel]').count(), 0);
    await shot(page, 'cancelled');
  });

  await step('a failed second image, then Retry makes only that one', async () => {
    await generate({ prompt: 'Two cups of green tea', count: 2, title: 'Cups' });
    await tab('Cups').click();
    const failed = await drawnUntil(page, (d) => d.job === 'failed', 'the job failed');
    assert.deepEqual(failed.items, ['done', 'failed']);
    assert.equal(failed.loaded, 1);
    await page.locator('[data-images-failure]').waitFor();
    const message = await page.locator('[data-images-failure]').textContent();
    assert.ok(message.trim() !== '', 'the failure says why');
    await page.locator('[data-images-retry]').waitFor();
    await shot(page, 'failed-job');
    const before = (await ipc(orvanta, 'session_get', { sessionId })).body;
    const firstFile = before.views.find((v) => v.title === 'Cups').job.items[0].file;
    await page.locator('[data-images-retry]').click();
    await drawnUntil(page, (d) => d.job === 'done' && d.loaded === 2, 'both images after the retry');
    assert.equal(await page.locator('[data-images-failure]').count(), 0);
    const after = (await ipc(orvanta, 'session_get', { sessionId })).body.views.find((v) => v.title === 'Cups').job;
    assert.equal(after.items[0].file, firstFile, 'the made image is kept');
    assert.equal(after.items[1].file, 'work/images/cups-2.png');
    await shot(page, 'retried');
  });

  await step('the Studio opens the video project in a sandboxed frame, and closes', async () => {
    await mkdir(join(dir, 'work', 'video'), { recursive: true });
    await writeFile(join(dir, 'work', 'video', 'index.html'), '<!doctype html><title>Teaser</title><body style="font-family:sans-serif;background:#102a43;color:#f0f4f8"><h1>Juniper Tea teaser</h1><p>Scene 1 of 3</p></body>');
    await page.locator('[data-studio-toggle]').click();
    await page.locator('[data-studio-open]').click();
    const frame = page.locator('iframe[data-studio-frame]');
    await frame.waitFor({ timeout: 30_000 });
    const src = await frame.getAttribute('src');
    assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\/$/);
    const sandbox = (await frame.getAttribute('sandbox')).split(/\s+/).sort();
    assert.ok(sandbox.includes('allow-scripts') && sandbox.includes('allow-same-origin'), sandbox.join(' '));
    assert.ok(!sandbox.includes('allow-top-navigation') && !sandbox.includes('allow-popups'), sandbox.join(' '));
    await page.frameLocator('iframe[data-studio-frame]').getByRole('heading', { name: 'Juniper Tea teaser' }).waitFor();
    const status = await ipc(orvanta, 'session_studio_status', { sessionId });
    assert.deepEqual(status.body, { state: 'running', url: src, installed: true, project: true });
    await shot(page, 'studio');
    await page.locator('[data-studio-close]').click();
    await page.locator('[data-studio-open]').waitFor();
    assert.equal((await ipc(orvanta, 'session_studio_status', { sessionId })).body.state, 'off');
    await shot(page, 'studio-closed');
  });

  await step('nothing went wrong on the page', async () => {
    assert.deepEqual(problems, []);
  });
});
