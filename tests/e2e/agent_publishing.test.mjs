// An agent of a session publishing to a Facebook Page end to end: orvanta, the real
// orvanta-backend and a keyring of the test's own. The person connects Facebook on the backend's
// stand-in consent page, orvanta takes the Page's token into the keyring through `channels_call`,
// and the Page, linked to the project, is opened to agents. A terminal agent of a session of that
// project then works through the in-session `orvanta` command line (which hands these commands
// to orvanta-cli): it saves a draft, asks the person to review a post, and sends one itself with
// the Page's token, which orvanta-cli fetches from the session's `channels.credentials`. The
// simulated publisher puts the post live. No token shows in what the commands print or in what
// orvanta writes to its standard error.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { test } from 'node:test';

import {
  agentHome,
  agentStarted,
  API,
  backendAs,
  backendRequests,
  backendSkip,
  inSession,
  ipc,
  keyring,
  panelCommand,
  signedInWithProject,
  stepsOf,
  waitFor,
} from './harness.mjs';
import { consent, keyringSkip } from './social.mjs';

const skip = (await backendSkip()) || keyringSkip();

// The consent wording of opening an account to agents, as the page shows it.
const AGENT_PUBLISHING_TEXT = 'agent-publishing-2026-10-25';

const backend = backendAs;

/**
 * Rewrites a keyring entry of orvanta's as orvanta itself stores it (the same attributes, so the
 * entry is replaced rather than joined by a second one).
 */
