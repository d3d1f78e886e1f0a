// A question view in the session panel: the form an agent asked, with one control per question
// kind and "Decide for me", sent with `question_answer`; once answered, the answers as they were
// stored and where they went (sent to the agent, held until it runs again, delivered later).
import { useLingui } from '@lingui/react/macro';
import { Check, CircleCheck, Clock, Palette } from 'lucide-react';
import { useId, useState, type CSSProperties, type ReactNode } from 'react';

import { Checkbox } from '../../components/form/Checkbox';
import { Textarea } from '../../components/form/Input';
import { RadioGroup } from '../../components/form/RadioGroup';
import { TimeStamp } from '../../components/TimeStamp';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { cn } from '../../lib/cn';
import { errorText } from '../../lib/errorText';
import { useAction } from '../../lib/useAction';
import { sessionsClient } from '../../sessions/client';
import type { PanelView } from './panelViews';
import {
  answersOf,
  EMPTY_DRAFT,
  isAnswered,
  isColour,
  messageQuestion,
  optionImageUrl,
  readQuestionForm,
  shownAnswer,
  type Draft,
  type Drafts,
  type Question,
  type QuestionForm,
} from './questionForm';

/** Drafts by view id, kept by the panel so that a tab change or a newer view loses no typing. */
export type DraftStore = Map<string, Drafts>;

export interface QuestionViewProps {
  view: PanelView;
  sessionId: string;
  viewBase: string;
  /** The asking agent's name, when the session still has it. */
  agentName: string | null;
  drafts: DraftStore;
}

export function QuestionView({ view, sessionId, viewBase, agentName, drafts }: QuestionViewProps) {
  const { t } = useLingui();
  const form = readQuestionForm(view.form);
  // The reply's view stands in until the "answered" event brings the session's own.
  const [replied, setReplied] = useState<PanelView | null>(null);
  const shown = isAnswered(view.answer) || replied === null ? view : replied;
  if (form === null) {
    return (
      <div data-view-unavailable="" className="flex h-full flex-col items-center justify-center gap-1.5 p-6 text-center">
        <p className="text-sm font-medium text-text">{view.title}</p>
        <p className="text-[13px] text-muted">{t`This question can’t be shown.`}</p>
      </div>
    );
  }
  const agent = agentName ?? t`the agent`;
  return (
    <div data-question-view="" className="h-full overflow-y-auto">
      <div className="mx-auto flex max-w-2xl flex-col gap-5 p-5">
        <header className="flex flex-col gap-1.5">
          <h2 className="text-base font-semibold text-text">{view.title || form.title}</h2>
          {form.intro !== undefined && (
            <p data-question-intro="" className="whitespace-pre-line text-sm text-muted">
              {form.intro}
            </p>
          )}
        </header>
        {isAnswered(shown.answer) ? (
          <AnsweredForm view={shown} form={form} agent={agent} />
        ) : (
          <OpenForm
            view={view}
            form={form}
            sessionId={sessionId}
            viewBase={viewBase}
            drafts={drafts}
            onAnswered={(answered) => {
              drafts.delete(view.id);
              setReplied(answered);
            }}
          />
        )}
      </div>
    </div>
  );
}

// ---- the open form -------------------------------------------------------------------------------

interface OpenFormProps {
  view: PanelView;
  form: QuestionForm;
  sessionId: string;
  viewBase: string;
  drafts: DraftStore;
  onAnswered(view: PanelView): void;
}

function refusalOf(form: QuestionForm, e: unknown): { at: number | null; message: string } {
  const message = errorText(e);
  const code = typeof e === 'object' && e !== null ? (e as { code?: unknown }).code : undefined;
  return { at: code === 'validation_failed' ? messageQuestion(form, message) : null, message };
}

