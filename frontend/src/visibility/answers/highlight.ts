// Marks the product's names, its site and the other products named in an answer, for reading
// only: the counting was done when the check was made. Matching runs on the answer as NFKC
// grapheme clusters (so full-width letters, ligatures and no-break spaces match like the plain
// ones) and every match is mapped back to the text as it was written.

export type MarkKind = 'self' | 'other' | 'cite';

export interface AnswerPart {
  text: string;
  kind: MarkKind | null;
}

export interface HighlightTerms {
  /** The names that count as the product. */
  names?: readonly string[] | null | undefined;
  /** The product's site host ("example.com"). */
  host?: string | null | undefined;
  /** Other products the answer named. */
  others?: readonly string[] | null | undefined;
}

interface Pattern {
  re: RegExp;
  kind: MarkKind;
  /** Only the brand and host patterns need a word boundary around them. */
  bounded: boolean;
}

interface Match {
  start: number;
  end: number;
  kind: MarkKind;
}

const HYPHENS = '\\-\\u2010\\u2011';
const SPLIT = /[\s\-\u2010\u2011]+/u;
const LOWER_UPPER = /(?<=\p{Ll})(?=\p{Lu})/u;
const NOT_LETTER_OR_MARK = /[^\p{L}\p{M}]/u;
const LETTER_OR_NUMBER = /^[\p{L}\p{N}]$/u;
// Scripts written without spaces between words: a name can touch the words around it.
const NO_SPACE =
  /^[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}\p{scx=Thai}\p{scx=Lao}\p{scx=Khmer}\p{scx=Myanmar}]$/u;
const CITE = /\[\d{1,3}\]/gu;
const KIND_RANK: Record<MarkKind, number> = { self: 0, other: 1, cite: 2 };

const escape = (text: string) => text.replace(/[\\^$.*+?()[\]{}|/]/g, '\\$&');

/** The patterns of one brand name: the words with loose separators, and CamelCase split apart. */
function namePatterns(name: string, kind: MarkKind): Pattern[] {
  const words = name.normalize('NFKC').trim().split(SPLIT).filter((w) => w !== '');
  const first = words[0];
  if (first === undefined) return [];
  if (words.length > 1) {
    return [{ re: new RegExp(words.map(escape).join(`(?:\\s*|[${HYPHENS}])`), 'giu'), kind, bounded: true }];
  }
  const parts = first.split(LOWER_UPPER);
  if (parts.length > 1) {
    return [
      { re: new RegExp(escape(first), 'giu'), kind, bounded: true },
      { re: new RegExp(parts.map(escape).join(`(?:\\s+|[${HYPHENS}])`), 'gu'), kind, bounded: true },
    ];
  }
  // A plain word such as "Linear" is a name only as written; one with a digit or a sign is
  // unlikely to be an ordinary word in any case.
  return [{ re: new RegExp(escape(first), NOT_LETTER_OR_MARK.test(first) ? 'giu' : 'gu'), kind, bounded: true }];
}

/** The code point that ends just before `at`. */
function charBefore(text: string, at: number): string | undefined {
  if (at <= 0) return undefined;
  const low = text.charCodeAt(at - 1);
  // A pair only when a high surrogate comes before: a lone one is a code point of its own.
  if (low >= 0xdc00 && low <= 0xdfff && at >= 2 && (text.charCodeAt(at - 2) & 0xfc00) === 0xd800) return text.slice(at - 2, at);
  return text[at - 1];
}

function charAt(text: string, at: number): string | undefined {
  const code = text.codePointAt(at);
  return code === undefined ? undefined : String.fromCodePoint(code);
}

function edgeOk(neighbour: string | undefined, edge: string | undefined): boolean {
  if (neighbour === undefined || !LETTER_OR_NUMBER.test(neighbour)) return true;
  return NO_SPACE.test(neighbour) || (edge !== undefined && NO_SPACE.test(edge));
}

/**
 * The answer as NFKC text, kept as pieces in order: a stretch of code points that are their own
 * clusters and their own NFKC form, the same in both texts; or one cluster and its NFKC form.
 */
interface Normalised {
  text: string;
  written: string;
  /** Where each piece starts in `text`, rising. */
  starts: number[];
  /** Where each piece starts in the written text. */
  from: number[];
  /** Whether the piece is a stretch the same in both texts (else one cluster). */
  same: boolean[];
}

