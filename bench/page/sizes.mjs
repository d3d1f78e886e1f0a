// Compressed sizes of the page's main script and stylesheet as orvanta embeds them (brotli at
// quality 11, window 22, file by file), from a built frontend/dist.
//
//   node bench/page/sizes.mjs [path/to/dist]
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { constants, brotliCompressSync } from 'node:zlib';

import { FRONTEND } from './common.mjs';

const TARGET_MAIN = 700 * 1024;
const dist = process.argv[2] ?? join(FRONTEND, 'dist');

const html = await readFile(join(dist, 'index.html'), 'utf8').catch(() => {
  throw new Error(`${dist} has no index.html: build the page first (npm run build in frontend)`);
});
const main = html.match(/<script[^>]+src="\/?(assets\/[^"]+\.js)"/)?.[1];
const styles = [...html.matchAll(/<link[^>]+href="\/?(assets\/[^"]+\.css)"/g)].map((m) => m[1]);
if (main === undefined) throw new Error('index.html names no main script');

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

const rows = [];
for (const [role, file] of [['main script', main], ...styles.map((s) => ['stylesheet', s])]) {
  const bytes = await readFile(join(dist, file));
  rows.push({ role, file, raw: bytes.length, brotli: brotli(bytes) });
}
// The other scripts (loaded on demand, such as the Vietnamese texts), for the record.
for (const file of (await readdir(join(dist, 'assets'))).filter((f) => f.endsWith('.js'))) {
  if (`assets/${file}` === main) continue;
  const bytes = await readFile(join(dist, 'assets', file));
  rows.push({ role: 'on demand', file: `assets/${file}`, raw: bytes.length, brotli: brotli(bytes) });
}

for (const r of rows) console.log(`${r.role.padEnd(12)} ${r.file.padEnd(40)} ${kb(r.raw).padStart(10)} raw  ${kb(r.brotli).padStart(9)} brotli`);
const mainRow = rows[0];
console.log(
  `main script: ${kb(mainRow.raw)} uncompressed, ${kb(mainRow.brotli)} brotli (target: main module under ${kb(TARGET_MAIN)}) ${
    mainRow.raw < TARGET_MAIN ? 'within' : 'OVER'
  }`,
);
