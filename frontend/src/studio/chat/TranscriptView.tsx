// The transcript as the chat tab draws it: the person's messages, events, approval cards and
// the agent's turns with their thinking, steps, replies and ends.
import { plural } from '@lingui/core/macro';
import { Trans, useLingui } from '@lingui/react/macro';
import {
  Brain,
  ChevronDown,
  ChevronRight,
  CircleAlert,
  FileText,
  FolderSearch,
  Globe,
  Image,
  PanelRight,
  Pencil,
  Puzzle,
  Search,
  ShieldQuestion,
  SquareTerminal,
  TriangleAlert,
  Users,
  Wrench,
  type LucideIcon,
} from 'lucide-react';
import { useEffect, useState } from 'react';

import { Button } from '../../components/ui/Button';
import { clockTime } from '../../i18n/time';
import { cn } from '../../lib/cn';
import { openProvidersSettings } from '../../providers/client';
import { cardButtons, cardLine, cardRows, cardWaiting, type CardAnswer } from './cards';
import type { PolicyState } from './conversation';
import { failureProviderName, failureRemedy } from './failure';
import { Markup } from './Markup';
import type { ModelChoice } from './models';
import { helperName, proposedSkill, type ApprovalItem, type EventItem, type StepRow, type TranscriptItem, type TurnItem, type UserItem } from './transcript';

export type SendOp = (op: Record<string, unknown>) => Promise<boolean>;

export interface TranscriptContext {
  policy: PolicyState | null;
  working: boolean;
  choices: readonly ModelChoice[];
  names: Readonly<Record<string, string>>;
  currentChoiceId: string | null;
  send: SendOp;
  onShowSummary: (entryId: string) => void;
  onSignIn?: (provider: string, name: string) => void;
  /** Opens the review of a skill the agent proposed. */
  onReviewProposal?: (viewId: string, name: string) => void;
}

const OUTPUT_MAX = 4000;

function time(at: number | null): string {
  return at === null ? '' : clockTime(at);
}

/** "{s} s" below a minute (at least 1), else rounded minutes. */
export function workedFor(ms: number): string {
  const seconds = Math.max(1, Math.round(ms / 1000));
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.round(seconds / 60);
  return `${minutes} min`;
}

// ---- the person's messages -------------------------------------------------------------------

const SKILL_INSTALLED = /^\[[^\]]+\] The person installed the skill “(.+)” you proposed, for (this project|all their projects)\./;
const SKILL_DECLINED = /^\[[^\]]+\] The person declined the skill “(.+)” you proposed\./;
const SAVED_DRAFT = / as the draft “(.+?)” in Content, content id /;
const SAVED_ASSET = / asset “(.+?)”, asset id /;