// Code points that can join the one before them (or after, for a joiner, a prepended sign or a
// pair of regional indicators) into one grapheme cluster. Everywhere else a code point is a
// cluster of its own, and the segmenter, slow next to everything else done here, is needed only
// around these.
const JOINS =
  /[\p{Grapheme_Extend}\p{Mc}\u200d\r\u{1F1E6}-\u{1F1FF}\u1100-\u11ff\ua960-\ua97f\ud7b0-\ud7ff\u0600-\u0605\u06dd\u070f\u0890\u0891\u08e2\u0d4e\u{110bd}\u{110cd}\u{111c2}\u{111c3}\u{1193f}\u{11941}\u{11a3a}\u{11a84}-\u{11a89}\u{11d46}\u{11f02}]|[\u{1F3FB}-\u{1F3FF}]/gu;

let segmenter: Intl.Segmenter | null = null;

const codePointLength = (text: string, at: number) => ((text.codePointAt(at) ?? 0) > 0xffff ? 2 : 1);

/** The stretches of the text where clusters may span several code points, merged, in order. */
function joinedStretches(written: string): [number, number][] {
  const stretches: [number, number][] = [];
  JOINS.lastIndex = 0;
  for (let m = JOINS.exec(written); m !== null; m = JOINS.exec(written)) {
    const before = charBefore(written, m.index);
    const start = m.index - (before?.length ?? 0);
    const after = m.index + m[0].length;
    const end = after < written.length ? after + codePointLength(written, after) : after;
    const last = stretches.at(-1);
    if (last !== undefined && start <= last[1]) last[1] = Math.max(last[1], end);
    else stretches.push([start, end]);
  }
  return stretches;
}

/** Calls `each` with the start and end of every grapheme cluster, in order. */
function eachCluster(written: string, each: (start: number, end: number) => void): void {
  const singles = (from: number, to: number) => {
    for (let at = from; at < to; ) {
      const next = at + codePointLength(written, at);
      each(at, next);
      at = next;
    }
  };
  let at = 0;
  for (const [start, end] of joinedStretches(written)) {
    singles(at, start);
    segmenter ??= new Intl.Segmenter(undefined, { granularity: 'grapheme' });
    for (const { segment, index } of segmenter.segment(written.slice(start, end))) each(start + index, start + index + segment.length);
    at = end;
  }
  singles(at, written.length);
}

/** The text's grapheme clusters, as the matching cuts it. */
export function graphemeClusters(written: string): string[] {
  const out: string[] = [];
  eachCluster(written, (start, end) => out.push(written.slice(start, end)));
  return out;
}

const isHigh = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLow = (code: number) => code >= 0xdc00 && code <= 0xdfff;

function normalise(written: string): Normalised {
  const n: Normalised = { text: '', written, starts: [], from: [], same: [] };
  const piece = (text: string, from: number, same: boolean) => {
    n.starts.push(n.text.length);
    n.from.push(from);
    n.same.push(same);
    n.text += text;
  };
  // Code points that are each a cluster of their own. A stretch that is its own NFKC form is
  // kept whole (each of its code points is then its own form too): a long answer costs a few
  // calls of the browser's instead of work for every character, slow until the JIT warms up.
  // A stretch that changes is halved until the code points that change are found.
  const singles = (from: number, to: number) => {
    if (from >= to) return;
    const plain = written.slice(from, to);
    if (plain.normalize('NFKC') === plain) {
      piece(plain, from, true);
      return;
    }
    if (to - from <= 8) {
      for (let at = from; at < to; ) {
        const next = at + codePointLength(written, at);
        piece(written.slice(at, next).normalize('NFKC'), at, false);
        at = next;
      }
      return;
    }
    let mid = (from + to) >> 1;
    // Never between the two halves of a surrogate pair.
    if (isLow(written.charCodeAt(mid)) && isHigh(written.charCodeAt(mid - 1))) mid += 1;
    singles(from, mid);
    singles(mid, to);
  };
  let at = 0;
  for (const [start, end] of joinedStretches(written)) {
    singles(at, start);
    segmenter ??= new Intl.Segmenter(undefined, { granularity: 'grapheme' });
    for (const { segment, index } of segmenter.segment(written.slice(start, end))) piece(segment.normalize('NFKC'), start + index, false);
    at = end;
  }
  singles(at, written.length);
  return n;
}

