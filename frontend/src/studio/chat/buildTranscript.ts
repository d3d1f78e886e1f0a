// From the conversation's entries to the items the chat view draws, in one pass: an entry opens,
// fills or ends a turn, or adds a message, an event or an approval card.
import { plural, t } from '@lingui/core/macro';

import { entryData, isObject, modelMessage, text, type Conversation, type Entry, type JsonObject } from './conversation';
import {
  NOT_RUN,
  contentText,
  cut,
  entryTime,
  helperName,
  helperProfile,
  lineCount,
  notRunVerb,
  publishedText,
  readFailure,
  resultText,
  taintText,
  toolStepLabel,
  viewShownText,
  type ApprovalItem,
  type ChatFailure,
  type EndReason,
  type EventItem,
  type StepRow,
  type StepState,
  type TranscriptItem,
  type TurnItem,
} from './transcript';

type EventFields = Omit<EventItem, 'type' | 'id' | 'at' | 'eventType'> & { eventType?: string };

/** The display items of a conversation, in order. */
export function buildTranscript(conv: Conversation): TranscriptItem[] {
  const builder = new TranscriptBuilder();
  for (const entry of conv.entries) builder.add(entry);
  return builder.finish(conv);
}

class TranscriptBuilder {
  private readonly items: TranscriptItem[] = [];
  private turn: TurnItem | null = null;
  private input: { id: string; at: number | null } | null = null;
  private replies = 0;
  private turnCount = 0;
  private messageAfterTurn = false;
  private readonly rows = new Map<string, StepRow>();
  private readonly prompts = new Map<string, string>();
  private readonly helpers = new Map<string, StepRow>();
  private readonly approvals = new Map<string, ApprovalItem>();
  private readonly parked = new Map<string, EventItem>();
  private readonly notRun = new Set<string>();

  add(entry: Entry) {
    switch (entry.kind) {
      case 'pi.user':
      case 'orvanta.input':
        return this.user(entry);
      case 'pi.assistant':
        return this.assistant(entry);
      case 'pi.tool-result':
        return this.toolResult(entry);
      case 'pi.compaction':
        this.event(entry, { eventType: 'compaction', text: t`Earlier messages were summarised`, tone: '', action: { op: 'show_summary', entryId: entry.id } });
        return;
      case 'pi.reset':
        this.end('stopped', entry);
        this.event(entry, { eventType: 'reset', text: t`Started fresh from here`, tone: '' });
        return;
      case 'orvanta.event':
        return this.orvantaEvent(entry);
      default:
        return;
    }
  }

  finish(conv: Conversation): TranscriptItem[] {
    if (conv.run && (this.turn !== null || this.messageAfterTurn || conv.partial !== null)) this.live(conv);
    else if (this.turn !== null) {
      const open = this.turn;
      open.end = { reason: 'stopped', at: null, duration: null, failure: null, entryId: '' };
      for (const segment of open.segments) if (segment.kind === 'steps') for (const step of segment.steps) if (step.state === 'run') step.state = 'stop';
    }

    // A step reads as what became of it: still waiting on its card, or never run.
    for (const [callId, row] of this.rows) {
      const card = this.approvals.get(callId);
      const unanswered = card !== undefined && card.answer === null;
      if (row.state === 'run' && unanswered) row.verb = t`Waiting for you`;
      else if (this.notRun.has(callId) || (unanswered && (row.state === 'stop' || row.state === 'interrupted'))) row.verb = notRunVerb(row.tool, row.action);
    }

    // Only the last item may offer "Continue".
    for (let i = 0; i < this.items.length - 1; i++) {
      const item = this.items[i]!;
      if (item.type === 'event' && item.action?.op === 'continue') delete item.action;
    }
    return this.items;
  }

  private event(entry: Entry, fields: EventFields, suffix = ''): EventItem {
    const item: EventItem = { type: 'event', id: entry.id + suffix, at: entryTime(entry), eventType: fields.eventType ?? text(entryData(entry).type), text: fields.text, tone: fields.tone, ...(fields.action ? { action: fields.action } : {}) };
    this.items.push(item);
    return item;
  }

  private end(reason: EndReason, entry: Entry, failure: ChatFailure | null = null) {
    const turn = this.turn;
    if (turn === null) return;
    const at = entryTime(entry);
    const start = turn.start;
    turn.end = { reason, at, duration: at !== null && start !== null ? Math.max(0, at - start) : null, failure, entryId: entry.id };
    const final: StepState = reason === 'interrupted' ? 'interrupted' : 'stop';
    for (const segment of turn.segments) {
      if (segment.kind !== 'steps') continue;
      for (const step of segment.steps) if (step.state === 'run') step.state = final;
    }
    this.turn = null;
  }

  private open(entry: Entry | null): TurnItem {
    if (this.turn !== null) return this.turn;
    const next: TurnItem = {
      type: 'turn',
      id: `turn:${this.turnCount++}`,
      start: this.input?.at ?? (entry === null ? null : entryTime(entry)),
      inputId: this.input?.id ?? null,
      provider: '',
      model: '',
      segments: [],
      end: null,
      live: false,
    };
    this.items.push(next);
    this.turn = next;
    this.messageAfterTurn = false;
    return next;
  }

