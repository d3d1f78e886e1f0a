// Which lines of a text changed: the diff that the skills screens mark wherever a text is compared
// (instructions against the disk, a proposal against the installed skill).

export type DiffKind = 'same' | 'add' | 'del';

export interface DiffLine {
  kind: DiffKind;
  text: string;
}

// Past this many table cells the walk would cost too much; the middle is shown as replaced whole.
export const DIFF_TABLE_CAP = 250_000;

function lines(text: string): string[] {
  const body = text.endsWith('\n') ? text.slice(0, -1) : text;
  // An empty text has no lines, not one empty line that would show as deleted or added.
  return body === '' ? [] : body.split('\n');
}

/** The lines of `before` and `after` marked same, added or deleted; one final line feed of each is ignored. */
export function lineDiff(before: string, after: string): DiffLine[] {
  const a = lines(before);
  const b = lines(after);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head += 1;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail += 1;
  const start = a.slice(0, head).map((text): DiffLine => ({ kind: 'same', text }));
  const end = a.slice(a.length - tail).map((text): DiffLine => ({ kind: 'same', text }));
  const oldMid = a.slice(head, a.length - tail);
  const newMid = b.slice(head, b.length - tail);
  return [...start, ...middleDiff(oldMid, newMid), ...end];
}

function middleDiff(a: readonly string[], b: readonly string[]): DiffLine[] {
  const dels = (list: readonly string[]) => list.map((text): DiffLine => ({ kind: 'del', text }));
  const adds = (list: readonly string[]) => list.map((text): DiffLine => ({ kind: 'add', text }));
  if (a.length * b.length > DIFF_TABLE_CAP) return [...dels(a), ...adds(b)];
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  // lcs[i * width + j]: the longest common subsequence of a[i..] and b[j..].
  const lcs = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i -= 1) {
    for (let j = m - 1; j >= 0; j -= 1) {
      lcs[i * width + j] = a[i] === b[j] ? lcs[(i + 1) * width + j + 1]! + 1 : Math.max(lcs[(i + 1) * width + j]!, lcs[i * width + j + 1]!);
    }
  }
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      out.push({ kind: 'same', text: a[i]! });
      i += 1;
      j += 1;
    } else if (lcs[(i + 1) * width + j]! >= lcs[i * width + j + 1]!) {
      out.push({ kind: 'del', text: a[i]! });
      i += 1;
    } else {
      out.push({ kind: 'add', text: b[j]! });
      j += 1;
    }
  }
  return [...out, ...dels(a.slice(i)), ...adds(b.slice(j))];
}

/** The numbers of added and deleted lines. */
export function diffCounts(diff: readonly DiffLine[]): { added: number; deleted: number } {
  let added = 0;
  let deleted = 0;
  for (const line of diff) {
    if (line.kind === 'add') added += 1;
    else if (line.kind === 'del') deleted += 1;
  }
  return { added, deleted };
}
