// What the publishing tests share: the keyring check, signing in on the backend's stand-in consent
// pages, and an account connected to a project with its tokens taken into this computer's keyring.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

import { backendAs, ipc } from './harness.mjs';

/** Why a test that needs a real keyring can't run here, or false. */
export function keyringSkip() {
  for (const program of ['dbus-daemon', 'gnome-keyring-daemon', 'dbus-send', 'secret-tool']) {
    if (spawnSync('sh', ['-c', `command -v ${program}`]).status !== 0) return `${program} isn't installed: the test needs a real keyring`;
  }
  return false;
}

/**
 * Signs in on a stand-in consent page in a tab of the test's browser, as the person does:
 * `platform` is the name the page greets with, `pages` the Facebook Pages to grant.
 */
export async function consentInBrowser(browser, address, account, { platform = 'Threads', pages } = {}) {
  const tab = await browser.newPage();
  await tab.goto(address);
  await tab.getByRole('heading', { name: `Sign in to ${platform}` }).waitFor();
  await tab.getByLabel('Account name').fill(account);
  if (pages !== undefined) await tab.getByLabel('Page names, one a line').fill(pages.join('\n'));
  await tab.getByRole('button', { name: 'Allow' }).click();
  await tab.getByRole('heading', { name: `Signed in to ${platform}` }).waitFor();
  await tab.close();
}

/** Signs in on a stand-in consent page with plain requests, as a browser posts its form. */
export async function consent(authorizeUrl, account, pages) {
  const page = await fetch(authorizeUrl);
  assert.equal(page.status, 200);
  const html = await page.text();
  const hidden = (name) => html.match(new RegExp(`name="${name}" value="([^"]*)"`))[1];
  const action = html.match(/<form method="post" action="([^"]+)"/)[1];
  const form = new URLSearchParams({ state: hidden('state'), form: hidden('form'), account, step: 'allow', ...(pages === undefined ? {} : { pages: pages.join('\n') }) });
  const sent = await fetch(new URL(action, authorizeUrl), {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: form.toString(),
  });
  assert.equal(sent.status, 200, await sent.text());
}

/**
 * Connects an account of `provider` to the project (for Facebook, the Pages named), and hands its
 * tokens to this computer's keyring through orvanta's broker. Answers the linked destinations.
 */
export async function connectAccount(orvanta, session, projectId, provider, account, pages) {
  const token = session.accessToken;
  const attempt = await backendAs('/social/attempts', token, { method: 'POST', body: { provider } });
  assert.equal(attempt.status, 201, JSON.stringify(attempt.body));
  await consent(attempt.body.authorizeUrl, account, pages);
  const id = attempt.body.id;
  const candidates = await backendAs(`/social/attempts/${id}/candidates`, token);
  const current = await backendAs(`/social/attempts/${id}`, token);
  const confirmed = await backendAs(`/social/attempts/${id}/confirm`, token, {
    method: 'POST',
    body: { expectedVersion: current.body.version, projectId, selected: candidates.body.items.map((c) => ({ remoteId: c.remoteId })) },
  });
  assert.equal(confirmed.status, 200, JSON.stringify(confirmed.body));
  const request = { method: 'POST', path: `/social/attempts/${id}/handoff`, bearer: token, userId: session.user.id, body: {} };
  const handed = await ipc(orvanta, 'channels_call', { request });
  assert.equal(handed.status, 200, JSON.stringify(handed.body));
  assert.equal(handed.body.status, 200, JSON.stringify(handed.body));
  const linked = await backendAs(`/social/destinations?projectId=${projectId}&provider=${provider}`, token);
  return linked.body.items.map((item) => item.destination ?? item);
}