  private addBlocks(target: TurnItem, content: unknown, reply: number) {
    if (!Array.isArray(content)) return;
    for (const block of content) {
      if (!isObject(block)) continue;
      const last = target.segments[target.segments.length - 1];
      if ((block.type === 'thinking' && typeof block.thinking === 'string') || (block.type === 'text' && typeof block.text === 'string')) {
        const kind = block.type;
        const value = (kind === 'thinking' ? block.thinking : block.text) as string;
        if (last !== undefined && last.kind === kind && last.reply === reply) last.text += value;
        else target.segments.push({ kind, reply, text: value });
      } else if (block.type === 'toolCall' && typeof block.id === 'string') {
        const row = this.stepOf(block.id, text(block.name), isObject(block.arguments) ? block.arguments : {});
        if (last !== undefined && last.kind === 'steps') last.steps.push(row);
        else target.segments.push({ kind: 'steps', steps: [row] });
      }
    }
  }

  private stepOf(callId: string, tool: string, args: JsonObject): StepRow {
    const label = toolStepLabel(tool, args);
    const row: StepRow = { callId, tool, verb: label.verb, object: label.object, state: 'run', detail: '', output: '' };
    if (tool === 'orvanta' && typeof args.action === 'string') row.action = args.action;
    if (tool === 'task') {
      row.action = helperProfile(args.profile);
      this.prompts.set(callId, text(args.prompt));
    }
    this.rows.set(callId, row);
    return row;
  }

  private user(entry: Entry) {
    const data = entryData(entry);
    this.end('stopped', entry);
    this.input = { id: entry.id, at: entryTime(entry) };
    this.messageAfterTurn = true;
    const raw = entry.kind === 'pi.user' ? 'chat' : text(data.source);
    if (raw === 'job' && typeof data.jobId === 'string') {
      const row = this.helpers.get(data.jobId);
      if (row !== undefined) row.detail = t`finished`;
    }
    if (raw === 'job' || raw === 'continue') return;
    const retry = raw === 'retry';
    const source = retry ? text(data.from) : raw;
    const typed = typeof data.typed === 'string' ? data.typed : null;
    const skill = isObject(data.skill) && typeof data.skill.name === 'string' ? { name: data.skill.name, origin: text(data.skill.origin), path: text(data.skill.path) } : null;
    this.items.push({ type: 'user', id: entry.id, at: entryTime(entry), text: typed ?? contentText(modelMessage(entry).content), source, retry, receipt: data.receipt ?? null, skill });
  }

  private assistant(entry: Entry) {
    const message = modelMessage(entry);
    const target = this.open(entry);
    this.replies += 1;
    target.provider = text(message.provider) || target.provider;
    target.model = text(message.model) || target.model;
    this.addBlocks(target, message.content, this.replies);
    const reason = message.stopReason;
    if (reason === 'error') this.end('failed', entry, readFailure(entry, message));
    else if (reason === 'aborted') this.end('stopped', entry);
    else if (reason !== 'toolUse') this.end('done', entry);
  }

  private toolResult(entry: Entry) {
    const message = modelMessage(entry);
    const id = text(message.toolCallId);
    const row = this.rows.get(id);
    if (row === undefined) return;
    const failed = message.isError === true;
    const output = resultText(message.content);
    const details = isObject(message.details) ? message.details : {};
    row.state = failed ? 'fail' : 'done';
    // Transcripts written before the agent marked the outcome still show a declined card.
    if (failed && (NOT_RUN.has(text(details.outcome)) || this.approvals.get(id)?.answer === 'deny')) this.notRun.add(id);
    row.output = output;
    if (failed) row.detail = cut(output.split('\n')[0] ?? '', 120);
    else {
      const count = lineCount(output);
      row.detail = count === 0 ? '' : plural(count, { one: `${count} line`, other: `${count} lines` });
    }
    if (!failed && row.tool === 'orvanta' && output.includes('"background":true')) {
      const n = Number(/"count":(\d+)/.exec(output)?.[1] ?? '1');
      row.verb = plural(n, { one: 'Started # image', other: 'Started # images' });
      row.detail = t`in the background`;
    }
    if (!failed && row.tool === 'task' && details.background === true) {
      row.detail = t`in the background`;
      row.output = this.prompts.get(id) ?? '';
      if (typeof details.helper === 'string') this.helpers.set(details.helper, row);
    }
    if (Array.isArray(details.steps)) {
      const subSteps = details.steps.filter(isObject).map((s) => ({ tool: text(s.tool), detail: text(s.detail) }));
      row.subSteps = subSteps;
      const count = subSteps.length;
      if (!failed && details.background !== true) row.detail = plural(count, { one: '# step', other: '# steps' });
    }
  }