function UserMessage({ item }: { item: UserItem }) {
  const { t } = useLingui();
  let shown: string | null = null;
  if (item.source === 'skill') {
    const installed = SKILL_INSTALLED.exec(item.text);
    const declined = SKILL_DECLINED.exec(item.text);
    if (installed !== null) {
      const name = installed[1]!;
      shown = installed[2] === 'this project' ? t`You installed ${name} for this project` : t`You installed ${name} for all your projects`;
    } else if (declined !== null) {
      const name = declined[1]!;
      shown = t`You declined ${name}`;
    }
  } else if (item.source === 'saved') {
    const draft = SAVED_DRAFT.exec(item.text);
    const asset = SAVED_ASSET.exec(item.text);
    if (draft !== null) {
      const title = draft[1]!;
      shown = t`Saved “${title}” as a draft in Content`;
    } else if (asset !== null) {
      const title = asset[1]!;
      shown = t`Saved “${title}” to Assets`;
    } else shown = t`Saved to the project`;
    if (item.retry) shown += ` · ${t`Retried`}`;
  }
  const receipt = item.receipt !== null && typeof item.receipt === 'object' ? (item.receipt as { title?: unknown; quote?: unknown; rows?: unknown }) : null;
  const title = typeof receipt?.title === 'string' ? receipt.title : '';
  const rows = Array.isArray(receipt?.rows) ? (receipt.rows as unknown[]) : [];
  const skill = item.skill;
  const skillTitle = skill?.origin === 'project' ? t`A skill of this project` : skill?.origin === 'personal' ? t`A skill for all your projects` : t`A built-in skill`;
  const chip = skill !== null && item.text.startsWith(`/${skill.name}`);
  const meta = [item.retry && shown === null ? t`Retried` : '', item.source === 'comment' ? t`From the panel` : '', time(item.at)].filter((s) => s !== '').join(' · ');
  return (
    <div data-item="user" className="flex flex-col items-end gap-1">
      {receipt !== null && (
        <details open className="w-full max-w-[85%] rounded-lg border border-border bg-surface px-3 py-2 text-[13px]">
          <summary className="cursor-pointer font-medium">
            {item.source === 'comment' ? t`Your comment on “${title}” · from the panel` : t`Your answers to “${title}” · from the panel`}
          </summary>
          {typeof receipt.quote === 'string' && <blockquote className="mt-1 border-l-2 border-border pl-2 text-muted">{receipt.quote}</blockquote>}
          <dl className="mt-1 grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5">
            {rows.map((row, i) => {
              const r = (row ?? {}) as { key?: unknown; value?: unknown };
              return [
                <dt key={`k${i}`} className="text-muted">
                  {String(r.key ?? '')}
                </dt>,
                <dd key={`v${i}`}>{String(r.value ?? '')}</dd>,
              ];
            })}
          </dl>
        </details>
      )}
      {receipt === null && (
        <div className="max-w-[85%] whitespace-pre-wrap break-words rounded-2xl bg-hover px-3.5 py-2 text-[14px]">
          {shown ?? (
            <>
              {chip && (
                <span title={skillTitle} className="mr-1 rounded bg-accent-soft px-1.5 py-0.5 text-[12.5px] font-medium text-accent">
                  {skill!.name}
                </span>
              )}
              {chip ? item.text.slice(skill!.name.length + 1).replace(/^\s+/, '') : item.text}
            </>
          )}
        </div>
      )}
      {meta !== '' && <span className="text-[11.5px] text-faint">{meta}</span>}
    </div>
  );
}

// ---- events -------------------------------------------------------------------------------------

function EventRow({ item, ctx }: { item: EventItem; ctx: TranscriptContext }) {
  const { t } = useLingui();
  const action = item.action;
  return (
    <div data-item="event" className={cn('flex items-center gap-2 text-[12.5px]', item.tone === 'bad' ? 'text-bad' : item.tone === 'warn' ? 'text-warn' : 'text-muted')}>
      {item.tone !== '' && <TriangleAlert aria-hidden size={13} />}
      <span className="min-w-0 flex-1">{item.text}</span>
      {action?.op === 'continue' && (
        <Button size="small" type="outlined" disabled={ctx.working} onClick={() => void ctx.send({ op: 'continue', entryId: action.entryId })}>
          {t`Continue`}
        </Button>
      )}
      {action?.op === 'show_summary' && (
        <Button size="small" type="outlined" onClick={() => ctx.onShowSummary(action.entryId)}>
          {t`Show summary`}
        </Button>
      )}
      {action?.op === 'retry_task' && (
        <Button size="small" type="outlined" onClick={() => void ctx.send({ op: 'retry_task', taskId: action.taskId })}>
          {t`Retry the step`}
        </Button>
      )}
      <span className="text-[11.5px] text-faint">{time(item.at)}</span>
    </div>
  );
}

// ---- approval cards ----------------------------------------------------------------------------

function AllowedFromNowOn({ rule }: { rule: string }) {
  return (
    <Trans>
      You allowed <code className="rounded bg-sunk px-1 font-mono">{rule}</code> from now on
    </Trans>
  );
}

