// Saving what an agent showed in a session to the project, end to end: a fake terminal agent in a
// session shows a picture with the in-session `orvanta view` command; the person saves it with
// "Save to project". The picture becomes an asset of the project on the real orvanta-backend,
// the view's tab is marked saved, the session records the save, the agent is told, and the
// asset's sheet in Assets leads back to the session. A second save, with a draft post, adds a
// second entry and moves the mark to the newer asset.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  agentHome,
  agentStarted,
  agentStarts,
  API,
  backendAs,
  backendSkip,
  camera,
  clickUntil,
  inSession,
  ipc,
  openPage,
  signedInWithProject,
  stepsOf,
  waitFor,
} from './harness.mjs';

const skip = await backendSkip();
const { shot, shotBoth } = camera('studio-save');

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/** The agent picker asks for the agents' AI providers, and none is set up here. */
function noAgentProvider(response) {
  return response.status() === 400 && JSON.parse(response.request().postData() ?? '{}').cmd === 'providers_agent_choices';
}

/** A picture drawn by Chromium itself (a screenshot of a small page), so nothing comes from outside. */
async function makePicture(browser) {
  const page = await browser.newPage({ viewport: { width: 320, height: 200 } });
  await page.setContent('<body style="margin:0;background:#7a3b2e"><div style="margin:50px 90px;height:100px;border-radius:50%;background:#f4d58d"></div></body>');
  const png = await page.screenshot({ type: 'png' });
  await page.close();
  return png;
}

/** The stored bytes of a media on the backend. */
async function storedBytes(id, token) {
  const response = await fetch(`${API}/media/${id}/file`, { headers: { Authorization: `Bearer ${token}` } });
  assert.equal(response.status, 200);
  return Buffer.from(await response.arrayBuffer());
}

