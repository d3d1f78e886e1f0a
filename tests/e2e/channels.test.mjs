// Publishing to Threads end to end through the channel-token broker: orvanta, the real
// orvanta-backend and a keyring of the test's own. The account connects Threads on the backend's
// stand-in consent page, orvanta takes the connection's tokens into the keyring through
// `channels_call` (the page never sees them), and the publication's preflight, its sending and
// the status checks until it is published all carry the tokens from the keyring.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { API, backendAs, backendSkip, ipc, keyring, signedInWithProject, tempDir, waitFor } from './harness.mjs';

const skip = (await backendSkip()) || (await keyringSkip());

async function keyringSkip() {
  for (const program of ['dbus-daemon', 'gnome-keyring-daemon', 'dbus-send', 'secret-tool']) {
    if (spawnSync('sh', ['-c', `command -v ${program}`]).status !== 0) return `${program} isn't installed: the test needs a real keyring`;
  }
  return false;
}

const backend = (path, accessToken, options = {}) => backendAs(path, accessToken, { method: 'POST', ...options });

/** A channel call as the page makes it; its reply. */
async function channelsCall(orvanta, session, path, body, needs) {
  const request = { method: 'POST', path, bearer: session.accessToken, userId: session.user.id, body };
  if (needs) request.needs = needs;
  const answer = await ipc(orvanta, 'channels_call', { request });
  assert.equal(answer.status, 200, `channels_call ${path}: ${JSON.stringify(answer.body)}`);
  return answer.body;
}

/** Signs in to Threads on the stand-in consent page as `account`, as a person does in a browser. */
async function consent(authorizeUrl, account) {
  const page = await fetch(authorizeUrl);
  assert.equal(page.status, 200);
  const html = await page.text();
  const hidden = (name) => html.match(new RegExp(`name="${name}" value="([^"]*)"`))[1];
  const action = html.match(/<form method="post" action="([^"]+)"/)[1];
  const form = new URLSearchParams({ state: hidden('state'), form: hidden('form'), account, step: 'allow' });
  const sent = await fetch(new URL(action, authorizeUrl), {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: form.toString(),
  });
  assert.equal(sent.status, 200, await sent.text());
}

test('a Threads post goes out with the tokens this computer keeps', { skip }, async (t) => {
  const secrets = await keyring(t, 'app.orvanta.channels');
  // Threads takes the post and is still processing it: only a status check finds it live.
  const script = join(await tempDir(t, 'orvanta-platform-script-'), 'platforms.json');
  await writeFile(script, JSON.stringify({ threads: ['processing'] }));
  const { session, project, orvanta } = await signedInWithProject(t, {
    email: 'threads-e2e@example.com',
    env: secrets.env,
    backendArgs: ['--platform-script', script],
  });
  const token = session.accessToken;

  // Connect Threads on the backend; the tokens come to this computer by the handoff alone.
  const attempt = await backend('/social/attempts', token, { body: { provider: 'threads' } });
  assert.equal(attempt.status, 201, JSON.stringify(attempt.body));
  await consent(attempt.body.authorizeUrl, 'Juniper Tea Threads');
  const attemptId = attempt.body.id;
  const chosen = await backend(`/social/attempts/${attemptId}/candidates`, token, { method: 'GET' });
  assert.equal(chosen.status, 200, JSON.stringify(chosen.body));
  const current = await backend(`/social/attempts/${attemptId}`, token, { method: 'GET' });
  const confirmed = await backend(`/social/attempts/${attemptId}/confirm`, token, {
    body: { expectedVersion: current.body.version, projectId: project.id, selected: [{ remoteId: chosen.body.items[0].remoteId }] },
  });
  assert.equal(confirmed.status, 200, JSON.stringify(confirmed.body));

  const handed = await channelsCall(orvanta, session, `/social/attempts/${attemptId}/handoff`, {});
  assert.equal(handed.status, 200, JSON.stringify(handed.body));
  const connectionId = handed.body.connection.id;
  assert.deepEqual(handed.stored.connections, [connectionId]);
  assert.equal(handed.body.connection.grant, undefined, 'the grant never reaches the page');
  const probe = await ipc(orvanta, 'channels_probe', { userId: session.user.id, connections: [connectionId], destinations: [] });
  assert.deepEqual(probe.body, { connections: { [connectionId]: 'ok' }, destinations: {} });
  const destinations = await backend('/social/destinations?provider=threads', token, { method: 'GET' });
  assert.equal(destinations.status, 200, JSON.stringify(destinations.body));
  const destination = destinations.body.items.map((item) => item.destination ?? item).find((d) => d.connectionId === connectionId);
  assert.ok(destination, JSON.stringify(destinations.body));
  const needs = { connections: [connectionId], destinations: [] };

  // The content, its preflight and the publication, each with the connection's tokens.
  const content = await backend(`/projects/${project.id}/content`, token, {
    body: { internalTitle: 'Spring tea', mutationId: randomUUID(), variants: { shared: { body: 'First flush is in.' } } },
  });
  assert.equal(content.status, 201, JSON.stringify(content.body));
  const ask = { contentId: content.body.id, revisionId: content.body.currentRevisionId, variantKey: 'shared', destinationId: destination.id };
  const settings = { format: 'text', text: 'First flush is in.' };
  const preflight = await channelsCall(orvanta, session, '/social/preflight', { ...ask, settings }, needs);
  assert.equal(preflight.status, 200, JSON.stringify(preflight.body));
  assert.equal(preflight.body.eligible, true, JSON.stringify(preflight.body.blockers));

  const published = await channelsCall(
    orvanta,
    session,
    `/projects/${project.id}/publications`,
    {
      contentId: ask.contentId,
      revisionId: ask.revisionId,
      variantKey: 'shared',
      mode: 'now',
      timeZone: 'UTC',
      mutationId: randomUUID(),
      consent: { textVersion: preflight.body.submission.consentTextVersion, accepted: true },
      targets: [{ destinationId: destination.id, settings, dependencyToken: preflight.body.dependencyToken }],
    },
    needs,
  );
  assert.ok(published.status >= 200 && published.status < 300, JSON.stringify(published.body));
  const publication = published.body;
  const targetOf = async () => {
    const latest = await backend(`/publications/${publication.id}`, token, { method: 'GET' });
    return latest.body.targets.find((x) => x.id === publication.targets[0].id);
  };
  let target = publication.targets[0];
  await waitFor(async () => {
    target = await targetOf();
    return target.state === 'processing';
  }, 'Threads to take the post');

  const checked = await channelsCall(
    orvanta,
    session,
    `/publications/${publication.id}/targets/${target.id}/actions`,
    { action: 'check_status', version: target.version },
    needs,
  );
  assert.equal(checked.status, 200, JSON.stringify(checked.body));
  assert.equal((await targetOf()).state, 'published');

  // The tokens stayed in the keyring and out of everything the page was given.
  const account = `${API}|${session.user.id}|connection|${connectionId}`;
  const stored = JSON.parse(secrets.lookup(account));
  assert.equal(stored.provider, 'threads');
  for (const reply of [handed, preflight, published, checked]) assert.ok(!JSON.stringify(reply).includes(stored.accessToken));
});
