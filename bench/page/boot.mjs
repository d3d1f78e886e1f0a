// Time from the start of a page load to the visible sign-in heading, for orvanta's page and for a
// bare React page that renders only that heading, in the same run:
//
// - both pages are built by Vite with the page's own settings (frontend/vite.config.ts), the
//   bare one from bare/ into bare-dist/;
// - both are served the same way, by one small static server each (common.mjs); the server of
//   orvanta's page passes /ipc on to a real `orvanta --browser`, whose token the page gets in
//   the address as usual;
// - Chromium loads them in turns, each load in a fresh browser context (nothing cached), and the
//   medians and their ratio are printed. orvanta's page served by orvanta itself (brotli, its own
//   server) is measured in the same turns, for reference.
//
//   ORVANTA_EXE=build/orvanta node bench/page/boot.mjs [loads]
//
// orvanta's page is frontend/dist as it stands (run `npm run build` in frontend/ first), or the
// built page in PAGE_DIST; several folders there, separated by ':', are measured in the same
// turns (a change beside the page before it, against the same bare page). The executable's
// embedded copy (the reference figure) is the one it was built with.
import { mkdtemp, rm } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';

import { BARE_DIST, buildBare, FRONTEND, launchChromium, loadUntilSignIn, median, ms, serveFolder, startOrvanta } from './common.mjs';

const TARGET_RATIO = 1.5;
const exe = process.env.ORVANTA_EXE;
if (!exe) throw new Error('ORVANTA_EXE is not set: point it at a built orvanta executable');
const loads = Number(process.argv[2] ?? 15);

await buildBare();
// The machine is shared: its load beside the figures tells how far they can be trusted.
const loadBefore = loadavg()[0];
const home = await mkdtemp(join(tmpdir(), 'orvanta-bench-'));
const orvanta = await startOrvanta(exe, home);
const pageDists = (process.env.PAGE_DIST ?? join(FRONTEND, 'dist')).split(':').filter((dir) => dir !== '');
const pageServers = [];
for (const dir of pageDists) pageServers.push(await serveFolder(dir, { proxy: orvanta.origin }));
const bareServer = await serveFolder(BARE_DIST);
const urls = {
  ...Object.fromEntries(pageServers.map((server, i) => [`page${i}`, `${server.origin}/#token=${orvanta.token}`])),
  bare: `${bareServer.origin}/`,
  embedded: `${orvanta.origin}/#token=${orvanta.token}`,
};
const times = Object.fromEntries(Object.keys(urls).map((name) => [name, []]));
try {
  const browser = await launchChromium();
  try {
    // One warm-up load of each (the first start of Chromium's own machinery is not a page's cost).
    for (const url of Object.values(urls)) await loadUntilSignIn(browser, url);
    // In turns, so a busy moment of the machine falls on all of them alike.
    for (let i = 0; i < loads; i++) {
      for (const [name, url] of Object.entries(urls)) times[name].push(await loadUntilSignIn(browser, url));
    }
  } finally {
    await browser.close();
  }
} finally {
  orvanta.child.kill('SIGTERM');
  await orvanta.exited;
  for (const server of pageServers) await server.close();
  await bareServer.close();
  await rm(home, { recursive: true, force: true });
}

const show = (list) => list.map((v) => v.toFixed(0)).join(', ');
const bare = median(times.bare);
const embedded = median(times.embedded);
pageDists.forEach((dir, i) => {
  const label = pageDists.length > 1 ? `orvanta's page ${dir}` : "orvanta's page";
  console.log(`${label} (static server, /ipc to orvanta): ${show(times[`page${i}`])} ms`);
});
console.log(`bare React page (static server):                 ${show(times.bare)} ms`);
console.log(`orvanta's page served by orvanta (reference):   ${show(times.embedded)} ms`);
console.log(`load to visible sign-in heading, medians over ${loads} fresh loads each (machine load ${loadBefore.toFixed(1)} before, ${loadavg()[0].toFixed(1)} after):`);
pageDists.forEach((dir, i) => {
  const page = median(times[`page${i}`]);
  const label = pageDists.length > 1 ? `orvanta's page ${dir}` : "orvanta's page";
  console.log(`  ${label} ${ms(page)}, bare React page ${ms(bare)}: ratio ${(page / bare).toFixed(2)} (target at most ${TARGET_RATIO}: ${page / bare <= TARGET_RATIO ? 'within' : 'OVER'})`);
});
console.log(`  served by orvanta itself: ${ms(embedded)} (ratio to the bare page ${(embedded / bare).toFixed(2)})`);
