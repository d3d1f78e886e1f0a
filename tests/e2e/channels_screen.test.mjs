// The Channels section in Chromium against `orvanta --browser`, a fresh orvanta-backend and a
// keyring of the test's own: Threads is connected through the backend's stand-in consent page
// (the address orvanta hands to the system browser, caught by a stand-in xdg-open and opened in
// the test's browser), its tokens land in the keyring, the row shows this computer's token
// status, the account is authorized again after this computer lost its tokens, then
// disconnected and removed. A Facebook sign-in with three Pages gives three rows; agents are let
// publish to one Page, it is taken out of the project, and disconnecting from it asks to
// acknowledge that all three Pages stop posting. A TikTok account's agent preset shows in effect
// with its choices and is revoked.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { API, backendAs, backendSkip, camera, clickUntil, fakeOpener, ipc, keyring, openPage, signedInWithProject, stepsOf, waitFor } from './harness.mjs';
import { consentInBrowser, keyringSkip } from './social.mjs';

const skip = (await backendSkip()) || keyringSkip();
const { shot, shotBoth } = camera('channels');

test('Threads connected through the consent page, its local token status, authorized again, disconnected and removed', { skip }, async (t) => {
  const secrets = await keyring(t, 'app.orvanta.channels');
  const opener = await fakeOpener(t);
  const { session, project, orvanta } = await signedInWithProject(t, {
    email: 'channels-screen@example.com',
    env: { ...secrets.env, ...opener.env },
  });
  const token = session.accessToken;
  const { browser, page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));
  const card = page.locator('[data-platform-card="threads"]');
  const row = card.locator('[data-channel-row]').first();
  const probe = async (connectionId) =>
    (await ipc(orvanta, 'channels_probe', { userId: session.user.id, connections: [{ id: connectionId, provider: 'threads' }], destinations: [] })).body;
  let connectionId;

  await step('the project’s Channels, with no account yet', async () => {
    const nav = page.locator('#project-nav');
    await nav.getByRole('button', { name: project.name }).first().click();
    await nav.getByRole('button', { name: 'Channels' }).first().click();
    await page.getByRole('heading', { name: 'Channels', exact: true }).waitFor();
    await page.getByText('The accounts Juniper Tea posts to. New accounts are added to it.').waitFor();
    await card.locator('[data-account-count]').getByText('None in this project').waitFor();
    await page.locator('[data-platform-card="x"]').getByText('Coming soon').waitFor();
  });

  await step('connecting opens the backend’s consent page in the system browser', async () => {
    await card.getByRole('button', { name: 'Connect Threads' }).click();
    const sheet = page.locator('[data-connect-waiting]');
    await sheet.getByText('Finish signing in in your browser, then come back. This window updates by itself.').waitFor();
    await waitFor(async () => (await opener.urls()).length === 1, 'orvanta opening the consent page');
    const [address] = await opener.urls();
    const url = new URL(address);
    assert.equal(url.origin, new URL(API).origin);
    assert.match(url.pathname, /^\/social\/consent\/[0-9a-f-]{36}$/);
    await consentInBrowser(browser, address, 'Juniper Tea Threads');
  });

  await step('the one account is chosen for the person; connecting it stores its tokens here', async () => {
    const candidates = page.locator('[data-candidates]');
    await candidates.getByRole('checkbox', { name: 'Juniper Tea Threads' }).and(page.locator('[data-state="checked"]')).waitFor();
    await page.getByText('1 selected · up to 1 at a time.').waitFor();
    await shotBoth(page, 'choose');
    await page.getByRole('button', { name: 'Connect 1 account' }).click();
    await page.getByText('Connection saved or discarded').waitFor();
    const listed = await backendAs(`/social/destinations?projectId=${project.id}`, token);
    assert.equal(listed.body.items.length, 1, JSON.stringify(listed.body));
    connectionId = listed.body.items[0].connection.id;
    assert.deepEqual(await probe(connectionId), { connections: { [connectionId]: 'ok' }, destinations: {} });
    await page.keyboard.press('Escape');
    await row.locator('[data-row-badge]').getByText('Connected', { exact: true }).waitFor();
    assert.equal(await row.getAttribute('data-local'), 'ready');
    await card.locator('[data-account-count]').getByText('1 account').waitFor();
    await shotBoth(page, 'connected');
  });

  await step('without its tokens on this computer the row asks to authorize here', async () => {
    await ipc(orvanta, 'channels_forget', { userId: session.user.id, connections: [connectionId], destinations: [] });
    assert.deepEqual(await probe(connectionId), { connections: { [connectionId]: 'missing' }, destinations: {} });
    // The page asks the store again when its window gains the focus.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await row.locator('[data-row-badge]').getByText('Authorize on this computer').waitFor();
    assert.equal(await row.getAttribute('data-local'), 'here');
  });

  await step('authorizing on this computer signs in again and brings the tokens back', async () => {
    await clickUntil(row.getByRole('button', { name: 'Authorize', exact: true }), () => page.getByText('Connected on another computer.').isVisible());
    await page.getByRole('button', { name: 'Authorize on this computer' }).last().click();
    await waitFor(async () => (await opener.urls()).length === 2, 'orvanta opening the consent page again');
    const address = (await opener.urls())[1];
    await page.getByText('Approve orvanta there, then come back. The link stays valid for 10 minutes.', { exact: false }).waitFor();
    await consentInBrowser(browser, address, 'Juniper Tea Threads');
    await page.getByRole('button', { name: 'Connect 1 account' }).click();
    await page.getByText('Juniper Tea Threads is authorized on this computer.').waitFor();
    assert.deepEqual(await probe(connectionId), { connections: { [connectionId]: 'ok' }, destinations: {} });
    await row.locator('[data-row-badge]').getByText('Connected', { exact: true }).waitFor();
  });

  await step('disconnecting signs out and forgets the tokens here', async () => {
    await clickUntil(row.getByRole('button', { name: 'Manage Juniper Tea Threads' }), () => page.locator('[data-manage-sheet]').isVisible());
    await page.locator('[data-manage-sheet]').getByRole('button', { name: /^Disconnect account/ }).click();
    const sheet = page.locator('[data-disconnect-sheet]');
    await sheet.getByText('orvanta signs out of Threads for you. Nothing is deleted from Threads.').waitFor();
    await sheet.getByRole('button', { name: 'Disconnect', exact: true }).click();
    await page.getByText('Juniper Tea Threads disconnected').waitFor();
    const after = await backendAs(`/social/connections/${connectionId}`, token);
    assert.equal(after.body.state, 'disconnected');
    assert.deepEqual(await probe(connectionId), { connections: { [connectionId]: 'missing' }, destinations: {} });
    // The disconnect sheet has just closed: a click on the panel under it right away is ignored.
    const manage = page.locator('[data-manage-sheet]');
    await clickUntil(manage.getByRole('button', { name: 'Close', exact: true }), async () => !(await manage.isVisible()));
    await clickUntil(card.getByText('1 disconnected'), () => card.locator('[data-row-state="off"]').isVisible());
    await card.locator('[data-row-state="off"]').getByText('Disconnected', { exact: true }).waitFor();
  });

  await step('removing takes the account off Channels', async () => {
    const off = card.locator('[data-row-state="off"]');
    await off.getByRole('button', { name: 'More for Juniper Tea Threads' }).click();
    await page.getByRole('menuitem', { name: /^Remove…/ }).click();
    const sheet = page.locator('[data-remove-sheet]');
    await sheet.getByText('Removes Juniper Tea Threads from orvanta. Posts already sent stay on Threads and in Publishing.').waitFor();
    await sheet.getByRole('button', { name: 'Remove', exact: true }).click();
    await page.getByText('Juniper Tea Threads removed').waitFor();
    await card.locator('[data-account-count]').getByText('None in this project').waitFor();
    const listed = await backendAs('/social/connections', token);
    assert.deepEqual(listed.body.items, []);
  });

  assert.deepEqual(problems, []);
});

