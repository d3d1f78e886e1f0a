// From the conversation's entries to the items the chat view draws: the person's messages,
// events, approval cards and turns with their thinking, replies and steps.
import { plural, t } from '@lingui/core/macro';

import { entryData, isObject, modelMessage, text, type Conversation, type Entry, type JsonObject, type PolicyTaintSource } from './conversation';

export interface ChatFailure {
  kind: string;
  message: string;
  provider: string;
  status?: number;
  resetAt?: number;
}

export type EventAction = { op: 'continue'; entryId: string } | { op: 'retry_task'; taskId: string } | { op: 'show_summary'; entryId: string };

export interface UserItem {
  type: 'user';
  id: string;
  at: number | null;
  text: string;
  source: string;
  retry: boolean;
  receipt: unknown;
  skill: { name: string; origin: string; path: string } | null;
}

export interface EventItem {
  type: 'event';
  id: string;
  at: number | null;
  eventType: string;
  text: string;
  tone: '' | 'warn' | 'bad';
  action?: EventAction;
}

export interface ApprovalItem {
  type: 'approval';
  id: string;
  callId: string;
  card: JsonObject;
  at: number | null;
  answer: string | null;
  answeredAt: number | null;
  rule: string | null;
}

export type StepState = 'run' | 'done' | 'fail' | 'stop' | 'interrupted';

export interface SubStep {
  tool: string;
  detail: string;
}

export interface StepRow {
  callId: string;
  tool: string;
  verb: string;
  object: string;
  state: StepState;
  detail: string;
  output: string;
  /** The product tool's action, or a helper's profile. */
  action?: string;
  subSteps?: SubStep[];
}

export type Segment = { kind: 'thinking'; reply: number; text: string } | { kind: 'text'; reply: number; text: string } | { kind: 'steps'; steps: StepRow[] };

export type EndReason = 'done' | 'failed' | 'stopped' | 'step_limit' | 'interrupted';

export interface TurnEnd {
  reason: EndReason;
  at: number | null;
  duration: number | null;
  failure: ChatFailure | null;
  entryId: string;
}

export interface TurnItem {
  type: 'turn';
  id: string;
  start: number | null;
  inputId: string | null;
  provider: string;
  model: string;
  segments: Segment[];
  end: TurnEnd | null;
  live: boolean;
}

export type TranscriptItem = UserItem | EventItem | ApprovalItem | TurnItem;

// ---- tool step labels ------------------------------------------------------------------------

function firstOf(args: JsonObject, keys: readonly string[]): string {
  for (const key of keys) {
    const value = args[key];
    if (typeof value === 'string' && value.trim() !== '') return value;
    if (Array.isArray(value)) {
      const joined = value.filter((v): v is string => typeof v === 'string' && v !== '').join(', ');
      if (joined !== '') return joined;
    }
  }
  return '';
}

/** "reviewer" and "maker" stay; anything else is a research helper. */
export function helperProfile(profile: unknown): 'reviewer' | 'maker' | 'research' {
  return profile === 'reviewer' || profile === 'maker' ? profile : 'research';
}

export function helperName(profile: unknown): string {
  const p = helperProfile(profile);
  return p === 'reviewer' ? t`Review helper` : p === 'maker' ? t`Maker helper` : t`Research helper`;
}

function productLabel(args: JsonObject): { verb: string; object: string } {
  const action = text(args.action);
  switch (action) {
    case 'image_generate':
      return { verb: t`Made images`, object: firstOf(args, ['title', 'prompt']) };
    case 'view':
      return { verb: t`Showed in the panel`, object: firstOf(args, ['title', 'file', 'name']) };
    case 'ask':
      return { verb: t`Asked in the panel`, object: firstOf(args, ['title', 'name']) };
    case 'save':
      return { verb: t`Saved`, object: firstOf(args, ['title', 'name']) };
    case 'label': {
      const strings = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x !== '') : []);
      const marks = [...strings(args.add).map((l) => `+${l}`), ...strings(args.remove).map((l) => `−${l}`)];
      return { verb: t`Labelled`, object: marks.length > 0 ? marks.join(', ') : firstOf(args, ['add', 'remove', 'contentId']) };
    }
    case 'labels':
      return { verb: t`Read the project’s labels`, object: '' };
    case 'content_list':
      return { verb: t`Listed content`, object: firstOf(args, ['labels', 'search']) };
    case 'publication_request':
      return { verb: t`Asked you to publish`, object: firstOf(args, ['publicTitle', 'title', 'contentId']) };
    case 'publish':
      return { verb: t`Published`, object: firstOf(args, ['publicTitle', 'contentId']) };
    default:
      return { verb: `orvanta ${action}`.trimEnd(), object: '' };
  }
}

