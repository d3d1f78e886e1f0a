import { describe, expect, it } from 'vitest';

import { EMPTY_CONVERSATION, type Conversation, type Entry } from './conversation';
import { buildTranscript } from './buildTranscript';
import { proposedSkill, resultText, taintText, toolStepLabel, type EventItem, type StepRow, type TurnItem } from './transcript';

let n = 0;
const at = () => 1_000_000 + 1000 * n++;
const user = (id: string, text: string): Entry => ({ id, kind: 'pi.user', model: [{ role: 'user', content: text, timestamp: at() }] });
const input = (id: string, data: Record<string, unknown>, text = 'x'): Entry => ({ id, kind: 'orvanta.input', data, model: [{ role: 'user', content: text, timestamp: at() }] });
const reply = (id: string, content: unknown[], stopReason = 'stop', more: Record<string, unknown> = {}): Entry => ({
  id,
  kind: 'pi.assistant',
  model: [{ role: 'assistant', content, stopReason, provider: 'anthropic', model: 'claude-x', timestamp: at(), ...more }],
});
const call = (id: string, name: string, args: Record<string, unknown>) => ({ type: 'toolCall', id, name, arguments: args });
const result = (callId: string, text: string, isError = false, details?: Record<string, unknown>): Entry => ({
  id: `res-${callId}`,
  kind: 'pi.tool-result',
  model: [{ toolCallId: callId, content: [{ type: 'text', text }], isError, ...(details ? { details } : {}) }],
});
const ev = (id: string, data: Record<string, unknown>): Entry => ({ id, kind: 'orvanta.event', data: { at: at(), ...data } });
const conv = (entries: Entry[], more: Partial<Conversation> = {}): Conversation => ({ ...EMPTY_CONVERSATION, entries, ...more });

const turns = (items: ReturnType<typeof buildTranscript>) => items.filter((i): i is TurnItem => i.type === 'turn');
const events = (items: ReturnType<typeof buildTranscript>) => items.filter((i): i is EventItem => i.type === 'event');
const steps = (turn: TurnItem): StepRow[] => turn.segments.flatMap((s) => (s.kind === 'steps' ? s.steps : []));

describe('tool step labels', () => {
  it.each([
    ['read', { path: 'a.md' }, 'Read', 'a.md'],
    ['read', { path: '', file: 'b.md' }, 'Read', 'b.md'],
    ['ls', {}, 'Listed', '.'],
    ['grep', { query: 'q', path: 'src' }, 'Searched', 'q'],
    ['bash', { command: 'ls -la' }, 'Ran', 'ls -la'],
    ['web_fetch', { url: 'https://x.example' }, 'Read', 'https://x.example'],
    ['task', { profile: 'reviewer', prompt: 'check it\nmore' }, 'Reviewed', 'check it'],
    ['task', { profile: 'odd', background: true, prompt: 'p' }, 'Started a research helper', 'p'],
    ['task', { profile: 'maker', background: true }, 'Started a maker helper', ''],
    ['orvanta', { action: 'label', add: ['a', 'b'], remove: ['c'] }, 'Labelled', '+a, +b, −c'],
    ['orvanta', { action: 'label', contentId: 'c1' }, 'Labelled', 'c1'],
    ['orvanta', { action: 'labels' }, 'Read the project’s labels', ''],
    ['orvanta', { action: 'content_list', labels: ['x', 'y'] }, 'Listed content', 'x, y'],
    ['orvanta', { action: 'frobnicate' }, 'orvanta frobnicate', ''],
    ['mystery', { name: 'n' }, 'mystery', 'n'],
  ])('%s %j', (tool, args, verb, object) => {
    expect(toolStepLabel(tool, args)).toEqual({ verb, object });
  });

  it('cuts a task prompt to 120 characters', () => {
    expect(toolStepLabel('task', { prompt: 'x'.repeat(200) }).object).toHaveLength(120);
  });
});