test('a session’s image view saved to the project: an asset, the saved mark, the record and the agent told', { skip }, async (t) => {
  const agents = await agentHome(t, { programs: ['claude'] });
  const projectName = 'Juniper Tea';
  const { project, session, orvanta } = await signedInWithProject(t, { email: 'studio-save@example.com', projectName, env: agents.env });
  const token = session.accessToken;
  const { browser, page, problems } = await openPage(t, orvanta, { allowStatus: noAgentProvider });
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));
  const picture = await makePicture(browser);
  let sessionId = null;
  let sessionName = null;
  let start = null;
  let view = null;
  let first = null;
  const tab = () => page.getByRole('tablist', { name: 'Views' }).getByRole('tab', { name: /Tea cover/ });
  const saveSheet = page.locator('[data-save-view-sheet]');
  const told = async (text) => (await agentStarts(agents.log)).find((s) => s.pid === start.pid)?.input.includes(text) ?? false;

  await step('an agent in a session shows a picture in the panel', async () => {
    const nav = page.locator('#project-nav');
    await nav.getByRole('button', { name: projectName }).first().click();
    await nav.getByRole('button', { name: 'Studio' }).first().click();
    await page.getByRole('button', { name: 'New session' }).first().click();
    await waitFor(async () => {
      const listed = await ipc(orvanta, 'sessions_list', { userId: session.user.id, projectId: project.id });
      sessionId = listed.body.items[0]?.id ?? null;
      return sessionId !== null && (await ipc(orvanta, 'session_get', { sessionId })).status === 200;
    }, 'the new session listed and open');
    sessionName = (await ipc(orvanta, 'session_get', { sessionId })).body.name;
    const started = await ipc(orvanta, 'agent_start', { sessionId, req: { kind: 'claude' } });
    assert.equal(started.status, 200, JSON.stringify(started.body));
    start = await agentStarted(agents.log, started.body.id);
    const dir = start.env.ORVANTA_SESSION_DIR;
    await mkdir(join(dir, 'views'), { recursive: true });
    await writeFile(join(dir, 'views', 'cover.png'), picture);

    const ran = await inSession(start, ['view', 'views/cover.png', '--title', 'Tea cover']);
    assert.equal(ran.code, 0, `${ran.stdout}\n${ran.stderr}`);
    const reply = JSON.parse(ran.stdout);
    assert.equal(reply.ok, true, ran.stdout);
    view = reply.data.view;
    assert.equal(view.kind, 'image');

    await tab().click();
    await waitFor(() => page.locator('[data-panel-image]').evaluate((img) => img.complete && img.naturalWidth === 320), 'the picture shown');
    assert.equal(await tab().getAttribute('data-saved'), 'false');
    assert.equal(await page.locator('[data-saved-count]').count(), 0);
  });

  await step('"Save to project": the picture becomes an accessible asset made in this session', async () => {
    await page.locator('[data-save-view]').click();
    await saveSheet.getByRole('heading', { name: 'Save to project' }).waitFor();
    await saveSheet.getByText(`This image is added to the Assets of ${projectName}.`).waitFor();
    const name = saveSheet.locator('[data-save-name]');
    assert.equal(await name.inputValue(), 'Tea cover', 'the name starts as the view’s title');
    await name.fill('');
    assert.equal(await saveSheet.locator('[data-save-view-confirm]').isDisabled(), true, 'no asset without a name');
    await name.fill('Spring tea cover');
    await shotBoth(page, 'sheet');
    await saveSheet.locator('[data-save-view-confirm]').click();
    await page.getByText('Saved “Spring tea cover” to Assets.').waitFor();
    await saveSheet.waitFor({ state: 'detached' });

    const items = (await backendAs(`/projects/${project.id}/assets?status=all&limit=25`, token)).body.items;
    assert.equal(items.length, 1);
    first = items[0];
    assert.equal(first.name, 'Spring tea cover');
    assert.equal(first.state, 'accessible');
    assert.equal(first.mimeType, 'image/png');
    assert.equal(first.sha256, sha256(picture));
    assert.equal(first.sessionId, sessionId);
    const media = (await backendAs(`/media/${first.id}`, token)).body;
    assert.equal(media.originalName, 'Tea cover.png');
    assert.ok((await storedBytes(first.id, token)).equals(picture), 'the backend holds the view’s very bytes');
  });

  await step('the view is marked saved in the panel and in the session’s record', async () => {
    await waitFor(async () => (await tab().getAttribute('data-saved')) === 'true', 'the tab marked saved');
    await tab().locator('[data-saved-mark]').waitFor();
    await page.locator('[data-saved-count]').getByText(`1 saved to ${projectName}`).waitFor();
    const record = (await ipc(orvanta, 'session_get', { sessionId })).body;
    assert.equal(record.saved.length, 1);
    const [entry] = record.saved;
    assert.equal(entry.viewId, view.id);
    assert.equal(entry.assetId, first.id);
    assert.equal(entry.title, 'Spring tea cover');
    assert.equal(entry.contentId, undefined);
    assert.equal(entry.item, undefined);
    const shown = record.views.find((v) => v.id === view.id);
    assert.equal(entry.version, shown.updatedAt, 'the version is the view as it was saved');
    assert.equal(shown.savedAssetId, first.id);
    await shotBoth(page, 'saved');
  });

  await step('the agent that showed the view is told what became of it', async () => {
    const text = `[orvanta] The user saved your view “${view.name}” (view ${view.id}) to ${projectName} as the image asset “Spring tea cover”, asset id ${first.id}. No reply needed.`;
    await waitFor(() => told(text), 'the message typed into the agent').catch(async (e) => {
      const input = (await agentStarts(agents.log)).find((s) => s.pid === start.pid)?.input;
      throw new Error(`${e.message}; it read ${JSON.stringify(input)}`);
    });
  });

  await step('saved again with a draft post: a second entry, the mark on the newer asset', async () => {
    // The first save's sheet closed a while ago, but the panels may still be settling.
    await clickUntil(page.locator('[data-save-view]'), async () => (await saveSheet.count()) > 0, 'the save sheet open again');
    await saveSheet.locator('[data-save-name]').fill('Spring tea cover, post');
    await saveSheet.getByRole('checkbox', { name: 'Also start a draft post with it' }).click();
    await saveSheet.locator('[data-save-view-confirm]').click();
    await page.getByText('Saved “Spring tea cover, post” to Assets and started a draft post with it.').waitFor();
    await saveSheet.waitFor({ state: 'detached' });

    const record = (await ipc(orvanta, 'session_get', { sessionId })).body;
    assert.equal(record.saved.length, 2);
    const second = record.saved[1];
    assert.notEqual(second.assetId, first.id);
    assert.equal(record.views.find((v) => v.id === view.id).savedAssetId, second.assetId);
    const draft = (await backendAs(`/content/${second.contentId}`, token)).body;
    assert.deepEqual(draft.currentRevision.variants.shared.media, [{ mediaId: second.assetId, altText: '' }]);
    await page.locator('[data-saved-count]').getByText(`2 saved to ${projectName}`).waitFor();
    const text = `[orvanta] The user saved your view “${view.name}” (view ${view.id}) to ${projectName} as the draft “Spring tea cover, post” in Content, content id ${second.contentId}, with its image as asset id ${second.assetId}. No reply needed.`;
    await waitFor(() => told(text), 'the second message typed into the agent');
  });

  await step('in Assets the saved picture leads back to the session it was made in', async () => {
    // An open session fills the window: back to the list, where the sidebar shows again.
    await page.getByRole('button', { name: 'Sessions', exact: true }).first().click();
    await page.getByRole('heading', { name: 'Sessions', exact: true }).waitFor();
    await page.locator('#project-nav').getByRole('button', { name: 'Assets' }).first().click();
    await page.getByRole('heading', { name: 'Assets', exact: true }).waitFor();
    const card = page.getByRole('button', { name: 'Open asset Spring tea cover', exact: true });
    await card.getByText('Uploaded', { exact: true }).waitFor();
    await card.click();
    const sheet = page.locator(`[data-asset-sheet="${first.id}"]`);
    await sheet.getByText(`Made in session “${sessionName}”`).waitFor();
    await sheet.getByRole('button', { name: 'On this computer · opens the session' }).click();
    await tab().waitFor();
    await page.locator('[data-saved-count]').getByText(`2 saved to ${projectName}`).waitFor();
  });

  await step('nothing went wrong on the page', async () => {
    assert.deepEqual(problems, []);
  });
});
