// The signed-in workspace end to end: the welcome screen of an account without projects and the
// projects table once there is one, in both appearances; switching the language to Vietnamese
// and back in the account settings.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';

import { accountSession, API, backendSkip, openPage, readAppFile, startBackend, startOrvanta, waitFor } from './harness.mjs';

const skip = await backendSkip();
const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const PASSWORD = 'correct horse battery';

const WELCOME_STEPS = [
  {
    title: 'Brand context',
    text: 'What you’re building, who it’s for and how it sounds. Reused by every post.',
    status: 'Start here',
    action: 'Set up your brand',
    enabled: true,
  },
  {
    title: 'Channels',
    text: 'Connect the accounts you post to. Connecting never posts anything.',
    status: 'Next',
    action: 'Connect a channel',
    enabled: false,
  },
  {
    title: 'Content',
    text: 'Add a video, image or caption, then publish it to your channels.',
    status: 'Then',
    action: 'Add content',
    enabled: false,
  },
];

for (const appearance of ['light', 'dark']) {
  test(`no projects: the welcome screen; one project: the projects table (${appearance})`, { skip }, async (t) => {
    await startBackend(t);
    const session = await accountSession(`jo-${appearance}@example.com`, PASSWORD);
    const orvanta = await startOrvanta(t, { files: { 'session.json': { session }, 'settings.json': { appearance } } });
    const { page, problems } = await openPage(t, orvanta);
    const main = page.locator('#projects-records');

    const title = page.locator('#projects-heading');
    await title.filter({ hasText: 'Welcome to orvanta' }).waitFor();
    await main.getByText('Three steps to your first post. Start with your brand: what you sell, who it’s for and how you sound.').waitFor();
    const steps = main.locator('[data-slot="step-flow"] > li');
    assert.equal(await steps.count(), WELCOME_STEPS.length);
    for (const [i, step] of WELCOME_STEPS.entries()) {
      const item = steps.nth(i);
      assert.equal(await item.getByRole('heading').textContent(), step.title);
      await item.getByText(step.text, { exact: true }).waitFor();
      await item.getByText(step.status, { exact: true }).waitFor();
      assert.equal(await item.getByRole('button', { name: step.action }).isEnabled(), step.enabled, step.action);
    }
    // No table, no filters: the steps are all there is.
    assert.equal(await page.getByRole('region', { name: 'Projects records' }).count(), 0);
    assert.equal(await page.locator('#project-search').count(), 0);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), appearance === 'dark');
    await mkdir(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, `welcome-${appearance}.png`) });

    // A project made elsewhere: the next load lists it in the table.
    const made = await fetch(`${API}/projects`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${session.accessToken}` },
      body: JSON.stringify({ name: 'Juniper Tea' }),
    });
    assert.equal(made.status, 201);
    await page.reload();
    await title.filter({ hasText: 'Projects' }).waitFor();
    const table = page.getByRole('region', { name: 'Projects records' });
    await table.getByRole('button', { name: 'Juniper Tea' }).waitFor();
    await table.getByText('Active', { exact: true }).waitFor();
    await main.getByText('1 project', { exact: true }).waitFor();
    await page.locator('#project-nav').getByRole('button', { name: 'Juniper Tea' }).waitFor();
    await page.screenshot({ path: join(ARTIFACTS, `workspace-projects-${appearance}.png`) });
    assert.deepEqual(problems, []);
  });
}

// Texts of the workspace and the settings screen, in both languages.
const TEXTS = [
  { en: 'Sign out', vi: 'Đăng xuất', where: (page) => page.locator('#project-nav').getByRole('button', { name: /./ }) },
  { en: 'Account & settings', vi: 'Tài khoản & cài đặt', where: (page) => page.locator('#project-nav').getByRole('button', { name: /./ }) },
  { en: 'Appearance', vi: 'Giao diện', where: (page) => page.getByRole('tab') },
  { en: 'Theme', vi: 'Chủ đề', where: (page) => page.getByRole('heading') },
  {
    en: 'Applies now to every page. Stored on this device only.',
    vi: 'Áp dụng ngay cho mọi trang. Chỉ lưu trên thiết bị này.',
    where: (page) => page.locator('#projects-records p'),
  },
];

async function shownIn(page, language) {
  for (const text of TEXTS) {
    await text.where(page).filter({ hasText: text[language] }).first().waitFor();
    const other = text[language === 'en' ? 'vi' : 'en'];
    assert.equal(await text.where(page).filter({ hasText: other }).count(), 0, `“${other}” is still shown`);
  }
  assert.equal(await page.evaluate(() => document.documentElement.lang), language);
}

// Waits until the named choice of a radio group is the checked one (the stored choice is read
// after the group is first shown).
function checked(group, name) {
  return group.getByRole('radio', { name, checked: true }).waitFor();
}

test('switching the language to Vietnamese and back', { skip }, async (t) => {
  await startBackend(t);
  const session = await accountSession('kit@example.com', PASSWORD);
  const orvanta = await startOrvanta(t, { files: { 'session.json': { session }, 'settings.json': { language: 'en' } } });
  const { page, problems } = await openPage(t, orvanta);
  const catalogs = [];
  const fontFiles = [];
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (/\/assets\/messages-[\w-]+\.js$/.test(path)) catalogs.push(r.url());
    if (path.endsWith('.woff2')) fontFiles.push(path);
  });
  await page.locator('#projects-heading').filter({ hasText: 'Welcome to orvanta' }).waitFor();
  // The workspace is shown once the whole English catalog is in (the first screen carries only
  // its own texts): whatever was fetched for it came before this point.
  catalogs.length = 0;

  await page.getByRole('button', { name: 'Account & settings' }).click();
  await page.getByRole('tab', { name: 'Appearance' }).click();
  const language = page.getByRole('radiogroup', { name: 'Language' });
  await checked(language, 'English');
  await shownIn(page, 'en');
  // English is in already: nothing more was loaded for it.
  assert.deepEqual(catalogs, []);

  // The language's own name, marked Vietnamese on an English page, is drawn in the Vietnamese
  // face, diacritics included (its Vietnamese subset is shipped and loaded).
  await page.evaluate(() => document.fonts.ready);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const drawnWith = async () => {
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '[role="radiogroup"] [lang="vi"]' });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((f) => f.familyName);
  };
  await waitFor(async () => (await drawnWith()).join() === 'Be Vietnam Pro', '“Tiếng Việt” drawn in Be Vietnam Pro only').catch(async (e) => {
    throw new Error(`${e.message}; drawn with ${JSON.stringify(await drawnWith())}`);
  });
  assert.ok(fontFiles.some((f) => /be-vietnam-pro-vietnamese-\d00-normal/.test(f)), `font files loaded: ${fontFiles.join(', ')}`);
  await mkdir(ARTIFACTS, { recursive: true });
  await language.screenshot({ path: join(ARTIFACTS, 'language-choice-en.png') });

  await language.getByRole('radio', { name: 'Tiếng Việt' }).click();
  await shownIn(page, 'vi');
  assert.equal(catalogs.length, 1, 'the Vietnamese texts come in a file of their own');
  await waitFor(async () => (await readAppFile(orvanta, 'settings.json'))?.language === 'vi', 'the stored language vi');
  await mkdir(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, 'account-settings-vi.png') });

  // The choice outlives a reload.
  await page.reload();
  await page.getByRole('tab', { name: 'Giao diện' }).click();
  await shownIn(page, 'vi');
  const ngonNgu = page.getByRole('radiogroup', { name: 'Ngôn ngữ' });
  await checked(ngonNgu, 'Tiếng Việt');

  await ngonNgu.getByRole('radio', { name: 'English' }).click();
  await shownIn(page, 'en');
  await waitFor(async () => (await readAppFile(orvanta, 'settings.json'))?.language === 'en', 'the stored language en');
  await checked(language, 'English');
  assert.deepEqual(problems, []);
});
