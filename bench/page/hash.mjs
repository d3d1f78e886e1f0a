// Hashing a chosen 64 MiB media file in the page: the page's own identifyMediaFile
// (frontend/src/media/mediaFiles.ts: the bytes read, the signature checked, SHA-256 with
// crypto.subtle; built by Vite with vite.config.mjs from media/), called in Chromium on a 64 MiB
// file chosen in a file input (a File backed by the file on disk, as a file picked in the editor
// is) and on the same bytes held in the page (a File made from them, as the desktop app hands
// over a file it read from a path); beside it `sha256sum` of the same file on disk, in turns in
// the same run, the file in the system's cache for both. Medians and their ratio; the page's time
// split into reading the bytes and the digest alone. Target: at most 4 × sha256sum.
//
//   node bench/page/hash.mjs [rounds]
import { execFile } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

import { FRONTEND_MODULES, HERE, launchChromium, median, ms, serveFolder } from './common.mjs';

const TARGET_RATIO = 4;
const SIZE = 64 * 1024 * 1024;
const rounds = Number(process.argv[2] ?? 7);
const load = () => loadavg().map((v) => v.toFixed(1)).join(' ');
const run = promisify(execFile);

const work = await mkdtemp(join(tmpdir(), 'orvanta-hash-bench-'));
const progress = (what) => process.stderr.write(`${what}…\n`);
try {
  progress('building the page entry');
  const { build } = await import(pathToFileURL(join(FRONTEND_MODULES, 'vite/dist/node/index.js')).href);
  const { default: config } = await import(pathToFileURL(join(HERE, 'vite.config.mjs')).href);
  const outDir = join(work, 'dist');
  await build({ ...config, root: join(HERE, 'media'), build: { ...config.build, outDir } });

  // A PNG's signature, then random bytes: the page takes it for a PNG by its first bytes; the
  // rest can't be compressed or skipped by anyone.
  const file = join(work, 'large.png');
  const bytes = randomBytes(SIZE);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(bytes);
  await writeFile(file, bytes);
  const expected = createHash('sha256').update(bytes).digest('hex');

  const sha256sum = async () => {
    const began = process.hrtime.bigint();
    const { stdout } = await run('sha256sum', [file]);
    const took = Number(process.hrtime.bigint() - began) / 1e6;
    if (!stdout.startsWith(expected)) throw new Error(`sha256sum printed ${stdout}`);
    return took;
  };

  const loadBefore = load();
  const server = await serveFolder(outDir);
  const browser = await launchChromium();
  const results = { chosen: [], read: [], digest: [], held: [], heldRead: [], heldDigest: [], sum: [] };
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    page.setDefaultTimeout(120_000);
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => typeof window.bench === 'function');
    await page.locator('#file').setInputFiles(file);
    // One untimed turn of each: the file in the system's cache, the page's code compiled.
    await sha256sum();
    await page.evaluate(() => window.bench(false));
    await page.evaluate(() => window.bench(true));
    for (let round = 0; round < rounds; round++) {
      progress(`round ${round + 1} of ${rounds}`);
      const turns = [
        async () => results.sum.push(await sha256sum()),
        async () => {
          const got = await page.evaluate(() => window.bench(false));
          if (got.sha256 !== expected || got.size !== SIZE) throw new Error(`the page's digest ${got.sha256} of ${got.size} bytes is wrong`);
          results.chosen.push(got.identify);
          results.read.push(got.read);
          results.digest.push(got.digest);
        },
        async () => {
          const got = await page.evaluate(() => window.bench(true));
          if (got.sha256 !== expected) throw new Error(`the page's digest ${got.sha256} is wrong`);
          results.held.push(got.identify);
          results.heldRead.push(got.read);
          results.heldDigest.push(got.digest);
        },
      ];
      // A different one first each round, so a busy moment of the machine falls on all alike.
      for (let i = 0; i < turns.length; i++) await turns[(round + i) % turns.length]();
    }
    await context.close();
  } finally {
    await browser.close();
    await server.close();
  }

  const list = (values) => values.map((v) => v.toFixed(0)).join(', ');
  const line = (label, values) => `  ${label.padEnd(46)} median ${ms(median(values)).padStart(10)}  (${list(values)})`;
  const sum = median(results.sum);
  console.log(`SHA-256 of a 64 MiB file, ${rounds} rounds in turns (load ${loadBefore} before, ${load()} after)`);
  console.log(line('sha256sum of the file on disk', results.sum));
  console.log(line('identifyMediaFile, the chosen file', results.chosen));
  console.log(line('  reading its bytes (file.arrayBuffer)', results.read));
  console.log(line('  crypto.subtle.digest alone', results.digest));
  console.log(line('identifyMediaFile, the bytes held in the page', results.held));
  console.log(line('  reading its bytes (file.arrayBuffer)', results.heldRead));
  console.log(line('  crypto.subtle.digest alone', results.heldDigest));
  const chosen = median(results.chosen) / sum;
  const held = median(results.held) / sum;
  console.log(`  ratio to sha256sum: chosen file ${chosen.toFixed(2)}×, held bytes ${held.toFixed(2)}×; target at most ${TARGET_RATIO}×: ${Math.max(chosen, held) <= TARGET_RATIO ? 'within' : 'OVER'}`);
} finally {
  await rm(work, { recursive: true, force: true });
}
