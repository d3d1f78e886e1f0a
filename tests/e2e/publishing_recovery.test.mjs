// Publishing when things go wrong or come later, end to end: orvanta in Chromium, the real
// orvanta-backend with its stand-in platforms and a keyring of the test's own.
// - An answer that never comes back: a loopback relay between orvanta and the backend drops the
//   connection after the backend took the publish request; the Publish sheet shows the outcome as
//   unknown and its retry sends the very same request, which the backend takes as the one it has.
//   The stand-in Threads then gives no clear reply to the send; the post's sheet says it may have
//   been sent and sends again only once the person accepts the risk of a duplicate. When that
//   answer is lost too, trying again repeats the very same request, which the backend refuses as
//   a copy; after a reload the person sends again and exactly one post goes live.
// - Agents' requests: two made with the agents' own sign-in; one is reviewed and published from
//   its review sheet, the other declined with a reason, and the sidebar's count follows.
// - Stats: a post live on a Facebook Page shows the stand-in's counts in Performance after each
//   Refresh.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { once } from 'node:events';
import { writeFile } from 'node:fs/promises';
import { createServer, request as httpRequest } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';

import { accountSession, backendAs, backendSkip, camera, cleanup, clickUntil, ipc, keyring, openPage, signedInWithProject, startBackend, startOrvanta, stepsOf, tempDir, waitFor } from './harness.mjs';
import { connectAccount, keyringSkip } from './social.mjs';

const skip = (await backendSkip()) || keyringSkip();
const { shot } = camera('recovery');

/**
 * A loopback relay in front of the backend. Every request passes through unchanged, and the POST
 * bodies are kept; `dropNext(pattern)` makes the next POST whose path matches reach the backend
 * and get its whole answer there, after which the connection to the caller is cut without a reply.
 */
async function relay(t, target) {
  const upstream = new URL(target);
  const posts = [];
  let drop = null;
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const path = req.url;
      const cut = req.method === 'POST' && drop !== null && drop.test(path);
      if (cut) drop = null;
      if (req.method === 'POST') posts.push({ path, body: body.toString('utf8'), dropped: cut });
      const out = httpRequest(
        { host: upstream.hostname, port: upstream.port, method: req.method, path, headers: { ...req.headers, host: upstream.host } },
        (answer) => {
          if (cut) {
            answer.resume();
            answer.on('end', () => req.socket.destroy());
            return;
          }
          res.writeHead(answer.statusCode, answer.headers);
          answer.pipe(res);
        },
      );
      out.on('error', () => req.socket.destroy());
      out.end(body);
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  cleanup(t, async () => {
    server.closeAllConnections();
    server.close();
  });
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    posts,
    dropNext(pattern) {
      drop = pattern;
    },
  };
}

/** A request body as the backend read it, without the tokens orvanta's broker adds to it. */
function withoutTokens(text) {
  const { credentials, ...rest } = JSON.parse(text);
  assert.ok(credentials !== undefined, 'the broker carried the account’s tokens');
  return rest;
}

async function savePost(token, projectId, title) {
  const made = await backendAs(`/projects/${projectId}/content`, token, {
    method: 'POST',
    body: { internalTitle: title, contentType: 'post', mutationId: randomUUID(), variants: { shared: { body: `${title} is in.`, media: [] } } },
  });
  assert.equal(made.status, 201, JSON.stringify(made.body));
  return made.body;
}

