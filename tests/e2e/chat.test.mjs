// The orvanta agent's chat in Chromium against `orvanta --browser`, orvanta-backend, the fake AI
// provider (its scripted chat answers) and a keyring of the test's own: a new session starts the
// agent by itself; a message answered by the model; a shell command put to the person on a card
// and allowed "from now on", the rule then listed in the mode menu and the next such command run
// without asking; the mode menu switching modes; the tab's badge and menu following a turn (Stop
// offered, the close item held off); Stop ending a running turn; a declined command reading as not
// run; a local Ollama server that refuses the call offering Retry and the providers page.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { readFile, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { backendSkip, camera, FAKE_PROVIDER, fakeProviderSkip, ipc, keyring, openPage, signedInWithProject, startReady, stepsOf, tempDir, waitFor } from './harness.mjs';

const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const { shot } = camera('chat');
const KEY = 'sk-fake-chat-e2e-5678';
const MODEL = 'fake-chat-1';

/** Why the chat can't run here: it needs the fake provider program and a real keyring. */
async function chatSkip() {
  return (await backendSkip()) || (await fakeProviderSkip());
}

// The model's answers, each taken by the first request whose body holds its "when".
const SCRIPT = {
  main: {
    replies: [
      { when: 'hello there', text: 'Hi from the fake provider. What shall we make?' },
      { when: 'make a drafts folder', toolCalls: [{ id: 'call-mkdir-1', name: 'bash', arguments: { command: 'mkdir drafts' } }] },
      { when: 'call-mkdir-1', text: 'The drafts folder is there.' },
      { when: 'and one for notes', toolCalls: [{ id: 'call-mkdir-2', name: 'bash', arguments: { command: 'mkdir notes' } }] },
      { when: 'call-mkdir-2', text: 'The notes folder is there too.' },
      { when: 'take your time', delayMs: 60000, text: 'Too late to matter.' },
      { when: 'think it over', delayMs: 60000, text: 'Also too late.' },
      { when: 'clear out the drafts', toolCalls: [{ id: 'call-rmdir-1', name: 'bash', arguments: { command: 'rmdir drafts' } }] },
      { when: 'call-rmdir-1', text: 'Leaving the drafts folder.' },
    ],
    repeat: { text: 'Done.' },
  },
};

