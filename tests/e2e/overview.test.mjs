// The project overview end to end: a project whose brand context lacks its voice and that holds
// one unpublished post shows those in its readiness steps and under "Needs you"; an item leads
// to its section; the screen is pictured in both appearances and read in Vietnamese.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { test } from 'node:test';

import { backendAs, backendSkip, camera, openPage, signedInWithProject, stepsOf } from './harness.mjs';

const skip = await backendSkip();
const { shot } = camera('overview');

test('the overview shows readiness and what needs the person', { skip }, async (t) => {
  const projectName = 'Juniper Tea';
  const { project, session, orvanta } = await signedInWithProject(t, { email: 'overview@example.com', projectName });
  const token = session.accessToken;
  const brand = await backendAs(`/projects/${project.id}`, token, {
    method: 'PUT',
    body: { name: projectName, description: 'Loose-leaf teas', audience: 'Tea drinkers in town', voice: '', website: '', version: project.version },
  });
  assert.equal(brand.status, 200, JSON.stringify(brand.body));
  const post = await backendAs(`/projects/${project.id}/content`, token, {
    method: 'POST',
    body: { internalTitle: 'Autumn oolong', variants: { shared: { body: 'The autumn oolong is in.' } }, mutationId: randomUUID() },
  });
  assert.equal(post.status, 201, JSON.stringify(post.body));

  const { page, problems } = await openPage(t, orvanta);
  const step = stepsOf(t, () => shot(page, 'failed').catch(() => undefined));
  const overview = page.getByTestId('overview');
  const needs = page.getByTestId('needs-you');
  const nav = page.locator('#project-nav');

  await step('opening the project shows its readiness and its waiting post', async () => {
    await nav.getByRole('button', { name: projectName }).first().click();
    await overview.getByRole('heading', { name: 'Overview' }).waitFor();
    await overview.getByText(`How ${projectName} gets from brand context to published posts.`, { exact: false }).waitFor();
    await page.getByTestId('step-status-brand').filter({ hasText: 'Missing voice' }).waitFor();
    await page.getByTestId('step-status-channels').filter({ hasText: '0 connected' }).waitFor();
    await page.getByTestId('step-status-content').filter({ hasText: '1 post' }).waitFor();
    await overview.getByRole('button', { name: 'Finish brand context' }).waitFor();
    await overview.getByRole('button', { name: 'Connect a channel' }).waitFor();
    await overview.getByRole('button', { name: 'Open posts' }).waitFor();
    const item = needs.getByRole('button', { name: /Autumn oolong/ });
    await item.waitFor();
    assert.match(await item.innerText(), /Draft · not published yet · updated/);
    assert.equal(await needs.getByRole('listitem').count(), 1);
    await overview.getByText('Nothing coming up. Posts on their way appear here.', { exact: true }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    await shot(page, 'light');
    await page.evaluate(() => document.documentElement.classList.add('dark'));
    await shot(page, 'dark');
    await page.evaluate(() => document.documentElement.classList.remove('dark'));
  });

  await step('a waiting post leads to Content, and the voice written in completes the brand step', async () => {
    await needs.getByRole('button', { name: /Autumn oolong/ }).click();
    await nav.getByRole('button', { name: 'Content' }).and(page.locator('[aria-current="page"]')).waitFor();
    const latest = await backendAs(`/projects/${project.id}`, token);
    const voiced = await backendAs(`/projects/${project.id}`, token, {
      method: 'PUT',
      body: { ...pick(latest.body), voice: 'Warm and plain', version: latest.body.version },
    });
    assert.equal(voiced.status, 200, JSON.stringify(voiced.body));
    await page.reload();
    await nav.getByRole('button', { name: 'Overview' }).click();
    await page.getByTestId('step-status-brand').filter({ hasText: 'Complete' }).waitFor();
    await overview.getByRole('button', { name: 'Edit', exact: true }).waitFor();
  });

  await step('in Vietnamese', async () => {
    await page.getByRole('button', { name: 'Account & settings' }).click();
    await page.getByRole('tab', { name: 'Appearance' }).click();
    await page.getByRole('radiogroup', { name: 'Language' }).getByRole('radio', { name: 'Tiếng Việt' }).click();
    await nav.getByRole('button', { name: projectName }).first().click();
    await nav.getByRole('button', { name: 'Tổng quan' }).click();
    await overview.getByRole('heading', { name: 'Tổng quan' }).waitFor();
    await overview.getByRole('heading', { name: 'Cần bạn', exact: true }).waitFor();
    await page.getByTestId('step-status-channels').filter({ hasText: 'Đã kết nối 0' }).waitFor();
    await page.getByTestId('step-status-content').filter({ hasText: '1 bài đăng' }).waitFor();
    await page.getByTestId('step-status-brand').filter({ hasText: 'Đã đủ' }).waitFor();
    await overview.getByText('Chưa có gì sắp tới. Các bài đang trên đường đăng sẽ hiện ở đây.', { exact: true }).waitFor();
    await shot(page, 'vi');
  });

  assert.deepEqual(problems, []);
});

function pick(record) {
  const { name, description, audience, voice, website } = record;
  return { name, description, audience, voice, website };
}
