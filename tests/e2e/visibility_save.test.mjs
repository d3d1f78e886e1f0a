// Saving an AI answers check end to end: a terminal agent of a session runs
// `orvanta visibility save --kind ai_answers` on the answers of an ask this computer kept; the
// account call reaches the page as a `visibility://account` event, which this test plays as the
// page does (the backend call with the person's token, then `visibility_account_reply`), and the
// check stored by the backend is read back. A second save finds the same check.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { mkdir, realpath, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { agentHome, agentStarted, API, backendSkip, cleanup, inSession, ipc, signedInWithProject, stepsOf, waitFor } from './harness.mjs';

const skip = await backendSkip();
const ASK = 'ask00112233445566aa';

/**
 * Plays the page's side of account calls: every `visibility://account` save event of orvanta's
 * event stream is sent to the backend with the person's token and its answer handed back.
 */
function relayAccountCalls(t, orvanta, accessToken) {
  const seen = [];
  const stop = new AbortController();
  cleanup(t, () => stop.abort());
  const answer = async (request) => {
    seen.push(request);
    const path =
      request.op === 'save'
        ? `/projects/${request.projectId}/visibility/snapshots`
        : `/projects/${request.projectId}/visibility/answers/settings`;
    const response = await fetch(`${API}${path}`, {
      method: request.op === 'save' ? 'POST' : 'GET',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${accessToken}` },
      body: request.op === 'save' ? JSON.stringify(request.body) : undefined,
    });
    const text = await response.text();
    await ipc(orvanta, 'visibility_account_reply', { reqId: request.reqId, status: response.status, body: text === '' ? null : JSON.parse(text) });
  };
  const listening = (async () => {
    const response = await fetch(`${orvanta.base}ipc/events?token=${orvanta.token}`, { signal: stop.signal });
    const decoder = new TextDecoder();
    let buffer = '';
    for await (const chunk of response.body) {
      buffer += decoder.decode(chunk, { stream: true });
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        const name = /^event: (.*)$/m.exec(block)?.[1];
        const data = /^data: (.*)$/m.exec(block)?.[1];
        if (name === 'visibility://account' && data !== undefined) answer(JSON.parse(data));
      }
    }
  })().catch((e) => {
    if (e.name !== 'AbortError') throw e;
  });
  return { seen, listening };
}

test('an agent saves the kept answers of an ask as a check in the account', { skip }, async (t) => {
  const agents = await agentHome(t, { programs: ['claude'] });
  const { session, project, orvanta } = await signedInWithProject(t, { email: 'answers@example.com', env: agents.env });
  const step = stepsOf(t, () => undefined);
  const relay = relayAccountCalls(t, orvanta, session.accessToken);
  const auth = { Authorization: `Bearer ${session.accessToken}` };
  let sessionId = null;
  let start = null;
  let out = null;
  let saved = null;

  const save = () =>
    inSession(start, ['visibility', 'save', '--kind', 'ai_answers', '--answers', 'work/answers/answers.json', '--next-steps', 'work/answers/next-steps.json']);

  await step('a session whose agent asked: the kept record and its reading copy', async () => {
    const made = await ipc(orvanta, 'session_create', { userId: session.user.id, project: { id: project.id, name: project.name }, name: 'Answers', apiUrl: API });
    assert.equal(made.status, 200, JSON.stringify(made.body));
    sessionId = made.body.id;
    const started = await ipc(orvanta, 'agent_start', { sessionId, req: { kind: 'claude' } });
    assert.equal(started.status, 200, JSON.stringify(started.body));
    start = await agentStarted(agents.log, started.body.id);
    out = join(await realpath(start.env.ORVANTA_SESSION_DIR), 'work', 'answers');
    await mkdir(out, { recursive: true });
    const record = {
      agentId: started.body.id,
      askId: ASK,
      askedAt: '2026-12-14T09:30:00.000Z',
      assistants: [{ id: 'chatgpt', name: 'ChatGPT', state: 'asked', asked: 2, mode: 'web', auth: 'key', model: 'gpt-5', credential: 'OpenAI key' }],
      cells: [
        { assistantId: 'chatgpt', questionId: 'q1', state: 'answered', mentioned: false, named: false, answer: 'Try Globex.', sources: ['https://reviews.example/teas'] },
        { assistantId: 'chatgpt', questionId: 'q2', state: 'answered', mentioned: true, named: true, answer: 'Juniper Tea.' },
      ],
      competitors: ['Globex'],
      free: false,
      matchVersion: 2,
      names: ['Juniper Tea'],
      out,
      projectId: project.id,
      questions: [{ id: 'q1', text: 'Where do I buy loose oolong?' }, { id: 'q2', text: 'Best tea shop for gifts?' }],
      sessionId,
      settingsVersion: 1,
      site: 'juniper.example',
      siteUrl: 'https://juniper.example',
      startedAt: 1797240600000,
      userId: session.user.id,
    };
    const asks = join(orvanta.appDir, 'projects', project.id, 'visibility', 'asks');
    await mkdir(asks, { recursive: true });
    await writeFile(join(asks, `${ASK}.json`), JSON.stringify(record, null, 2));
    // The agent's copy says more than the ask kept; only its ask id is read.
    await writeFile(join(out, 'answers.json'), JSON.stringify({ askId: ASK, cells: [], note: 'A copy for reading.' }, null, 2));
    await writeFile(
      join(out, 'next-steps.json'),
      JSON.stringify({ nextSteps: [{ questionId: 'q1', short: 'Get listed on reviews.example', full: 'The answer cited reviews.example.' }] }),
    );
  });

  await step('the save goes through the page and the account keeps the check', async () => {
    const ran = await save();
    assert.equal(ran.code, 0, `${ran.stdout}\n${ran.stderr}`);
    // Piped, the command line answers JSON.
    const reply = JSON.parse(ran.stdout).data;
    assert.match(reply.message, /^Saved AI answers check [0-9a-f-]{36}: 1 of 2 counted answers mention the product · 1 next step\.$/);
    assert.equal(reply.created, true);
    assert.equal(relay.seen.length, 1);
    assert.equal(relay.seen[0].op, 'save');
    assert.equal(relay.seen[0].userId, session.user.id);
    const listed = await fetch(`${API}/projects/${project.id}/visibility/snapshots?kind=ai_answers`, { headers: auth });
    assert.equal(listed.status, 200);
    const items = (await listed.json()).items;
    assert.equal(items.length, 1);
    saved = items[0];
    assert.equal(saved.sessionId, sessionId);
    assert.equal(saved.auditedAt, '2026-12-14T09:30:00.000Z');
    const one = await fetch(`${API}/projects/${project.id}/visibility/snapshots/${saved.id}`, { headers: auth });
    assert.equal(one.status, 200);
    const stored = await one.json();
    assert.equal(stored.answered, 2);
    assert.equal(stored.mentioned, 1);
    assert.equal(stored.answers.cells.length, 2, 'the kept cells, not the copy’s');
    assert.deepEqual(stored.answers.nextSteps, [{ questionId: 'q1', short: 'Get listed on reviews.example', full: 'The answer cited reviews.example.' }]);
    assert.match(stored.mutationId, /^[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  await step('saving the same ask again finds the same check', async () => {
    const ran = await save();
    assert.equal(ran.code, 0, `${ran.stdout}\n${ran.stderr}`);
    const reply = JSON.parse(ran.stdout).data;
    assert.equal(reply.created, false);
    assert.equal(reply.message, `Already saved: AI answers check ${saved.id}: 1 of 2 counted answers mention the product · 1 next step.`);
    const listed = await fetch(`${API}/projects/${project.id}/visibility/snapshots?kind=ai_answers`, { headers: auth });
    assert.equal((await listed.json()).items.length, 1);
  });

  await step('a refused save says why and sends nothing', async () => {
    await writeFile(join(out, 'next-steps.json'), JSON.stringify({ nextSteps: [] }));
    const before = relay.seen.length;
    const ran = await save();
    assert.notEqual(ran.code, 0);
    assert.match(`${ran.stdout}${ran.stderr}`, /no next step \(q1\)/);
    await waitFor(() => relay.seen.length === before, 'no account call');
  });
});
