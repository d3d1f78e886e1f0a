import { describe, expect, it } from 'vitest';

import { diffCounts, lineDiff, type DiffLine } from './lineDiff';

const same = (text: string): DiffLine => ({ kind: 'same', text });
const add = (text: string): DiffLine => ({ kind: 'add', text });
const del = (text: string): DiffLine => ({ kind: 'del', text });

// An independent longest common subsequence, by plain recursion with a memo.
function lcsLength(a: readonly string[], b: readonly string[]): number {
  const memo = new Map<string, number>();
  const go = (i: number, j: number): number => {
    if (i === a.length || j === b.length) return 0;
    const key = `${i},${j}`;
    const known = memo.get(key);
    if (known !== undefined) return known;
    const v = a[i] === b[j] ? 1 + go(i + 1, j + 1) : Math.max(go(i + 1, j), go(i, j + 1));
    memo.set(key, v);
    return v;
  };
  return go(0, 0);
}

describe('lineDiff', () => {
  it.each<[string, string, string, DiffLine[]]>([
    ['only a final line feed differs', 'a\nb\n', 'a\nb', [same('a'), same('b')]],
    ['one final line feed each is ignored, a second is a line', 'a\n\n', 'a\n', [same('a'), del('')]],
    ['equal texts', 'x\ny', 'x\ny', [same('x'), same('y')]],
    ['both empty', '', '\n', []],
    ['from nothing', '', 'a\nb', [add('a'), add('b')]],
    ['to nothing', 'a\n', '', [del('a')]],
    ['a changed middle line', 'a\nb\nc', 'a\nB\nc', [same('a'), del('b'), add('B'), same('c')]],
    ['an inserted line', 'a\nc', 'a\nb\nc', [same('a'), add('b'), same('c')]],
    // Head and tail never overlap: "a a" against "a" keeps one same line and deletes one.
    ['repeated lines do not overlap head and tail', 'a\na', 'a', [same('a'), del('a')]],
    // Ties prefer the deletion: the old line goes before the new one.
    ['a tie deletes first', 'x\np\ny', 'x\nq\ny', [same('x'), del('p'), add('q'), same('y')]],
    // The walk: old b c d against new c d b: skipping "b" of the old keeps "c d" (2) against
    // skipping "c" of the new (1), so b is deleted and added again at the end.
    ['the walk follows the table', 'b\nc\nd', 'c\nd\nb', [del('b'), same('c'), same('d'), add('b')]],
    ['CR stays part of a line', 'a\r\nb', 'a\nb', [del('a\r'), add('a'), same('b')]],
  ])('%s', (_name, before, after, expected) => {
    expect(lineDiff(before, after)).toEqual(expected);
  });

  it('replaces the middle whole past 250,000 table cells', () => {
    const old = Array.from({ length: 600 }, (_, i) => `old ${i % 7}`);
    // Half the new lines also stand in the old text: a walk would have kept them.
    const next = Array.from({ length: 500 }, (_, i) => (i % 2 === 1 && i < 490 ? `old ${i % 5}` : `new ${i}`));
    const diff = lineDiff(['top', ...old, 'end'].join('\n'), ['top', ...next, 'end'].join('\n'));
    expect(diff[0]).toEqual(same('top'));
    expect(diff.at(-1)).toEqual(same('end'));
    const middle = diff.slice(1, -1);
    expect(middle.slice(0, 600)).toEqual(old.map(del));
    expect(middle.slice(600)).toEqual(next.map(add));
  });

  it('walks the table at exactly 250,000 cells', () => {
    const old = Array.from({ length: 500 }, (_, i) => `l${i}`);
    const next = old.map((l, i) => (i === 250 ? 'changed' : l));
    next[0] = 'first';
    next[499] = 'last';
    const diff = lineDiff(old.join('\n'), next.join('\n'));
    expect(diffCounts(diff)).toEqual({ added: 3, deleted: 3 });
  });

  it('keeps a longest common subsequence and rebuilds both texts', () => {
    // Fixed pseudo-random texts over a small alphabet, so lines repeat often.
    let seed = 7;
    const next = () => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed;
    };
    for (let round = 0; round < 60; round += 1) {
      const a = Array.from({ length: next() % 12 }, () => 'abcd'[next() % 4]!);
      const b = Array.from({ length: next() % 12 }, () => 'abcd'[next() % 4]!);
      const diff = lineDiff(a.join('\n'), b.join('\n'));
      expect(diff.filter((l) => l.kind !== 'add').map((l) => l.text)).toEqual(a);
      expect(diff.filter((l) => l.kind !== 'del').map((l) => l.text)).toEqual(b);
      expect(diff.filter((l) => l.kind === 'same')).toHaveLength(lcsLength(a, b));
    }
  });
});