function keyringReplace(secrets, account, secret) {
  const env = { PATH: process.env.PATH, ...secrets.env };
  const attributes = ['service', 'app.orvanta.channels', 'account', account];
  const stored = spawnSync('secret-tool', ['store', '--label=orvanta test', ...attributes, 'xdg:schema', 'app.orvanta.Secret'], { env, input: secret, encoding: 'utf8' });
  assert.equal(stored.status, 0, stored.stderr);
  const found = spawnSync('secret-tool', ['search', '--all', ...attributes], { env, encoding: 'utf8' });
  assert.equal(found.stdout.match(/^\[\//gm)?.length, 1, `one entry for ${account}:\n${found.stdout}${found.stderr}`);
  assert.equal(secrets.lookup(account), secret);
}

/** The `data` of a command that succeeded; fails with what it printed otherwise. */
function answered(ran) {
  assert.equal(ran.code, 0, `${ran.stdout}\n${ran.stderr}`);
  // Piped, the answer is one JSON line and nothing else.
  assert.match(ran.stdout, /^[^\n]+\n$/, ran.stdout);
  const reply = JSON.parse(ran.stdout);
  assert.equal(reply.ok, true, ran.stdout);
  return reply.data;
}

test('an agent asks the person to publish, then publishes to a Page open to agents', { skip }, async (t) => {
  const secrets = await keyring(t, 'app.orvanta.channels');
  const agents = await agentHome(t, { programs: ['claude'] });
  const { backend: service, session, project, orvanta } = await signedInWithProject(t, {
    email: 'agent-publishing@example.com',
    env: { ...agents.env, ...secrets.env },
  });
  const token = session.accessToken;
  const step = stepsOf(t, () => undefined);
  let page = null;
  let pageToken = null;
  let connectionId = null;
  let connectionToken = null;
  let renewedToken = null;
  let agentSignIn = null;
  let start = null;
  let content = null;
  // Everything the agent's commands printed, checked for tokens at the end.
  const printed = [];
  const run = async (args) => {
    const ran = await inSession(start, args);
    printed.push(ran.stdout, ran.stderr);
    return ran;
  };

  await step('the person connects a Facebook Page and links it to the project', async () => {
    const attempt = await backend('/social/attempts', token, { method: 'POST', body: { provider: 'facebook' } });
    assert.equal(attempt.status, 201, JSON.stringify(attempt.body));
    await consent(attempt.body.authorizeUrl, 'Juniper Tea Owner', ['Juniper Tea Page']);
    const attemptId = attempt.body.id;
    const candidates = await backend(`/social/attempts/${attemptId}/candidates`, token);
    assert.equal(candidates.status, 200, JSON.stringify(candidates.body));
    const chosen = candidates.body.items.find((c) => c.name === 'Juniper Tea Page');
    assert.ok(chosen, JSON.stringify(candidates.body));
    const current = await backend(`/social/attempts/${attemptId}`, token);
    const confirmed = await backend(`/social/attempts/${attemptId}/confirm`, token, {
      method: 'POST',
      body: { expectedVersion: current.body.version, projectId: project.id, selected: [{ remoteId: chosen.remoteId }] },
    });
    assert.equal(confirmed.status, 200, JSON.stringify(confirmed.body));

    // The Page's token comes to this computer by the handoff alone, and stays in the keyring.
    const handed = await ipc(orvanta, 'channels_call', {
      request: { method: 'POST', path: `/social/attempts/${attemptId}/handoff`, bearer: token, userId: session.user.id, body: {} },
    });
    assert.equal(handed.status, 200, JSON.stringify(handed.body));
    assert.equal(handed.body.status, 200, JSON.stringify(handed.body));
    connectionId = handed.body.body.connection.id;
    assert.deepEqual(handed.body.stored.connections, [connectionId]);
    assert.equal(handed.body.stored.destinations.length, 1, JSON.stringify(handed.body.stored));
    page = handed.body.stored.destinations[0];
    for (const d of handed.body.body.destinations ?? []) assert.equal(d.token, undefined, 'the Page token never reaches the page');
    const pageEntry = secrets.lookup(`${API}|${session.user.id}|destination|${page}`);
    assert.ok(pageEntry, 'the Page’s token is in the keyring');
    pageToken = JSON.parse(pageEntry).token;
    assert.ok(typeof pageToken === 'string' && pageToken.length > 0, pageEntry);
    connectionToken = JSON.parse(secrets.lookup(`${API}|${session.user.id}|connection|${connectionId}`)).accessToken;
    assert.ok(connectionToken);
    assert.ok(!JSON.stringify(handed.body).includes(pageToken));

    const linked = await backend(`/social/destinations?projectId=${project.id}&provider=facebook`, token);
    assert.equal(linked.status, 200, JSON.stringify(linked.body));
    assert.deepEqual(
      linked.body.items.map((item) => (item.destination ?? item).id),
      [page],
      'the Page is linked to the project',
    );
  });

  await step('a session of the project with an agent sign-in and a terminal agent', async () => {
    const made = await ipc(orvanta, 'session_create', { userId: session.user.id, project: { id: project.id, name: project.name }, name: 'Launch', apiUrl: API });
    assert.equal(made.status, 200, JSON.stringify(made.body));
    const sessionId = made.body.id;
    // The agents' own sign-in, made with the person's token as the page makes it.
    const cli = await backend('/auth/cli/sessions', token, { method: 'POST' });
    assert.equal(cli.status, 201, JSON.stringify(cli.body));
    agentSignIn = cli.body;
    const credentials = {
      apiUrl: API,
      accessToken: cli.body.accessToken,
      refreshToken: cli.body.refreshToken,
      accessExpiresAt: Date.now() + cli.body.expiresIn * 1000,
      user: { id: cli.body.user.id, email: cli.body.user.email },
      sessionId: cli.body.session.id,
    };
    const set = await ipc(orvanta, 'agent_auth_set', { sessionId, credentials });
    assert.equal(set.status, 200, JSON.stringify(set.body));
    const started = await ipc(orvanta, 'agent_start', { sessionId, req: { kind: 'claude' } });
    assert.equal(started.status, 200, JSON.stringify(started.body));
    start = await agentStarted(agents.log, started.body.id);
    assert.equal(start.env.ORVANTA_PROJECT_ID, project.id);

    const status = answered(await run(['auth', 'status']));
    assert.equal(status.user.id, session.user.id, JSON.stringify(status));
  });

  await step('the agent saves a draft and asks the person to publish it', async () => {
    content = answered(await run(['content', 'create', '--title', 'Spring tea', '--body', 'First flush is in.', '--mutation-id', randomUUID()]));
    assert.match(content.id, /^[0-9a-f-]{36}$/);
    assert.equal(content.projectId, project.id);
    assert.equal(content.sessionId, start.env.ORVANTA_SESSION_ID, 'the draft names the session that made it');
    const saved = await backend(`/content/${content.id}`, token);
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    assert.equal(saved.body.internalTitle, 'Spring tea');

    const mutationId = randomUUID();
    const ask = ['publish', 'request', '--content', content.id, '--destination', page, '--mutation-id', mutationId, '--note', 'For Monday.'];
    const request = answered(await run(ask));
    assert.equal(request.state, 'awaiting_review');
    const listed = await backend(`/publication-requests?project=${project.id}`, token);
    assert.equal(listed.status, 200, JSON.stringify(listed.body));
    assert.equal(listed.body.awaiting, 1);
    const [seen] = listed.body.items;
    assert.equal(seen.id, request.id);
    assert.equal(seen.contentId, content.id);
    assert.deepEqual(
      seen.destinations.map((d) => d.id),
      [page],
    );
    assert.equal(seen.note, 'For Monday.');
    assert.equal(seen.requestedBy.client, 'cli', 'asked with the agents’ sign-in, not the person’s');
    // The same request again (a retry) is the same request, not a second one.
    assert.equal(answered(await run(ask)).id, request.id);
    assert.equal((await backend(`/publication-requests?project=${project.id}`, token)).body.items.length, 1);
    const followed = answered(await run(['requests', 'get', request.id]));
    assert.equal(followed.state, 'awaiting_review');
    assert.equal(followed.jobId, null);
  });

  await step('until the person opens the Page to agents, the agent can only ask', async () => {
    const settings = JSON.stringify({ format: 'text', message: 'First flush is in.' });
    const ran = await run(['publish', 'send', '--content', content.id, '--destination', page, '--settings', settings, '--mutation-id', randomUUID()]);
    assert.equal(ran.code, 5, `${ran.stdout}\n${ran.stderr}`);
    const reply = JSON.parse(ran.stdout.trim().split('\n').at(-1));
    assert.equal(reply.ok, false);
    assert.equal(reply.error.code, 'agent_publishing_off');
    assert.equal(reply.error.status, 409);
    const made = await backend(`/projects/${project.id}/publications?filter=all`, token);
    assert.equal(made.status, 200, JSON.stringify(made.body));
    assert.deepEqual(made.body.items, []);

    const opened = await backend(`/social/destinations/${page}/agent-publishing`, token, {
      method: 'PUT',
      body: { enabled: true, textVersion: AGENT_PUBLISHING_TEXT },
    });
    assert.equal(opened.status, 200, JSON.stringify(opened.body));
    assert.ok(opened.body.destination.agentPublishing, JSON.stringify(opened.body));
  });

  await step('the session hands its agent the Page’s token from the keyring', async () => {
    // What orvanta-cli gets from the session: the keyring's token of the Page.
    const handed = await panelCommand(start, { cmd: 'channels.credentials', destinations: [page] });
    assert.equal(handed.status, 200, JSON.stringify(handed.body));
    assert.deepEqual(handed.body.data.credentials.destinations, { [page]: { token: pageToken } });
    assert.deepEqual(handed.body.data.missing, { connections: [], destinations: [] });
  });

  await step('the agent publishes to the Page itself and the post goes live', async () => {
    // The connection's token has five minutes left: fetching the tokens for the send renews it
    // through the backend, which shows that the send asked this computer's broker for them.
    const account = `${API}|${session.user.id}|connection|${connectionId}`;
    const aged = { ...JSON.parse(secrets.lookup(account)), expiresAt: Date.now() + 5 * 60_000 };
    keyringReplace(secrets, account, JSON.stringify(aged));
    const refreshPath = `/social/connections/${connectionId}/refresh`;
    const renewals = () => backendRequests(service).filter((r) => r.method === 'POST' && r.path === refreshPath);
    assert.deepEqual(renewals(), []);

    const settings = JSON.stringify({ format: 'text', message: 'First flush is in.' });
    const send = ['publish', 'send', '--content', content.id, '--destination', page, '--settings', settings, '--mutation-id', randomUUID()];
    const sent = answered(await run(send));
    assert.match(sent.id, /^[0-9a-f-]{36}$/);
    assert.equal(sent.targets.length, 1);
    assert.equal(sent.targets[0].destinationId, page);
    assert.equal(sent.targets[0].consentBy, 'agent');
    assert.deepEqual(
      renewals().map((r) => r.status),
      [200],
      'the send’s tokens came from the broker, which renewed the connection’s',
    );
    const renewed = JSON.parse(secrets.lookup(account));
    renewedToken = renewed.accessToken;
    assert.notEqual(renewedToken, connectionToken);
    assert.ok(renewed.expiresAt > Date.now() + 30 * 60_000, JSON.stringify(renewed.expiresAt));
    let job = null;
    await waitFor(async () => {
      job = await backend(`/publications/${sent.id}`, token);
      return job.status === 200 && job.body.targets[0].state === 'published';
    }, 'the simulated publisher to put the post live');
    // The agent sees the same through `orvanta jobs get`.
    const followed = answered(await run(['jobs', 'get', sent.id]));
    assert.equal(followed.targets[0].state, 'published');
    // A retry of the send (the same mutation id) answers the same job and posts nothing more.
    assert.equal(answered(await run(send)).id, sent.id);
    const made = await backend(`/projects/${project.id}/publications?filter=all`, token);
    assert.deepEqual(
      made.body.items.map((p) => p.id),
      [sent.id],
    );
    // The request the person hasn't decided on stays theirs to decide.
    const listed = await backend(`/publication-requests?project=${project.id}`, token);
    assert.equal(listed.body.awaiting, 1);
  });

  await step('no token shows in what the commands printed or in orvanta’s standard error', async () => {
    const tokens = {
      'the Page token': pageToken,
      'the connection token': connectionToken,
      'the renewed connection token': renewedToken,
      'the agents’ access token': agentSignIn.accessToken,
      'the agents’ refresh token': agentSignIn.refreshToken,
      'the person’s access token': session.accessToken,
      'the person’s refresh token': session.refreshToken,
    };
    const stderr = orvanta.output.stderr;
    for (const [name, secret] of Object.entries(tokens)) {
      assert.ok(!printed.some((text) => text.includes(secret)), `${name} in the commands’ output`);
      assert.ok(!stderr.includes(secret), `${name} in orvanta’s standard error`);
    }
  });
});
