// A text as the skills sheets show it: plain with its front matter set apart, or, given an old
// text, the line diff with unchanged runs folded; long texts clip until expanded.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { cn } from '../lib/cn';
import { lineDiff, type DiffLine } from '../lib/lineDiff';
import { lineCount } from './texts';

export const CLIP_LINES = 18;
const CONTEXT = 2;
const FOLD_LONGER_THAN = 3;

export type ViewerRow = { kind: 'line'; line: DiffLine } | { kind: 'fold'; count: number };

/** The rows of a diff: same lines far from a change folded when a run is longer than 3. */
export function diffRows(diff: readonly DiffLine[], expanded: boolean): ViewerRow[] {
  if (expanded) return diff.map((line) => ({ kind: 'line', line }));
  const near = diff.map(() => false);
  diff.forEach((line, i) => {
    if (line.kind === 'same') return;
    for (let j = Math.max(0, i - CONTEXT); j <= Math.min(diff.length - 1, i + CONTEXT); j += 1) near[j] = true;
  });
  const rows: ViewerRow[] = [];
  let run: DiffLine[] = [];
  const flush = () => {
    if (run.length > FOLD_LONGER_THAN) rows.push({ kind: 'fold', count: run.length });
    else for (const line of run) rows.push({ kind: 'line', line });
    run = [];
  };
  diff.forEach((line, i) => {
    if (line.kind === 'same' && !near[i]) {
      run.push(line);
      return;
    }
    flush();
    rows.push({ kind: 'line', line });
  });
  flush();
  return rows;
}

const FRONT_MATTER = /^---\r?\n[\s\S]*?\r?\n---(?:\r?\n|$)/;

function Plain({ text }: { text: string }) {
  const front = FRONT_MATTER.exec(text)?.[0] ?? '';
  return (
    <>
      {front !== '' && (
        <span data-front-matter className="text-muted">
          {front}
        </span>
      )}
      {text.slice(front.length)}
    </>
  );
}

function Diff({ rows }: { rows: readonly ViewerRow[] }) {
  const { t } = useLingui();
  return (
    <>
      {rows.map((row, i) => {
        if (row.kind === 'fold') {
          const count = row.count;
          return (
            <div key={i} data-diff="fold" className="text-faint italic">
              {t`… ${count} unchanged lines`}
            </div>
          );
        }
        const { kind, text } = row.line;
        const shown = text === '' ? ' ' : text;
        if (kind === 'add') {
          return (
            <ins key={i} data-diff="add" className="block bg-accent-soft no-underline">
              {shown}
            </ins>
          );
        }
        if (kind === 'del') {
          return (
            <del key={i} data-diff="del" className="block bg-bad-soft text-muted">
              {shown}
            </del>
          );
        }
        return (
          <div key={i} data-diff="same">
            {shown}
          </div>
        );
      })}
    </>
  );
}

export function TextViewer({ text, old, label }: { text: string; old?: string | undefined; label?: string }) {
  const { t } = useLingui();
  const [expanded, setExpanded] = useState(false);
  const lines = lineCount(text);
  const diff = old === undefined ? null : lineDiff(old, text);
  const shownLines = diff === null ? lines : diff.length;
  const clips = shownLines > CLIP_LINES;
  return (
    <div className="flex flex-col gap-1">
      <pre
        aria-label={label}
        className={cn('overflow-x-auto rounded-md border border-border bg-sunk px-3 py-2 font-mono text-[12.5px] whitespace-pre-wrap break-words', clips && !expanded && 'max-h-[22.5em] overflow-y-hidden')}
      >
        {diff === null ? <Plain text={text} /> : <Diff rows={diffRows(diff, expanded)} />}
      </pre>
      {clips && (
        <button type="button" className="self-start text-[12.5px] text-accent hover:underline" onClick={() => setExpanded((v) => !v)}>
          {expanded ? t`Show less` : t`Show all ${shownLines} lines`}
        </button>
      )}
    </div>
  );
}