test('the orvanta agent’s chat: a reply, a card allowed from now on, the mode menu, Stop', { skip: await chatSkip() }, async (t) => {
  const secrets = await keyring(t);
  const scriptDir = await tempDir(t, 'orvanta-chat-script-');
  const scriptFile = join(scriptDir, 'chat.json');
  await writeFile(scriptFile, JSON.stringify(SCRIPT));
  const { line } = await startReady(t, FAKE_PROVIDER, ['--port', '0', '--key', KEY, '--models', MODEL, '--chat-script', scriptFile], {
    env: { PATH: process.env.PATH },
    ready: /^fake-provider: http:\/\/127\.0\.0\.1:\d+ /,
  });
  const origin = line.split(' ')[1];
  const projectName = 'Juniper Tea';
  // A local Ollama server beside the keyed endpoint: the fake stands in for it, and since it asks
  // for a key that Ollama never sends, it refuses every call with 401.
  const ollama = {
    id: 'ollama',
    kind: 'ollama',
    name: 'Ollama',
    baseUrl: origin,
    apiStyle: null,
    models: ['llama3'],
    imageModels: [],
    last4: null,
    addedAt: Date.now(),
    testedAt: null,
    status: 'ok',
    lastError: null,
  };
  const { session, project, orvanta } = await signedInWithProject(t, {
    email: 'chat@example.com',
    projectName,
    env: secrets.env,
    files: { 'providers.json': { version: 1, providers: [ollama], roles: {} } },
  });

  // The agent's provider: a custom endpoint on the fake, its key in the test's keyring.
  const tested = await ipc(orvanta, 'providers_test', { kind: 'custom', key: KEY, baseUrl: `${origin}/chat/main/v1`, apiStyle: 'chat' });
  assert.equal(tested.body?.ok, true, JSON.stringify(tested.body));
  const added = await ipc(orvanta, 'providers_add', { draft: tested.body.draft, name: 'Fake gateway', roles: ['agent'], models: [MODEL] });
  assert.equal(added.status, 200, JSON.stringify(added.body));

  const { page, problems } = await openPage(t, orvanta);
  let sessionId = null;
  let dir = null;
  const step = stepsOf(t, async () => {
    await shot(page, 'failed').catch(() => undefined);
    await dumpChat().catch(() => undefined);
  });
  let agent = null;
  const agentId = () => agent.id;
  // The policy as the chat's attach gives it.
  const policyNow = async () => (await ipc(orvanta, 'agent_chat_attach', { sessionId, agentId: agentId() })).body.policy;
  // What the chat held when a step failed, beside its screenshot.
  const dumpChat = async () => {
    const attached = await ipc(orvanta, 'agent_chat_attach', { sessionId, agentId: agentId() });
    await writeFile(join(ARTIFACTS, 'chat-failed.json'), JSON.stringify(attached.body, null, 2));
  };
  const composer = () => page.getByRole('textbox', { name: /^Message / });
  const say = async (text) => {
    await composer().fill(text);
    await composer().press('Enter');
  };

  await step('a new session starts the orvanta agent; a message gets the model’s reply', async () => {
    const nav = page.locator('#project-nav');
    await nav.getByRole('button', { name: projectName }).first().click();
    await nav.getByRole('button', { name: 'Studio' }).first().click();
    await page.getByRole('heading', { name: 'Sessions', exact: true }).waitFor();
    await page.getByRole('button', { name: 'New session' }).first().click();
    await page.getByText('What should we work on?', { exact: true }).waitFor();
    await waitFor(async () => {
      const listed = await ipc(orvanta, 'sessions_list', { userId: session.user.id, projectId: project.id });
      sessionId = listed.body.items?.[0]?.id ?? null;
      return sessionId !== null;
    }, 'the new session listed');
    await waitFor(async () => {
      const got = (await ipc(orvanta, 'session_get', { sessionId })).body;
      dir = got.dir;
      // Until the session is open the answer is a refusal, without agents.
      agent = got.agents?.find((a) => a.kind === 'orvanta') ?? null;
      return agent !== null;
    }, 'the orvanta agent in the session');
    assert.ok(dir, 'the session has a folder');
    await shot(page, 'empty');

    await say('hello there');
    await page.getByText('Hi from the fake provider. What shall we make?').waitFor();
    await page.getByText('hello there', { exact: true }).waitFor();
    await shot(page, 'reply');
  });

  await step('a shell command asks on a card; allowed from now on, it runs, the rule is kept, the next one asks nothing', async () => {
    await say('make a drafts folder');
    const always = page.getByRole('button', { name: 'Allow mkdir from now on' });
    await always.waitFor();
    await page.getByRole('button', { name: 'Don’t allow' }).waitFor();
    assert.deepEqual((await policyNow()).pending, ['call-mkdir-1']);
    await assert.rejects(stat(join(dir, 'drafts')), 'nothing ran before the answer');
    await shot(page, 'card');
    await always.click();
    await page.getByText('The drafts folder is there.').waitFor();
    await page.getByText(/^You allowed\s*Shell\(mkdir:\*\)\s*from now on$/).waitFor();
    assert.equal(await always.count(), 0, 'the answered card is no longer offered');
    assert.ok((await stat(join(dir, 'drafts'))).isDirectory());
    const policy = JSON.parse(await readFile(join(dir, '.orvanta', 'agents', agentId(), 'policy.json'), 'utf8'));
    assert.deepEqual(
      policy.rules.map((r) => [r.effect, r.pattern, r.origin]),
      [['allow', 'Shell(mkdir:*)', 'person']],
    );

    // The person's rule lets the next mkdir run without a card.
    await say('and one for notes');
    await page.getByText('The notes folder is there too.').waitFor();
    assert.ok((await stat(join(dir, 'notes'))).isDirectory());
    assert.deepEqual((await policyNow()).pending, [], 'no second card');
    assert.equal(await page.getByRole('button', { name: 'Allow mkdir from now on' }).count(), 0, 'no second card drawn');
    await shot(page, 'allowed');
  });

  await step('the mode menu: the rule listed, the mode switched and kept', async () => {
    const trigger = page.getByTitle('Permission mode for this tab');
    await trigger.click();
    await page.getByText('Permissions · this tab', { exact: true }).waitFor();
    const allowlist = page.getByRole('menuitemradio', { name: /^Allowlist/ });
    assert.equal(await allowlist.getAttribute('aria-checked'), 'true');
    await page.getByText('Your rules', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Remove Shell(mkdir:*)' }).waitFor();
    await shot(page, 'mode-menu');
    await page.getByRole('menuitemradio', { name: /^Ask every time/ }).click();
    await waitFor(async () => (await page.getByRole('menuitemradio', { name: /^Ask every time/ }).getAttribute('aria-checked')) === 'true', 'Ask every time checked');
    await waitFor(async () => JSON.parse(await readFile(join(dir, '.orvanta', 'agents', agentId(), 'policy.json'), 'utf8')).mode === 'ask', 'the mode saved');
    await page.keyboard.press('Escape');
    await trigger.getByText('Ask every time').waitFor();
  });

  // The orvanta agent's tab: its badge, and its options menu.
  const tab = () => page.locator(`[role="tab"][data-agent="${agentId()}"]`);
  const badge = () => tab().locator('.ss-st');
  const agentView = async () => (await ipc(orvanta, 'session_get', { sessionId })).body.agents.find((a) => a.id === agentId());

  await step('the tab follows a turn: working while it runs, Stop in its menu and the close item held off', async () => {
    await waitFor(async () => (await badge().getAttribute('data-s')) === 'idle', 'the badge idle');
    const idle = await agentView();
    assert.equal(idle.status, 'idle');
    assert.equal(idle.running, true);
    assert.equal(idle.model?.model, MODEL);
    await tab().screenshot({ path: join(ARTIFACTS, 'chat-tab-idle.png') });

    await say('think it over');
    await waitFor(async () => (await badge().getAttribute('data-s')) === 'working', 'the badge working');
    assert.equal(await badge().getAttribute('title'), 'Working');
    assert.equal((await agentView()).status, 'working');
    await tab().screenshot({ path: join(ARTIFACTS, 'chat-tab-working.png') });
    await page.getByRole('button', { name: 'orvanta agent options' }).click();
    const stop = page.getByRole('menuitem', { name: 'Stop', exact: true });
    const close = page.getByRole('menuitem', { name: 'Close tab · delete its conversation' });
    await stop.waitFor();
    assert.equal(await close.isDisabled(), true, 'the conversation can’t be deleted during a turn');
    await shot(page, 'menu-working');

    await stop.click();
    await waitFor(async () => (await badge().getAttribute('data-s')) === 'idle', 'the badge idle again');
    assert.equal(await page.getByText('Also too late.').count(), 0);
    await page.getByRole('button', { name: 'orvanta agent options' }).click();
    await close.waitFor();
    assert.equal(await close.isDisabled(), false);
    assert.equal(await stop.count(), 0, 'nothing to stop once idle');
    await shot(page, 'menu-idle');
    await page.keyboard.press('Escape');
  });

  await step('Stop ends a running turn', async () => {
    await say('take your time');
    const stop = page.getByRole('button', { name: 'Stop', exact: true });
    await stop.waitFor();
    await page.getByText('Working · Esc to stop · you can keep typing').waitFor();
    await shot(page, 'working');
    await stop.click();
    await page.getByText(/^Stopped/).first().waitFor();
    await page.getByRole('button', { name: 'Send' }).waitFor();
    assert.equal(await page.getByText('Too late to matter.').count(), 0);
    await shot(page, 'stopped');
  });

  await step('a declined command reads as waiting, then as not run', async () => {
    // The mode is "Ask every time" since the mode menu's step.
    await say('clear out the drafts');
    const row = page.locator('[data-step="call-rmdir-1"]');
    await row.getByText('Waiting for you', { exact: true }).waitFor();
    await shot(page, 'step-waiting');
    await page.getByRole('button', { name: 'Don’t allow' }).click();
    await page.getByText('Leaving the drafts folder.').waitFor();
    await row.getByText('Didn’t run', { exact: true }).waitFor();
    await row.getByText('rmdir drafts', { exact: true }).waitFor();
    assert.ok((await stat(join(dir, 'drafts'))).isDirectory(), 'the declined command never ran');
    await row.scrollIntoViewIfNeeded();
    await shot(page, 'step-declined');
  });

  await step('a local server that refuses the call offers Retry and the providers page, not a key to replace', async () => {
    const choices = (await ipc(orvanta, 'providers_agent_choices', {})).body.choices;
    const local = choices.find((c) => c.id === 'ollama');
    assert.equal(local?.auth, 'local', JSON.stringify(choices));
    const set = await ipc(orvanta, 'agent_send', { sessionId, agentId: agentId(), op: { op: 'set_model', choiceId: 'ollama', model: 'llama3' } });
    assert.equal(set.status, 200, JSON.stringify(set.body));
    await say('hello over there');
    const card = page.locator('[data-item="failure"]');
    await card.getByText('Ollama rejected the key', { exact: true }).waitFor();
    await card.getByRole('button', { name: 'Manage AI providers' }).waitFor();
    await card.getByRole('button', { name: 'Retry' }).waitFor();
    await card.getByRole('button', { name: 'Use Fake gateway instead' }).waitFor();
    assert.equal(await card.getByRole('button', { name: 'Replace key…' }).count(), 0);
    await shot(page, 'ollama-401');
    assert.deepEqual(problems, []);
  });
});
