import { describe, expect, it } from 'vitest';

import type { AgentTurnEvent } from '../../sessions/client';
import {
  applyTurnEvents,
  conversationFromSnapshot,
  countWorkingHelpers,
  EMPTY_CONVERSATION,
  EMPTY_LINK,
  linkAttached,
  linkFlush,
  linkPayload,
  newerPolicy,
  type ChatLink,
  type Entry,
} from './conversation';

const user = (id: string, text: string): Entry => ({ id, kind: 'pi.user', model: [{ role: 'user', content: text, timestamp: 1000 }] });
const assistant = (id: string, text: string, stopReason = 'stop'): Entry => ({
  id,
  kind: 'pi.assistant',
  model: [{ role: 'assistant', content: [{ type: 'text', text }], stopReason, timestamp: 2000 }],
});

const payload = (kind: string, gen: number, seq: number, more: Record<string, unknown> = {}): AgentTurnEvent => ({ sessionId: 's', agentId: 'a', kind, gen, seq, ...more });
const appended = (entry: Entry) => ({ type: 'entry_appended', entry });

function attached(gen: number, seq: number, entries: Entry[] = []): ChatLink {
  return linkAttached(EMPTY_LINK, { gen, seq, status: 'idle', model: { choiceId: 'c', model: 'm' }, policy: null, snapshot: { entries } });
}

describe('the connection by generation and sequence', () => {
  const cases: Array<{ name: string; p: AgentTurnEvent; reattach: boolean; schedule: boolean; seq: number; gen: number }> = [
    { name: 'the next events are queued', p: payload('events', 2, 6, { events: [] }), reattach: false, schedule: true, seq: 6, gen: 2 },
    { name: 'a repeat is dropped', p: payload('events', 2, 5, { events: [] }), reattach: false, schedule: false, seq: 5, gen: 2 },
    { name: 'an older one is dropped', p: payload('events', 2, 3, { events: [] }), reattach: false, schedule: false, seq: 5, gen: 2 },
    { name: 'a gap attaches again', p: payload('events', 2, 7, { events: [] }), reattach: true, schedule: false, seq: 5, gen: 2 },
    { name: 'a new generation attaches again', p: payload('events', 3, 1, { events: [] }), reattach: true, schedule: false, seq: 5, gen: 2 },
    { name: 'an older generation is dropped', p: payload('events', 1, 9, { events: [] }), reattach: false, schedule: false, seq: 5, gen: 2 },
    { name: 'a snapshot not above the cursor is dropped', p: payload('snapshot', 2, 5, { snapshot: { entries: [] } }), reattach: false, schedule: false, seq: 5, gen: 2 },
    { name: 'a newer snapshot moves the cursor', p: payload('snapshot', 2, 9, { snapshot: { entries: [] } }), reattach: false, schedule: false, seq: 9, gen: 2 },
    { name: 'a snapshot of a new generation moves the cursor', p: payload('snapshot', 3, 0, { snapshot: { entries: [] } }), reattach: false, schedule: false, seq: 0, gen: 3 },
  ];
  it.each(cases)('$name', ({ p, reattach, schedule, seq, gen }) => {
    const step = linkPayload(attached(2, 5, [user('u1', 'hi')]), p);
    expect(step.reattach).toBe(reattach);
    expect(step.schedule).toBe(schedule);
    expect([step.link.gen, step.link.seq]).toEqual([gen, seq]);
  });

  it('applies events buffered during the attach after the snapshot, dropping those it had', () => {
    // Arrived while attach ran: seq 4 and 5 are in the snapshot (seq 5), seq 6 is new.
    const buffered = [
      payload('events', 2, 4, { events: [appended(user('u0', 'old'))] }),
      payload('events', 2, 5, { events: [appended(user('u1', 'hi'))] }),
      payload('events', 2, 6, { events: [appended(assistant('r1', 'hello'))] }),
    ];
    let link = attached(2, 5, [user('u0', 'old'), user('u1', 'hi')]);
    for (const p of buffered) link = linkPayload(link, p).link;
    link = linkFlush(link);
    expect(link.conv.entries.map((e) => e.id)).toEqual(['u0', 'u1', 'r1']);
    expect(link.seq).toBe(6);
  });

  it('a snapshot drops the events still waiting for their frame', () => {
    let link = attached(1, 1);
    link = linkPayload(link, payload('events', 1, 2, { events: [appended(user('u1', 'lost'))] })).link;
    link = linkPayload(link, payload('snapshot', 1, 3, { snapshot: { entries: [user('u2', 'kept')] } })).link;
    expect(linkFlush(link).conv.entries.map((e) => e.id)).toEqual(['u2']);
  });

  it('status and policy payloads apply whatever their numbers', () => {
    let link = attached(4, 10);
    link = linkPayload(link, payload('status', 0, 0, { status: 'working', model: null, error: null })).link;
    expect([link.status, link.model, link.error]).toEqual(['working', null, '']);
    link = linkPayload(link, payload('policy', 1, 0, { policy: { mode: 'ask', rev: 3 } })).link;
    link = linkPayload(link, payload('policy', 1, 0, { policy: { mode: 'skip', rev: 2 } })).link;
    expect(link.policy?.mode).toBe('ask');
  });
});

