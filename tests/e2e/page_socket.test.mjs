// The page's socket in browser mode, end to end: the real page in Debian's Chromium against a
// real `orvanta --browser`, with a session's bash terminal. Its calls and events go over the one
// socket; when that socket drops, the terminal goes on (by POST and the event stream) and the
// page comes back to a new socket, with every line of output drawn once.
//
// The page reaches orvanta through a small proxy of the test's own (the socket is held by a
// worker, where the browser's own routing doesn't reach), so the test sees each frame the page
// sends on its socket and can drop the connection as a network would.
//
//   ORVANTA_EXE=/path/to/orvanta ORVANTA_BACKEND=/path/to/orvanta-backend npm test   (in tests/e2e)
import assert from 'node:assert/strict';
import { createServer, request } from 'node:http';
import { connect } from 'node:net';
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

// The text frames of one direction of a WebSocket connection (a client's are masked), each
// handed to `onText` as it completes.
function textFrames(onText) {
  let buffer = Buffer.alloc(0);
  return (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    for (;;) {
      if (buffer.length < 2) return;
      let length = buffer[1] & 0x7f;
      let at = 2;
      if (length === 126) {
        if (buffer.length < 4) return;
        length = buffer.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (buffer.length < 10) return;
        length = Number(buffer.readBigUInt64BE(2));
        at = 10;
      }
      const mask = buffer[1] & 0x80 ? buffer.subarray(at, at + 4) : null;
      if (mask !== null) at += 4;
      if (buffer.length < at + length) return;
      const payload = Buffer.from(buffer.subarray(at, at + length));
      if (mask !== null) for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
      if ((buffer[0] & 0x0f) === 1) onText(payload.toString('utf8'));
      buffer = buffer.subarray(at + length);
    }
  };
}

// Serves orvanta's page through a proxy on a port of its own: requests and sockets are passed
// on with Host and Origin rewritten to orvanta's; each socket under /ipc/socket is recorded
// with the calls the page sent on it and a way to drop it.
async function watchingProxy(t, target) {
  const upstream = new URL(target);
  let origin = '';
  const sockets = [];
  const open = new Set();
  const rewrite = (headers) => {
    const out = { ...headers, host: upstream.host };
    if (out.origin === origin) out.origin = upstream.origin;
    return out;
  };
  const server = createServer((req, res) => {
    const forward = request({ host: upstream.hostname, port: upstream.port, method: req.method, path: req.url, headers: rewrite(req.headers) }, (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    });
    forward.on('error', () => res.destroy());
    req.pipe(forward);
  });
  server.on('upgrade', (req, client, head) => {
    const far = connect(Number(upstream.port), upstream.hostname, () => {
      const headers = rewrite(req.headers);
      const lines = [`${req.method} ${req.url} HTTP/1.1`, ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`)];
      far.write(`${lines.join('\r\n')}\r\n\r\n`);
      const socket = { url: `ws://${req.headers.host}${req.url}`, calls: [], drop: () => (client.destroy(), far.destroy()) };
      if (new URL(req.url, 'http://x').pathname === '/ipc/socket') sockets.push(socket);
      const frames = textFrames((text) => socket.calls.push(JSON.parse(text)));
      if (head.length > 0) {
        frames(head);
        far.write(head);
      }
      client.on('data', (chunk) => {
        frames(chunk);
        far.write(chunk);
      });
      far.pipe(client);
    });
    for (const end of [client, far]) {
      open.add(end);
      end.on('error', () => (client.destroy(), far.destroy()));
      end.on('close', () => (client.destroy(), far.destroy()));
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  origin = `http://127.0.0.1:${server.address().port}`;
  t.after(
    () =>
      new Promise((done) => {
        for (const end of open) end.destroy();
        server.closeAllConnections();
        server.close(done);
      }),
  );
  return { origin, sockets };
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
  const proxy = await watchingProxy(t, new URL(orvanta.url).origin);
  const { sockets } = proxy;
  const posted = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/ipc') posted.push(JSON.parse(r.postData() ?? '{}').cmd);
  });
  const writesOn = (socket) => socket.calls.filter((c) => c.cmd === 'agent_write').length;

  await page.goto(`${proxy.origin}/#token=${orvanta.token}`);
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
  assert.equal(sockets[0].url, `${proxy.origin.replace('http:', 'ws:')}/ipc/socket?token=${orvanta.token}`);
  assert.ok(writesOn(sockets[0]) > 0, 'typing went over the socket');
  assert.ok(!posted.includes('agent_write'), `typing went by POST: ${posted.join(', ')}`);
  // Held by a worker of the page's, whose messages Chromium doesn't hold back after a key press.
  assert.ok(page.workers().some((w) => /\/assets\/socketWorker-[\w-]+\.js$/.test(w.url())), page.workers().map((w) => w.url()).join(', '));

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