test('a Facebook sign-in with three Pages: three rows, agents let publish to one, and disconnecting names the others', { skip }, async (t) => {
  const secrets = await keyring(t, 'app.orvanta.channels');
  const opener = await fakeOpener(t);
  const { session, project, orvanta } = await signedInWithProject(t, {
    email: 'channels-pages@example.com',
    env: { ...secrets.env, ...opener.env },
  });
  const token = session.accessToken;
  const { browser, page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'pages-failed').catch(() => undefined));
  const card = page.locator('[data-platform-card="facebook"]');
  const rowOf = (name) => card.locator('[data-channel-row]').filter({ hasText: name });

  await step('three Pages chosen on one sign-in give three rows, each with its own token here', async () => {
    const nav = page.locator('#project-nav');
    await nav.getByRole('button', { name: project.name }).first().click();
    await nav.getByRole('button', { name: 'Channels' }).first().click();
    await card.getByRole('button', { name: 'Connect Facebook Pages' }).click();
    await waitFor(async () => (await opener.urls()).length === 1, 'orvanta opening the consent page');
    const tab = await browser.newPage();
    await tab.goto((await opener.urls())[0]);
    await tab.getByLabel('Account name').fill('Ada Admin');
    await tab.getByLabel('Page names, one a line').fill('Tea Shop\nTea Blog\nTea Club');
    await tab.getByRole('button', { name: 'Allow' }).click();
    await tab.getByRole('heading', { name: 'Signed in to Facebook' }).waitFor();
    await tab.close();
    const candidates = page.locator('[data-candidates]');
    await candidates.getByRole('checkbox').nth(2).waitFor();
    // Several Pages: nothing is chosen for the person.
    await page.getByRole('button', { name: 'Connect 0 Pages' }).click();
    await page.getByText('Choose at least one. Nothing is chosen for you.').waitFor();
    for (const name of ['Tea Shop', 'Tea Blog', 'Tea Club']) await candidates.getByRole('checkbox', { name }).click();
    await page.getByText('3 selected · up to 20 at a time.').waitFor();
    await page.getByRole('button', { name: 'Connect 3 Pages' }).click();
    await page.getByText('Connection saved or discarded').waitFor();
    await page.keyboard.press('Escape');
    for (const name of ['Tea Shop', 'Tea Blog', 'Tea Club']) {
      await rowOf(name).getByText('Page · via Ada Admin').waitFor();
      await rowOf(name).locator('[data-row-badge]').getByText('Connected', { exact: true }).waitFor();
    }
    const listed = await backendAs(`/social/destinations?projectId=${project.id}`, token);
    const pages = listed.body.items.map((item) => item.destination.id);
    const connectionId = listed.body.items[0].connection.id;
    const probe = await ipc(orvanta, 'channels_probe', { userId: session.user.id, connections: [{ id: connectionId, provider: 'facebook' }], destinations: pages });
    assert.deepEqual(probe.body, { connections: { [connectionId]: 'ok' }, destinations: Object.fromEntries(pages.map((id) => [id, 'ok'])) });
  });

  await step('letting agents publish to one Page takes the consent sentence', async () => {
    await clickUntil(rowOf('Tea Shop').getByRole('button', { name: 'Manage Tea Shop' }), () => page.locator('[data-manage-sheet]').isVisible());
    await page.locator('[data-manage-sheet]').getByRole('switch', { name: 'Let agents publish' }).click();
    const consent = page.locator('[data-consent-version="agent-publishing-2026-10-25"]');
    await consent.getByText('I let agents publish to Tea Shop on Facebook without my review of each post.').waitFor();
    const turnOn = page.getByRole('button', { name: 'Turn on agent publishing' });
    assert.equal(await turnOn.isDisabled(), true);
    await consent.click();
    await turnOn.click();
    await page.locator('[data-manage-sheet]').getByText(/^On since .*Agents you signed in to orvanta publish and schedule posts to this Page without asking you/).waitFor();
    await rowOf('Tea Shop').getByText('Agents publish').waitFor();
    await shotBoth(page, 'manage-page');
  });

  await step('taking a Page out of the project leaves it connected but off the project’s list', async () => {
    await page.locator('[data-manage-sheet]').getByRole('button', { name: 'Projects', exact: true }).click();
    const added = page.getByRole('button', { name: 'Juniper Tea · Added' });
    await added.click();
    const box = page.getByRole('checkbox', { name: 'Post to this account from Juniper Tea' });
    await box.click();
    await page.getByText('Adding an account to a project doesn’t post anything.', { exact: false }).waitFor();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByRole('button', { name: 'Juniper Tea · Taken out' }).waitFor();
    await rowOf('Tea Shop').waitFor({ state: 'detached' });
    const listed = await backendAs(`/social/destinations?projectId=${project.id}`, token);
    assert.deepEqual(listed.body.items.map((item) => item.destination.name).sort(), ['Tea Blog', 'Tea Club']);
    await page.locator('[data-manage-sheet]').getByText('In no project').waitFor();
  });

  await step('disconnecting from one Page asks to acknowledge that all three stop posting', async () => {
    await page.locator('[data-manage-sheet]').getByRole('button', { name: /^Disconnect account/ }).click();
    const sheet = page.locator('[data-disconnect-sheet]');
    await sheet.getByRole('heading', { name: 'Facebook sign-in · 3 Pages' }).waitFor();
    await sheet.getByText('Pages that stop posting').waitFor();
    await sheet.getByText('Tea Shop', { exact: true }).waitFor();
    const disconnect = sheet.getByRole('button', { name: 'Disconnect', exact: true });
    assert.equal(await disconnect.isDisabled(), true);
    await sheet.getByRole('checkbox', { name: 'I understand all 3 Pages stop posting, not just Tea Shop' }).click();
    await shotBoth(page, 'disconnect-pages');
    await disconnect.click();
    await page.getByText('Ada Admin disconnected').waitFor();
    const listed = await backendAs('/social/destinations', token);
    assert.deepEqual(
      listed.body.items.map((item) => [item.connection.state, item.destination.agentPublishing]),
      [
        ['disconnected', null],
        ['disconnected', null],
        ['disconnected', null],
      ],
    );
  });

  assert.deepEqual(problems, []);
});