/** The last piece that starts at or before `at` (a position of the normalised text). */
function pieceAt(n: Normalised, at: number): number {
  let low = 0;
  let high = n.starts.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (n.starts[mid]! <= at) low = mid;
    else high = mid - 1;
  }
  return low;
}

/** Whether the position starts a grapheme cluster (the end of the text counts as one). */
function boundaryAt(n: Normalised, at: number): boolean {
  if (at >= n.text.length) return true;
  const k = pieceAt(n, at);
  if (!n.same[k]) return n.starts[k] === at;
  // In a stretch kept whole only the second half of a surrogate pair isn't a start.
  return !(at > n.starts[k]! && isLow(n.text.charCodeAt(at)) && isHigh(n.text.charCodeAt(at - 1)));
}

/** Where the cluster at this position of the normalised text starts in the written text. */
function originAt(n: Normalised, at: number): number {
  if (at >= n.text.length) return n.written.length;
  const k = pieceAt(n, at);
  if (!n.same[k]) return n.from[k]!;
  const second = at > n.starts[k]! && isLow(n.text.charCodeAt(at)) && isHigh(n.text.charCodeAt(at - 1));
  return n.from[k]! + (at - n.starts[k]!) - (second ? 1 : 0);
}

function findAll(n: Normalised, pattern: Pattern, out: Match[]): void {
  const { re } = pattern;
  re.lastIndex = 0;
  for (let m = re.exec(n.text); m !== null; m = re.exec(n.text)) {
    const start = m.index;
    const end = start + m[0].length;
    const ok =
      end > start &&
      boundaryAt(n, start) &&
      boundaryAt(n, end) &&
      (!pattern.bounded ||
        (edgeOk(charBefore(n.text, start), charAt(n.text, start)) && edgeOk(charAt(n.text, end), charBefore(n.text, end))));
    if (ok) {
      out.push({ start, end, kind: pattern.kind });
      re.lastIndex = end;
    } else {
      // A failed match is tried again from the next code point: a search with the u flag put
      // inside a surrogate pair starts again at the pair, and would find the same match forever.
      re.lastIndex = start + codePointLength(n.text, start);
    }
  }
}

export function highlightPatterns(terms: HighlightTerms): Pattern[] {
  const patterns: Pattern[] = [];
  for (const name of terms.names ?? []) if (typeof name === 'string') patterns.push(...namePatterns(name, 'self'));
  const host = typeof terms.host === 'string' ? terms.host.normalize('NFKC').trim() : '';
  if (host !== '') patterns.push({ re: new RegExp(escape(host), 'giu'), kind: 'self', bounded: true });
  for (const name of terms.others ?? []) if (typeof name === 'string') patterns.push(...namePatterns(name, 'other'));
  patterns.push({ re: new RegExp(CITE.source, 'gu'), kind: 'cite', bounded: false });
  return patterns;
}

/**
 * The answer cut into parts, each plain or marked. Where matches overlap, the one that starts
 * first wins, then the longer one, then the product before other names before citations.
 */
export function highlightAnswer(written: string, terms: HighlightTerms): AnswerPart[] {
  if (written === '') return [];
  const n = normalise(written);
  const matches: Match[] = [];
  for (const pattern of highlightPatterns(terms)) findAll(n, pattern, matches);
  matches.sort((a, b) => a.start - b.start || b.end - a.end || KIND_RANK[a.kind] - KIND_RANK[b.kind]);
  const parts: AnswerPart[] = [];
  let at = 0;
  for (const m of matches) {
    if (m.start < at) continue;
    const from = originAt(n, m.start);
    const to = originAt(n, m.end);
    const plainFrom = originAt(n, at);
    if (from > plainFrom) parts.push({ text: written.slice(plainFrom, from), kind: null });
    parts.push({ text: written.slice(from, to), kind: m.kind });
    at = m.end;
  }
  const rest = originAt(n, at);
  if (rest < written.length) parts.push({ text: written.slice(rest), kind: null });
  return parts;
}