describe('policies', () => {
  it.each([
    [null, { mode: 'ask', rev: 1 }, 'ask'],
    [{ mode: 'ask', rev: 4 }, { mode: 'skip', rev: 4 }, 'skip'],
    [{ mode: 'ask', rev: 4 }, { mode: 'skip', rev: 3 }, 'ask'],
    [{ mode: 'ask', rev: 4 }, null, 'ask'],
    [{ mode: 'ask', rev: 4 }, { rev: 9 }, 'ask'],
    [null, { mode: 'allowlist' }, 'allowlist'],
  ])('kept %j, received %j: %s', (kept, received, mode) => {
    const keptPolicy = kept === null ? null : newerPolicy(null, kept);
    expect(newerPolicy(keptPolicy, received)?.mode).toBe(mode);
  });

  it('reads missing lists as empty and a missing rev as 0', () => {
    expect(newerPolicy(null, { mode: 'ask', rules: 'x', taint: 5 })).toEqual({ mode: 'ask', taint: null, rules: [], allowances: [], pending: [], rev: 0 });
  });
});

describe('snapshots and turn events', () => {
  it('reads a snapshot', () => {
    const conv = conversationFromSnapshot({
      entries: [user('u1', 'a'), user('u1', 'dup'), 7],
      generation: { message: { role: 'assistant', content: [] } },
      tools: [
        { callId: 't1', status: 'running', name: 'bash' },
        { callId: 't2', status: 'done', name: 'read', output: 'x' },
      ],
      run: {},
      compactions: [{}],
    });
    expect(conv.entries.map((e) => e.id)).toEqual(['u1']);
    expect(conv.partial).toEqual({ role: 'assistant', content: [] });
    expect(conv.tools).toEqual({ t1: { name: 'bash', output: '' } });
    expect([conv.run, conv.compacting]).toEqual([true, true]);
    expect(conversationFromSnapshot(null)).toEqual(EMPTY_CONVERSATION);
    expect(conversationFromSnapshot({ run: null, compactions: [] })).toMatchObject({ run: false, compacting: false });
  });

  it('streams a reply into the partial message and ends it with its entry', () => {
    let conv = applyTurnEvents(EMPTY_CONVERSATION, [
      { type: 'run_start' },
      { type: 'message_start', message: { role: 'user', content: 'x' } },
      {
        type: 'message_update',
        changes: [
          { type: 'thinking_start', contentIndex: 0, block: { type: 'thinking', thinking: '' } },
          { type: 'thinking_delta', contentIndex: 0, delta: 'hm' },
          { type: 'text_start', contentIndex: 1, block: { type: 'text', text: 'He' } },
          { type: 'text_delta', contentIndex: 1, delta: 'llo' },
          { type: 'mystery', contentIndex: 1 },
        ],
      },
    ]);
    expect(conv.run).toBe(true);
    expect(conv.partial).toEqual({ role: 'assistant', content: [{ type: 'thinking', thinking: 'hm' }, { type: 'text', text: 'Hello' }] });
    conv = applyTurnEvents(conv, [{ type: 'message_end', entry: assistant('r1', 'Hello') }, { type: 'message_end', entry: assistant('r1', 'Hello') }]);
    expect(conv.partial).toBeNull();
    expect(conv.entries.map((e) => e.id)).toEqual(['r1']);
  });

  it('ignores changes that would put a block far past the others', () => {
    const conv = applyTurnEvents(EMPTY_CONVERSATION, [
      { type: 'message_update', changes: [{ type: 'text_start', contentIndex: 1e9, block: { type: 'text', text: 'x' } }, { type: 'text_delta', contentIndex: -1, delta: 'y' }, null, 'z'] },
      { type: 'message_update', changes: 'nope' },
      null,
      { type: 'message_start', message: 'nope' },
    ]);
    expect(conv.partial).toEqual({ role: 'assistant', content: [] });
  });

  it('keeps running tools with their output', () => {
    let conv = applyTurnEvents(EMPTY_CONVERSATION, [
      { type: 'tool_execution_start', toolCallId: 't1', toolName: 'bash' },
      { type: 'tool_execution_start', toolCallId: 't9', toolName: 'read', parentToolCallId: 't1' },
      { type: 'tool_execution_update', toolCallId: 't1', output: { append: 'abc\n' } },
      { type: 'tool_execution_update', toolCallId: 't1', output: { trimStart: 2, append: 'def' } },
      { type: 'tool_execution_update', toolCallId: 'nobody', output: { set: 'x' } },
    ]);
    expect(conv.tools).toEqual({ t1: { name: 'bash', output: 'c\ndef' } });
    conv = applyTurnEvents(conv, [{ type: 'tool_execution_update', toolCallId: 't1', output: { set: 'all' }, details: { steps: [] } }]);
    expect(conv.tools.t1).toEqual({ name: 'bash', output: 'all', details: { steps: [] } });
    conv = applyTurnEvents(conv, [{ type: 'tool_execution_end', toolCallId: 't1', entry: { id: 'tr', kind: 'pi.tool-result', model: [] } }]);
    expect(conv.tools).toEqual({});
    expect(conv.entries.map((e) => e.id)).toEqual(['tr']);
    expect(applyTurnEvents({ ...conv, run: true, tools: { a: { name: 'x', output: '' } } }, [{ type: 'run_end' }])).toMatchObject({ run: false, tools: {}, partial: null });
  });

  it('counts the helpers still working', () => {
    const result = (id: string, helper: string, background = true): Entry => ({
      id,
      kind: 'pi.tool-result',
      model: [{ toolCallId: id, content: [], isError: false, details: { background, helper } }],
    });
    const finished = (id: string, jobId: string): Entry => ({ id, kind: 'orvanta.event', data: { type: 'job_finished', jobId } });
    expect(countWorkingHelpers([result('1', 'h1'), result('2', 'h2'), result('3', 'h3', false)])).toBe(2);
    expect(countWorkingHelpers([result('1', 'h1'), result('2', 'h2'), finished('3', 'h1')])).toBe(1);
    expect(countWorkingHelpers([result('1', 'h1'), { id: 'r', kind: 'pi.reset' }, result('2', 'h2')])).toBe(1);
    expect(countWorkingHelpers([result('1', 'h1'), { id: 'j', kind: 'orvanta.input', data: { source: 'job', jobId: 'h1' } }])).toBe(0);
  });
});
