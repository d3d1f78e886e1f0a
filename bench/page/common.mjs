// Shared parts of the page's measuring scripts: where things are, Chromium, a small static file
// server and the median.
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import { createServer, request as httpRequest } from 'node:http';
import { connect } from 'node:net';
import { extname, join, normalize, resolve, sep } from 'node:path';

export const HERE = import.meta.dirname;
export const ROOT = resolve(HERE, '../..');
export const FRONTEND = join(ROOT, 'frontend');
export const FRONTEND_MODULES = join(FRONTEND, 'node_modules');

// playwright-core comes from the end-to-end tests' packages (npm ci in tests/e2e).
const { chromium } = await import(join(ROOT, 'tests/e2e/node_modules/playwright-core/index.mjs')).catch(() => {
  throw new Error('playwright-core is missing: run npm ci in tests/e2e first');
});

// Chromium's own omnibox pop-up loads in a renderer of its own during every page load, competing
// for the processor with whatever is measured; the pages never see it, so it is left out.
export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-features=WebUIOmniboxPopup',
    ],
  });
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/**
 * Serves `dir` on 127.0.0.1 at a port of the system's choosing; resolves with its origin and a
 * close. With `proxy` (an origin), requests under /ipc go there instead, as if the page had been
 * served from it (Host and Origin are rewritten; the page's socket is passed on too), so a page
 * that talks to orvanta can be served the same way as one that doesn't. `htmlHeaders` are added to HTML answers (a
 * Content-Security-Policy, say).
 */
export async function serveFolder(dir, { proxy, htmlHeaders = {} } = {}) {
  const base = resolve(dir);
  let origin = '';
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (proxy !== undefined && (path === '/ipc' || path.startsWith('/ipc/'))) {
      const target = new URL(proxy);
      const headers = { ...req.headers, host: target.host };
      if (headers.origin === origin) headers.origin = target.origin;
      const forward = httpRequest({ host: target.hostname, port: target.port, method: req.method, path: req.url, headers }, (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      });
      forward.on('error', () => res.destroy());
      res.on('close', () => forward.destroy());
      req.pipe(forward);
      return;
    }
    let file = normalize(join(base, path === '/' ? 'index.html' : path));
    if (file !== base && !file.startsWith(base + sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      if ((await stat(file)).isDirectory()) file = join(file, 'index.html');
      await stat(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
      ...(extname(file) === '.html' ? htmlHeaders : {}),
    });
    createReadStream(file).pipe(res);
  });
  // Sockets passed on: the server no longer counts them as its connections, so close ends them.
  const passedOn = new Set();
  if (proxy !== undefined) {
    // The page's socket under /ipc is passed on as it is, with Host and Origin rewritten alike.
    server.on('upgrade', (req, socket, head) => {
      const path = new URL(req.url, 'http://x').pathname;
      if (!path.startsWith('/ipc/')) {
        socket.destroy();
        return;
      }
      const target = new URL(proxy);
      const upstream = connect(Number(target.port), target.hostname, () => {
        const lines = [`${req.method} ${req.url} HTTP/1.1`];
        for (let i = 0; i < req.rawHeaders.length; i += 2) {
          const [name, value] = [req.rawHeaders[i], req.rawHeaders[i + 1]];
          const lower = name.toLowerCase();
          if (lower === 'host') lines.push(`${name}: ${target.host}`);
          else if (lower === 'origin' && value === origin) lines.push(`${name}: ${target.origin}`);
          else lines.push(`${name}: ${value}`);
        }
        upstream.write(`${lines.join('\r\n')}\r\n\r\n`);
        if (head.length > 0) upstream.write(head);
        upstream.pipe(socket);
        socket.pipe(upstream);
      });
      upstream.on('error', () => socket.destroy());
      socket.on('error', () => upstream.destroy());
      passedOn.add(socket).add(upstream);
      socket.on('close', () => upstream.destroy());
      upstream.on('close', () => socket.destroy());
    });
  }
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    close: () =>
      new Promise((done) => {
        server.closeAllConnections();
        for (const socket of passedOn) socket.destroy();
        server.close(done);
      }),
  };
}

export const ms = (value) => `${value.toFixed(1)} ms`;