function ApprovalCardView({ item, ctx }: { item: ApprovalItem; ctx: TranscriptContext }) {
  const [pressed, setPressed] = useState<CardAnswer | null>(null);
  const waiting = cardWaiting(item, ctx.policy);
  const card = item.card;
  if (!waiting || pressed !== null) {
    const line = cardLine(item, pressed ?? item.answer, item.rule);
    const at = time(item.answeredAt ?? item.at);
    return (
      <div data-item="approval" data-answered="" className="flex items-center gap-2 text-[12.5px] text-muted">
        <ShieldQuestion aria-hidden size={13} />
        <span className="min-w-0 flex-1">
          {line.kind === 'allow_always' ? (
            <AllowedFromNowOn rule={line.rule} />
          ) : (
            line.text
          )}
        </span>
        <span className="text-[11.5px] text-faint">{at}</span>
      </div>
    );
  }
  const answer = async (value: CardAnswer) => {
    setPressed(value);
    const ok = await ctx.send({ op: 'approval_answer', callId: item.callId, answer: value });
    if (!ok) setPressed(null);
  };
  const Icon = card.kind === 'file' ? FileText : card.kind === 'spend' ? Image : card.kind === 'publish' ? Globe : SquareTerminal;
  return (
    <div data-item="approval" data-call={item.callId} className="flex flex-col gap-2 rounded-lg border border-accent-line bg-surface px-3.5 py-3">
      <div className="flex items-start gap-2">
        <Icon aria-hidden size={16} className="mt-0.5 text-accent" />
        <div className="min-w-0 flex-1">
          <p className="font-medium">{String(card.title ?? '')}</p>
          {typeof card.detail === 'string' && <p className="text-[13px] text-muted">{card.detail}</p>}
        </div>
      </div>
      {typeof card.command === 'string' && <pre className="overflow-x-auto rounded-md bg-sunk px-2.5 py-1.5 font-mono text-[12.5px]">{card.command}</pre>}
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5 text-[12.5px]">
        {cardRows(card, helperName).map((row) => [
          <dt key={`${row.label}:k`} className="text-muted">
            {row.label}
          </dt>,
          <dd key={`${row.label}:v`} className="break-words">
            {row.value}
          </dd>,
        ])}
      </dl>
      <div className="flex flex-wrap gap-2">
        {cardButtons(card).map((b) => (
          <Button key={b.answer} size="small" type={b.answer === 'allow' ? 'default' : 'outlined'} disabled={pressed !== null} onClick={() => void answer(b.answer)}>
            {b.label}
          </Button>
        ))}
      </div>
    </div>
  );
}

// ---- turns ----------------------------------------------------------------------------------------

const ACTION_ICONS: Record<string, LucideIcon> = { image_generate: Image, view: PanelRight, ask: PanelRight, publish: Globe, publication_request: Globe, skill_propose: Puzzle };
const TOOL_ICONS: Record<string, LucideIcon> = {
  read: FileText,
  ls: FolderSearch,
  grep: Search,
  find: Search,
  write: Pencil,
  edit: Pencil,
  bash: SquareTerminal,
  web_search: Globe,
  web_fetch: Globe,
  look: Image,
  task: Users,
};

function StepView({ step, onReviewProposal }: { step: StepRow; onReviewProposal: TranscriptContext['onReviewProposal'] }) {
  const { t } = useLingui();
  const [open, setOpen] = useState(false);
  const proposal = onReviewProposal === undefined ? null : proposedSkill(step);
  const Icon = (step.tool === 'orvanta' ? ACTION_ICONS[step.action ?? ''] : TOOL_ICONS[step.tool]) ?? Wrench;
  const stateWord = step.state === 'stop' ? t`Stopped` : step.state === 'interrupted' ? t`Interrupted` : '';
  const detail = [stateWord, step.detail].filter((s) => s !== '').join(' · ');
  const openable = step.output !== '' || (step.subSteps?.length ?? 0) > 0;
  const output = step.output.length > OUTPUT_MAX ? `${step.output.slice(0, OUTPUT_MAX)}…` : step.output;
  return (
    <li data-step={step.callId} data-state={step.state} className="flex flex-col gap-1">
      <button type="button" disabled={!openable} aria-expanded={openable ? open : undefined} onClick={() => setOpen((o) => !o)} className="flex min-w-0 items-start gap-2 text-left text-[13px]">
        <Icon aria-hidden size={14} className={cn('mt-0.5 shrink-0', step.state === 'fail' ? 'text-bad' : step.state === 'run' ? 'animate-pulse text-accent' : 'text-muted')} />
        <span className="min-w-0 flex-1">
          <span className="font-semibold">{step.verb}</span> <span className="break-all text-muted">{step.object}</span>
          {detail !== '' && <span className="block text-[12px] text-faint">{detail}</span>}
        </span>
      </button>
      {proposal !== null && (
        <Button size="small" type="outlined" className="ml-6 self-start" onClick={() => onReviewProposal?.(proposal.viewId, proposal.name)}>
          {t`Review…`}
        </Button>
      )}
      {open && (
        <div className="ml-6 flex flex-col gap-1">
          {(step.subSteps ?? []).map((s, i) => (
            <span key={i} className="text-[12px] text-muted">
              <span className="font-medium">{s.tool}</span> {s.detail}
            </span>
          ))}
          {output !== '' && <pre className="max-h-72 overflow-auto whitespace-pre-wrap rounded-md bg-sunk px-2.5 py-1.5 font-mono text-[12px]">{output}</pre>}
        </div>
      )}
    </li>
  );
}

