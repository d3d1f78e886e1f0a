// The orvanta agent's conversation as the chat view keeps it: built from an attach snapshot,
// changed by turn events, and kept in step with the backend by generation and sequence number.
import type { AgentModelRef, AgentTurnEvent } from '../../sessions/client';

export type JsonObject = Record<string, unknown>;

/** One transcript entry as the agent program writes it. */
export interface Entry {
  id: string;
  kind: string;
  model?: unknown;
  data?: unknown;
  failure?: unknown;
  [field: string]: unknown;
}

export interface RunningTool {
  name: string;
  output: string;
  details?: unknown;
}

export interface Conversation {
  entries: Entry[];
  partial: JsonObject | null;
  tools: Record<string, RunningTool>;
  run: boolean;
  compacting: boolean;
}

export interface PolicyRule {
  id: string;
  effect: string;
  pattern: string;
  origin: string;
}

export interface PolicyAllowance {
  kind: string;
  spend: string;
  at?: number;
}

export interface PolicyTaintSource {
  source: string;
  detail: string;
  at?: number;
  tool?: string;
  helper?: string;
}

export interface PolicyTaint {
  at?: number;
  sources: PolicyTaintSource[];
}

export interface PolicyState {
  mode: string;
  taint: PolicyTaint | null;
  rules: PolicyRule[];
  allowances: PolicyAllowance[];
  pending: string[];
  rev: number;
}

export const EMPTY_CONVERSATION: Conversation = { entries: [], partial: null, tools: {}, run: false, compacting: false };

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function isEntry(value: unknown): value is Entry {
  return isObject(value) && typeof value.id === 'string' && typeof value.kind === 'string';
}

/** The entry's model message (the first element of its `model`), or an empty object. */
export function modelMessage(entry: Entry): JsonObject {
  const list = entry.model;
  return Array.isArray(list) && isObject(list[0]) ? list[0] : {};
}

export function entryData(entry: Entry): JsonObject {
  return isObject(entry.data) ? entry.data : {};
}

// Entries are unique by id: a repeat (an event for an entry the snapshot already had) is left out.
function appendEntry(entries: Entry[], entry: unknown): Entry[] {
  if (!isEntry(entry) || entries.some((e) => e.id === entry.id)) return entries;
  return [...entries, entry];
}

export function conversationFromSnapshot(snapshot: unknown): Conversation {
  if (!isObject(snapshot)) return EMPTY_CONVERSATION;
  let entries: Entry[] = [];
  if (Array.isArray(snapshot.entries)) for (const entry of snapshot.entries) entries = appendEntry(entries, entry);
  const generation = isObject(snapshot.generation) ? snapshot.generation : null;
  const partial = generation !== null && isObject(generation.message) ? generation.message : null;
  const tools: Record<string, RunningTool> = {};
  if (Array.isArray(snapshot.tools)) {
    for (const tool of snapshot.tools) {
      if (!isObject(tool) || tool.status !== 'running' || typeof tool.callId !== 'string') continue;
      tools[tool.callId] = { name: text(tool.name), output: text(tool.output), ...(tool.details !== undefined ? { details: tool.details } : {}) };
    }
  }
  return {
    entries,
    partial,
    tools,
    run: snapshot.run !== undefined && snapshot.run !== null,
    compacting: Array.isArray(snapshot.compactions) && snapshot.compactions.length > 0,
  };
}

const arrayOf = <T>(value: unknown, accept: (item: unknown) => item is T): T[] => (Array.isArray(value) ? value.filter(accept) : []);

export function policyFromPayload(payload: unknown): PolicyState | null {
  if (!isObject(payload) || typeof payload.mode !== 'string') return null;
  const taint = isObject(payload.taint)
    ? { ...(typeof payload.taint.at === 'number' ? { at: payload.taint.at } : {}), sources: arrayOf(payload.taint.sources, isObject).map(taintSource) }
    : null;
  return {
    mode: payload.mode,
    taint,
    rules: arrayOf(payload.rules, isObject).map((r) => ({ id: text(r.id), effect: text(r.effect), pattern: text(r.pattern), origin: text(r.origin) })),
    allowances: arrayOf(payload.allowances, isObject).map((a) => ({ kind: text(a.kind), spend: text(a.spend), ...(typeof a.at === 'number' ? { at: a.at } : {}) })),
    pending: arrayOf(payload.pending, (p): p is string => typeof p === 'string'),
    rev: typeof payload.rev === 'number' && Number.isFinite(payload.rev) ? payload.rev : 0,
  };
}