/** The verb and object a step row shows for a tool call. */
export function toolStepLabel(tool: string, argsValue: unknown): { verb: string; object: string } {
  const args = isObject(argsValue) ? argsValue : {};
  switch (tool) {
    case 'read':
      return { verb: t`Read`, object: firstOf(args, ['path', 'file']) };
    case 'ls':
      return { verb: t`Listed`, object: firstOf(args, ['path']) || '.' };
    case 'grep':
    case 'find':
      return { verb: t`Searched`, object: firstOf(args, ['pattern', 'query', 'path']) };
    case 'write':
      return { verb: t`Wrote`, object: firstOf(args, ['path']) };
    case 'edit':
      return { verb: t`Edited`, object: firstOf(args, ['path']) };
    case 'bash':
      return { verb: t`Ran`, object: firstOf(args, ['command']) };
    case 'web_search':
      return { verb: t`Searched the web`, object: firstOf(args, ['query']) };
    case 'web_fetch':
      return { verb: t`Read`, object: firstOf(args, ['url']) };
    case 'look':
      return { verb: t`Looked at`, object: firstOf(args, ['path']) };
    case 'task': {
      const profile = helperProfile(args.profile);
      const background = args.background === true;
      const verb = background
        ? profile === 'reviewer'
          ? t`Started a review helper`
          : profile === 'maker'
            ? t`Started a maker helper`
            : t`Started a research helper`
        : profile === 'reviewer'
          ? t`Reviewed`
          : profile === 'maker'
            ? t`Handed off`
            : t`Researched`;
      return { verb, object: (text(args.prompt).split('\n')[0] ?? '').slice(0, 120) };
    }
    case 'orvanta':
      return productLabel(args);
    default:
      return { verb: tool, object: firstOf(args, ['path', 'query', 'command', 'url', 'name']) };
  }
}

/**
 * The verb of a step whose call never ran: the person declined it, the policy refused it, or the
 * turn ended before it was answered.
 */
export function notRunVerb(tool: string, action?: string): string {
  switch (tool) {
    case 'read':
    case 'web_fetch':
      return t`Didn’t read`;
    case 'ls':
      return t`Didn’t list`;
    case 'grep':
    case 'find':
      return t`Didn’t search`;
    case 'write':
      return t`Didn’t write`;
    case 'edit':
      return t`Didn’t edit`;
    case 'bash':
      return t`Didn’t run`;
    case 'web_search':
      return t`Didn’t search the web`;
    case 'look':
      return t`Didn’t look at`;
    case 'task':
      return t`Didn’t hand off`;
    case 'orvanta':
      switch (action) {
        case 'image_generate':
          return t`Didn’t make images`;
        case 'view':
          return t`Didn’t show in the panel`;
        case 'ask':
          return t`Didn’t ask in the panel`;
        case 'save':
          return t`Didn’t save`;
        case 'label':
          return t`Didn’t label`;
        case 'labels':
          return t`Didn’t read the project’s labels`;
        case 'content_list':
          return t`Didn’t list content`;
        case 'publication_request':
          return t`Didn’t ask you to publish`;
        case 'publish':
          return t`Didn’t publish`;
        default:
          break;
      }
      break;
    default:
      break;
  }
  const name = tool === 'orvanta' ? `orvanta ${action ?? ''}`.trimEnd() : tool;
  return t`Didn’t run ${name}`;
}

/** The outcomes the agent marks on a call it didn't run. */
const NOT_RUN = new Set(['declined', 'refused', 'stopped']);

// ---- helpers ----------------------------------------------------------------------------------

function timeOf(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function entryTime(entry: Entry): number | null {
  return timeOf(modelMessage(entry).timestamp) ?? timeOf(entryData(entry).at) ?? timeOf(entry.at);
}

function contentText(content: unknown): string {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  return content
    .filter((b): b is JsonObject => isObject(b) && b.type === 'text' && typeof b.text === 'string')
    .map((b) => b.text as string)
    .join('\n');
}

const HARNESS_OPEN = '<harness>';
const HARNESS_CLOSE = '</harness>';

/** A tool result's text as the step shows it: the harness section without its tags and line marks. */
export function resultText(content: unknown): string {
  const whole = contentText(content);
  const lines = whole.split('\n');
  const open = lines.findIndex((l) => l.includes(HARNESS_OPEN));
  if (open < 0) return whole;
  const close = lines.findIndex((l, i) => i > open && l.includes(HARNESS_CLOSE));
  if (close < 0) return whole;
  const inside = lines.slice(open + 1, close).map((l) => l.replace(/^\[[^\]\s]+\] /, ''));
  return [...lines.slice(0, open), ...inside, ...lines.slice(close + 1)].join('\n');
}