test('a publish whose answer was lost is retried as the same request, and an unclear send is sent again only knowingly', { skip }, async (t) => {
  const secrets = await keyring(t, 'app.orvanta.channels');
  const script = join(await tempDir(t, 'orvanta-e2e-script-'), 'platforms.json');
  // The stand-in Threads gives no clear reply to the first send, to the next check and to the
  // send after it; later sends go live.
  await writeFile(script, JSON.stringify({ threads: ['unknown', 'unknown', 'unknown'] }));
  const backend = await startBackend(t, { args: ['--platform-script', script] });
  const via = await relay(t, backend.origin);
  const session = await accountSession('publish-recovery@example.com', 'correct horse battery');
  const token = session.accessToken;
  const made = await backendAs('/projects', token, { method: 'POST', body: { name: 'Juniper Tea' } });
  assert.equal(made.status, 201, JSON.stringify(made.body));
  const project = made.body;
  const orvanta = await startOrvanta(t, { files: { 'session.json': { session } }, env: secrets.env, args: ['--api-origin', via.origin] });
  const [account] = await connectAccount(orvanta, session, project.id, 'threads', 'Juniper Tea Threads');
  assert.ok(account, 'the Threads account is linked to the project');
  const post = await savePost(token, project.id, 'First flush');
  const publishPath = new RegExp(`^/projects/${project.id}/publications$`);
  const publishes = () => via.posts.filter((p) => publishPath.test(p.path));
  const publications = async () => (await backendAs(`/projects/${project.id}/publications?filter=all`, token)).body.items.filter((p) => p.contentId === post.id);

  const { page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'unknown-failed').catch(() => undefined));
  const lane = page.locator('[data-lane="threads"]');
  let job = null;

  await step('the Publish sheet’s send loses its answer and shows the outcome as unknown', async () => {
    const nav = page.locator('#project-nav');
    await nav.getByRole('button', { name: project.name }).first().click();
    await nav.getByRole('button', { name: /^Content/ }).first().click();
    await page.locator('[data-post-card]').filter({ hasText: 'First flush' }).click();
    await page.locator('.project-sheet').first().getByRole('button', { name: 'Publish…' }).click();
    await lane.getByText(/I consent to orvanta publishing this to .* on Threads now\./).waitFor();
    await waitFor(async () => (await page.locator('[data-slot="gate-hint"]').textContent()) === 'Confirm Threads to publish', 'the Threads lane to be ready');
    await lane.getByRole('checkbox').click();
    via.dropNext(publishPath);
    await page.getByRole('button', { name: 'Publish now to 1 channel' }).click();
    await lane.getByText('Not confirmed for Threads').waitFor();
    await lane.getByText('No answer came back, so it isn’t known yet whether Threads got this post.', { exact: false }).waitFor();
    assert.equal(await lane.getByText('Not sent to Threads').count(), 0, 'an unknown outcome is not shown as a failure');
    // The backend did take it: one publication, which the stand-in then sent with no clear reply.
    const [taken] = await publications();
    assert.ok(taken, 'the backend made the publication whose answer was lost');
    job = taken.id;
    await waitFor(async () => (await backendAs(`/publications/${job}`, token)).body.targets[0].state === 'unknown', 'the stand-in’s unclear reply');
    await shot(page, 'unknown-lane');
  });

  await step('trying again sends the same request, and the backend answers with the one it has', async () => {
    await page.getByRole('button', { name: 'Try Threads again' }).click();
    await lane.getByText('Sent to Threads').waitFor();
    const [first, again] = publishes();
    assert.equal(publishes().length, 2, JSON.stringify(publishes()));
    assert.equal(first.dropped, true);
    assert.equal(again.dropped, false);
    const sent = withoutTokens(first.body);
    assert.match(sent.mutationId, /^[0-9a-f-]{36}$/);
    assert.deepEqual(withoutTokens(again.body), sent, 'the retry is the same request under the same identity');
    assert.deepEqual(
      (await publications()).map((p) => p.id),
      [job],
      'one publication, not two',
    );
    const record = (await backendAs(`/publications/${job}`, token)).body;
    assert.equal(record.targets[0].state, 'unknown', 'the retry turned nothing into a failure');
  });

  await step('the post’s sheet says it may have been sent and asks before sending again', async () => {
    await clickUntil(lane.getByRole('button', { name: 'Open in Publishing' }), () => page.getByRole('region', { name: `${account.name} result` }).isVisible(), 'the publication’s sheet');
    const result = page.getByRole('region', { name: `${account.name} result` });
    await result.getByText('orvanta may have sent this post.').waitFor();
    const panel = result.locator('[data-unknown-outcome]');
    const risk = panel.getByRole('checkbox', { name: /It is not on Threads\. I understand sending again may post it twice/ });
    await risk.waitFor();
    const sendAgain = panel.getByRole('button', { name: 'Send again' });
    assert.equal(await sendAgain.isDisabled(), true, 'sending again waits for the duplicate risk to be accepted');
    await shot(page, 'unknown-detail');
    // A check that gets no clear reply either leaves it unknown: it is never taken as a failure.
    await panel.getByRole('button', { name: 'Check status now' }).click();
    await result.getByText('Checked with Threads.').waitFor();
    await result.getByText('orvanta may have sent this post.').waitFor();
    const checked = (await backendAs(`/publications/${job}`, token)).body.targets[0];
    assert.equal(checked.state, 'unknown');
    assert.equal(checked.attempts.length, 1, JSON.stringify(checked.attempts));
    await risk.click();
    const current = async () => (await backendAs(`/publications/${job}`, token)).body.targets[0];
    const { version } = await current();
    via.dropNext(/\/actions$/);
    await sendAgain.click();
    await result.getByText('Could not reach the server. Your choices remain in memory.').waitFor();
    // The backend took it: a second attempt, which again got no clear reply.
    await waitFor(async () => (await current()).attempts.length === 2, 'the second attempt');
    assert.equal((await current()).state, 'unknown');
    const lost = via.posts.find((p) => p.dropped && p.path.endsWith('/actions'));
    assert.deepEqual(withoutTokens(lost.body), { action: 'send_again', version, acknowledgeDuplicateRisk: true });
  });

  await step('sending again after a lost answer repeats the same request, which the backend takes once', async () => {
    const result = page.getByRole('region', { name: `${account.name} result` });
    await result.locator('[data-unknown-outcome]').getByRole('button', { name: 'Send again' }).click();
    await result.getByText('This post changed on the server. Reload it and try again.').waitFor();
    const sends = via.posts.filter((p) => p.path.endsWith('/actions') && JSON.parse(p.body).action === 'send_again');
    assert.deepEqual(
      sends.map((p) => p.dropped),
      [true, false],
    );
    assert.deepEqual(withoutTokens(sends[1].body), withoutTokens(sends[0].body), 'the very same request');
    assert.equal((await backendAs(`/publications/${job}`, token)).body.targets[0].attempts.length, 2, 'the copy sent nothing');
  });

  await step('after a reload, sending again knowingly puts exactly one post live', async () => {
    const result = page.getByRole('region', { name: `${account.name} result` });
    await page.locator('.project-sheet').filter({ has: result }).getByRole('button', { name: 'Refresh', exact: true }).click();
    await result.getByText('Send attempts · 2').waitFor();
    const panel = result.locator('[data-unknown-outcome]');
    await panel.getByRole('checkbox', { name: /It is not on Threads\./ }).check();
    const { version } = (await backendAs(`/publications/${job}`, token)).body.targets[0];
    await panel.getByRole('button', { name: 'Send again' }).click();
    await result.getByText('Published on Threads.').waitFor();
    const [target] = (await backendAs(`/publications/${job}`, token)).body.targets;
    assert.equal(target.state, 'published');
    assert.deepEqual(
      target.attempts.map((a) => a.result),
      ['unknown', 'unknown', 'complete'],
      JSON.stringify(target.attempts),
    );
    assert.equal(target.publicPostIds.length, 1, 'one post went live');
    assert.deepEqual(
      (await publications()).map((p) => p.id),
      [job],
    );
    const last = via.posts.filter((p) => p.path.endsWith('/actions')).at(-1);
    assert.deepEqual(withoutTokens(last.body), { action: 'send_again', version, acknowledgeDuplicateRisk: true });
    await shot(page, 'unknown-published');
  });

  assert.deepEqual(problems, []);
});