function taintSource(s: JsonObject): PolicyTaintSource {
  return {
    source: text(s.source),
    detail: text(s.detail),
    ...(typeof s.at === 'number' ? { at: s.at } : {}),
    ...(typeof s.tool === 'string' ? { tool: s.tool } : {}),
    ...(typeof s.helper === 'string' ? { helper: s.helper } : {}),
  };
}

/** The policy to keep: the received one when it is present and not older than the kept one. */
export function newerPolicy(kept: PolicyState | null, received: unknown): PolicyState | null {
  const next = policyFromPayload(received);
  if (next === null) return kept;
  if (kept === null || next.rev >= kept.rev) return next;
  return kept;
}

// ---- turn events -----------------------------------------------------------------------------

function applyChange(message: JsonObject, change: JsonObject): JsonObject {
  const type = change.type;
  if (type === 'message') return isObject(change.message) ? change.message : message;
  const index = typeof change.contentIndex === 'number' && Number.isInteger(change.contentIndex) && change.contentIndex >= 0 ? change.contentIndex : null;
  if (index === null) return message;
  const content = Array.isArray(message.content) ? [...(message.content as unknown[])] : [];
  // A block goes in place or right after the last one: a far index would make a huge sparse array.
  if (index > content.length) return message;
  if (type === 'text_start' || type === 'thinking_start' || type === 'toolcall_start' || type === 'block') {
    if (change.block === undefined) return message;
    content[index] = change.block;
    return { ...message, content };
  }
  if (type === 'text_delta' || type === 'thinking_delta') {
    const key = type === 'text_delta' ? 'text' : 'thinking';
    const block = isObject(content[index]) ? content[index] : { type: key };
    content[index] = { ...block, [key]: text(block[key]) + text(change.delta) };
    return { ...message, content };
  }
  return message;
}

/** The conversation after a batch of turn events, applied in order. */
export function applyTurnEvents(conv: Conversation, events: readonly unknown[]): Conversation {
  let next = conv;
  for (const event of events) {
    if (!isObject(event)) continue;
    switch (event.type) {
      case 'message_start':
        if (isObject(event.message) && event.message.role === 'assistant') next = { ...next, partial: event.message };
        break;
      case 'message_update': {
        if (!Array.isArray(event.changes)) break;
        let message: JsonObject = next.partial ?? { role: 'assistant', content: [] };
        for (const change of event.changes) if (isObject(change)) message = applyChange(message, change);
        next = { ...next, partial: message };
        break;
      }
      case 'message_end':
      case 'entry_appended': {
        const entries = appendEntry(next.entries, event.entry);
        const assistant = isEntry(event.entry) && event.entry.kind === 'pi.assistant';
        next = { ...next, entries, partial: assistant ? null : next.partial };
        break;
      }
      case 'tool_execution_start':
        if (event.parentToolCallId !== undefined && event.parentToolCallId !== null) break;
        if (typeof event.toolCallId !== 'string') break;
        next = { ...next, tools: { ...next.tools, [event.toolCallId]: { name: text(event.toolName), output: '' } } };
        break;
      case 'tool_execution_update': {
        const id = typeof event.toolCallId === 'string' ? event.toolCallId : null;
        const tool = id === null ? undefined : next.tools[id];
        if (id === null || tool === undefined) break;
        const output = isObject(event.output) ? event.output : null;
        if (output === null && event.details === undefined) break;
        let out = tool.output;
        if (output !== null) {
          if (Object.hasOwn(output, 'set')) out = text(output.set);
          else {
            const trim = typeof output.trimStart === 'number' && output.trimStart > 0 ? output.trimStart : 0;
            out = out.slice(trim) + text(output.append);
          }
        }
        const updated: RunningTool = { ...tool, output: out, ...(event.details !== undefined ? { details: event.details } : {}) };
        next = { ...next, tools: { ...next.tools, [id]: updated } };
        break;
      }
      case 'tool_execution_end': {
        const entries = appendEntry(next.entries, event.entry);
        const tools = { ...next.tools };
        if (typeof event.toolCallId === 'string') delete tools[event.toolCallId];
        next = { ...next, entries, tools };
        break;
      }
      case 'run_start':
        next = { ...next, run: true };
        break;
      case 'run_end':
        next = { ...next, run: false, partial: null, tools: {} };
        break;
      case 'compaction_start':
        next = { ...next, compacting: true };
        break;
      case 'compaction_end':
        next = { ...next, compacting: false };
        break;
      default:
        break;
    }
  }
  return next;
}