function OpenForm({ view, form, sessionId, viewBase, drafts, onAnswered }: OpenFormProps) {
  const { t } = useLingui();
  const [draft, setDraftState] = useState<Drafts>(() => drafts.get(view.id) ?? {});
  const answer = useAction(async () => {
    const reply: unknown = await sessionsClient.answer(sessionId, view.id, answersOf(form, draft));
    const answered = typeof reply === 'object' && reply !== null ? (reply as { view?: unknown }).view : null;
    if (typeof answered === 'object' && answered !== null && (answered as PanelView).id === view.id && isAnswered((answered as PanelView).answer)) {
      onAnswered(answered as PanelView);
    }
    // Otherwise the answers were taken all the same; the "answered" event brings the view.
  });
  const sending = answer.busy;
  // The desktop's refusal: placed by its question when its message names one, else under the form.
  const refusal = answer.error === null ? null : refusalOf(form, answer.error);

  const change = (question: Question, index: number, next: Draft) => {
    const updated = { ...draft, [question.id]: next };
    drafts.set(view.id, updated);
    setDraftState(updated);
    if (refusal !== null && refusal.at === index) answer.reset();
  };

  return (
    <form
      data-question-form=""
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        if (!sending) void answer.run();
      }}
      className="flex flex-col gap-5"
    >
      {form.questions.map((question, index) => (
        <QuestionField
          key={index}
          question={question}
          draft={draft[question.id] ?? EMPTY_DRAFT}
          viewBase={viewBase}
          error={refusal !== null && refusal.at === index ? refusal.message : null}
          onChange={(next) => change(question, index, next)}
        />
      ))}
      {refusal !== null && refusal.at === null && (
        <Notice tone="bad" data-question-error="">
          {refusal.message}
        </Notice>
      )}
      <div className="flex justify-end">
        <Button htmlType="submit" loading={sending} data-question-send="">
          {t`Send answers`}
        </Button>
      </div>
    </form>
  );
}

interface QuestionFieldProps {
  question: Question;
  draft: Draft;
  viewBase: string;
  error: string | null;
  onChange(next: Draft): void;
}

function QuestionField({ question, draft, viewBase, error, onChange }: QuestionFieldProps) {
  const { t } = useLingui();
  const id = useId();
  const labelId = `${id}-label`;
  const errorId = `${id}-error`;
  const hintId = `${id}-hint`;
  // Picking a value is an answer of its own: it takes the place of "decide".
  const pick = (value: Draft['value']) => onChange({ decide: false, value });
  const described = [question.hint !== undefined ? hintId : null, error !== null ? errorId : null].filter((x) => x !== null).join(' ') || undefined;
  return (
    <div
      role="group"
      aria-labelledby={labelId}
      aria-describedby={described}
      aria-invalid={error !== null ? true : undefined}
      data-question-id={question.id}
      data-question-type={question.type}
      data-decide={draft.decide ? 'true' : 'false'}
      className={cn('flex flex-col gap-2 rounded-lg border bg-surface p-4', error !== null ? 'border-bad' : 'border-border')}
    >
      <div className="flex flex-col gap-0.5">
        <p id={labelId} className="text-sm font-semibold text-text">
          {question.label}
          {question.optional ? (
            <span className="ml-1.5 font-normal text-faint">{t`optional`}</span>
          ) : (
            <span data-required-mark="" aria-hidden className="ml-1 text-bad">
              *
            </span>
          )}
        </p>
        {question.hint !== undefined && (
          <p id={hintId} className="text-[13px] text-faint">
            {question.hint}
          </p>
        )}
      </div>
      <div className={cn('transition-opacity', draft.decide && 'opacity-50')}>
        <Control question={question} draft={draft} viewBase={viewBase} labelId={labelId} onPick={pick} />
      </div>
      <div className="flex items-center justify-between gap-3">
        {error !== null ? (
          <p id={errorId} role="alert" data-question-error="" className="text-[13px] text-bad">
            {error}
          </p>
        ) : (
          <span />
        )}
        <Button
          type={draft.decide ? 'default' : 'outlined'}
          size="small"
          aria-pressed={draft.decide}
          data-decide-toggle=""
          icon={draft.decide ? <Check aria-hidden className="size-3.5" /> : undefined}
          onClick={() => onChange({ ...draft, decide: !draft.decide })}
        >
          {t`Decide for me`}
        </Button>
      </div>
    </div>
  );
}

interface ControlProps {
  question: Question;
  draft: Draft;
  viewBase: string;
  labelId: string;
  onPick(value: Draft['value']): void;
}