describe('a proposed skill’s step', () => {
  const data = JSON.stringify({ message: 'Proposed.', view: { id: 'v1a2b3c4d', kind: 'skill', name: 'skill-seo-audit' } }, null, 2);
  const step = (extra: Partial<StepRow>): StepRow => ({ callId: 'c', tool: 'orvanta', action: 'skill_propose', verb: 'Proposed a skill', object: 'work/skills/seo-audit', state: 'done', detail: '', output: `Proposed “seo-audit” in the orvanta panel.\n\n${data}`, ...extra });

  it.each([
    ['a finished proposal', step({}), { viewId: 'v1a2b3c4d', name: 'seo-audit' }],
    ['a refused one', step({ state: 'fail', output: '“x” can’t be installed as it is' }), null],
    ['one still running', step({ state: 'run', output: '' }), null],
    ['another action', step({ action: 'view' }), null],
    ['an output that isn’t JSON', step({ output: 'Proposed {nothing' }), null],
  ])('%s', (_, row, expected) => {
    expect(proposedSkill(row)).toEqual(expected);
  });

  it('is labelled by the skill it names', () => {
    expect(toolStepLabel('orvanta', { action: 'skill_propose', name: 'seo-audit' })).toEqual({ verb: 'Proposed a skill', object: 'seo-audit' });
  });
});

describe('tool result text', () => {
  it('keeps the harness section without its tags and line marks', () => {
    expect(resultText([{ type: 'text', text: 'before\n<harness>\n[out] one\n[err] two\nthree\n</harness>' }])).toBe('before\none\ntwo\nthree');
    expect(resultText([{ type: 'text', text: 'a' }, { type: 'image' }, { type: 'text', text: 'b' }])).toBe('a\nb');
    expect(resultText([{ type: 'text', text: '<harness>\nno end' }])).toBe('<harness>\nno end');
  });
});

