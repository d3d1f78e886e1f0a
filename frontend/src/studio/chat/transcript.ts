// The items the chat view draws (the person's messages, events, approval cards and turns with
// their thinking, replies and steps) and the labels and texts they carry; buildTranscript.ts
// makes them from the conversation's entries.
import { t } from '@lingui/core/macro';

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
    case 'skill_propose':
      return { verb: t`Proposed a skill`, object: firstOf(args, ['name', 'folder']) };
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
        case 'skill_propose':
          return t`Didn’t propose a skill`;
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
export const NOT_RUN = new Set(['declined', 'refused', 'stopped']);

// ---- helpers ----------------------------------------------------------------------------------

function timeOf(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

export function entryTime(entry: Entry): number | null {
  return timeOf(modelMessage(entry).timestamp) ?? timeOf(entryData(entry).at) ?? timeOf(entry.at);
}

export function contentText(content: unknown): string {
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

export function lineCount(output: string): number {
  if (output === '') return 0;
  return output.replace(/\n$/, '').split('\n').length;
}

export function cut(value: string, max: number): string {
  return value.length > max ? value.slice(0, max) : value;
}

export function readFailure(entry: Entry, message: JsonObject): ChatFailure {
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

export function publishedText(data: JsonObject): string {
  if (data.mode === 'direct') return t`Published`;
  if (data.reason === 'taint') return t`Asked you to publish instead of posting, since this conversation read the web`;
  if (data.reason === 'platform') return t`Asked you to publish · this account needs your review`;
  return t`Asked you to publish · review it in the panel`;
}

/**
 * The proposal a finished `skill_propose` step made: its view and the skill's name, read from the
 * reply's data that the step's output ends with.
 */
export function proposedSkill(step: StepRow): { viewId: string; name: string } | null {
  if (step.tool !== 'orvanta' || step.action !== 'skill_propose' || step.state !== 'done') return null;
  const start = step.output.indexOf('{');
  if (start < 0) return null;
  let data: unknown;
  try {
    data = JSON.parse(step.output.slice(start));
  } catch {
    return null;
  }
  const view = isObject(data) && isObject(data.view) ? data.view : null;
  if (view === null || text(view.id) === '') return null;
  const name = text(view.name).replace(/^skill-/, '') || step.object;
  return { viewId: text(view.id), name };
}

export function viewShownText(data: JsonObject): string {
  const title = text(data.title) || text(data.name) || t`a view`;
  return data.verb === 'updated' ? t`Updated “${title}” in the panel` : t`Showed “${title}” in the panel`;
}

/** The conversation the view draws while the agent is interrupted: nothing runs. */
export function settledConversation(conv: Conversation): Conversation {
  return { ...conv, run: false, partial: null, tools: {} };
}
