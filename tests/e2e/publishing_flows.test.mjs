// Publishing flows end to end: orvanta in Chromium, the real orvanta-backend with its stand-in
// platforms and a keyring of the test's own. YouTube and TikTok accounts are connected from the
// Channels screen through the stand-in consent pages; one video post is published to YouTube,
// TikTok and a Facebook Page from a single press of its Publish sheet and followed until every
// account has it live; a post scheduled on a Facebook Page is given a new time and then cancelled
// from its publication's sheet, the backend's record following each step.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { createHash, randomUUID } from 'node:crypto';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { actUntil, API, backendAs, backendRequests, backendSkip, camera, clickUntil, fakeOpener, ipc, keyring, openPage, signedInWithProject, stepsOf, tempDir, waitFor } from './harness.mjs';
import { connectAccount, consentInBrowser, keyringSkip } from './social.mjs';

const skip = (await backendSkip()) || keyringSkip();
const { shot, shotBoth } = camera('flows');

/** The start of an MP4 file: enough for the backend's check of the file's signature. */
const MP4 = Buffer.concat([Buffer.from([0, 0, 0, 0x18]), Buffer.from('ftypisom'), Buffer.from([0, 0, 2, 0]), Buffer.from('isommp41'), Buffer.alloc(64)]);

/** A post saved through the backend as another client saves it, with `file` uploaded for publishing when given. */
async function makePost(token, projectId, { title, body, contentType = 'post', file }) {
  let medium = null;
  if (file !== undefined) {
    const made = await backendAs(`/projects/${projectId}/media`, token, {
      method: 'POST',
      body: { id: randomUUID(), originalName: file.name, mimeType: file.type, size: file.bytes.length, sha256: createHash('sha256').update(file.bytes).digest('hex') },
    });
    assert.equal(made.status, 201, JSON.stringify(made.body));
    medium = made.body;
  }
  const media = medium === null ? [] : [{ mediaId: medium.id, altText: '' }];
  const post = await backendAs(`/projects/${projectId}/content`, token, {
    method: 'POST',
    body: { internalTitle: title, contentType, mutationId: randomUUID(), variants: { shared: { body, media } } },
  });
  assert.equal(post.status, 201, JSON.stringify(post.body));
  if (medium !== null) {
    // Only a file that saved content uses is taken for publishing.
    const upload = await fetch(`${API}/media/${medium.id}/publication-file?version=${medium.version}`, {
      method: 'PUT',
      headers: { 'Content-Type': file.type, Authorization: `Bearer ${token}` },
      body: file.bytes,
    });
    assert.ok(upload.ok, await upload.text());
  }
  return post.body;
}

/** The publications the backend holds for a post. */
async function publicationsOf(token, projectId, contentId) {
  const list = await backendAs(`/projects/${projectId}/publications`, token);
  assert.equal(list.status, 200, JSON.stringify(list.body));
  return list.body.items.filter((p) => p.contentId === contentId);
}

async function openSection(page, projectName, section) {
  const nav = page.locator('#project-nav');
  await nav.getByRole('button', { name: projectName }).first().click();
  await nav.getByRole('button', { name: section }).first().click();
}