describe('turns', () => {
  it('a reply that stopped for tools stays open and collects the next reply', () => {
    const items = buildTranscript(
      conv([
        user('u1', 'make it'),
        reply('r1', [{ type: 'thinking', thinking: 'plan' }, { type: 'text', text: 'On it. ' }, call('c1', 'bash', { command: 'ls' }), call('c2', 'read', { path: 'a' })], 'toolUse'),
        result('c1', 'one\ntwo\n'),
        result('c2', 'no such file\nat line', true),
        reply('r2', [{ type: 'text', text: 'Done.' }]),
      ]),
    );
    expect(items.map((i) => i.type)).toEqual(['user', 'turn']);
    const turn = turns(items)[0]!;
    expect(turn.inputId).toBe('u1');
    expect(turn.segments.map((s) => s.kind)).toEqual(['thinking', 'text', 'steps', 'text']);
    expect(steps(turn).map((s) => [s.verb, s.object, s.state, s.detail])).toEqual([
      ['Ran', 'ls', 'done', '2 lines'],
      ['Read', 'a', 'fail', 'no such file'],
    ]);
    expect(turn.end).toMatchObject({ reason: 'done', entryId: 'r2', failure: null });
    expect(turn.end!.duration).toBeGreaterThan(0);
  });

  it.each([
    ['error', { errorMessage: 'boom' }, 'failed', { kind: 'provider_error', message: 'boom', provider: 'anthropic' }],
    ['error', {}, 'failed', { kind: 'provider_error', message: 'The provider returned an error.', provider: 'anthropic' }],
    ['aborted', {}, 'stopped', null],
    ['length', {}, 'done', null],
  ])('a reply that stopped with %s ends the turn', (stopReason, more, reason, failure) => {
    const items = buildTranscript(conv([user('u1', 'x'), reply('r1', [call('c1', 'bash', { command: 'sleep' }), { type: 'text', text: 'a' }], stopReason, more)]));
    const turn = turns(items)[0]!;
    expect(turn.end?.reason).toBe(reason);
    expect(turn.end?.failure).toEqual(failure);
    expect(steps(turn)[0]!.state).toBe('stop');
  });

  // A call that never ran reads as such, whatever its tool: declined on its card, refused by the
  // policy, stopped, or still waiting for the person.
  it.each([
    ['declined on its card', 'bash', { command: 'rm note.txt' }, [ev('a1', { type: 'approval_asked', callId: 'c1' }), ev('a2', { type: 'approval_answered', callId: 'c1', answer: 'deny' }), result('c1', 'The person declined this call.', true)], false, 'Didn’t run', 'fail'],
    ['declined, marked by the agent', 'ls', { path: 'src' }, [result('c1', 'No.', true, { outcome: 'declined' })], false, 'Didn’t list', 'fail'],
    ['refused by the policy', 'write', { path: 'a' }, [result('c1', 'Writing there is denied.', true, { outcome: 'refused' })], false, 'Didn’t write', 'fail'],
    ['stopped before it ran', 'orvanta', { action: 'publish', contentId: 'k' }, [result('c1', 'The call was stopped.', true, { outcome: 'stopped' })], false, 'Didn’t publish', 'fail'],
    ['an unknown tool refused', 'mystery', { name: 'n' }, [result('c1', 'No.', true, { outcome: 'refused' })], false, 'Didn’t run mystery', 'fail'],
    ['waiting on its card', 'bash', { command: 'rm note.txt' }, [ev('a1', { type: 'approval_asked', callId: 'c1' })], true, 'Waiting for you', 'run'],
    ['its card unanswered when the turn ended', 'ls', {}, [ev('a1', { type: 'approval_asked', callId: 'c1' })], false, 'Didn’t list', 'stop'],
    ['allowed and still running', 'bash', { command: 'make' }, [ev('a1', { type: 'approval_asked', callId: 'c1' }), ev('a2', { type: 'approval_answered', callId: 'c1', answer: 'allow' })], true, 'Ran', 'run'],
    ['a failure of its own', 'bash', { command: 'false' }, [result('c1', 'exit 1', true)], false, 'Ran', 'fail'],
  ])('a step %s', (_, tool, args, after, running, verb, state) => {
    const items = buildTranscript(conv([user('u1', 'go'), reply('r1', [call('c1', tool, args)], 'toolUse'), ...after], { run: running }));
    const step = steps(turns(items)[0]!)[0]!;
    expect([step.verb, step.state]).toEqual([verb, state]);
  });

  it('takes the failure object the backend classified', () => {
    const entry = { ...reply('r1', [], 'error'), failure: { kind: 'limit_reached', message: 'Slow down', provider: 'openai', status: 429 } };
    expect(turns(buildTranscript(conv([user('u1', 'x'), entry])))[0]!.end?.failure).toEqual({ kind: 'limit_reached', message: 'Slow down', provider: 'openai', status: 429 });
  });

  it('a new message ends an open turn as stopped; without a run the last open turn stops too', () => {
    const items = buildTranscript(conv([user('u1', 'a'), reply('r1', [call('c1', 'bash', { command: 'x' })], 'toolUse'), user('u2', 'b'), reply('r2', [call('c2', 'bash', { command: 'y' })], 'toolUse')]));
    const [first, second] = turns(items);
    expect(first!.end?.reason).toBe('stopped');
    expect(second!.end?.reason).toBe('stopped');
    expect(second!.inputId).toBe('u2');
  });

  it('a live turn shows the partial reply and its running tools', () => {
    const items = buildTranscript(
      conv([user('u1', 'a'), reply('r1', [call('c1', 'bash', { command: 'build' }), call('c2', 'task', { prompt: 'look around' })], 'toolUse')], {
        run: true,
        partial: null,
        tools: {
          c1: { name: 'bash', output: 'step 1\nstep 2\n' },
          c2: { name: 'task', output: '', details: { steps: [{ tool: 'read', detail: 'notes.md' }] } },
        },
      }),
    );
    const turn = turns(items)[0]!;
    expect(turn.live).toBe(true);
    expect(turn.end).toBeNull();
    expect(steps(turn).map((s) => [s.state, s.detail])).toEqual([
      ['run', 'step 2'],
      ['run', 'read notes.md'],
    ]);
    const started = buildTranscript(conv([user('u1', 'a')], { run: true, partial: { role: 'assistant', content: [{ type: 'text', text: 'Hel' }] } }));
    expect(turns(started)[0]).toMatchObject({ live: true, inputId: 'u1', segments: [{ kind: 'text', text: 'Hel' }] });
  });

  it('background helpers: started, then finished by their job', () => {
    const items = buildTranscript(
      conv([
        user('u1', 'a'),
        reply('r1', [call('c1', 'task', { profile: 'reviewer', background: true, prompt: 'review the draft' })], 'toolUse'),
        result('c1', 'started', false, { background: true, helper: 'h1' }),
        reply('r2', [{ type: 'text', text: 'Started.' }]),
        ev('e1', { type: 'job_finished', helper: 'h1', jobId: 'h1', failed: true, about: 'the draft' }),
      ]),
    );
    const row = steps(turns(items)[0]!)[0]!;
    expect([row.verb, row.detail, row.output]).toEqual(['Started a review helper', 'ended without a report', 'review the draft']);
    expect(events(items).map((e) => [e.text, e.tone])).toEqual([
      ['Review helper ended without a report · the draft · the orvanta agent was told and decides what to do next', 'warn'],
    ]);
  });

  it('image results in the background and sub-steps', () => {
    const items = buildTranscript(
      conv([
        user('u1', 'a'),
        reply('r1', [call('c1', 'orvanta', { action: 'image_generate', title: 'Hero' }), call('c2', 'task', { prompt: 'p' })], 'toolUse'),
        result('c1', '{"background":true,"count":3}'),
        result('c2', 'report', false, { steps: [{ tool: 'read', detail: 'a' }, { tool: 'grep', detail: 'b' }] }),
      ]),
    );
    const [image, task] = steps(turns(items)[0]!);
    expect([image!.verb, image!.detail]).toEqual(['Started 3 images', 'in the background']);
    expect([task!.detail, task!.subSteps]).toEqual(['2 steps', [{ tool: 'read', detail: 'a' }, { tool: 'grep', detail: 'b' }]]);
  });
});

