// An answer as the assistant wrote it, with the product, other products and citations marked.
// The text comes from an AI provider: it is shown as text, never read as markup.
import { useLingui } from '@lingui/react/macro';
import { useMemo } from 'react';

import { cn } from '../../lib/cn';
import { highlightAnswer, type HighlightTerms, type MarkKind } from './highlight';

const MARK: Record<MarkKind, string> = {
  self: 'rounded-sm bg-accent-soft px-0.5 font-medium text-accent',
  other: 'rounded-sm bg-warn-soft px-0.5 text-warn',
  cite: 'text-xs text-info',
};

export interface AnswerTextProps {
  answer: string;
  terms: HighlightTerms;
  /** Set when the check kept only the start of a longer answer. */
  clipped?: { kept: number; total: number } | null;
}

export function AnswerText({ answer, terms, clipped = null }: AnswerTextProps) {
  const { t } = useLingui();
  const parts = useMemo(() => highlightAnswer(answer, terms), [answer, terms]);
  return (
    <div className="flex flex-col gap-2">
      <p data-answer-text className="whitespace-pre-wrap break-words text-sm leading-relaxed">
        {parts.map((part, k) =>
          part.kind === null ? (
            part.text
          ) : (
            <mark key={k} data-mark={part.kind} className={cn('bg-transparent', MARK[part.kind])}>
              {part.text}
            </mark>
          ),
        )}
      </p>
      <div className="flex flex-wrap gap-3 text-xs text-muted">
        <span className={MARK.self}>{t`your product`}</span>
        <span className={MARK.other}>{t`others named`}</span>
        <span>
          <span className={MARK.cite}>[1]</span> {t`a source above`}
        </span>
      </div>
      {clipped !== null && <Shortened kept={clipped.kept} total={clipped.total} />}
    </div>
  );
}

function Shortened({ kept, total }: { kept: number; total: number }) {
  const { t } = useLingui();
  return <p className="text-xs text-muted">{t`Shortened: the first ${kept} of ${total} characters are kept.`}</p>;
}