function Control({ question, draft, viewBase, labelId, onPick }: ControlProps) {
  const { t } = useLingui();
  const { value } = draft;
  const required = !question.optional;
  switch (question.type) {
    case 'choice':
      return (
        <RadioGroup
          aria-label={question.label}
          options={question.options.map((o) => ({ value: o.value, label: o.label }))}
          value={typeof value === 'string' ? value : undefined}
          onChange={onPick}
        />
      );
    case 'multi': {
      const chosen = Array.isArray(value) ? value : [];
      return (
        <div className="flex flex-col gap-2">
          {question.options.map((o) => (
            <Checkbox
              key={o.value}
              label={o.label}
              checked={chosen.includes(o.value)}
              onCheckedChange={(on) => onPick(on === true ? [...chosen.filter((v) => v !== o.value), o.value] : chosen.filter((v) => v !== o.value))}
            />
          ))}
        </div>
      );
    }
    case 'segmented':
      return (
        <div role="radiogroup" aria-labelledby={labelId} aria-required={required} className="inline-flex max-w-full flex-wrap rounded-md border border-border-strong p-0.5">
          {question.options.map((o) => (
            <Choice key={o.value} chosen={value === o.value} onPick={() => onPick(o.value)} className="rounded-[5px] px-3 py-1 text-[13px]">
              {o.label}
            </Choice>
          ))}
        </div>
      );
    case 'scale': {
      const steps = Array.from({ length: question.max - question.min + 1 }, (_, i) => question.min + i);
      return (
        <div className="flex flex-col gap-1">
          <div role="radiogroup" aria-labelledby={labelId} aria-required={required} className="flex flex-wrap gap-1">
            {steps.map((step) => (
              <Choice key={step} chosen={value === step} onPick={() => onPick(step)} className="min-w-9 rounded-md border border-border px-2 py-1.5 text-[13px]">
                {String(step)}
              </Choice>
            ))}
          </div>
          {(question.minLabel !== undefined || question.maxLabel !== undefined) && (
            <div data-scale-labels="" className="flex justify-between gap-4 text-xs text-faint">
              <span>{question.minLabel ?? ''}</span>
              <span className="text-right">{question.maxLabel ?? ''}</span>
            </div>
          )}
        </div>
      );
    }
    case 'color': {
      const picked = isColour(value) ? value : null;
      const suggested = question.options.some((o) => o.value.toUpperCase() === picked?.toUpperCase());
      return (
        <div className="flex flex-wrap items-center gap-2">
          <div role="radiogroup" aria-labelledby={labelId} aria-required={required} className="flex flex-wrap gap-2">
            {question.options.map((o) => (
              <Choice
                key={o.value}
                chosen={picked !== null && picked.toUpperCase() === o.value.toUpperCase()}
                onPick={() => onPick(o.value)}
                label={o.label}
                className="size-8 rounded-full border border-border-strong aria-checked:ring-[3px] aria-checked:ring-accent"
                style={isColour(o.value) ? { backgroundColor: o.value } : undefined}
              />
            ))}
          </div>
          {/* The system's colour picker, behind a label of the page's own: its empty state would
              read as a black swatch. */}
          <label
            className={cn(
              'relative inline-flex h-8 cursor-pointer items-center gap-2 rounded-md border px-2.5 text-[13px] focus-within:ring-[3px] focus-within:ring-accent-soft',
              picked !== null && !suggested ? 'border-accent bg-accent-soft text-text' : 'border-border-strong text-muted hover:bg-hover',
            )}
          >
            <input
              type="color"
              data-colour-input=""
              value={(picked ?? '#000000').toLowerCase()}
              onChange={(e) => onPick(e.target.value)}
              className="absolute inset-0 size-full cursor-pointer opacity-0"
            />
            {picked !== null && !suggested ? (
              <>
                <span aria-hidden className="size-4 rounded-sm border border-border-strong" style={{ backgroundColor: picked }} />
                <span data-colour-picked="" className="font-mono">
                  {picked.toUpperCase()}
                </span>
              </>
            ) : (
              <Palette aria-hidden className="size-4" />
            )}
            {t`Another colour`}
          </label>
        </div>
      );
    }
    case 'image':
      return (
        <div role="radiogroup" aria-labelledby={labelId} aria-required={required} className="grid grid-cols-[repeat(auto-fill,minmax(8.5rem,1fr))] gap-2">
          {question.options.map((o) => {
            const src = optionImageUrl(o.src, viewBase);
            return (
              <Choice
                key={o.value}
                chosen={value === o.value}
                onPick={() => onPick(o.value)}
                className="flex flex-col gap-1.5 rounded-md border border-border p-1.5 text-left text-[13px] aria-checked:border-accent aria-checked:bg-accent-soft"
              >
                {src !== null ? (
                  <img src={src} alt="" data-option-image="" className="aspect-square w-full rounded-sm bg-sunk object-cover" />
                ) : (
                  <span aria-hidden className="aspect-square w-full rounded-sm bg-sunk" />
                )}
                <span className="truncate px-0.5">{o.label}</span>
              </Choice>
            );
          })}
        </div>
      );
    case 'text':
      return (
        <Textarea
          aria-labelledby={labelId}
          aria-required={required}
          placeholder={question.placeholder}
          value={typeof value === 'string' ? value : ''}
          onChange={(e) => onPick(e.target.value)}
        />
      );
  }
}