function ThinkingView({ text, live }: { text: string; live: boolean }) {
  const { t } = useLingui();
  const [open, setOpen] = useState(false);
  return (
    <div className="flex flex-col gap-1">
      <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)} className="inline-flex items-center gap-1 self-start text-[12.5px] text-muted hover:text-text">
        <Brain aria-hidden size={13} />
        {live ? t`Thinking…` : t`Thought`}
        {open ? <ChevronDown aria-hidden size={12} /> : <ChevronRight aria-hidden size={12} />}
      </button>
      {open && <p className="whitespace-pre-wrap border-l-2 border-border pl-2.5 text-[13px] text-muted">{text}</p>}
    </div>
  );
}

function SegmentsView({ segments, live, onReviewProposal }: { segments: TurnItem['segments']; live: boolean; onReviewProposal: TranscriptContext['onReviewProposal'] }) {
  return (
    <>
      {segments.map((segment, i) =>
        segment.kind === 'thinking' ? (
          <ThinkingView key={i} text={segment.text} live={live && i === segments.length - 1} />
        ) : segment.kind === 'text' ? (
          <Markup key={i} text={segment.text} />
        ) : (
          <ul key={i} className="flex flex-col gap-1.5">
            {segment.steps.map((step) => (
              <StepView key={step.callId} step={step} onReviewProposal={onReviewProposal} />
            ))}
          </ul>
        ),
      )}
    </>
  );
}

function CopyButton({ text }: { text: string }) {
  const { t } = useLingui();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const id = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(id);
  }, [copied]);
  return (
    <Button
      size="small"
      type="text"
      onClick={() => {
        void navigator.clipboard?.writeText(text).then(
          () => setCopied(true),
          () => undefined,
        );
      }}
    >
      {copied ? t`Copied` : t`Copy`}
    </Button>
  );
}

function FailureCard({ turn, ctx, hasText }: { turn: TurnItem; ctx: TranscriptContext; hasText: boolean }) {
  const { t } = useLingui();
  const failure = turn.end!.failure ?? { kind: 'provider_error', message: '', provider: '' };
  const remedy = failureRemedy(failure, { choices: ctx.choices, names: ctx.names, currentChoiceId: ctx.currentChoiceId, hasText });
  const retry = () => (turn.inputId === null ? Promise.resolve(false) : ctx.send({ op: 'retry_turn', entryId: turn.inputId }));
  const other = remedy.other;
  const otherLabel = other?.label ?? '';
  return (
    <div data-item="failure" role="alert" className={cn('flex flex-col gap-2 rounded-lg px-3.5 py-3', remedy.tone === 'warn' ? 'bg-warn-soft' : 'bg-bad-soft')}>
      <p className="flex items-center gap-2 font-medium">
        <CircleAlert aria-hidden size={15} className={remedy.tone === 'warn' ? 'text-warn' : 'text-bad'} />
        {remedy.title}
      </p>
      <p className="text-[13px]">{remedy.text}</p>
      <div className="flex flex-wrap gap-2">
        {remedy.signIn !== null && (
          <Button size="small" onClick={() => ctx.onSignIn?.(remedy.signIn!, remedy.name)}>
            {t`Sign in again…`}
          </Button>
        )}
        {remedy.replaceKey && (
          <Button size="small" onClick={openProvidersSettings}>
            {t`Replace key…`}
          </Button>
        )}
        {remedy.providers && (
          <Button size="small" onClick={openProvidersSettings}>
            {t`Manage AI providers`}
          </Button>
        )}
        {remedy.retry && (
          <Button size="small" type="outlined" disabled={ctx.working || turn.inputId === null} onClick={() => void retry()}>
            {t`Retry`}
          </Button>
        )}
        {other !== null && (
          <Button
            size="small"
            type="outlined"
            onClick={() => {
              const model = other.defaultModel ?? other.models[0]?.id ?? '';
              void ctx.send({ op: 'set_model', choiceId: other.id, model }).then((ok) => (ok ? retry() : false));
            }}
          >
            {t`Use ${otherLabel} instead`}
          </Button>
        )}
      </div>
    </div>
  );
}