test('YouTube and TikTok connected from Channels, each with its tokens on this computer', { skip }, async (t) => {
  const secrets = await keyring(t, 'app.orvanta.channels');
  const opener = await fakeOpener(t);
  const { session, project, orvanta } = await signedInWithProject(t, {
    email: 'flows-connect@example.com',
    env: { ...secrets.env, ...opener.env },
  });
  const token = session.accessToken;
  const { browser, page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'connect-failed').catch(() => undefined));
  const accounts = [
    { provider: 'youtube', platform: 'YouTube', account: 'Juniper Tea Videos' },
    { provider: 'tiktok', platform: 'TikTok', account: 'Juniper Tok' },
  ];

  await step('the Channels screen with neither account yet', async () => {
    await openSection(page, project.name, 'Channels');
    await page.getByRole('heading', { name: 'Channels', exact: true }).waitFor();
    for (const { provider } of accounts) {
      await page.locator(`[data-platform-card="${provider}"]`).locator('[data-account-count]').getByText('None in this project').waitFor();
    }
  });

  for (const [i, { provider, platform, account }] of accounts.entries()) {
    await step(`${platform}: Connect, the sign-in, the one account confirmed, its row ready here`, async () => {
      const card = page.locator(`[data-platform-card="${provider}"]`);
      await clickUntil(card.getByRole('button', { name: `Connect ${platform}` }), () => page.locator('[data-connect-waiting]').isVisible(), 'the authorize sheet');
      await waitFor(async () => (await opener.urls()).length === i + 1, `orvanta opening ${platform}’s consent page`);
      await consentInBrowser(browser, (await opener.urls())[i], account, { platform });
      const candidates = page.locator('[data-candidates]');
      await candidates.getByRole('checkbox', { name: account }).and(page.locator('[data-state="checked"]')).waitFor();
      await page.getByRole('button', { name: 'Connect 1 account' }).click();
      await page.getByText('Connection saved or discarded').waitFor();
      await page.keyboard.press('Escape');
      const row = card.locator('[data-channel-row]').filter({ hasText: account });
      await row.locator('[data-row-badge]').getByText('Connected', { exact: true }).waitFor();
      assert.equal(await row.getAttribute('data-local'), 'ready');
      await card.locator('[data-account-count]').getByText('1 account').waitFor();

      const listed = await backendAs(`/social/destinations?projectId=${project.id}&provider=${provider}`, token);
      assert.deepEqual(
        listed.body.items.map((item) => [item.destination.name, item.connection.state]),
        [[account, 'connected']],
      );
      const connectionId = listed.body.items[0].connection.id;
      const probe = await ipc(orvanta, 'channels_probe', { userId: session.user.id, connections: [{ id: connectionId, provider }], destinations: [] });
      assert.deepEqual(probe.body, { connections: { [connectionId]: 'ok' }, destinations: {} });
    });
  }

  await step('both accounts stay in the project’s Channels', async () => {
    // Connect pressed right after the last sheet closed started no stray action of its own.
    assert.equal(await page.getByText('Resume or discard the unfinished Channels action first.').count(), 0);
    await shotBoth(page, 'channels');
    const listed = await backendAs(`/social/destinations?projectId=${project.id}`, token);
    assert.deepEqual(listed.body.items.map((item) => item.destination.provider).sort(), ['tiktok', 'youtube']);
  });

  assert.deepEqual(problems, []);
});

