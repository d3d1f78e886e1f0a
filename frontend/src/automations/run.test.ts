// @vitest-environment node
import { describe, expect, it } from 'vitest';

import type { AgentEntry } from '../sessions/client';
import { fakeAgent } from '../test/fakeOrvanta';
import { agentDecision, readTurnEvents, turnPatch, type Following } from './run';

const CLAUDE = { agent: { kind: 'claude', name: 'Claude Code', mono: 'CC' } };
const ORVANTA = { agent: { kind: 'orvanta', name: 'orvanta agent', mono: 'OV' } };
const follow = (fields: Partial<Following> = {}): Following => ({ stoppedByYou: false, turnSeen: false, turnsFollowed: false, ...fields });
const exit = (fields: Partial<NonNullable<AgentEntry['exit']>>) => ({ code: 0, success: true, byApp: false, at: 77, ...fields });

describe('what an agent’s view says about its run', () => {
  it.each([
    ['terminal, running', CLAUDE, { running: true, status: 'running' }, follow(), { kind: 'patch', patch: { outcome: 'running' } }],
    ['terminal, waiting for an answer', CLAUDE, { running: true, waiting: true }, follow(), { kind: 'patch', patch: { outcome: 'needs_you' } }],
    ['terminal, exited well', CLAUDE, { exit: exit({}) }, follow(), { kind: 'patch', patch: { outcome: 'done', reason: null, endedAt: 77 } }],
    ['terminal, exit code 3', CLAUDE, { exit: exit({ code: 3, success: false }) }, follow(), { kind: 'patch', patch: { outcome: 'failed', reason: { code: 'exit_code', exitCode: 3 }, endedAt: 77 } }],
    ['terminal, a signal', CLAUDE, { exit: exit({ code: null, success: false }) }, follow(), { kind: 'patch', patch: { outcome: 'failed', reason: { code: 'exit_signal' }, endedAt: 77 } }],
    ['terminal, ended by the app after a stop here', CLAUDE, { exit: exit({ byApp: true }) }, follow({ stoppedByYou: true }), { kind: 'patch', patch: { outcome: 'stopped', reason: { code: 'stopped_by_you', at: 77 }, endedAt: 77 } }],
    ['terminal, ended by the app otherwise: the session decides', CLAUDE, { exit: exit({ byApp: true }) }, follow(), { kind: 'ask_session', at: 77 }],
    ['terminal, starting', CLAUDE, { status: 'starting' }, follow(), null],
    ['orvanta, interrupted', ORVANTA, { status: 'interrupted' }, follow(), { kind: 'patch', patch: { outcome: 'failed', reason: { code: 'agent_interrupted' }, endedAt: 5 } }],
    ['orvanta, no provider', ORVANTA, { status: 'no_provider' }, follow(), { kind: 'patch', patch: { outcome: 'failed', reason: { code: 'no_provider' }, endedAt: 5 } }],
    ['orvanta, waiting', ORVANTA, { running: true, status: 'working', waiting: true }, follow(), { kind: 'patch', patch: { outcome: 'needs_you' } }],
    ['orvanta, idle after a turn, turns not followed', ORVANTA, { running: true, status: 'idle' }, follow({ turnSeen: true }), { kind: 'patch', patch: { outcome: 'done', reason: null, endedAt: 5 } }],
    ['orvanta, idle after a turn, turns followed', ORVANTA, { running: true, status: 'idle' }, follow({ turnSeen: true, turnsFollowed: true }), { kind: 'patch', patch: { outcome: 'running' } }],
    ['orvanta, idle before any turn', ORVANTA, { running: true, status: 'idle' }, follow(), { kind: 'patch', patch: { outcome: 'running' } }],
    ['orvanta, exited while not idle', ORVANTA, { running: false, status: 'stopped', exit: exit({ code: 1, success: false }) }, follow(), { kind: 'patch', patch: { outcome: 'failed', reason: { code: 'exit_code', exitCode: 1 }, endedAt: 77 } }],
  ] as const)('%s', (_name, run, fields, following, expected) => {
    expect(agentDecision(run, fakeAgent({ running: false, status: 'stopped', ...fields } as Partial<AgentEntry>), { ...following }, 5)).toEqual(expected);
  });

  it('remembers that the orvanta agent was seen working', () => {
    const following = follow();
    agentDecision(ORVANTA, fakeAgent({ running: true, status: 'working' }), following, 5);
    expect(following.turnSeen).toBe(true);
  });
});

describe('the orvanta agent’s turn events', () => {
  const assistant = (stopReason: string) => ({ type: 'message_end', entry: { kind: 'pi.assistant', model: [{ stopReason }] } });
  it.each([
    ['a reply', [assistant('stop'), { type: 'run_end' }], { end: { outcome: 'done' }, closed: true }],
    ['a tool call, then the end', [assistant('toolUse'), { type: 'run_end' }], { end: { outcome: 'failed', error: '' }, closed: true }],
    ['an error then a new run', [assistant('error'), { type: 'run_start' }, assistant('length')], { end: { outcome: 'done' }, closed: false }],
    ['entries of other kinds', [{ type: 'entry_appended', entry: { kind: 'pi.user' } }], { end: null, closed: false }],
    ['not an array', 'garbage', { end: null, closed: false }],
  ] as const)('%s', (_name, events, expected) => {
    expect(readTurnEvents(events, null)).toEqual(expected);
  });

  it('ends a run stopped by the person as stopped, whatever the turn said', () => {
    expect(turnPatch({ outcome: 'done' }, follow({ stoppedByYou: true }), 9)).toEqual({ outcome: 'stopped', reason: { code: 'stopped_by_you', at: 9 }, endedAt: 9 });
    expect(turnPatch({ outcome: 'failed', error: 'x' }, follow(), 9)).toEqual({ outcome: 'failed', reason: { code: 'turn_failed', error: 'x' }, endedAt: 9 });
  });
});