function TurnView({ turn, last, ctx }: { turn: TurnItem; last: boolean; ctx: TranscriptContext }) {
  const { t } = useLingui();
  const end = turn.end;
  const allSteps = turn.segments.flatMap((s) => (s.kind === 'steps' ? s.steps : []));
  const failed = allSteps.filter((s) => s.state === 'fail').length;
  // Until the person toggles them, the steps follow how the turn went (it may still be running).
  const [toggled, setOpen] = useState<boolean | null>(null);
  const open = toggled ?? (failed > 0 || end?.reason === 'stopped' || end?.reason === 'interrupted');
  const lastSegment = turn.segments[turn.segments.length - 1];
  const replyText = turn.segments.filter((s) => s.kind === 'text').map((s) => (s.kind === 'text' ? s.text : '')).join('\n\n');

  let body;
  if (end === null) {
    body = turn.segments.length === 0 ? <p className="text-[13px] text-muted">{turn.live ? t`Starting…` : t`Waiting…`}</p> : <SegmentsView segments={turn.segments} live={turn.live} onReviewProposal={ctx.onReviewProposal} />;
  } else if (allSteps.length > 0) {
    const firstSteps = turn.segments.findIndex((s) => s.kind === 'steps');
    const head = turn.segments.slice(0, firstSteps).filter((s) => s.kind === 'thinking');
    const tail = lastSegment?.kind === 'text' ? lastSegment : null;
    const middle = turn.segments.filter((s, i) => !(i < firstSteps && s.kind === 'thinking') && s !== tail);
    const worked = end.duration !== null ? workedFor(end.duration) : null;
    const count = allSteps.length;
    const summary = [worked === null ? t`Worked` : t`Worked for ${worked}`, plural(count, { one: '# step', other: '# steps' }), failed > 0 ? t`${failed} failed` : ''].filter((s) => s !== '').join(' · ');
    body = (
      <>
        <SegmentsView segments={head} live={false} onReviewProposal={ctx.onReviewProposal} />
        <button type="button" aria-expanded={open} onClick={() => setOpen(!open)} className="inline-flex items-center gap-1 self-start text-[12.5px] text-muted hover:text-text">
          {open ? <ChevronDown aria-hidden size={12} /> : <ChevronRight aria-hidden size={12} />}
          {summary}
        </button>
        {open && <SegmentsView segments={middle} live={false} onReviewProposal={ctx.onReviewProposal} />}
        {tail !== null && <Markup text={tail.text} />}
      </>
    );
  } else {
    body = <SegmentsView segments={turn.segments} live={false} onReviewProposal={ctx.onReviewProposal} />;
  }

  return (
    <div data-item="turn" data-end={end?.reason ?? ''} data-live={turn.live ? '' : undefined} className="flex flex-col gap-2">
      {body}
      {end?.reason === 'done' && (
        <div className="flex items-center gap-1 text-[11.5px] text-faint">
          {replyText !== '' && <CopyButton text={replyText} />}
          {last && !ctx.working && turn.inputId !== null && (
            <Button size="small" type="text" title={t`Run this message again`} onClick={() => void ctx.send({ op: 'retry_turn', entryId: turn.inputId })}>
              {t`Retry`}
            </Button>
          )}
          <span>{[time(end.at), turn.provider === '' ? '' : failureProviderName(turn.provider, ctx), turn.model].filter((s) => s !== '').join(' · ')}</span>
        </div>
      )}
      {end?.reason === 'stopped' && (
        <p className="text-[11.5px] text-faint">{[t`Stopped`, time(end.at)].filter((s) => s !== '').join(' · ')}</p>
      )}
      {end?.reason === 'failed' &&
        (last ? (
          <FailureCard turn={turn} ctx={ctx} hasText={replyText !== ''} />
        ) : (
          <p className="text-[12.5px] text-bad">{end.failure?.message || t`This turn failed`}</p>
        ))}
    </div>
  );
}

export function TranscriptView({ items, ctx }: { items: readonly TranscriptItem[]; ctx: TranscriptContext }) {
  const lastTurn = [...items].reverse().find((i) => i.type === 'turn');
  return (
    <>
      {items.map((item) => {
        switch (item.type) {
          case 'user':
            return <UserMessage key={`u:${item.id}`} item={item} />;
          case 'event':
            return <EventRow key={`e:${item.id}`} item={item} ctx={ctx} />;
          case 'approval':
            return <ApprovalCardView key={`a:${item.callId}`} item={item} ctx={ctx} />;
          case 'turn':
            return <TurnView key={item.id} turn={item} last={item === lastTurn} ctx={ctx} />;
          default:
            return null;
        }
      })}
    </>
  );
}