// ---- the connection's bookkeeping ------------------------------------------------------------

/** What the connection knows: the cursor, the conversation and the status payload's fields. */
export interface ChatLink {
  gen: number;
  seq: number;
  conv: Conversation;
  status: string;
  model: AgentModelRef | null;
  policy: PolicyState | null;
  error: string;
  /** Event batches received in order, waiting for the next frame. */
  waiting: unknown[][];
}

export const EMPTY_LINK: ChatLink = { gen: -1, seq: 0, conv: EMPTY_CONVERSATION, status: '', model: null, policy: null, error: '', waiting: [] };

export interface LinkStep {
  link: ChatLink;
  /** The payload showed a gap or a new generation: attach again. */
  reattach: boolean;
  /** Events wait to be applied on the next frame. */
  schedule: boolean;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
}

function modelRef(value: unknown): AgentModelRef | null {
  if (!isObject(value) || typeof value.choiceId !== 'string' || typeof value.model !== 'string') return null;
  return { choiceId: value.choiceId, model: value.model, ...(typeof value.effort === 'string' && value.effort !== '' ? { effort: value.effort } : {}) };
}

/** The state right after the attach answer (before the payloads that came meanwhile). */
export function linkAttached(link: ChatLink, answer: unknown): ChatLink {
  const a = isObject(answer) ? answer : {};
  return {
    gen: count(a.gen),
    seq: count(a.seq),
    conv: conversationFromSnapshot(a.snapshot),
    status: text(a.status),
    model: modelRef(a.model),
    policy: newerPolicy(link.policy, a.policy),
    error: '',
    waiting: [],
  };
}

/** One `session://agent-turn` payload of this agent. */
export function linkPayload(link: ChatLink, payload: AgentTurnEvent): LinkStep {
  const none = { link, reattach: false, schedule: false };
  switch (payload.kind) {
    case 'status':
      return { ...none, link: { ...link, status: text(payload.status), model: modelRef(payload.model), error: text(payload.error) } };
    case 'policy':
      return { ...none, link: { ...link, policy: newerPolicy(link.policy, payload.policy) } };
    default:
      break;
  }
  const gen = count(payload.gen);
  const seq = count(payload.seq);
  if (gen < link.gen) return none;
  if (payload.kind === 'snapshot') {
    if (gen === link.gen && seq <= link.seq) return none;
    return { ...none, link: { ...link, gen, seq, conv: conversationFromSnapshot(payload.snapshot), waiting: [] } };
  }
  if (payload.kind === 'events') {
    if (gen === link.gen && seq <= link.seq) return none;
    if (gen !== link.gen || seq !== link.seq + 1) return { ...none, reattach: true };
    const events = Array.isArray(payload.events) ? payload.events : [];
    return { link: { ...link, seq, waiting: [...link.waiting, events] }, reattach: false, schedule: true };
  }
  return none;
}

/** Applies the waiting event batches. */
export function linkFlush(link: ChatLink): ChatLink {
  if (link.waiting.length === 0) return link;
  return { ...link, conv: applyTurnEvents(link.conv, link.waiting.flat()), waiting: [] };
}

/** The number of background helpers that haven't finished. */
export function countWorkingHelpers(entries: readonly Entry[]): number {
  const working = new Set<string>();
  for (const entry of entries) {
    const data = entryData(entry);
    if (entry.kind === 'pi.tool-result') {
      const m = modelMessage(entry);
      const details = isObject(m.details) ? m.details : null;
      if (m.isError !== true && details?.background === true && typeof details.helper === 'string') working.add(details.helper);
    } else if ((entry.kind === 'orvanta.event' && data.type === 'job_finished') || (entry.kind === 'orvanta.input' && data.source === 'job')) {
      if (typeof data.jobId === 'string') working.delete(data.jobId);
    } else if (entry.kind === 'pi.reset') {
      working.clear();
    }
  }
  return working.size;
}
