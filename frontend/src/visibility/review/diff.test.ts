import { describe, expect, it } from 'vitest';

import type { DiffLine } from '../../lib/lineDiff';
import { foldDiff, readChangeAnswer, shownDiff, type DiffRow } from './diff';

/** A diff from a pattern: "=" an unchanged line, "+" an added one, "-" a removed one. */
function pattern(marks: string): DiffLine[] {
  return [...marks].map((m, i) => ({ kind: m === '+' ? 'add' : m === '-' ? 'del' : 'same', text: `l${i}` }));
}

/** The rows back as a pattern: "=+-" per shown line, "[n]" for a fold. */
function shape(rows: readonly DiffRow[]): string {
  return rows.map((r) => (r.kind === 'fold' ? `[${r.count}]` : (r.type === 'add' ? '+' : r.type === 'del' ? '-' : '=').repeat(r.lines.length))).join('');
}

describe('folding unchanged lines', () => {
  it.each([
    ['far runs on both sides fold', '==========+==========', '[8]==+==[8]'],
    ['a far run of exactly 3 stays', '+=======+', '+=======+'],
    ['a far run of 4 folds', '+========+', '+==[4]==+'],
    ['two lines of context on each side of a change', '======-======', '[4]==-==[4]'],
    ['a far run of 3 at an edge stays', '=====-', '=====-'],
    ['no change at all folds a long file whole', '=====', '[5]'],
    ['a short file without a change stays', '===', '==='],
    ['a removal and an addition next to each other', '======-+======', '[4]==-+==[4]'],
    ['changes close together keep the lines between', '+=====+', '+=====+'],
    ['empty', '', ''],
  ])('%s', (_, marks, expected) => {
    expect(shape(foldDiff(pattern(marks)))).toBe(expected);
  });

  it('keeps the text of shown lines in order, consecutive lines of one kind in one block', () => {
    const rows = foldDiff(pattern('==++-=='));
    expect(rows).toEqual([
      { kind: 'lines', type: 'same', lines: ['l0', 'l1'] },
      { kind: 'lines', type: 'add', lines: ['l2', 'l3'] },
      { kind: 'lines', type: 'del', lines: ['l4'] },
      { kind: 'lines', type: 'same', lines: ['l5', 'l6'] },
    ]);
  });
});

describe('a change as the review shows it', () => {
  const answer = { base: 'a\nb\nc\n', content: 'a\nB\nc\n', sha256: 'sha', digest: 'd1' };

  it('diffs the base against the proposed content with the counts', () => {
    const shown = shownDiff(answer, 'd1', 'sha');
    expect(shown).toMatchObject({ status: 'ready', added: 1, removed: 1 });
    expect(shown.status === 'ready' && shape(shown.rows)).toBe('=-+=');
  });

  it('shows every line of a new file as added', () => {
    const shown = shownDiff({ ...answer, base: null, content: '<h1>Hi</h1>\n<p>One</p>\n<p>Two</p>\n' }, 'd1', 'sha');
    expect(shown).toMatchObject({ status: 'ready', added: 3, removed: 0 });
    expect(shown.status === 'ready' && shown.rows).toEqual([{ kind: 'lines', type: 'add', lines: ['<h1>Hi</h1>', '<p>One</p>', '<p>Two</p>'] }]);
  });

  it.each([
    ['another review digest (the change was re-proposed)', 'd2', 'sha'],
    ['another content hash than the listed change', 'd1', 'other'],
  ])('says it moved on for %s', (_, digest, sha) => {
    expect(shownDiff(answer, digest, sha)).toEqual({ status: 'moved' });
  });

  it.each([
    ['not an object', 'x'],
    ['no content', { digest: 'd' }],
    ['no digest', { content: '' }],
  ])('refuses an answer with %s', (_, value) => {
    expect(readChangeAnswer(value)).toBeNull();
  });

  it('reads a base of another type as none', () => {
    expect(readChangeAnswer({ content: 'x', digest: 'd', base: 5 })).toEqual({ base: null, content: 'x', sha256: '', digest: 'd' });
  });
});
