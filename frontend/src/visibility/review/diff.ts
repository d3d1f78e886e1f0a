// One proposed change as the review shows it: the line diff of the file as it is against the file
// as proposed, with long unchanged stretches folded away. A site file may be 256 KiB, so the rows
// come as blocks of consecutive lines of one kind, which the view draws as one element each.
import { lineDiff, type DiffKind, type DiffLine } from '../../lib/lineDiff';

// Unchanged lines this close to a change stay visible around it.
const CONTEXT = 2;
// A stretch of unchanged lines folds only when it is longer than this.
const FOLD_LONGER_THAN = 3;

export type DiffRow = { kind: 'lines'; type: DiffKind; lines: string[] } | { kind: 'fold'; count: number };

/**
 * The rows to draw: a run of more than 3 unchanged lines that all lie more than 2 lines away from
 * every added or removed line becomes one fold; every other line is shown, consecutive lines of
 * one kind in one block.
 */
export function foldDiff(diff: readonly DiffLine[]): DiffRow[] {
  const n = diff.length;
  // Distance to the nearest change before and after each line, in two passes.
  const near = new Uint8Array(n);
  let since = Infinity;
  for (let i = 0; i < n; i += 1) {
    since = diff[i]!.kind === 'same' ? since + 1 : 0;
    if (since <= CONTEXT) near[i] = 1;
  }
  since = Infinity;
  for (let i = n - 1; i >= 0; i -= 1) {
    since = diff[i]!.kind === 'same' ? since + 1 : 0;
    if (since <= CONTEXT) near[i] = 1;
  }
  const rows: DiffRow[] = [];
  const push = (type: DiffKind, text: string) => {
    const last = rows.at(-1);
    if (last !== undefined && last.kind === 'lines' && last.type === type) last.lines.push(text);
    else rows.push({ kind: 'lines', type, lines: [text] });
  };
  let i = 0;
  while (i < n) {
    if (near[i] === 1) {
      push(diff[i]!.kind, diff[i]!.text);
      i += 1;
      continue;
    }
    // A run of far unchanged lines: folded when long enough, else shown as it is.
    let end = i;
    while (end < n && near[end] === 0) end += 1;
    if (end - i > FOLD_LONGER_THAN) rows.push({ kind: 'fold', count: end - i });
    else for (let j = i; j < end; j += 1) push('same', diff[j]!.text);
    i = end;
  }
  return rows;
}

/** The fields the review reads of a `visibility_change` answer. */
export interface ChangeAnswer {
  base: string | null;
  content: string;
  sha256: string;
  digest: string;
}

/** Reads a `visibility_change` answer; null when it isn't one (no text content or digest). */
export function readChangeAnswer(value: unknown): ChangeAnswer | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.content !== 'string' || typeof v.digest !== 'string') return null;
  return {
    base: typeof v.base === 'string' ? v.base : null,
    content: v.content,
    sha256: typeof v.sha256 === 'string' ? v.sha256 : '',
    digest: v.digest,
  };
}

export type ShownDiff = { status: 'moved' } | { status: 'ready'; rows: DiffRow[]; added: number; removed: number };

/**
 * The diff of a change as the review shows it: "moved on" when the answer belongs to another
 * review digest or another content than the listed change, else the folded line diff of the
 * base (empty for a new file or when none can be shown) against the proposed content.
 */
export function shownDiff(answer: ChangeAnswer, openedDigest: string, listedSha256: string): ShownDiff {
  if (answer.digest !== openedDigest || answer.sha256 !== listedSha256) return { status: 'moved' };
  const lines = lineDiff(answer.base ?? '', answer.content);
  let added = 0;
  let removed = 0;
  for (const line of lines) {
    if (line.kind === 'add') added += 1;
    else if (line.kind === 'del') removed += 1;
  }
  return { status: 'ready', rows: foldDiff(lines), added, removed };
}