function lineCount(output: string): number {
  if (output === '') return 0;
  return output.replace(/\n$/, '').split('\n').length;
}

function cut(value: string, max: number): string {
  return value.length > max ? value.slice(0, max) : value;
}

function readFailure(entry: Entry, message: JsonObject): ChatFailure {
  const f = isObject(entry.failure) ? entry.failure : null;
  if (f !== null && typeof f.kind === 'string') {
    return {
      kind: f.kind,
      message: text(f.message),
      provider: text(f.provider),
      ...(typeof f.status === 'number' ? { status: f.status } : {}),
      ...(typeof f.resetAt === 'number' ? { resetAt: f.resetAt } : {}),
    };
  }
  return { kind: 'provider_error', message: text(message.errorMessage) || t`The provider returned an error.`, provider: text(message.provider) };
}

/** The taint texts of "taint_set" events and the taint notice. */
export function taintText(source: PolicyTaintSource | JsonObject): string {
  const what = text(source.detail) || t`the web`;
  const kind = source.source === 'shell' ? 'ran' : source.source === 'web_search' || source.tool === 'web_search' ? 'searched' : 'read';
  if (source.source === 'subagent' || typeof source.helper === 'string') {
    const helper = typeof source.helper === 'string' && source.helper !== '' ? helperName(source.helper) : helperName('research');
    if (kind === 'ran') return t`${helper} ran ${what} · publishing now asks you first`;
    if (kind === 'searched') return t`${helper} searched ${what} · publishing now asks you first`;
    return t`${helper} read ${what} · publishing now asks you first`;
  }
  if (kind === 'ran') return t`Ran ${what} · publishing now asks you first`;
  if (kind === 'searched') return t`Searched ${what} · publishing now asks you first`;
  return t`Read ${what} · publishing now asks you first`;
}

function publishedText(data: JsonObject): string {
  if (data.mode === 'direct') return t`Published`;
  if (data.reason === 'taint') return t`Asked you to publish instead of posting, since this conversation read the web`;
  if (data.reason === 'platform') return t`Asked you to publish · this account needs your review`;
  return t`Asked you to publish · review it in the panel`;
}

function viewShownText(data: JsonObject): string {
  const title = text(data.title) || text(data.name) || t`a view`;
  return data.verb === 'updated' ? t`Updated “${title}” in the panel` : t`Showed “${title}” in the panel`;
}

// ---- building ---------------------------------------------------------------------------------

