// The bytes of script a first screen costs: the scripts orvanta's built page fetches before its
// sign-in heading is shown, brotli-compressed as orvanta embeds them (quality 11, window 22, file
// by file), against those of a bare React 19 page that renders only that heading (bare/, built
// with the page's own Vite settings, as boot.mjs builds it), in the same run.
//
// Which scripts count is what Chromium began to fetch before the heading was first shown (the
// page's own resource timings), each page served as in boot.mjs (orvanta's page with its /ipc
// passed on to a real `orvanta --browser`). Every script of the build is listed too, with those
// fetched later marked so.
//
//   ORVANTA_EXE=build/orvanta node bench/page/sizes.mjs
//
// orvanta's page is frontend/dist as it stands (`npm run build` in frontend/ first), or PAGE_DIST.
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { constants, brotliCompressSync } from 'node:zlib';

import { BARE_DIST, buildBare, FRONTEND, launchChromium, loadUntilSignIn, serveFolder, startOrvanta } from './common.mjs';

const TARGET_RATIO = 1.3;
const exe = process.env.ORVANTA_EXE;
if (!exe) throw new Error('ORVANTA_EXE is not set: point it at a built orvanta executable');
const pageDist = process.env.PAGE_DIST ?? join(FRONTEND, 'dist');

const brotli = (bytes) =>
  brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_GENERIC,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  }).length;
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;

// Every script of a built page, raw and compressed, by its path on the page.
async function scriptsOf(dist) {
  const sizes = new Map();
  for (const file of (await readdir(join(dist, 'assets'))).filter((f) => f.endsWith('.js'))) {
    const bytes = await readFile(join(dist, 'assets', file));
    sizes.set(`/assets/${file}`, { raw: bytes.length, brotli: brotli(bytes) });
  }
  return sizes;
}

// The scripts fetched before the first screen over a few loads (their union: a script fetched in
// any of them counts).
async function firstScreenScripts(browser, url, loads) {
  const seen = new Set();
  for (let i = 0; i < loads; i++) for (const path of (await loadUntilSignIn(browser, url, { scripts: true })).scripts) seen.add(path);
  return seen;
}

await readFile(join(pageDist, 'index.html')).catch(() => {
  throw new Error(`${pageDist} has no index.html: build the page first (npm run build in frontend)`);
});
await buildBare();
const home = await mkdtemp(join(tmpdir(), 'orvanta-bench-'));
const orvanta = await startOrvanta(exe, home);
const pageServer = await serveFolder(pageDist, { proxy: orvanta.origin });
const bareServer = await serveFolder(BARE_DIST);
let fetched;
try {
  const browser = await launchChromium();
  try {
    fetched = {
      page: await firstScreenScripts(browser, `${pageServer.origin}/#token=${orvanta.token}`, 3),
      bare: await firstScreenScripts(browser, `${bareServer.origin}/`, 3),
    };
  } finally {
    await browser.close();
  }
} finally {
  orvanta.child.kill('SIGTERM');
  await orvanta.exited;
  await pageServer.close();
  await bareServer.close();
  await rm(home, { recursive: true, force: true });
}

const totals = {};
for (const [name, dist] of [
  ['page', pageDist],
  ['bare', BARE_DIST],
]) {
  const sizes = await scriptsOf(dist);
  console.log(name === 'page' ? `orvanta's page (${dist}):` : `bare React page (${dist}):`);
  let raw = 0;
  let compressed = 0;
  const rows = [...sizes].sort(([a], [b]) => Number(fetched[name].has(b)) - Number(fetched[name].has(a)) || a.localeCompare(b));
  for (const [path, size] of rows) {
    const first = fetched[name].has(path);
    if (first) {
      raw += size.raw;
      compressed += size.brotli;
    }
    console.log(`  ${first ? 'first screen' : 'later       '} ${path.padEnd(48)} ${kb(size.raw).padStart(10)} raw ${kb(size.brotli).padStart(9)} brotli`);
  }
  for (const path of fetched[name]) if (!sizes.has(path)) console.log(`  first screen ${path} (not a file of the build)`);
  totals[name] = { raw, brotli: compressed };
}
const ratio = totals.page.brotli / totals.bare.brotli;
console.log('scripts fetched before the sign-in heading is shown, brotli (quality 11, window 22):');
console.log(`  orvanta's page ${kb(totals.page.brotli)} (${kb(totals.page.raw)} raw), bare React page ${kb(totals.bare.brotli)} (${kb(totals.bare.raw)} raw)`);
console.log(`  ratio ${ratio.toFixed(2)} (target at most ${TARGET_RATIO}: ${ratio <= TARGET_RATIO ? 'within' : 'OVER'})`);