interface ChoiceProps {
  chosen: boolean;
  onPick(): void;
  className: string;
  label?: string;
  style?: CSSProperties | undefined;
  children?: ReactNode;
}

// One pick of a segmented, scale, colour or image question.
function Choice({ chosen, onPick, className, label, style, children }: ChoiceProps) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={chosen}
      aria-label={label}
      title={label}
      onClick={onPick}
      style={style}
      className={cn(
        'outline-none transition-colors focus-visible:ring-[3px] focus-visible:ring-accent-soft',
        chosen ? 'bg-accent text-accent-fg' : 'text-text hover:bg-hover',
        className,
      )}
    >
      {children}
    </button>
  );
}

// ---- the answered view -----------------------------------------------------------------------------

function AnsweredForm({ view, form, agent }: { view: PanelView; form: QuestionForm; agent: string }) {
  const { t } = useLingui();
  const delivery = view.delivery;
  // Held answers that reach the agent later turn "sent" again: while the panel watched, that
  // reads as delivered.
  const [wasHeld, setWasHeld] = useState(delivery === 'held');
  if (delivery === 'held' && !wasHeld) setWasHeld(true);
  const state = delivery === 'held' ? 'held' : delivery === 'sent' ? (wasHeld ? 'delivered' : 'sent') : 'unknown';
  const line =
    state === 'held'
      ? t`Held: ${agent} isn’t running, so your answers reach it when it starts again.`
      : state === 'delivered'
        ? t`Delivered to ${agent}.`
        : state === 'sent'
          ? t`Sent to ${agent}.`
          : t`Answered.`;
  return (
    <div data-question-answered="" data-delivery={state} className="flex flex-col gap-4">
      <Notice tone={state === 'held' ? 'warn' : 'ok'} icon={state === 'held' ? <Clock aria-hidden className="mt-0.5 size-4 shrink-0 text-warn" /> : <CircleCheck aria-hidden className="mt-0.5 size-4 shrink-0 text-accent" />}>
        <span data-delivery-line="">{line}</span>
        {typeof view.answeredAt === 'number' && (
          <span className="ml-1.5 text-muted">
            <TimeStamp value={view.answeredAt} />
          </span>
        )}
      </Notice>
      <dl className="flex flex-col gap-3">
        {form.questions.map((question, index) => (
          <div key={index} data-answer-id={question.id} className="flex flex-col gap-0.5 rounded-lg border border-border bg-surface px-4 py-3">
            <dt className="text-[13px] font-semibold text-text">{question.label}</dt>
            <dd className="text-sm text-text">
              <AnswerText question={question} record={view.answer} />
            </dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

function AnswerText({ question, record }: { question: Question; record: unknown }) {
  const { t } = useLingui();
  const answer = shownAnswer(question, record);
  switch (answer.kind) {
    case 'none':
      return <span className="text-faint">{t`No answer`}</span>;
    case 'decide':
      return <span className="italic">{t`You decide`}</span>;
    case 'options':
      return <span>{answer.labels.join(', ')}</span>;
    case 'step': {
      const { step, min, max } = answer;
      return (
        <span>
          {t`${step} on a scale of ${min} to ${max}`}
          {answer.minLabel !== undefined && answer.maxLabel !== undefined && <span className="text-muted"> ({answer.minLabel} … {answer.maxLabel})</span>}
        </span>
      );
    }
    case 'color':
      return (
        <span className="inline-flex items-center gap-2">
          <span aria-hidden className="size-4 rounded-sm border border-border-strong" style={{ backgroundColor: answer.color }} />
          <span className="font-mono">{answer.color}</span>
        </span>
      );
    case 'text':
      return <span className="whitespace-pre-line">{answer.text}</span>;
  }
}