test('one video post published to YouTube, TikTok and a Facebook Page from a single press', { skip }, async (t) => {
  const secrets = await keyring(t, 'app.orvanta.channels');
  // YouTube first takes the upload and processes it; its next answer is the ordinary one, live.
  const script = join(await tempDir(t, 'orvanta-e2e-script-'), 'platforms.json');
  await writeFile(script, JSON.stringify({ youtube: ['processing'] }));
  const { backend, session, project, orvanta } = await signedInWithProject(t, { email: 'flows-three@example.com', env: secrets.env, backendArgs: ['--platform-script', script] });
  const token = session.accessToken;
  const [youtube] = await connectAccount(orvanta, session, project.id, 'youtube', 'Juniper Tea Videos');
  const [tiktok] = await connectAccount(orvanta, session, project.id, 'tiktok', 'Juniper Tok');
  const [facebook] = await connectAccount(orvanta, session, project.id, 'facebook', 'Juniper Tea Owner', ['Juniper Tea Page']);
  const post = await makePost(token, project.id, {
    title: 'Steeping oolong',
    body: 'Three steeps of one oolong.',
    contentType: 'short_video',
    file: { name: 'steeping.mp4', type: 'video/mp4', bytes: MP4 },
  });

  const { page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'three-failed').catch(() => undefined));
  const sheets = page.locator('.project-sheet');
  const publishSheet = () => sheets.filter({ has: page.locator('[data-lane]') }).first();
  const hint = () => publishSheet().locator('[data-slot="gate-hint"]');
  const lane = (provider) => page.locator(`[data-lane="${provider}"]`);

  await step('the post’s Publish… opens the sheet with all three accounts ticked', async () => {
    await openSection(page, project.name, /^Content/);
    await page.locator('[data-post-card]').filter({ hasText: 'Steeping oolong' }).click();
    const detail = sheets.first();
    await detail.getByRole('heading', { name: 'Steeping oolong' }).waitFor();
    await detail.getByRole('button', { name: 'Publish…' }).click();
    for (const [platform, account] of [['YouTube', youtube], ['TikTok', tiktok], ['Facebook', facebook]]) {
      await page.getByRole('checkbox', { name: `${platform} · ${account.name}`, checked: true }).waitFor();
    }
    for (const provider of ['youtube', 'tiktok', 'facebook']) await lane(provider).waitFor();
  });

  await step('TikTok’s privacy and YouTube’s three answers are chosen; each lane asks for its consent', async () => {
    await waitFor(async () => (await hint().textContent()) === 'Finish TikTok and YouTube settings', 'the lanes to ask for their settings');
    // A list closes when the sheet's layout moves under it (another lane's check coming back, a
    // preview drawn): it is opened again until the choice is made.
    const choose = async (where, field, option) => {
      const box = where.getByRole('combobox', { name: field });
      await actUntil(
        async () => {
          if ((await box.getAttribute('aria-expanded')) !== 'true') await box.click();
          await page.getByRole('option', { name: option, exact: true }).click({ timeout: 3_000 }).catch(() => {});
        },
        async () => (await box.filter({ hasText: option }).count()) > 0,
        `${option} to be chosen for ${field}`,
      );
    };
    await choose(lane('tiktok'), 'Who can view this post', 'Only me');
    const yt = lane('youtube');
    await choose(yt, 'Visibility', 'Public');
    await yt.getByRole('radiogroup', { name: 'Is this video made for kids?' }).getByRole('radio', { name: 'No, it’s not made for kids' }).click();
    await yt.getByRole('radiogroup', { name: 'Does it look real but is altered or generated?' }).getByRole('radio', { name: 'No', exact: true }).click();
    await waitFor(async () => (await hint().textContent()) === 'Confirm TikTok, YouTube and Facebook to publish', 'the three lanes to be ready');
    const sentences = {
      tiktok: /^I reviewed this content, .* and consent to orvanta sending this media to TikTok /,
      youtube: /^I consent to orvanta uploading this video to Juniper Tea Videos/,
      facebook: /^I consent to orvanta publishing this to Juniper Tea Page on Facebook now\./,
    };
    for (const [provider, sentence] of Object.entries(sentences)) {
      const box = lane(provider).getByRole('checkbox', { name: sentence });
      await box.click();
      assert.equal(await box.isChecked(), true);
    }
    await page.getByRole('button', { name: 'Publish now to 3 channels' }).and(page.locator(':enabled')).waitFor();
    // Folded, the three lanes show side by side what each one stands at.
    for (const provider of ['tiktok', 'youtube', 'facebook']) {
      const head = lane(provider).locator('> button');
      await head.getByText('Ready · confirmed').waitFor();
      await head.click();
      assert.equal(await head.getAttribute('aria-expanded'), 'false');
    }
    await publishSheet().getByRole('heading', { name: 'Steeping oolong' }).scrollIntoViewIfNeeded();
    await page.mouse.move(0, 0);
    await shotBoth(page, 'publish-sheet');
  });

  await step('one press sends each platform its publication; TikTok and Facebook go live, YouTube processes', async () => {
    await page.getByRole('button', { name: 'Publish now to 3 channels' }).click();
    for (const provider of ['tiktok', 'youtube', 'facebook']) await lane(provider).getByText('Sent', { exact: true }).waitFor();
    let held = [];
    const states = () => Object.fromEntries(held.map((p) => [p.provider, p.targets.map((x) => x.state).join()]));
    await waitFor(async () => {
      held = await publicationsOf(token, project.id, post.id);
      const now = states();
      return held.length === 3 && now.tiktok === 'published' && now.facebook === 'published' && now.youtube === 'processing';
    }, 'TikTok and Facebook to go live while YouTube processes');
    // One request per platform: each publication holds that platform's one account.
    assert.deepEqual(
      held.map((p) => [p.provider, p.mode, p.targets.map((x) => x.destinationId)]).sort(),
      [
        ['facebook', 'now', [facebook.id]],
        ['tiktok', 'now', [tiktok.id]],
        ['youtube', 'now', [youtube.id]],
      ],
    );
    const sent = (provider) => held.find((p) => p.provider === provider).targets[0].settings;
    assert.equal(sent('tiktok').privacyLevel, 'SELF_ONLY');
    assert.deepEqual([sent('youtube').privacyStatus, sent('youtube').madeForKids, sent('youtube').syntheticMedia], ['public', false, false]);
  });

  await step('Publishing checks YouTube until every account reads Published', async () => {
    const sheetsOpen = page.locator('[data-project-panel]');
    await clickUntil(page.getByRole('button', { name: 'Close panel' }).last(), async () => (await sheetsOpen.count()) === 0, 'the sheets to close');
    await openSection(page, project.name, /Publishing/);
    const rows = page.getByTestId('jobs-list').getByRole('row').filter({ hasText: 'Steeping oolong' });
    await waitFor(async () => (await rows.count()) === 3, 'a row for each platform');
    await rows.getByRole('img', { name: `${tiktok.name} · Published` }).waitFor();
    await rows.getByRole('img', { name: `${facebook.name} · Published` }).waitFor();
    await rows.getByRole('img', { name: `${youtube.name} · YouTube is processing` }).waitFor();
    // YouTube asks to be checked again a minute on; the open list does that through the broker.
    await rows.getByRole('img', { name: `${youtube.name} · Published` }).waitFor({ timeout: 150_000 });
    const youtubeHeld = (await publicationsOf(token, project.id, post.id)).find((p) => p.provider === 'youtube');
    assert.equal(youtubeHeld.summary, 'published');
    assert.deepEqual(youtubeHeld.targets.map((x) => [x.state, x.publicPostIds.length]), [['published', 1]]);
    const checks = backendRequests(backend).filter((r) => r.method === 'POST' && r.path === `/publications/${youtubeHeld.id}/targets/${youtubeHeld.targets[0].id}/actions`);
    assert.ok(checks.length >= 1 && checks.every((r) => r.status === 200), JSON.stringify(checks));
    const youtubeRow = rows.filter({ has: page.getByRole('img', { name: `${youtube.name} · Published` }) });
    await clickUntil(youtubeRow.getByText('Steeping oolong').first(), () => page.getByRole('region', { name: `${youtube.name} result` }).isVisible(), 'the publication sheet');
    await page.getByRole('region', { name: `${youtube.name} result` }).getByText('Published on YouTube.').waitFor();
    await shotBoth(page, 'post-detail');
  });

  assert.deepEqual(problems, []);
});

