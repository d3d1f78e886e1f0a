// One proposed change in the review: what it fixes and why, its diff on demand, and the choice.
import { useLingui } from '@lingui/react/macro';
import { ChevronDown, ChevronRight } from 'lucide-react';

import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Skeleton } from '../../components/ui/Skeleton';
import { cn } from '../../lib/cn';
import type { DiffRow } from './diff';
import { acceptBlock, declineAllowed, type Choice, type ChangeRules, type ReviewChangeView } from './model';
import { acceptBlockText, conflictText, impactText, scoreText } from './texts';
import type { DiffState } from './useReview';

export interface ChangeCardProps {
  change: ReviewChangeView;
  choice: Choice | undefined;
  conflict: string | null;
  rules: ChangeRules;
  diff: DiffState | undefined;
  expanded: boolean;
  /** The score the change counts toward, when the latest audit has one of its checks. */
  score: string | null;
  onChoose: (choice: Choice | null) => void;
  onToggle: () => void;
}

function Counts({ change, diff }: { change: ReviewChangeView; diff: DiffState | undefined }) {
  const { t } = useLingui();
  if (change.op === 'create') return <span data-change-counts="">{t`new file`}</span>;
  if (diff?.status !== 'ready') return null;
  const add = diff.added;
  const del = diff.removed;
  return <span data-change-counts="">{t`+${add} −${del}`}</span>;
}

const ROW_STYLE: Record<string, string> = {
  add: 'bg-accent-soft no-underline',
  del: 'bg-bad-soft text-muted no-underline',
  same: '',
};

// A long block is drawn in pieces of this many lines. A piece out of view keeps only its room
// (content-visibility): a file shown replaced whole is thousands of lines, and laying them all out
// before the first of them shows would take most of a second.
const PIECE_LINES = 200;
// The diff's line height in pixels (12 px type, leading 1.55): the room a piece keeps unseen.
const LINE_PX = 12 * 1.55;

function pieces(lines: readonly string[]): string[][] {
  if (lines.length <= PIECE_LINES) return [lines as string[]];
  const out: string[][] = [];
  for (let at = 0; at < lines.length; at += PIECE_LINES) out.push(lines.slice(at, at + PIECE_LINES));
  return out;
}

/** The rows of a diff; each block of lines is one element (a long one a few), so a long file draws at once. */
export function DiffRows({ rows }: { rows: readonly DiffRow[] }) {
  const { t } = useLingui();
  return (
    <div data-diff-view="" className="overflow-x-auto rounded-md border border-border bg-sunk py-1.5 font-mono text-[12px] leading-[1.55]">
      {rows.flatMap((row, i) => {
        if (row.kind === 'fold') {
          const n = row.count;
          return [
            <div key={i} data-diff="fold" className="px-3 text-faint italic">
              {t`${n} unchanged lines`}
            </div>,
          ];
        }
        const Tag = row.type === 'add' ? 'ins' : row.type === 'del' ? 'del' : 'div';
        const sign = row.type === 'add' ? '+' : row.type === 'del' ? '−' : ' ';
        const spoken = row.type === 'add' ? t`Added:` : row.type === 'del' ? t`Removed:` : null;
        const split = row.lines.length > PIECE_LINES;
        return pieces(row.lines).map((lines, k) => (
          <Tag
            key={`${i}-${k}`}
            data-diff={row.type}
            className={cn('flex whitespace-pre px-3', ROW_STYLE[row.type])}
            style={split ? { contentVisibility: 'auto', containIntrinsicBlockSize: `auto ${Math.ceil(lines.length * LINE_PX)}px` } : undefined}
          >
            <span aria-hidden className="w-4 shrink-0 select-none whitespace-pre text-faint">
              {lines.map(() => sign).join('\n')}
            </span>
            {spoken !== null && <span className="sr-only">{spoken} </span>}
            <span className="min-w-0">{lines.join('\n')}</span>
          </Tag>
        ));
      })}
    </div>
  );
}

function DiffPanel({ diff }: { diff: DiffState | undefined }) {
  const { t } = useLingui();
  if (diff === undefined || diff.status === 'loading') return <Skeleton className="h-16 w-full" />;
  if (diff.status === 'error') return <p role="alert" className="text-[13px] text-bad">{diff.message}</p>;
  if (diff.status === 'moved') return <p data-diff-moved="" className="text-[13px] text-warn">{t`This change moved on since the review opened.`}</p>;
  return <DiffRows rows={diff.rows} />;
}

function Decided({ choice, frozen, onUndo }: { choice: Choice; frozen: boolean; onUndo: () => void }) {
  const { t } = useLingui();
  return (
    <div className="flex items-center gap-2">
      <Badge tone={choice === 'accept' ? 'ok' : 'neutral'}>{choice === 'accept' ? t`Accepted` : t`Declined`}</Badge>
      {!frozen && (
        <Button type="text" size="small" onClick={onUndo}>
          {t`Undo`}
        </Button>
      )}
    </div>
  );
}

export function ChangeCard({ change, choice, conflict, rules, diff, expanded, score, onChoose, onToggle }: ChangeCardProps) {
  const { t } = useLingui();
  const block = acceptBlock(conflict, rules);
  const impact = impactText(change.impact);
  return (
    <li data-change={change.id} data-choice={choice ?? 'none'} className="flex flex-col gap-2.5 rounded-lg border border-border bg-surface p-3.5">
      <div className="flex flex-col gap-0.5">
        <h4 className="text-sm font-semibold break-words">{change.title || change.file}</h4>
        <p className="flex flex-wrap gap-x-2 font-mono text-[12px] text-muted">
          <span className="break-all">{change.file}</span>
          <Counts change={change} diff={diff} />
        </p>
        {choice === undefined && (score !== null || impact !== null) && (
          <p className="text-[12.5px] text-muted">{[score === null ? null : scoreText(score), impact].filter((s) => s !== null).join(' · ')}</p>
        )}
      </div>
      {change.why !== '' && (
        <div className="text-[13px]">
          <div className="font-medium">{t`Why it matters`}</div>
          <p className="whitespace-pre-line text-muted">{change.why}</p>
        </div>
      )}
      {change.what !== '' && (
        <div className="text-[13px]">
          <div className="font-medium">{t`What will change`}</div>
          <p className="whitespace-pre-line text-muted">{change.what}</p>
        </div>
      )}
      {conflict !== null && (
        <p data-change-conflict="" className="text-[13px] text-bad">
          {conflictText(conflict)}
        </p>
      )}
      <Button
        type="text"
        size="small"
        className="self-start"
        aria-expanded={expanded}
        icon={expanded ? <ChevronDown aria-hidden className="size-4" /> : <ChevronRight aria-hidden className="size-4" />}
        onClick={onToggle}
      >
        {expanded ? t`Hide the change` : t`Show the change`}
      </Button>
      {expanded && <DiffPanel diff={diff} />}
      {choice !== undefined ? (
        <Decided choice={choice} frozen={rules.frozen} onUndo={() => onChoose(null)} />
      ) : (
        <div className="flex flex-wrap items-center gap-2">
          <Button type="outlined" color="neutral" size="small" disabled={!declineAllowed(rules)} onClick={() => onChoose('decline')}>
            {t`Decline`}
          </Button>
          <Button size="small" disabled={block !== null} title={block === null ? undefined : acceptBlockText(block)} onClick={() => onChoose('accept')}>
            {t`Accept`}
          </Button>
          {block !== null && (
            <span data-accept-block={block} className="text-[12.5px] text-muted">
              {acceptBlockText(block)}
            </span>
          )}
        </div>
      )}
    </li>
  );
}
