// What the first screen's scripts are made of: the page built with its own Vite settings into a
// folder of its own, then the entry chunk, the screens' chunk (the one holding src/render.tsx) and
// every chunk they import statically, each with its modules, largest first: rendered bytes and
// those bytes brotli-compressed on their own (quality 11, window 22; a module's share of its
// chunk's compressed size is smaller, but the order is what tells where to look). The chunks
// fetched later are listed after them with their sizes. A guide for moving code out of the first
// screen; sizes.mjs gives the figure that counts.
//
//   node bench/page/modules.mjs [out]      (out: where the page is built, bench/page/modules-dist/)
import { join, relative } from 'node:path';
import { pathToFileURL } from 'node:url';
import { constants, brotliCompressSync } from 'node:zlib';

import { FRONTEND, FRONTEND_MODULES, HERE } from './common.mjs';

const out = process.argv[2] ?? join(HERE, 'modules-dist');
const brotli = (text) =>
  brotliCompressSync(Buffer.from(text), {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
  }).length;
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;

// The page's plugins (Lingui) read their settings from the folder they run in.
process.chdir(FRONTEND);
const { build } = await import(pathToFileURL(join(FRONTEND_MODULES, 'vite/dist/node/index.js')).href);
let bundle;
await build({
  root: FRONTEND,
  logLevel: 'warn',
  build: { outDir: out, emptyOutDir: true },
  plugins: [{ name: 'keep-bundle', generateBundle: (_options, output) => void (bundle = output) }],
});

const chunks = Object.values(bundle).filter((item) => item.type === 'chunk');
const starts = chunks.filter((chunk) => chunk.isEntry || chunk.moduleIds.some((id) => id.endsWith('/src/render.tsx')));
const first = new Set();
const visit = (fileName) => {
  if (first.has(fileName)) return;
  first.add(fileName);
  bundle[fileName].imports.forEach(visit);
};
starts.forEach((chunk) => visit(chunk.fileName));

const name = (id) => (id.startsWith(FRONTEND) ? relative(FRONTEND, id) : id.replace(/^\0/, ''));
let total = 0;
console.log('first screen:');
for (const fileName of first) {
  const chunk = bundle[fileName];
  const size = brotli(chunk.code);
  total += size;
  console.log(`  ${fileName.padEnd(40)} ${kb(chunk.code.length).padStart(9)} raw ${kb(size).padStart(8)} brotli`);
  const modules = Object.entries(chunk.modules)
    .filter(([, module]) => module.renderedLength > 0)
    .map(([id, module]) => ({ id: name(id), raw: module.renderedLength, brotli: module.code === null ? 0 : brotli(module.code) }))
    .sort((a, b) => b.brotli - a.brotli);
  for (const module of modules) console.log(`    ${String(module.brotli).padStart(7)} B brotli ${String(module.raw).padStart(8)} B  ${module.id}`);
}
console.log(`  together ${kb(total)} brotli`);
console.log('later:');
for (const chunk of chunks.filter((item) => !first.has(item.fileName)).sort((a, b) => b.code.length - a.code.length)) {
  console.log(`  ${chunk.fileName.padEnd(40)} ${kb(chunk.code.length).padStart(9)} raw ${kb(brotli(chunk.code)).padStart(8)} brotli`);
}
