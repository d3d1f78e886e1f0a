// The buyer questions: each asked word for word, reworded in place (a reworded question is a new
// question), removed, or added while there is room; the draft's progress and failure above them.
import { useLingui } from '@lingui/react/macro';
import { Plus, X } from 'lucide-react';

import { Textarea } from '../../components/form/Input';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { Spinner } from '../../components/ui/Spinner';
import { MAX_QUESTIONS, QUESTION_INPUT_MAX } from './model';
import type { AnswersSettingsEditor } from './useAnswersSettingsEditor';

export interface QuestionListProps {
  editor: AnswersSettingsEditor;
  mode: 'setup' | 'settings';
  productName: string;
  /** Questions the latest check asked; the others show `label` as waiting. */
  waiting?: { asked: ReadonlySet<string>; label: string } | undefined;
  disabled?: boolean | undefined;
}

function QuestionRowInput({ editor, disabled }: { editor: AnswersSettingsEditor; disabled: boolean }) {
  const { t } = useLingui();
  const row = editor.questionRow;
  if (row === null) return null;
  return (
    <Textarea
      aria-label={row.id === null ? t`New buyer question` : t`Reword the question`}
      value={row.text}
      maxLength={QUESTION_INPUT_MAX}
      rows={2}
      disabled={disabled}
      autoFocus
      error={row.error === '' ? undefined : row.error}
      onChange={(e) => editor.setQuestionRow({ id: row.id, text: e.target.value })}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !e.shiftKey) {
          e.preventDefault();
          editor.commitQuestion();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          editor.setQuestionRow(null);
        }
      }}
      onBlur={() => {
        if (row.error === '') editor.commitQuestion();
      }}
    />
  );
}

function SourceLine({ editor, mode, productName }: { editor: AnswersSettingsEditor; mode: 'setup' | 'settings'; productName: string }) {
  const { t } = useLingui();
  if (mode === 'settings') return <p className="text-xs text-muted">{t`Asked word for word. Changing them starts a new line in the trend from the next check.`}</p>;
  if (editor.source === 'drafting') {
    const drafting = editor.by;
    return (
      <div className="flex flex-col gap-1.5" role="status">
        <p className="flex items-center gap-2 text-sm font-medium">
          <Spinner />
          {t`Drafting questions from your brand context… · with ${drafting}`}
        </p>
        <p className="text-xs text-muted">{t`Usually takes a few seconds. You can review everything else meanwhile.`}</p>
        <div>
          <Button type="text" size="small" onClick={editor.skipDraft}>
            {t`Skip, write them myself`}
          </Button>
        </div>
      </div>
    );
  }
  if (editor.source === 'drafted') {
    const product = productName;
    const by = editor.by;
    return <p className="text-xs text-muted">{t`Drafted from ${product}’s brand context with ${by}. Remove, reword or add: they are asked word for word.`}</p>;
  }
  if (editor.source !== 'starters' && editor.source !== 'failed') return null;
  return (
    <div className="flex flex-col gap-1.5">
      {editor.source === 'failed' && (
        <Notice
          tone="warn"
          title={t`Couldn’t draft questions`}
          action={
            editor.canDraft ? (
              <Button type="outlined" size="small" onClick={editor.retry}>
                {t`Try again`}
              </Button>
            ) : undefined
          }
        >
          {editor.why}
        </Notice>
      )}
      <p className="text-xs text-muted">{t`Questions are asked word for word, so write them as a buyer would type them.`}</p>
      <p className="text-xs text-muted">{t`These starters are generic; reword them the way your buyers would ask.`}</p>
      {editor.source === 'starters' && editor.canDraft && (editor.touched || editor.skipped) && (
        <div>
          <Button type="text" size="small" onClick={editor.retry}>
            {t`Draft from brand context`}
          </Button>
        </div>
      )}
    </div>
  );
}

export function QuestionList({ editor, mode, productName, waiting, disabled = false }: QuestionListProps) {
  const { t } = useLingui();
  const count = editor.questions.length;
  const full = count >= MAX_QUESTIONS;
  const row = editor.questionRow;
  // One row at a time: an open row is committed first, and one with a problem stays as it is.
  const openRow = (id: string | null, text: string) => {
    if (editor.questionRow === null || editor.commitQuestion()) editor.setQuestionRow({ id, text });
  };
  return (
    <section className="flex flex-col gap-2" data-question-list>
      <h4 className="text-sm font-semibold">
        {t`Buyer questions`} <span className="font-normal text-muted">{t`· ${count} of ${MAX_QUESTIONS}`}</span>
      </h4>
      <SourceLine editor={editor} mode={mode} productName={productName} />
      <ol className="flex flex-col gap-1.5">
        {editor.questions.map((q) => {
          const text = q.text;
          return row !== null && row.id === q.id ? (
            <li key={q.id}>
              <QuestionRowInput editor={editor} disabled={disabled} />
            </li>
          ) : (
            <li key={q.id} className="flex items-start gap-2 rounded-md border border-border px-3 py-2 text-sm" data-question-id={q.id}>
              <button
                type="button"
                className="min-w-0 flex-1 text-left break-words outline-none focus-visible:underline"
                disabled={disabled}
                aria-label={t`Reword: ${text}`}
                onClick={() => openRow(q.id, q.text)}
              >
                {q.text}
              </button>
              {waiting !== undefined && !waiting.asked.has(q.id) && <Badge tone="info">{waiting.label}</Badge>}
              <Button type="text" size="small" shape="round" disabled={disabled} aria-label={t`Remove: ${text}`} onClick={() => editor.removeQuestion(q.id)}>
                <X aria-hidden className="size-3.5" />
              </Button>
            </li>
          );
        })}
      </ol>
      {row !== null && row.id === null && <QuestionRowInput editor={editor} disabled={disabled} />}
      {full ? (
        <p className="text-xs text-muted">{t`Up to ${MAX_QUESTIONS} questions.`}</p>
      ) : (
        row?.id !== null && (
          <div>
            <Button type="outlined" color="neutral" size="small" disabled={disabled} icon={<Plus aria-hidden />} onClick={() => openRow(null, '')}>
              {t`Add a question`}
            </Button>
          </div>
        )
      )}
    </section>
  );
}
