// Automations end to end: an automation made in the project's Automations section and run now,
// with the fake Claude Code of tests/fakes (the prompt travels with its start; "Done" once the
// program exits) and with the orvanta agent on a custom endpoint of the fake provider (the prompt
// sent to its chat; "Done" once its first turn ends); the run records in automations.json.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
//   ORVANTA_FAKE_PROVIDER overrides where the fake provider program is looked for (by default
//   tests/fakes/providers/orvanta_fake_provider beside orvanta in the build folder).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  agentHome,
  agentStarted,
  backendSkip,
  camera,
  FAKE_PROVIDER,
  fakeProviderSkip,
  ipc,
  keyring,
  openPage,
  readAppFile,
  signedInWithProject,
  startReady,
  waitFor,
} from './harness.mjs';

const skip = await backendSkip();
const { shot } = camera('automations');
const KEY = 'sk-fake-automations-4321';

// Without an AI provider the agent's choices answer 400; the page takes that as "none".
function noProviders(response) {
  return response.status() === 400 && JSON.parse(response.request().postData() ?? '{}').cmd === 'providers_agent_choices';
}

async function openAutomations(page, projectName) {
  const nav = page.locator('#project-nav');
  await nav.getByRole('button', { name: projectName }).first().click();
  await nav.getByRole('button', { name: 'Automations' }).first().click();
  await page.getByRole('heading', { name: 'Automations', exact: true }).waitFor();
}

/** The account's runs as the store file holds them. */
async function storedRuns(orvanta, userId) {
  const file = await readAppFile(orvanta, 'automations.json');
  return file?.[userId]?.runs ?? [];
}

test('an automation of Claude Code made, run now and followed to Done', { skip }, async (t) => {
  const agents = await agentHome(t, { programs: ['claude'] });
  const projectName = 'Juniper Tea';
  const { session, orvanta } = await signedInWithProject(t, { email: 'automations@example.com', projectName, env: agents.env });
  const { page, problems } = await openPage(t, orvanta, { allowStatus: noProviders });
  const userId = session.user.id;

  await openAutomations(page, projectName);
  await page.getByText('Prompts that start an agent on a schedule, in a session of Juniper Tea. They run on this computer while orvanta is open.').waitFor();

  await page.getByRole('button', { name: 'New automation' }).first().click();
  const editor = page.getByRole('region', { name: 'New automation' });
  await editor.getByRole('combobox', { name: 'Agent' }).filter({ hasText: 'Claude Code' }).waitFor();
  await editor.getByLabel('Name').fill('Morning trend scan');
  await editor.getByLabel('Prompt').fill('List three tea trends');
  await shot(page, 'editor');
  await editor.getByRole('button', { name: 'Create automation' }).click();
  const row = page.getByRole('listitem', { name: 'Morning trend scan' });
  await row.waitFor();
  await row.getByText(/Weekdays at 09:00 · Claude Code/).waitFor();

  await row.getByRole('button', { name: 'Run now' }).click();
  await page.getByText('Started “Morning trend scan” in a new session').waitFor();
  let run = null;
  await waitFor(async () => {
    run = (await storedRuns(orvanta, userId))[0] ?? null;
    return run !== null && run.agentId !== null && run.outcome === 'running';
  }, 'the running run in automations.json');
  assert.match(run.sessionName, /^Morning trend scan · /);
  const start = await agentStarted(agents.log, run.agentId);
  assert.ok(start.args.includes('List three tea trends'), `the prompt is not among the arguments: ${JSON.stringify(start.args)}`);

  await page.getByRole('tab', { name: /Runs/ }).click();
  const listed = page.getByRole('list', { name: 'Runs' }).getByRole('button', { name: /Morning trend scan/ });
  await listed.getByText('Running', { exact: true }).waitFor();
  await listed.getByText('Open in its session · ends when Claude Code exits').waitFor();
  await shot(page, 'running');

  const wrote = await ipc(orvanta, 'agent_write', { sessionId: run.sessionId, agentId: run.agentId, data: 'exit\r' });
  assert.equal(wrote.status, 200, JSON.stringify(wrote.body));
  await listed.getByText('Done', { exact: true }).waitFor();
  await shot(page, 'done');
  await waitFor(async () => (await storedRuns(orvanta, userId))[0]?.outcome === 'done', 'the run stored as done');
  const [stored] = await storedRuns(orvanta, userId);
  assert.equal(stored.reason, null);
  assert.equal(stored.trigger, 'manual');
  assert.ok(stored.endedAt >= stored.startedAt);
  assert.deepEqual(problems, []);
});

test('an automation of the orvanta agent run now to Done, its prompt answered by the fake provider', { skip: skip || (await fakeProviderSkip()) }, async (t) => {
  const secrets = await keyring(t);
  const { line } = await startReady(t, FAKE_PROVIDER, ['--port', '0', '--key', KEY, '--models', 'fake-chat-1'], {
    env: { PATH: process.env.PATH },
    ready: /^fake-provider: http:\/\/127\.0\.0\.1:\d+ /,
  });
  const origin = line.split(' ')[1];
  const projectName = 'Juniper Tea';
  const { session, orvanta } = await signedInWithProject(t, { email: 'automations-agent@example.com', projectName, env: secrets.env });
  const userId = session.user.id;
  // The agent's provider: a custom endpoint on the fake, whose scripted chat answers "Done.".
  const tested = await ipc(orvanta, 'providers_test', { kind: 'custom', key: KEY, baseUrl: `${origin}/chat/main/v1`, apiStyle: 'chat' });
  assert.equal(tested.body?.ok, true, JSON.stringify(tested.body));
  const added = await ipc(orvanta, 'providers_add', { draft: tested.body.draft, name: 'Fake gateway', roles: ['agent'], models: ['fake-chat-1'] });
  assert.equal(added.status, 200, JSON.stringify(added.body));

  const { page, problems } = await openPage(t, orvanta);
  await openAutomations(page, projectName);
  await page.getByRole('button', { name: 'New automation' }).first().click();
  const editor = page.getByRole('region', { name: 'New automation' });
  await editor.getByRole('combobox', { name: 'Agent' }).filter({ hasText: 'orvanta agent' }).waitFor();
  await editor.getByLabel('Name').fill('Tea notes');
  await editor.getByLabel('Prompt').fill('Write one line about green tea');
  await editor.getByRole('button', { name: 'Create automation' }).click();
  const row = page.getByRole('listitem', { name: 'Tea notes' });
  await row.getByRole('button', { name: 'Run now' }).click();
  await page.getByText('Started “Tea notes” in a new session').waitFor();

  await page.getByRole('tab', { name: /Runs/ }).click();
  const listed = page.getByRole('list', { name: 'Runs' }).getByRole('button', { name: /Tea notes/ });
  await listed.getByText('Done', { exact: true }).waitFor();
  await shot(page, 'agent-done');
  const [stored] = await storedRuns(orvanta, userId);
  assert.equal(stored.outcome, 'done');
  assert.equal(stored.agent.kind, 'orvanta');
  assert.equal(stored.reason, null);
  // The conversation holds the prompt and the provider's answer.
  const chat = await ipc(orvanta, 'agent_chat_attach', { sessionId: stored.sessionId, agentId: stored.agentId });
  assert.equal(chat.status, 200, JSON.stringify(chat.body));
  const transcript = JSON.stringify(chat.body.snapshot);
  assert.ok(transcript.includes('Write one line about green tea'), transcript);
  assert.ok(transcript.includes('Done.'), transcript);
  assert.deepEqual(problems, []);
});
