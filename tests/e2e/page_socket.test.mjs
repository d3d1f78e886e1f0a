// The page's socket in browser mode, end to end: the real page in Debian's Chromium against a
// real `orvanta --browser`, with a session's bash terminal. Its calls and events go over the one
// socket; when that socket drops, the terminal goes on (by POST and the event stream) and the
// page comes back to a new socket, with every line of output drawn once.
//
// The socket is passed through Playwright's WebSocket routing, so the test sees each frame the
// page sends and can drop the connection as a network would.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { agentHome, backendSkip, launchBrowser, signedInWithProject, STEP_LIMIT_MS, waitFor, watchProblems } from './harness.mjs';

const skip = await backendSkip();
const SWITCH_EVENT = 'orvanta-ipc://switch';

const terminalText = (page) =>
  page.evaluate(() => document.querySelector('[data-testid="agent-terminal"]:not(.hidden) .xterm-rows')?.innerText ?? '');

// Runs `echo <word>$((n+1))` so that only the output, never the typed line, shows `<word><n+1>`;
// resolves once the output is drawn.
async function echoLine(page, word, n) {
  await page.locator('.xterm:visible').first().click();
  await page.keyboard.type(`echo ${word}$((${n}+1))`);
  await page.keyboard.press('Enter');
  const shown = `${word}${n + 1}`;
  await waitFor(async () => (await terminalText(page)).includes(shown), `the terminal showing ${shown}`).catch(async (e) => {
    throw new Error(`${e.message}; it shows:\n${await terminalText(page)}`);
  });
  return shown;
}

const occurrences = (text, word) => text.split('\n').filter((line) => line.trim() === word).length;

test('the page talks over one socket, and one that drops is replaced with nothing lost or drawn twice', { skip }, async (t) => {
  const agents = await agentHome(t, { programs: ['claude'] });
  const { project, orvanta } = await signedInWithProject(t, { email: 'socket@example.com', env: agents.env });
  const browser = await launchBrowser(t);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.setDefaultTimeout(STEP_LIMIT_MS);
  const problems = watchProblems(page, {
    allowStatus: (r) => r.status() === 400 && JSON.parse(r.request().postData() ?? '{}').cmd === 'providers_agent_choices',
  });

  // Each socket the page opens, with the calls it sent and a way to drop it.
  const sockets = [];
  await page.routeWebSocket(/\/ipc\/socket\?token=/, (ws) => {
    const server = ws.connectToServer();
    const socket = { url: ws.url(), calls: [], drop: () => ws.close({ code: 1011, reason: 'dropped' }) };
    ws.onMessage((message) => {
      if (typeof message === 'string') socket.calls.push(JSON.parse(message));
      server.send(message);
    });
    server.onMessage((message) => ws.send(message));
    ws.onClose(() => server.close());
    server.onClose(() => ws.close());
    sockets.push(socket);
  });
  const posted = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/ipc') posted.push(JSON.parse(r.postData() ?? '{}').cmd);
  });
  const writesOn = (socket) => socket.calls.filter((c) => c.cmd === 'agent_write').length;

  await page.goto(orvanta.url);
  const nav = page.locator('#project-nav');
  await nav.getByRole('button', { name: project.name }).first().click();
  await nav.getByRole('button', { name: 'Studio' }).first().click();
  await page.getByRole('heading', { name: 'Sessions', exact: true }).waitFor();
  await page.getByRole('button', { name: 'New session' }).first().click();
  await page.getByRole('option', { name: /Terminal/ }).click();
  await page.getByRole('button', { name: 'Open terminal' }).click();
  await waitFor(async () => /\S/.test(await terminalText(page)), 'bash drawing its prompt');

  // One socket, opened with the page's own token, carries typing; the events come over it too.
  const first = await echoLine(page, 'one', 1);
  assert.equal(sockets.length, 1);
  assert.ok(sockets[0].url.endsWith(`/ipc/socket?token=${orvanta.token}`), sockets[0].url);
  assert.ok(writesOn(sockets[0]) > 0, 'typing went over the socket');
  assert.ok(!posted.includes('agent_write'), `typing went by POST: ${posted.join(', ')}`);

  // Dropped: typing goes on at once, by POST and the event stream while the page reconnects.
  sockets[0].drop();
  const second = await echoLine(page, 'two', 2);

  // Back on a new socket: the page switches its events over with a marker of its own.
  await waitFor(() => sockets.length === 2 && sockets[1].calls.some((c) => c.cmd === 'plugin:event|emit'), 'a new socket and its switch');
  const emitted = sockets[1].calls.find((c) => c.cmd === 'plugin:event|emit');
  assert.equal(emitted.args.event, SWITCH_EVENT);
  await waitFor(async () => {
    const before = writesOn(sockets[1]);
    await echoLine(page, `three${before}x`, 3);
    return writesOn(sockets[1]) > before;
  }, 'typing on the new socket');

  const text = await terminalText(page);
  for (const word of [first, second]) assert.equal(occurrences(text, word), 1, `${word} drawn once in:\n${text}`);
  assert.deepEqual(problems, []);
});