/** The display items of a conversation, in order. */
export function buildTranscript(conv: Conversation): TranscriptItem[] {
  const items: TranscriptItem[] = [];
  let turn: TurnItem | null = null;
  let input: { id: string; at: number | null } | null = null;
  let replies = 0;
  let turnCount = 0;
  let messageAfterTurn = false;
  const rows = new Map<string, StepRow>();
  const prompts = new Map<string, string>();
  const helpers = new Map<string, StepRow>();
  const approvals = new Map<string, ApprovalItem>();
  const parked = new Map<string, EventItem>();
  const notRun = new Set<string>();

  const event = (entry: Entry, fields: Omit<EventItem, 'type' | 'id' | 'at' | 'eventType'> & { eventType?: string }, suffix = '') => {
    const item: EventItem = { type: 'event', id: entry.id + suffix, at: entryTime(entry), eventType: fields.eventType ?? text(entryData(entry).type), text: fields.text, tone: fields.tone, ...(fields.action ? { action: fields.action } : {}) };
    items.push(item);
    return item;
  };

  const end = (reason: EndReason, entry: Entry, failure: ChatFailure | null = null) => {
    if (turn === null) return;
    const at = entryTime(entry);
    const start = turn.start;
    turn.end = { reason, at, duration: at !== null && start !== null ? Math.max(0, at - start) : null, failure, entryId: entry.id };
    const final: StepState = reason === 'interrupted' ? 'interrupted' : 'stop';
    for (const segment of turn.segments) {
      if (segment.kind !== 'steps') continue;
      for (const step of segment.steps) if (step.state === 'run') step.state = final;
    }
    turn = null;
  };

  const open = (entry: Entry | null): TurnItem => {
    if (turn !== null) return turn;
    const next: TurnItem = {
      type: 'turn',
      id: `turn:${turnCount++}`,
      start: input?.at ?? (entry === null ? null : entryTime(entry)),
      inputId: input?.id ?? null,
      provider: '',
      model: '',
      segments: [],
      end: null,
      live: false,
    };
    items.push(next);
    turn = next;
    messageAfterTurn = false;
    return next;
  };

  const addBlocks = (target: TurnItem, content: unknown, reply: number) => {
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
        const tool = text(block.name);
        const args = isObject(block.arguments) ? block.arguments : {};
        const label = toolStepLabel(tool, args);
        const row: StepRow = { callId: block.id, tool, verb: label.verb, object: label.object, state: 'run', detail: '', output: '' };
        if (tool === 'orvanta' && typeof args.action === 'string') row.action = args.action;
        if (tool === 'task') {
          row.action = helperProfile(args.profile);
          prompts.set(block.id, text(args.prompt));
        }
        rows.set(block.id, row);
        if (last !== undefined && last.kind === 'steps') last.steps.push(row);
        else target.segments.push({ kind: 'steps', steps: [row] });
      }
    }
  };

  for (const entry of conv.entries) {
    const data = entryData(entry);
    const message = modelMessage(entry);
    switch (entry.kind) {
      case 'pi.user':
      case 'orvanta.input': {
        end('stopped', entry);
        input = { id: entry.id, at: entryTime(entry) };
        messageAfterTurn = true;
        const raw = entry.kind === 'pi.user' ? 'chat' : text(data.source);
        if (raw === 'job' && typeof data.jobId === 'string') {
          const row = helpers.get(data.jobId);
          if (row !== undefined) row.detail = t`finished`;
        }
        if (raw === 'job' || raw === 'continue') break;
        const retry = raw === 'retry';
        const source = retry ? text(data.from) : raw;
        const typed = typeof data.typed === 'string' ? data.typed : null;
        const skill = isObject(data.skill) && typeof data.skill.name === 'string' ? { name: data.skill.name, origin: text(data.skill.origin), path: text(data.skill.path) } : null;
        items.push({ type: 'user', id: entry.id, at: entryTime(entry), text: typed ?? contentText(message.content), source, retry, receipt: data.receipt ?? null, skill });
        break;
      }
      case 'pi.assistant': {
        const target = open(entry);
        replies += 1;
        target.provider = text(message.provider) || target.provider;
        target.model = text(message.model) || target.model;
        addBlocks(target, message.content, replies);
        const reason = message.stopReason;
        if (reason === 'error') end('failed', entry, readFailure(entry, message));
        else if (reason === 'aborted') end('stopped', entry);
        else if (reason !== 'toolUse') end('done', entry);
        break;
      }
      case 'pi.tool-result': {
        const id = text(message.toolCallId);
        const row = rows.get(id);
        if (row === undefined) break;
        const failed = message.isError === true;
        const output = resultText(message.content);
        const details = isObject(message.details) ? message.details : {};
        row.state = failed ? 'fail' : 'done';
        // Transcripts written before the agent marked the outcome still show a declined card.
        if (failed && (NOT_RUN.has(text(details.outcome)) || approvals.get(id)?.answer === 'deny')) notRun.add(id);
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
          row.output = prompts.get(id) ?? '';
          if (typeof details.helper === 'string') helpers.set(details.helper, row);
        }
        if (Array.isArray(details.steps)) {
          const subSteps = details.steps.filter(isObject).map((s) => ({ tool: text(s.tool), detail: text(s.detail) }));
          row.subSteps = subSteps;
          const count = subSteps.length;
          if (!failed && details.background !== true) row.detail = plural(count, { one: '# step', other: '# steps' });
        }
        break;
      }
      case 'pi.compaction':
        event(entry, { eventType: 'compaction', text: t`Earlier messages were summarised`, tone: '', action: { op: 'show_summary', entryId: entry.id } });
        break;
      case 'pi.reset':
        end('stopped', entry);
        event(entry, { eventType: 'reset', text: t`Started fresh from here`, tone: '' });
        break;
      case 'orvanta.event':
        switch (data.type) {
          case 'step_limit': {
            end('step_limit', entry);
            const rounds = typeof data.rounds === 'number' ? data.rounds : null;
            event(entry, { text: rounds === null ? t`Stopped after too many steps` : t`Stopped after ${rounds} steps`, tone: '', action: { op: 'continue', entryId: entry.id } });
            break;
          }
          case 'interrupted':
            end('interrupted', entry);
            event(entry, {
              text: data.by === 'quit' ? t`Interrupted when orvanta closed · it carries on from here` : t`The orvanta agent stopped unexpectedly · it carries on from here`,
              tone: 'warn',
            });
            break;
          case 'task_parked': {
            const taskId = text(data.taskId);
            const item = event(entry, {
              text: data.kind === 'pi.tool' ? t`A step stopped after failing to start 5 times` : t`A task stopped after failing to start 5 times`,
              tone: 'bad',
              action: { op: 'retry_task', taskId },
            });
            parked.set(taskId, item);
            break;
          }
          case 'task_retried': {
            const item = parked.get(text(data.taskId));
            if (item !== undefined) delete item.action;
            event(entry, { text: t`Retried the stopped step`, tone: '' });
            break;
          }
          case 'job_finished': {
            const key = typeof data.jobId === 'string' ? data.jobId : text(data.helper);
            const row = helpers.get(key) ?? (typeof data.helper === 'string' ? helpers.get(data.helper) : undefined);
            if (data.helper === undefined || data.helper === null || data.helper === '') {
              event(entry, { text: text(data.summary) || t`A background job finished`, tone: '' });
              break;
            }
            const name = helperName(row?.action ?? data.profile);
            const stopped = data.stopped === true;
            const failed = data.failed === true;
            if (row !== undefined) row.detail = stopped ? t`stopped` : failed ? t`ended without a report` : t`finished`;
            let line = stopped ? t`${name} stopped` : failed ? t`${name} ended without a report` : t`${name} finished`;
            if (typeof data.about === 'string' && data.about !== '') line += ` · ${data.about}`;
            line += ` · ${stopped ? t`you pressed Stop, so it sent no report` : t`the orvanta agent was told and decides what to do next`}`;
            event(entry, { text: line, tone: failed ? 'warn' : '' });
            break;
          }
          case 'compaction_paused':
            event(entry, { text: t`Couldn’t summarise earlier messages; the conversation goes on without it`, tone: 'warn' });
            break;
          case 'approval_asked': {
            const callId = text(data.callId);
            if (callId === '' || approvals.has(callId)) break;
            const card: JsonObject = {};
            for (const [key, value] of Object.entries(data)) if (key !== 'type' && key !== 'callId' && key !== 'at') card[key] = value;
            const item: ApprovalItem = { type: 'approval', id: entry.id, callId, card, at: entryTime(entry), answer: null, answeredAt: null, rule: null };
            approvals.set(callId, item);
            items.push(item);
            break;
          }
          case 'approval_answered': {
            const item = approvals.get(text(data.callId));
            if (item === undefined) break;
            item.answer = typeof data.answer === 'string' && data.answer !== '' ? data.answer : 'allow';
            item.answeredAt = entryTime(entry);
            item.rule = typeof data.rule === 'string' ? data.rule : null;
            break;
          }
          case 'taint_set':
            event(entry, { text: taintText(data), tone: 'warn' });
            break;
          case 'view_shown':
            event(entry, { text: viewShownText(data), tone: '' });
            break;
          case 'published':
            event(entry, { text: publishedText(data), tone: '' });
            break;
          default:
            break;
        }
        break;
      default:
        break;
    }
  }

  if (conv.run && (turn !== null || messageAfterTurn || conv.partial !== null)) {
    const live = open(null);
    live.live = true;
    if (conv.partial !== null) {
      const p = conv.partial;
      live.provider = text(p.provider) || live.provider;
      live.model = text(p.model) || live.model;
      addBlocks(live, p.content, replies + 1);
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
  } else if (turn !== null) {
    const open_ = turn as TurnItem;
    open_.end = { reason: 'stopped', at: null, duration: null, failure: null, entryId: '' };
    for (const segment of open_.segments) if (segment.kind === 'steps') for (const step of segment.steps) if (step.state === 'run') step.state = 'stop';
  }

  // A step reads as what became of it: still waiting on its card, or never run.
  for (const [callId, row] of rows) {
    const card = approvals.get(callId);
    const unanswered = card !== undefined && card.answer === null;
    if (row.state === 'run' && unanswered) row.verb = t`Waiting for you`;
    else if (notRun.has(callId) || (unanswered && (row.state === 'stop' || row.state === 'interrupted'))) row.verb = notRunVerb(row.tool, row.action);
  }

  // Only the last item may offer "Continue".
  for (let i = 0; i < items.length - 1; i++) {
    const item = items[i]!;
    if (item.type === 'event' && item.action?.op === 'continue') delete item.action;
  }
  return items;
}

/** The conversation the view draws while the agent is interrupted: nothing runs. */
export function settledConversation(conv: Conversation): Conversation {
  return { ...conv, run: false, partial: null, tools: {} };
}