test('an agent’s request reviewed and published, another declined, and the count follows', { skip }, async (t) => {
  const secrets = await keyring(t, 'app.orvanta.channels');
  const { project, session, orvanta } = await signedInWithProject(t, { email: 'agent-requests@example.com', env: secrets.env });
  const token = session.accessToken;
  const [account] = await connectAccount(orvanta, session, project.id, 'threads', 'Juniper Tea Threads');
  const oolong = await savePost(token, project.id, 'Autumn oolong');
  const sencha = await savePost(token, project.id, 'Spring sencha');
  // The agents ask with their own sign-in, as orvanta-cli does in a session.
  const cli = await backendAs('/auth/cli/sessions', token, { method: 'POST' });
  assert.equal(cli.status, 201, JSON.stringify(cli.body));
  const ask = async (content, note) => {
    const made = await backendAs('/publication-requests', cli.body.accessToken, {
      method: 'POST',
      body: { contentId: content.id, destinationIds: [account.id], mutationId: randomUUID(), note },
    });
    assert.equal(made.status, 201, JSON.stringify(made.body));
    assert.equal(made.body.requestedBy.client, 'cli', JSON.stringify(made.body));
    return made.body;
  };
  const reviewed = await ask(oolong, 'For the Monday newsletter.');
  const declined = await ask(sencha, 'Whenever suits.');

  const { page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'requests-failed').catch(() => undefined));
  const nav = page.locator('#project-nav');
  const count = (n) => nav.getByRole('button', { name: /Publishing/ }).filter({ hasText: String(n) });
  const list = page.getByRole('region', { name: 'Publication requests from agents' });
  const openRequest = (title) =>
    clickUntil(page.getByRole('button', { name: title, exact: true }), () => page.getByText('Message from your agent (not verified)').isVisible(), `the request sheet of ${title}`);

  await step('the sidebar counts both requests and the list shows them', async () => {
    await nav.getByRole('button', { name: project.name }).first().click();
    await count(2).waitFor();
    await nav.getByRole('button', { name: /Publishing/ }).click();
    await page.getByTestId('requests-banner').getByRole('button', { name: 'Review requests' }).click();
    await list.getByText('Autumn oolong').waitFor();
    await list.getByText('Spring sencha').waitFor();
  });

  await step('one is reviewed with its context and published from its review sheet', async () => {
    await openRequest('Autumn oolong');
    await page.getByText('For the Monday newsletter.').waitFor();
    await clickUntil(page.getByRole('button', { name: 'Continue to Threads review' }), () => page.getByText(/^Opened from a request by your agent\./).isVisible(), 'the review sheet');
    await page.getByText('Opened from a request by your agent. It suggested the accounts. Settings and consent are yours to choose.').waitFor();
    const consent = page.getByRole('checkbox', { name: /I consent to orvanta publishing this to .* on Threads now\./ });
    await consent.waitFor();
    // The person checks the settings the agent left as they are, and only then may consent.
    assert.equal(await consent.isEnabled(), false, 'no consent before the settings are checked');
    await page.getByRole('button', { name: 'Check these settings' }).click();
    await waitFor(() => consent.isEnabled(), 'the checks to pass');
    await shot(page, 'request-review');
    await consent.click();
    await page.getByRole('button', { name: 'Publish now', exact: true }).click();
    // The publication's sheet takes the review sheet's place.
    await page.getByRole('region', { name: `${account.name} result` }).waitFor();
    await page.getByText('Autumn oolong is being sent to Threads. Follow each account’s result in Publishing.').waitFor();
    await page.getByText(/^Opened from a request by your agent\./).waitFor({ state: 'detached' });
    const kept = (await backendAs(`/publication-requests/${reviewed.id}`, token)).body;
    assert.equal(kept.state, 'admitted', JSON.stringify(kept));
    assert.match(kept.jobId, /^[0-9a-f-]{36}$/);
    const job = (await backendAs(`/publications/${kept.jobId}`, token)).body;
    assert.equal(job.contentId, oolong.id);
    assert.equal(job.requestId, reviewed.id);
    assert.deepEqual(
      job.targets.map((x) => [x.destinationId, x.consentBy]),
      [[account.id, 'user']],
    );
    await count(1).waitFor();
  });

  await step('the other is declined with a reason the backend keeps', async () => {
    const sheets = page.locator('[data-project-panel]');
    await clickUntil(page.getByRole('button', { name: 'Close panel' }).last(), async () => (await sheets.count()) === 0, 'the sheets to close');
    await clickUntil(page.getByTestId('requests-banner').getByRole('button', { name: 'Review requests' }), () => list.isVisible(), 'the requests list');
    await openRequest('Spring sencha');
    await clickUntil(page.getByRole('button', { name: 'Decline', exact: true }), () => page.getByLabel('Reason for the agent').isVisible(), 'the decline sheet');
    await page.getByLabel('Reason for the agent').fill('Not this week.');
    await page.getByRole('button', { name: 'Decline request' }).click();
    await page.getByText('Declined the request for Spring sencha. Nothing was sent.').waitFor();
    const kept = (await backendAs(`/publication-requests/${declined.id}`, token)).body;
    assert.equal(kept.state, 'declined');
    assert.equal(kept.declineReason, 'Not this week.');
    assert.equal(kept.jobId, null);
    await page.getByTestId('requests-banner').waitFor({ state: 'detached' });
    await waitFor(async () => !/\d/.test(await nav.getByRole('button', { name: /Publishing/ }).innerText()), 'the sidebar’s count to go');
    const made = await backendAs(`/projects/${project.id}/publications?filter=all`, token);
    assert.deepEqual(
      made.body.items.map((p) => p.contentId),
      [oolong.id],
      'only the reviewed request was published',
    );
  });

  assert.deepEqual(problems, []);
});

