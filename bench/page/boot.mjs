// Time from the start of a page load to the visible sign-in heading, in browser mode: a real
// orvanta serves its embedded page, Chromium loads it again and again (each load in a fresh
// browser context, so nothing is cached), and the median is reported.
//
//   ORVANTA_EXE=build/orvanta node bench/page/boot.mjs [loads]
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { launchChromium, median, ms } from './common.mjs';

const TARGET_MS = 500;
const exe = process.env.ORVANTA_EXE;
if (!exe) throw new Error('ORVANTA_EXE is not set: point it at a built orvanta executable');
const loads = Number(process.argv[2] ?? 10);

const home = await mkdtemp(join(tmpdir(), 'orvanta-bench-'));
const orvanta = spawn(exe, ['--browser'], { env: { ...process.env, XDG_DATA_HOME: home }, stdio: ['ignore', 'pipe', 'inherit'] });
const exited = once(orvanta, 'exit');
try {
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('orvanta printed no page address within 60 s')), 60_000);
    createInterface({ input: orvanta.stdout }).on('line', (line) => {
      const m = /^orvanta: page at (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64})$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    exited.then(() => reject(new Error('orvanta ended before printing its page address')));
  });

  const browser = await launchChromium();
  const cold = [];
  const warm = [];
  try {
    // The moment the heading is first shown, on the page's own clock (0 = start of navigation).
    const watch = () => {
      const seen = () => {
        const h = document.getElementById('auth-heading');
        if (h !== null && h.textContent === 'Sign in' && h.getClientRects().length > 0) {
          window.__signInShown = performance.now();
          return true;
        }
        return false;
      };
      new MutationObserver((_, observer) => {
        if (seen()) observer.disconnect();
      }).observe(document, { childList: true, subtree: true, characterData: true });
    };
    const measure = async (page) => {
      await page.locator('#auth-heading').filter({ hasText: 'Sign in' }).waitFor({ timeout: 30_000 });
      // The frame that shows it has been painted once the next animation frame runs.
      return page.evaluate(() => window.__signInShown);
    };
    // One warm-up load (the first start of Chromium's own machinery is not the page's cost).
    {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.addInitScript(watch);
      await page.goto(url);
      await measure(page);
      await context.close();
    }
    for (let i = 0; i < loads; i++) {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.addInitScript(watch);
      await page.goto(url);
      cold.push(await measure(page));
      // The same tab again: the token is kept for the tab, files may come from the cache.
      await page.reload();
      warm.push(await measure(page));
      await context.close();
    }
  } finally {
    await browser.close();
  }
  const show = (list) => list.map((v) => v.toFixed(0)).join(', ');
  console.log(`fresh context: ${show(cold)} ms`);
  console.log(`reload:        ${show(warm)} ms`);
  const m = median(cold);
  console.log(`page load to visible sign-in heading: median ${ms(m)} over ${loads} fresh loads (reload median ${ms(median(warm))}); target under ${TARGET_MS} ms: ${m < TARGET_MS ? 'within' : 'OVER'}`);
} finally {
  orvanta.kill('SIGTERM');
  await exited;
  await rm(home, { recursive: true, force: true });
}
