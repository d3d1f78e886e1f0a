// The answers' highlighting (the page's own highlightAnswer) against a plain reference on the same
// text: NFKC of the whole answer and one regular expression search per name. highlight.mjs calls
// `window.bench` in fresh pages and reads what it returns.
import { activateLanguage } from '../../../frontend/src/i18n';
import { readWholeEnglishCatalog, setEnglishCatalog } from '../../../frontend/src/i18n/english';
import { dateTimeShort, relativeTime } from '../../../frontend/src/i18n/time';
import { highlightAnswer, type HighlightTerms } from '../../../frontend/src/visibility/answers/highlight';

export interface Case {
  text: string;
  terms: HighlightTerms;
}

const escape = (text: string) => text.replace(/[\\^$.*+?()[\]{}|/]/g, '\\$&');

/** The least a highlighter has to do: normalise once, then find each name. */
function reference(text: string, terms: HighlightTerms): number {
  const normal = text.normalize('NFKC');
  let found = 0;
  for (const name of [...(terms.names ?? []), ...(terms.others ?? [])]) {
    const re = new RegExp(escape(name.normalize('NFKC')), 'giu');
    for (const _ of normal.matchAll(re)) found += 1;
  }
  return found;
}

/** Milliseconds per call: `batches` timed runs of `size` calls each (the clock is coarse). */
function perCall(run: () => unknown, batches: number, size: number): number[] {
  const times: number[] = [];
  for (let b = 0; b < batches; b += 1) {
    const began = performance.now();
    for (let i = 0; i < size; i += 1) run();
    times.push((performance.now() - began) / size);
  }
  return times;
}

declare global {
  interface Window {
    started: Promise<number>;
    bench: (c: Case, batches: number, size: number) => { first: { highlight: number; reference: number }; highlight: number[]; reference: number[]; marks: number; found: number };
  }
}

window.bench = ({ text, terms }, batches, size) => {
  // The first call of a fresh page: what opening the first question sheet pays.
  let began = performance.now();
  const parts = highlightAnswer(text, terms);
  const firstHighlight = performance.now() - began;
  began = performance.now();
  const found = reference(text, terms);
  const firstReference = performance.now() - began;
  if (parts.map((p) => p.text).join('') !== text) throw new Error('the highlighted parts do not make up the answer');
  // Then both in turns, so that a busy moment of the machine falls on both alike.
  const highlight: number[] = [];
  const plain: number[] = [];
  for (let round = 0; round < batches; round += 1) {
    highlight.push(...perCall(() => highlightAnswer(text, terms), 1, size));
    plain.push(...perCall(() => reference(text, terms), 1, size));
  }
  return { first: { highlight: firstHighlight, reference: firstReference }, highlight, reference: plain, marks: parts.filter((p) => p.kind !== null).length, found };
};

// A question sheet opens in a page that has its language and has shown dates already; the first
// use of Intl in a page is slow (tens of milliseconds) and would otherwise fall on the first call.
window.started = (async () => {
  const began = performance.now();
  setEnglishCatalog(readWholeEnglishCatalog);
  await activateLanguage('en');
  dateTimeShort(Date.now());
  relativeTime(Date.now() - 3_600_000);
  return performance.now() - began;
})();
import { graphemeClusters, highlightPatterns } from '../../../frontend/src/visibility/answers/highlight';
(window as any).probe = (text: string, terms: HighlightTerms) => {
  const out: Record<string, number> = {};
  let b = performance.now();
  const ps = highlightPatterns(terms);
  out.patterns = performance.now() - b;
  b = performance.now();
  for (const p of ps) { p.re.lastIndex = 0; while (p.re.exec(text) !== null); }
  out.execs = performance.now() - b;
  b = performance.now();
  /^[\p{L}\p{N}]$/u.test('a'); /^[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}\p{scx=Thai}\p{scx=Lao}\p{scx=Khmer}\p{scx=Myanmar}]$/u.test('a');
  out.edgeRegexes = performance.now() - b;
  b = performance.now();
  graphemeClusters(text.slice(0, 20));
  out.clustersSmall = performance.now() - b;
  b = performance.now();
  highlightAnswer(text, terms);
  out.first = performance.now() - b;
  b = performance.now();
  highlightAnswer(text, terms);
  out.second = performance.now() - b;
  return out;
};