  private orvantaEvent(entry: Entry) {
    const data = entryData(entry);
    switch (data.type) {
      case 'step_limit': {
        this.end('step_limit', entry);
        const rounds = typeof data.rounds === 'number' ? data.rounds : null;
        this.event(entry, { text: rounds === null ? t`Stopped after too many steps` : t`Stopped after ${rounds} steps`, tone: '', action: { op: 'continue', entryId: entry.id } });
        return;
      }
      case 'interrupted':
        this.end('interrupted', entry);
        this.event(entry, {
          text: data.by === 'quit' ? t`Interrupted when orvanta closed · it carries on from here` : t`The orvanta agent stopped unexpectedly · it carries on from here`,
          tone: 'warn',
        });
        return;
      case 'task_parked': {
        const taskId = text(data.taskId);
        const item = this.event(entry, {
          text: data.kind === 'pi.tool' ? t`A step stopped after failing to start 5 times` : t`A task stopped after failing to start 5 times`,
          tone: 'bad',
          action: { op: 'retry_task', taskId },
        });
        this.parked.set(taskId, item);
        return;
      }
      case 'task_retried': {
        const item = this.parked.get(text(data.taskId));
        if (item !== undefined) delete item.action;
        this.event(entry, { text: t`Retried the stopped step`, tone: '' });
        return;
      }
      case 'job_finished':
        return this.jobFinished(entry, data);
      case 'compaction_paused':
        this.event(entry, { text: t`Couldn’t summarise earlier messages; the conversation goes on without it`, tone: 'warn' });
        return;
      case 'approval_asked':
        return this.approvalAsked(entry, data);
      case 'approval_answered': {
        const item = this.approvals.get(text(data.callId));
        if (item === undefined) return;
        item.answer = typeof data.answer === 'string' && data.answer !== '' ? data.answer : 'allow';
        item.answeredAt = entryTime(entry);
        item.rule = typeof data.rule === 'string' ? data.rule : null;
        return;
      }
      case 'taint_set':
        this.event(entry, { text: taintText(data), tone: 'warn' });
        return;
      case 'view_shown':
        this.event(entry, { text: viewShownText(data), tone: '' });
        return;
      case 'published':
        this.event(entry, { text: publishedText(data), tone: '' });
        return;
      default:
        return;
    }
  }

  private jobFinished(entry: Entry, data: JsonObject) {
    const key = typeof data.jobId === 'string' ? data.jobId : text(data.helper);
    const row = this.helpers.get(key) ?? (typeof data.helper === 'string' ? this.helpers.get(data.helper) : undefined);
    if (data.helper === undefined || data.helper === null || data.helper === '') {
      this.event(entry, { text: text(data.summary) || t`A background job finished`, tone: '' });
      return;
    }
    const name = helperName(row?.action ?? data.profile);
    const stopped = data.stopped === true;
    const failed = data.failed === true;
    if (row !== undefined) row.detail = stopped ? t`stopped` : failed ? t`ended without a report` : t`finished`;
    let line = stopped ? t`${name} stopped` : failed ? t`${name} ended without a report` : t`${name} finished`;
    if (typeof data.about === 'string' && data.about !== '') line += ` · ${data.about}`;
    line += ` · ${stopped ? t`you pressed Stop, so it sent no report` : t`the orvanta agent was told and decides what to do next`}`;
    this.event(entry, { text: line, tone: failed ? 'warn' : '' });
  }

  private approvalAsked(entry: Entry, data: JsonObject) {
    const callId = text(data.callId);
    if (callId === '' || this.approvals.has(callId)) return;
    const card: JsonObject = {};
    for (const [key, value] of Object.entries(data)) if (key !== 'type' && key !== 'callId' && key !== 'at') card[key] = value;
    const item: ApprovalItem = { type: 'approval', id: entry.id, callId, card, at: entryTime(entry), answer: null, answeredAt: null, rule: null };
    this.approvals.set(callId, item);
    this.items.push(item);
  }

  // The turn still running: what has streamed of its reply, and each step's output so far.
  private live(conv: Conversation) {
    const live = this.open(null);
    live.live = true;
    if (conv.partial !== null) {
      const p = conv.partial;
      live.provider = text(p.provider) || live.provider;
      live.model = text(p.model) || live.model;
      this.addBlocks(live, p.content, this.replies + 1);
    }
    for (const segment of live.segments) {
      if (segment.kind !== 'steps') continue;
      for (const step of segment.steps) {
        const tool = conv.tools[step.callId];
        if (tool === undefined) continue;
        step.state = 'run';
        step.output = tool.output;
        const details = isObject(tool.details) ? tool.details : null;
        if (step.tool === 'task' || Array.isArray(details?.steps)) {
          const subs = Array.isArray(details?.steps) ? details.steps.filter(isObject) : [];
          const last = subs[subs.length - 1];
          step.subSteps = subs.map((s) => ({ tool: text(s.tool), detail: text(s.detail) }));
          step.detail = last === undefined ? t`Starting…` : cut(`${text(last.tool)} ${text(last.detail)}`.trim(), 80);
        } else {
          const lines = tool.output.replace(/\n+$/, '').split('\n');
          step.detail = cut(lines[lines.length - 1] ?? '', 80);
        }
      }
    }
  }
}
