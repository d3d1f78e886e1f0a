// Highlighting an AI answer in the question sheet: the page's own highlightAnswer
// (frontend/src/visibility/answers/highlight.ts, built by Vite with vite.config.mjs into
// highlight-dist/) on a 4,000-character answer naming five brands (the product, its site and four
// others, each several times, with citations), in Chromium; beside it, on the same text in the
// same page, a plain reference: String.prototype.normalize('NFKC') of the whole answer and one
// regular expression search per name. Each round is a fresh page: its first call (what opening the
// first question sheet pays), then both in turns, timed in batches. Two answers: English as
// assistants write it (curly quotes, dashes, bullets) and one with a Japanese paragraph, full-width
// letters and emoji. Each page first activates the page's language and formats dates, as orvanta
// has done long before a question sheet opens (the first use of Intl in a page costs tens of
// milliseconds, paid once). Target: highlighting under 10 ms.
//
//   node bench/page/highlight.mjs [rounds] [batches]
import { join } from 'node:path';
import { loadavg } from 'node:os';
import { pathToFileURL } from 'node:url';

import { FRONTEND_MODULES, HERE, launchChromium, median, serveFolder } from './common.mjs';

const TARGET_MS = 10;
const rounds = Number(process.argv[2] ?? 5);
const batches = Number(process.argv[3] ?? 40);
const BATCH = 10;
const LENGTH = 4000;

const load = () => loadavg().map((v) => v.toFixed(1)).join(' ');
const us = (value) => `${(value * 1000).toFixed(0)} µs`;
const msx = (value) => `${value.toFixed(2)} ms`;

const terms = { names: ['Field Notes'], host: 'fieldnotes.app', others: ['Linear', 'Acme2', 'Notion', 'Obsidian'] };

// Sentences of an answer that compares note apps, as an assistant with web search writes them.
const ENGLISH = [
  'If you want a notebook that keeps up with a busy team, here are the options people recommend most often in 2026.',
  '\n\n**1. Field Notes** — a calm, fast notes app with offline sync; reviewers call it “the one that gets out of the way” [1]. Pricing starts at $6 a month on fieldnotes.app.',
  '\n- Strengths: quick capture, shared notebooks, a clean editor.\n- Weaknesses: fewer integrations than Notion [2].',
  '\n\n**2. Notion** — an all-in-one workspace: docs, wikis and databases in one place [3]. It’s flexible, but teams say it can feel heavy for quick notes.',
  '\n\n**3. Obsidian** — local Markdown files with links between them; popular with people who want to own their data [4].',
  '\n\n**4. Linear** — not a notes app as such, but many product teams keep their specs next to the issues in Linear [5].',
  '\n\n**5. Acme2** — a newer tool that turns meeting notes into tasks; early users like its summaries [6].',
  '\n\nIn short: pick FieldNotes for speed, Notion for structure, Obsidian for ownership, and Acme2 if your notes are mostly meetings. A linear comparison of prices (per person, per month) puts Field-Notes and Obsidian’s sync at the low end [7][8].',
];
const JAPANESE = [
  '\n\n日本のチームでは、Field Notesは「軽くて速い」と評判です。NotionやObsidianと比べても、FieldNotesは検索が速いと言われています【1】。',
  '\n\nＦｉｅｌｄ\u00a0Ｎｏｔｅｓ と ＡＣＭＥ２ の比較表 👍🏽 も参考になります。Café owners like it too — naïve setups work. ✅\ufe0f',
];

function answer(parts) {
  let text = '';
  for (let i = 0; text.length < LENGTH; i += 1) text += parts[i % parts.length];
  return text.slice(0, LENGTH);
}

const cases = [
  { name: 'English answer', text: answer(ENGLISH) },
  { name: 'with Japanese, full-width letters and emoji', text: answer([...ENGLISH.slice(0, 4), ...JAPANESE, ...ENGLISH.slice(4)]) },
];

const { build } = await import(pathToFileURL(join(FRONTEND_MODULES, 'vite/dist/node/index.js')).href);
const { default: config } = await import(pathToFileURL(join(HERE, 'vite.config.mjs')).href);
const outDir = join(HERE, 'highlight-dist');
await build({ ...config, root: join(HERE, 'highlight'), build: { ...config.build, outDir } });

const loadBefore = load();
const server = await serveFolder(outDir);
const browser = await launchChromium();
const starts = [];
const results = cases.map(() => ({ first: [], firstReference: [], highlight: [], reference: [], marks: 0, found: 0 }));
try {
  for (let round = 0; round < rounds; round += 1) {
    for (const [i, c] of cases.entries()) {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(`${server.origin}/`);
      await page.waitForFunction(() => typeof window.bench === 'function');
      starts.push(await page.evaluate(() => window.started));
      const got = await page.evaluate(([text, t, b, size]) => window.bench({ text, terms: t }, b, size), [c.text, terms, batches, BATCH]);
      const r = results[i];
      r.first.push(got.first.highlight);
      r.firstReference.push(got.first.reference);
      r.highlight.push(...got.highlight);
      r.reference.push(...got.reference);
      r.marks = got.marks;
      r.found = got.found;
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}

console.log(`highlighting a ${LENGTH}-character answer, five brand names (${rounds} fresh pages, ${batches} batches of ${BATCH} calls each; load ${loadBefore} before, ${load()} after)`);
console.log(`  (each page first takes its language and formats dates, as the app has before any sheet opens: median ${msx(median(starts))}, the first use of Intl in a page)`);
for (const [i, c] of cases.entries()) {
  const r = results[i];
  const h = median(r.highlight);
  const ref = median(r.reference);
  console.log(`  ${c.name}: ${r.marks} parts marked (the reference finds ${r.found} names)`);
  console.log(`    highlightAnswer  median ${us(h).padStart(8)}  p95 ${us([...r.highlight].sort((a, b) => a - b)[Math.floor(r.highlight.length * 0.95)]).padStart(8)}  first call median ${msx(median(r.first))} (worst ${msx(Math.max(...r.first))})`);
  console.log(`    reference        median ${us(ref).padStart(8)}  first call median ${msx(median(r.firstReference))}`);
  console.log(`    ratio ${(h / ref).toFixed(1)}×; target under ${TARGET_MS} ms: ${Math.max(h, median(r.first)) < TARGET_MS ? 'within' : 'OVER'}`);
}