test('a TikTok account’s agent preset: in effect with its choices, then revoked', { skip }, async (t) => {
  const secrets = await keyring(t, 'app.orvanta.channels');
  const opener = await fakeOpener(t);
  const { session, project, orvanta } = await signedInWithProject(t, {
    email: 'channels-preset@example.com',
    env: { ...secrets.env, ...opener.env },
  });
  const token = session.accessToken;
  const { browser, page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'preset-failed').catch(() => undefined));
  const card = page.locator('[data-platform-card="tiktok"]');
  const manage = page.locator('[data-manage-sheet]');

  await step('a TikTok account connected, with a preset saved for it', async () => {
    const nav = page.locator('#project-nav');
    await nav.getByRole('button', { name: project.name }).first().click();
    await nav.getByRole('button', { name: 'Channels' }).first().click();
    await card.getByText('Posts stay private (“Only me”) until TikTok approves orvanta.').waitFor();
    await card.getByRole('button', { name: 'Connect TikTok' }).click();
    await waitFor(async () => (await opener.urls()).length === 1, 'orvanta opening the consent page');
    const tab = await browser.newPage();
    await tab.goto((await opener.urls())[0]);
    await tab.getByLabel('Account name').fill('Juniper Tok');
    await tab.getByRole('button', { name: 'Allow' }).click();
    await tab.getByRole('heading', { name: 'Signed in to TikTok' }).waitFor();
    await tab.close();
    await page.getByRole('button', { name: 'Connect 1 account' }).click();
    await page.getByText('Connection saved or discarded').waitFor();
    await page.keyboard.press('Escape');
    const listed = await backendAs(`/social/destinations?projectId=${project.id}`, token);
    const destinationId = listed.body.items[0].destination.id;
    const saved = await backendAs(`/social/destinations/${destinationId}/consent-preset`, token, {
      method: 'PUT',
      body: {
        settings: { privacyLevel: 'SELF_ONLY', allowComment: true, allowDuet: false, allowStitch: false, aiGenerated: false },
        consentTextVersion: 'tiktok-direct-post-2026-10-14',
        presetTextVersion: 'consent-preset-2026-11-18',
        accepted: true,
      },
    });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
  });

  await step('the account’s sheet shows the preset in effect with the saved choices', async () => {
    await clickUntil(card.getByRole('button', { name: 'Manage Juniper Tok' }), () => manage.isVisible());
    const preset = manage.locator('[data-preset-state="in_effect"]');
    await preset.getByText('Agents post to this account with these settings without asking you each time.').waitFor();
    await preset.getByText('Only me').waitFor();
    await preset.getByText('On · Off · Off').waitFor();
    await manage.getByText('TikTok asks you to review every post, so agents ask you for one, or use your preset.').waitFor();
    assert.equal(await manage.getByRole('switch', { name: 'Let agents publish' }).isDisabled(), true);
    await shotBoth(page, 'preset');
  });

  await step('revoking the preset turns it off', async () => {
    await manage.getByRole('button', { name: 'Revoke preset' }).click();
    await page.getByText('Agents ask you to review each TikTok post again.').waitFor();
    await page.getByRole('button', { name: 'Revoke preset' }).last().click();
    await manage.locator('[data-preset-state="empty"]').getByText(/^No preset\. Agents ask you to review each video\./).waitFor();
  });

  assert.deepEqual(problems, []);
});