test('a post live on a Facebook Page shows the platform’s counts after each Refresh', { skip }, async (t) => {
  const secrets = await keyring(t, 'app.orvanta.channels');
  const { project, session, orvanta } = await signedInWithProject(t, { email: 'publishing-stats@example.com', env: secrets.env });
  const token = session.accessToken;
  const [pageAccount] = await connectAccount(orvanta, session, project.id, 'facebook', 'Juniper Tea Owner', ['Juniper Tea Page']);
  const content = await savePost(token, project.id, 'First flush');
  // Published through the broker as the Publish sheet does it: the setup, not what is tested here.
  const broker = async (path, body) => {
    const needs = { connections: [pageAccount.connectionId], destinations: [pageAccount.id] };
    const reply = await ipc(orvanta, 'channels_call', { request: { method: 'POST', path, bearer: token, userId: session.user.id, body, needs } });
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    assert.ok(reply.body.status === 200 || reply.body.status === 201, JSON.stringify(reply.body));
    return reply.body.body;
  };
  const settings = { format: 'text', message: 'First flush is in.' };
  const base = { contentId: content.id, revisionId: content.currentRevisionId, variantKey: 'shared' };
  const checked = await broker('/social/preflight', { ...base, destinationId: pageAccount.id, settings });
  assert.equal(checked.eligible, true, JSON.stringify(checked));
  const job = await broker(`/projects/${project.id}/publications`, {
    ...base,
    targets: [{ destinationId: pageAccount.id, settings, dependencyToken: checked.dependencyToken }],
    consent: { textVersion: checked.submission.consentTextVersion, accepted: true },
    mode: 'now',
    timeZone: 'UTC',
    mutationId: randomUUID(),
  });
  await waitFor(async () => (await backendAs(`/publications/${job.id}`, token)).body.summary === 'published', 'the stand-in Facebook to put the post live');
  const stats = async () => (await backendAs(`/publications/${job.id}/stats`, token)).body.items[0];

  const { page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'stats-failed').catch(() => undefined));
  const table = page.getByTestId('performance');
  const row = table.getByRole('row').filter({ hasText: 'First flush' });
  /** The row's cells by their column's header. */
  const cells = async () => {
    const headers = await table.getByRole('columnheader').allInnerTexts();
    const texts = await row.getByRole('cell').allInnerTexts();
    return Object.fromEntries(headers.map((header, i) => [header.trim(), texts[i]?.trim()]));
  };
  const counted = async (expected) => {
    let seen = null;
    await waitFor(async () => {
      seen = await cells();
      return Object.entries(expected).every(([name, value]) => seen[name] === value);
    }, `the counts ${JSON.stringify(expected)}`).catch((e) => {
      throw new Error(`${e.message}; the row shows ${JSON.stringify(seen)}`);
    });
    return seen;
  };

  await step('Performance lists the post with no counts fetched yet', async () => {
    const nav = page.locator('#project-nav');
    await nav.getByRole('button', { name: project.name }).first().click();
    await nav.getByRole('button', { name: /Publishing/ }).click();
    await page.locator('[data-slot="segmented-switch"] [data-value="performance"]').click();
    const shown = await counted({ Views: 'Not available', Reactions: 'Not available', Comments: 'Not available', Shares: 'Not available' });
    assert.match(shown.Updated, /Not fetched yet/);
    assert.match(shown.Account, /^Facebook · Juniper Tea Page$/);
    assert.equal((await stats()).freshness, 'never');
  });

  await step('each Refresh shows what the platform reports now, and the state follows', async () => {
    const refresh = table.getByRole('button', { name: 'Refresh', exact: true });
    await refresh.click();
    // The stand-in platform reports more on every fetch: 100 views, 10 reactions, 1 comment and 1 share each time.
    let shown = await counted({ Views: '100', Reactions: '10', Comments: '1', Shares: '1' });
    // A fetch a moment ago, whatever the page's clock last read.
    assert.match(shown.Updated, /^(just now|\d+ min ago)$/);
    const first = await stats();
    assert.equal(first.freshness, 'current');
    assert.deepEqual(first.counts, { views: 100, reactions: 10, comments: 1, shares: 1 });
    await waitFor(() => refresh.isEnabled(), 'the refresh to finish');
    await refresh.click();
    shown = await counted({ Views: '200', Reactions: '20', Comments: '2', Shares: '2' });
    assert.match(shown.Updated, /^(just now|\d+ min ago)$/);
    assert.deepEqual((await stats()).counts, { views: 200, reactions: 20, comments: 2, shares: 2 });
    await shot(page, 'stats-performance');
  });

  await step('the post’s own sheet shows the same counts as current', async () => {
    await clickUntil(row, () => page.getByRole('region', { name: 'Juniper Tea Page result' }).isVisible(), 'the publication’s sheet');
    const counts = page.locator(`[data-counts]`);
    await counts.locator('[data-stats-state="current"]').waitFor();
    assert.match(await counts.locator('[data-stats-state]').innerText(), /^Updated (just now|\d+ min ago)$/);
    const figures = await counts.locator('dd').allInnerTexts();
    assert.deepEqual(figures, ['200', '20', '2', '2']);
  });

  assert.deepEqual(problems, []);
});