describe('messages and events', () => {
  it('user items by source', () => {
    const items = buildTranscript(
      conv([
        input('i1', { source: 'chat', typed: '/brief now', skill: { name: 'brief', origin: 'project', path: '/p' } }, 'expanded'),
        input('i2', { source: 'retry', from: 'comment', receipt: { title: 'T' } }),
        input('i3', { source: 'job', jobId: 'j' }),
        input('i4', { source: 'continue' }),
      ]),
    );
    expect(items.filter((i) => i.type === 'user').map((i) => i.type === 'user' && [i.text, i.source, i.retry, i.skill?.name ?? null])).toEqual([
      ['/brief now', 'chat', false, 'brief'],
      ['x', 'comment', true, null],
    ]);
  });

  it('parked tasks: three retries remove the action once and add three lines', () => {
    const items = buildTranscript(
      conv([
        ev('p', { type: 'task_parked', taskId: 't1', kind: 'pi.tool' }),
        ev('r1', { type: 'task_retried', taskId: 't1' }),
        ev('r2', { type: 'task_retried', taskId: 't1' }),
        ev('r3', { type: 'task_retried', taskId: 't1' }),
      ]),
    );
    const list = events(items);
    expect(list.map((e) => e.text)).toEqual(['A step stopped after failing to start 5 times', 'Retried the stopped step', 'Retried the stopped step', 'Retried the stopped step']);
    expect(list[0]!.action).toBeUndefined();
  });

  it('only the last item keeps Continue', () => {
    const early = buildTranscript(conv([user('u1', 'a'), ev('s1', { type: 'step_limit', rounds: 50 }), user('u2', 'b')]));
    expect(events(early)[0]).toMatchObject({ text: 'Stopped after 50 steps' });
    expect(events(early)[0]!.action).toBeUndefined();
    const last = buildTranscript(conv([user('u1', 'a'), ev('s1', { type: 'step_limit' })]));
    expect(events(last)[0]).toMatchObject({ text: 'Stopped after too many steps', action: { op: 'continue', entryId: 's1' } });
  });

  it('interrupted turns and their steps', () => {
    const items = buildTranscript(conv([user('u1', 'a'), reply('r1', [call('c1', 'bash', { command: 'x' })], 'toolUse'), ev('x', { type: 'interrupted', by: 'quit' })]));
    const turn = turns(items)[0]!;
    expect(turn.end?.reason).toBe('interrupted');
    expect(steps(turn)[0]!.state).toBe('interrupted');
    expect(events(items)[0]).toMatchObject({ tone: 'warn', text: 'Interrupted when orvanta closed · it carries on from here' });
  });

  it('approval items: repeats ignored, answers applied', () => {
    const items = buildTranscript(
      conv([
        ev('a1', { type: 'approval_asked', callId: 'c1', kind: 'command', title: 'Run curl?', command: 'curl x' }),
        ev('a2', { type: 'approval_asked', callId: 'c1', kind: 'command', title: 'again' }),
        ev('a3', { type: 'approval_answered', callId: 'c1', rule: 'Shell(curl:*)' }),
      ]),
    );
    expect(items).toHaveLength(1);
    expect(items[0]).toMatchObject({ type: 'approval', callId: 'c1', card: { kind: 'command', title: 'Run curl?', command: 'curl x' }, answer: 'allow', rule: 'Shell(curl:*)' });
  });

  it.each([
    [{ type: 'view_shown', verb: 'updated', title: 'Plan' }, 'Updated “Plan” in the panel'],
    [{ type: 'view_shown', name: 'n' }, 'Showed “n” in the panel'],
    [{ type: 'view_shown' }, 'Showed “a view” in the panel'],
    [{ type: 'published', mode: 'direct' }, 'Published'],
    [{ type: 'published', reason: 'taint' }, 'Asked you to publish instead of posting, since this conversation read the web'],
    [{ type: 'published', reason: 'platform' }, 'Asked you to publish · this account needs your review'],
    [{ type: 'published' }, 'Asked you to publish · review it in the panel'],
    [{ type: 'job_finished', summary: 'Images ready' }, 'Images ready'],
    [{ type: 'job_finished' }, 'A background job finished'],
    [{ type: 'taint_set', source: 'web_fetch', detail: 'https://a.example' }, 'Read https://a.example · publishing now asks you first'],
  ])('event %j', (data, text) => {
    expect(events(buildTranscript(conv([ev('e', data)])))[0]?.text).toBe(text);
  });
});