/** The day `days` from now on this computer's calendar, as YYYY-MM-DD. */
function dayAhead(days) {
  const at = new Date(Date.now() + days * 86_400_000);
  return `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, '0')}-${String(at.getDate()).padStart(2, '0')}`;
}

test('a post scheduled on a Facebook Page, moved to a new time, then cancelled', { skip }, async (t) => {
  const secrets = await keyring(t, 'app.orvanta.channels');
  const { session, project, orvanta } = await signedInWithProject(t, { email: 'flows-schedule@example.com', env: secrets.env });
  const token = session.accessToken;
  const [facebook] = await connectAccount(orvanta, session, project.id, 'facebook', 'Juniper Tea Owner', ['Juniper Tea Page']);
  const post = await makePost(token, project.id, { title: 'Harvest notes', body: 'The autumn harvest is in.' });
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const first = { day: dayAhead(2), time: '12:00' };
  const moved = { day: dayAhead(3), time: '15:30' };

  const { page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'schedule-failed').catch(() => undefined));
  const sheets = page.locator('.project-sheet');
  const lane = page.locator('[data-lane="facebook"]');
  const detail = page.locator('[data-publication]');
  let publication;
  const held = async () => {
    const list = await publicationsOf(token, project.id, post.id);
    assert.equal(list.length, 1, JSON.stringify(list));
    return list[0];
  };

  await step('the When control schedules the post on Facebook for a time ahead', async () => {
    await openSection(page, project.name, /^Content/);
    await page.locator('[data-post-card]').filter({ hasText: 'Harvest notes' }).click();
    await sheets.first().getByRole('heading', { name: 'Harvest notes' }).waitFor();
    await sheets.first().getByRole('button', { name: 'Publish…' }).click();
    await page.getByRole('checkbox', { name: `Facebook · ${facebook.name}`, checked: true }).waitFor();
    const when = lane.getByRole('radiogroup', { name: 'When' });
    await when.getByRole('radio', { name: /^Schedule/ }).click();
    await lane.getByLabel('Date', { exact: true }).fill(first.day);
    await lane.getByLabel('Time', { exact: true }).fill(first.time);
    await lane.getByRole('checkbox', { name: /^I consent to orvanta sending this to Juniper Tea Page on Facebook now, for Facebook to publish at the time above\./ }).click();
    const send = page.getByRole('button', { name: /^Schedule on Facebook for / });
    await send.and(page.locator(':enabled')).waitFor();
    await send.click();
    await lane.getByText('Sent', { exact: true }).waitFor();
    await waitFor(async () => (await held()).summary === 'scheduled', 'Facebook to hold the post');
    publication = await held();
    assert.deepEqual(
      [publication.mode, publication.wallTime, publication.timeZone, publication.targets.map((x) => [x.destinationId, x.state])],
      ['scheduled', `${first.day}T${first.time}`, zone, [[facebook.id, 'scheduled_on_platform']]],
    );
  });

  await step('the publication’s sheet moves it to a new time', async () => {
    await clickUntil(lane.getByRole('button', { name: 'Open in Publishing' }), () => detail.isVisible(), 'the publication sheet');
    await detail.getByRole('region', { name: 'Juniper Tea Page result' }).getByText('Facebook publishes this post at that time. orvanta and this computer don’t need to be on.').waitFor();
    const reschedule = page.locator('.project-sheet').filter({ has: page.getByRole('button', { name: 'Save new time' }) });
    await clickUntil(detail.getByRole('button', { name: 'Change time…' }), () => reschedule.isVisible(), 'the reschedule sheet');
    await reschedule.getByText(/^Currently /).waitFor();
    await reschedule.getByText('Moves to the new time: Juniper Tea Page.').waitFor();
    await reschedule.getByLabel('Date', { exact: true }).fill(moved.day);
    await reschedule.getByLabel('Time', { exact: true }).fill(moved.time);
    // Without the consent to the new time nothing is sent.
    await reschedule.getByRole('button', { name: 'Save new time' }).click();
    await reschedule.getByRole('alert').getByText('Confirm consent for the new time.').waitFor();
    assert.equal((await held()).wallTime, `${first.day}T${first.time}`);
    await reschedule.getByRole('checkbox', { name: /^I consent to Facebook publishing this approved post at the new time instead\./ }).click();
    await reschedule.getByRole('button', { name: 'Save new time' }).click();
    await page.getByText(/^Harvest notes is scheduled on Facebook for .*\. Accounts already published are not sent again\.$/).waitFor();
    await waitFor(async () => (await held()).wallTime === `${moved.day}T${moved.time}`, 'the backend to hold the new time');
    const now = await held();
    assert.deepEqual([now.id, now.summary, now.targets.map((x) => x.state)], [publication.id, 'scheduled', ['scheduled_on_platform']]);
    assert.ok(Date.parse(now.dueAt) > Date.parse(publication.dueAt), `${now.dueAt} after ${publication.dueAt}`);
    publication = now;
    await detail.getByText(new RegExp(`15:30`)).first().waitFor();
  });

  await step('the cancel sheet takes it off Facebook’s schedule', async () => {
    const cancel = page.locator('.project-sheet').filter({ has: page.getByRole('button', { name: 'Cancel schedule', exact: true }) });
    await clickUntil(detail.getByRole('button', { name: 'Cancel schedule…' }), () => cancel.isVisible(), 'the cancel sheet');
    await cancel.getByText('Cancel the schedule for Harvest notes?').waitFor();
    await cancel.getByText('Facebook won’t publish it at its time. Accounts: Juniper Tea Page.').waitFor();
    await cancel.getByRole('button', { name: 'Cancel schedule', exact: true }).click();
    await page.getByText('Cancelled 1 account for Harvest notes. Check the post for the actual result of each account.').waitFor();
    await detail.getByRole('region', { name: 'Juniper Tea Page result' }).getByText('Schedule cancelled on Facebook before its time. Nothing was published for this account.').waitFor();
    const now = await held();
    assert.deepEqual([now.id, now.summary, now.targets.map((x) => x.state)], [publication.id, 'cancelled', ['cancelled']]);
    await shotBoth(page, 'cancelled');
  });

  assert.deepEqual(problems, []);
});