describe('taint texts', () => {
  it.each([
    [{ source: 'shell', detail: 'curl x' }, 'Ran curl x · publishing now asks you first'],
    [{ source: 'web_search', detail: '' }, 'Searched the web · publishing now asks you first'],
    [{ source: 'other', tool: 'web_search', detail: 'q' }, 'Searched q · publishing now asks you first'],
    [{ source: 'subagent', detail: 'd' }, 'Research helper read d · publishing now asks you first'],
    [{ source: 'shell', detail: 'd', helper: 'reviewer' }, 'Review helper ran d · publishing now asks you first'],
  ])('%j', (source, text) => {
    expect(taintText(source)).toBe(text);
  });
});

describe('input that isn’t what it should be', () => {
  it.each([
    ['entries of odd shapes', [{ id: 'a', kind: 'pi.assistant', model: 'x' }, { id: 'b', kind: 'pi.tool-result', model: [null] }, { id: 'c', kind: 'orvanta.event', data: 'x' }, { id: 'd', kind: 'orvanta.input', data: [] }, { id: 'e', kind: 'pi.user' }]],
    ['blocks of odd shapes', [reply('r', [null, 5, { type: 'toolCall' }, { type: 'text' }, { type: 'toolCall', id: 'x', arguments: 'nope' }], 'toolUse'), result('x', '')]],
    ['events without their fields', [ev('1', { type: 'approval_answered' }), ev('2', { type: 'task_retried' }), ev('3', { type: 'job_finished', helper: 'h' }), ev('4', { type: 'approval_asked' })]],
  ])('%s build without throwing', (_name, entries) => {
    expect(() => buildTranscript(conv(entries as Entry[], { run: true, partial: { content: 'x' }, tools: { x: { name: 'bash', output: '' } } }))).not.toThrow();
  });
});

