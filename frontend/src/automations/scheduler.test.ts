import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { ApiError } from '../account/api';
import { resetSessionsClientForTests } from '../sessions/client';
import { fakeDetected, FakeSessionHost, type FakeOrvanta } from '../test/fakeOrvanta';
import { projectRecord } from '../test/projects';
import { freshPage } from '../test/reset';
import type { Automation, AutomationRun } from './model';
import { EXIT_SETTLE_MS, Scheduler, TICK_MS } from './scheduler';
import { AutomationsStore, STORE_FILE } from './store';
import { automationFixture, runFixture } from './testFixtures';

let orvanta: FakeOrvanta;
let host: FakeSessionHost;
let store: AutomationsStore;
let scheduler: Scheduler | null;
let projectAnswer: () => unknown;
const skips: number[] = [];

const ORVANTA_AGENT = { kind: 'orvanta', name: 'orvanta agent', mono: 'OV' };

async function until(check: () => boolean, what = 'the condition'): Promise<void> {
  // Not Date: some cases freeze it.
  const deadline = performance.now() + 20_000;
  while (!check()) {
    if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

function seed(automations: Automation[], runs: AutomationRun[] = [], aliveAt: number | null = null) {
  orvanta.seed(STORE_FILE, { u1: { v: 1, automations, runs, aliveAt } });
}

async function startScheduler(): Promise<Scheduler> {
  scheduler = new Scheduler('u1', async <T,>() => projectAnswer() as T, store, { onSkipped: (n) => skips.push(n) });
  await scheduler.start();
  return scheduler;
}

const runs = () => store.state('u1').file.runs;
const runOf = (id: string) => runs().find((r) => r.id === id)!;
const automation = () => store.state('u1').file.automations[0]!;

beforeEach(() => {
  orvanta = freshPage();
  resetSessionsClientForTests();
  host = new FakeSessionHost(orvanta);
  host.inner.detected = { clis: [fakeDetected('claude', 'Claude Code', 'CC', true), fakeDetected('codex', 'Codex', 'CX', false)], shell: 'bash' };
  host.inner.choices = [{ id: 'c1', label: 'Model', signIns: [] }];
  store = new AutomationsStore();
  projectAnswer = () => projectRecord('p1', 'Acme');
  skips.length = 0;
  scheduler = null;
});

afterEach(() => {
  scheduler?.stop();
  vi.useRealTimers();
});

describe('a run of a terminal agent', () => {
  // Far from any slot of the daily 09:00 schedule, so only Run now starts runs.
  const quiet = () => automationFixture({ lastSlotAt: Date.now() + 86_400_000 * 2 });

  it.each([
    ['a successful exit: done', 0, { outcome: 'done', reason: null }],
    ['exit code 1: failed', 1, { outcome: 'failed', reason: { code: 'exit_code', exitCode: 1 } }],
    ['no code: ended by a signal', null, { outcome: 'failed', reason: { code: 'exit_signal' } }],
  ] as const)('%s', async (_name, code, expected) => {
    seed([quiet()]);
    const s = await startScheduler();
    const run = await s.runNow(automation().id);
    expect(run).toMatchObject({ outcome: 'running', trigger: 'manual', scheduledFor: null, late: false, agentId: 'a000001' });
    // The prompt travels with the start; the session is new and named after the run.
    const start = orvanta.callsOf('agent_start')[0]!.args;
    expect(start).toMatchObject({ req: { kind: 'claude', prompt: 'Look for trends', cols: 100, rows: 30 } });
    expect(run.sessionName).toMatch(/^Morning trend scan · (\w{3} \d{1,2}|\d{1,2} \w{3}), \d{2}:\d{2}$/);
    expect(orvanta.callsOf('agent_send')).toHaveLength(0);

    host.on(run.sessionId!).end('a000001', { code });
    await until(() => runOf(run.id).outcome !== 'running', 'the run to end');
    expect(runOf(run.id)).toMatchObject(expected);
    expect(runOf(run.id).endedAt).toEqual(expect.any(Number));
  });

  it('waits for the person while a question is open', async () => {
    seed([quiet()]);
    const s = await startScheduler();
    const run = await s.runNow(automation().id);
    const view = { id: 'v1', kind: 'question', agentId: run.agentId, answer: null };
    orvanta.emit('session://panel', { sessionId: run.sessionId, reason: 'created', view });
    await until(() => runOf(run.id).outcome === 'needs_you');
    orvanta.emit('session://panel', { sessionId: run.sessionId, reason: 'answered', view: { ...view, answer: {} } });
    await until(() => runOf(run.id).outcome === 'running');
  });

  it.each([
    ['the program isn’t found', () => (host.inner.detected.clis = []), { code: 'agent_missing' }],
    ['detection fails', () => orvanta.failing.set('sessions_detect', { code: 'internal', message: 'No PATH.' }), { code: 'start_failed', error: 'No PATH.' }],
    ['the project is gone', () => (projectAnswer = () => Promise.reject(new ApiError(404, null))), { code: 'project_gone' }],
    ['the project is archived', () => (projectAnswer = () => projectRecord('p1', 'Acme', true)), { code: 'project_gone' }],
    ['the session can’t be made', () => (host.createFails = { code: 'io', message: 'Disk full.' }), { code: 'start_failed', error: 'Disk full.' }],
  ])('fails when %s', async (_name, arrange, reason) => {
    seed([quiet()]);
    arrange();
    const s = await startScheduler();
    const run = await s.runNow(automation().id);
    expect(run).toMatchObject({ outcome: 'failed', reason, sessionId: null });
    expect(orvanta.callsOf('agent_start')).toHaveLength(0);
  });

  it('discards the session it made when the agent can’t start', async () => {
    seed([quiet()]);
    host.startFails = { code: 'spawn', message: 'No such program.' };
    const s = await startScheduler();
    const run = await s.runNow(automation().id);
    expect(run).toMatchObject({ outcome: 'failed', reason: { code: 'start_failed', error: 'No such program.' }, sessionId: null });
    expect(orvanta.callsOf('session_discard')).toHaveLength(1);
    expect(host.sessions.size).toBe(0);
  });

  it('goes on with the stored project when the service can’t be asked, and keeps a fresh copy', async () => {
    seed([quiet()]);
    projectAnswer = () => Promise.reject(new ApiError(500, null));
    const s = await startScheduler();
    expect((await s.runNow(automation().id)).outcome).toBe('running');
    expect(orvanta.callsOf('session_create')[0]!.args.project).toMatchObject({ id: 'p1', name: 'Acme', description: '' });
    projectAnswer = () => ({ ...projectRecord('p1', 'Acme Bikes'), description: 'Bikes' });
    await s.runNow(automation().id);
    expect(automation().project).toMatchObject({ name: 'Acme Bikes', description: 'Bikes' });
  });

  it('reuses one session, and makes a new one when it was discarded', async () => {
    seed([quiet(), { ...quiet(), id: 'other' }].slice(0, 1).map((a) => ({ ...a, sessionMode: 'reuse' as const })));
    const s = await startScheduler();
    const [first, second] = await Promise.all([s.runNow(automation().id), s.runNow(automation().id)]);
    expect(first!.sessionName).toBe('Morning trend scan');
    expect(second!.sessionId).toBe(first!.sessionId);
    expect(orvanta.callsOf('session_create')).toHaveLength(1);
    expect(automation().reuseSessionId).toBe(first!.sessionId);

    host.close(first!.sessionId!, 'discarded');
    host.sessions.delete(first!.sessionId!);
    const third = await s.runNow(automation().id);
    expect(third.sessionId).not.toBe(first!.sessionId);
    expect(automation().reuseSessionId).toBe(third.sessionId);
  });

  it('records a stop by the person, and a closed session', async () => {
    seed([quiet(), { ...quiet(), id: 'b', name: 'Second' }]);
    const s = await startScheduler();
    const stopped = await s.runNow(automation().id);
    const closed = await s.runNow('b');
    await s.stopRun(stopped.id);
    expect(orvanta.callsOf('agent_stop')[0]!.args).toEqual({ sessionId: stopped.sessionId, agentId: stopped.agentId });
    expect(runOf(stopped.id)).toMatchObject({ outcome: 'stopped', reason: { code: 'stopped_by_you' } });

    // An agent's exit is settled a moment later: the clock is moved past that moment.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
    host.close(closed.sessionId!);
    await until(() => runOf(closed.id).outcome === 'stopped');
    await vi.advanceTimersByTimeAsync(EXIT_SETTLE_MS);
    expect(runOf(closed.id).reason).toMatchObject({ code: 'session_closed' });
    // Ended runs never change again.
    host.on(stopped.sessionId!).put({ ...host.on(stopped.sessionId!).agent(stopped.agentId!)!, running: true, status: 'running' });
    await vi.advanceTimersByTimeAsync(EXIT_SETTLE_MS);
    expect(runOf(stopped.id).outcome).toBe('stopped');
  });
});

describe('the end of a run by the page', () => {
  const quiet = () => automationFixture({ lastSlotAt: Date.now() + 86_400_000 * 2 });

  it('records a removed agent as stopped by the person', async () => {
    seed([quiet()]);
    const s = await startScheduler();
    const run = await s.runNow(automation().id);
    await orvanta.invoke('agent_remove', { sessionId: run.sessionId, agentId: run.agentId });
    await until(() => runOf(run.id).outcome === 'stopped');
    expect(runOf(run.id).reason).toMatchObject({ code: 'stopped_by_you' });
  });

  it('discards the session it made when the scheduler stops during the start', async () => {
    seed([quiet()]);
    const s = await startScheduler();
    // The scheduler stops (a sign-out) while the session is being made.
    host.fake.handlers.set('session_create', ((create) => (a: Record<string, unknown>) => {
      s.stop();
      return create(a);
    })(host.fake.handlers.get('session_create')!));
    const run = await s.runNow(automation().id);
    expect(run).toMatchObject({ outcome: 'stopped', reason: { code: 'session_closed' }, sessionId: null });
    expect(orvanta.callsOf('session_discard')).toHaveLength(1);
    expect(orvanta.callsOf('agent_start')).toHaveLength(0);
  });

  it('stops a run asked to stop while it was starting, once its agent runs', async () => {
    seed([quiet()]);
    const s = await startScheduler();
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    host.fake.handlers.set('session_create', ((create) => async (a: Record<string, unknown>) => {
      await held;
      return create(a);
    })(host.fake.handlers.get('session_create')!));
    const started = s.runNow(automation().id);
    await until(() => runs().length === 1);
    await s.stopRun(runs()[0]!.id);
    release();
    const run = await started;
    expect(orvanta.callsOf('agent_stop')).toHaveLength(1);
    expect(run).toMatchObject({ outcome: 'stopped', reason: { code: 'stopped_by_you' } });
  });
});

describe('a run of the orvanta agent', () => {
  const auto = () => automationFixture({ agent: ORVANTA_AGENT, lastSlotAt: Date.now() + 86_400_000 * 2 });
  const events = (run: AutomationRun, list: unknown[]) =>
    orvanta.emit('session://agent-turn', { sessionId: run.sessionId, agentId: run.agentId, gen: 1, seq: 1, kind: 'events', events: list });
  const assistant = (stopReason: string, extra: Record<string, unknown> = {}) => ({
    type: 'message_end',
    entry: { id: 'e2', kind: 'pi.assistant', model: [{ role: 'assistant', stopReason, ...extra }] },
  });

  it.each([
    ['a reply: done', [assistant('stop')], { outcome: 'done', reason: null }],
    ['a provider error: failed with its failure', [assistant('error', { errorMessage: '429: slow' })], { outcome: 'failed', reason: { code: 'turn_failed', error: '429: slow' } }],
    ['aborted: stopped', [assistant('aborted')], { outcome: 'stopped', reason: { code: 'stopped_by_you' } }],
    ['no reply at all: failed without a text', [], { outcome: 'failed', reason: { code: 'turn_failed' } }],
  ] as const)('sends the prompt and ends with its first turn: %s', async (_name, middle, expected) => {
    seed([auto()]);
    const s = await startScheduler();
    const run = await s.runNow(automation().id);
    expect(orvanta.callsOf('agent_start')[0]!.args.req).toEqual({ kind: 'orvanta', cols: 100, rows: 30 });
    const send = orvanta.callsOf('agent_send')[0]!.args;
    expect(send).toMatchObject({ sessionId: run.sessionId, agentId: run.agentId, op: { op: 'prompt', text: 'Look for trends' } });
    expect((send.op as { requestId: string }).requestId).toMatch(/^u:[0-9a-f-]{36}$/);
    expect(orvanta.listening('session://agent-turn')).toBe(1);

    events(run, [{ type: 'run_start', inputs: ['u:x'] }, { type: 'message_end', entry: { kind: 'pi.assistant', model: [{ stopReason: 'toolUse' }] } }]);
    events(run, [...middle, { type: 'run_end' }]);
    await until(() => runOf(run.id).outcome !== 'running', 'the turn to end');
    expect(runOf(run.id)).toMatchObject(expected);
    await until(() => orvanta.listening('session://agent-turn') === 0, 'the turn events to be let go');
  });

  it('prefers the failure sentence the desktop added', async () => {
    seed([auto()]);
    const s = await startScheduler();
    const run = await s.runNow(automation().id);
    const entry = { kind: 'pi.assistant', failure: { kind: 'limit_reached', message: 'OpenAI: limit reached.' }, model: [{ stopReason: 'error', errorMessage: '429' }] };
    events(run, [{ type: 'entry_appended', entry }, { type: 'run_end' }]);
    await until(() => runOf(run.id).outcome === 'failed');
    expect(runOf(run.id).reason).toEqual({ code: 'turn_failed', error: 'OpenAI: limit reached.' });
  });

  it.each([
    ['without an AI provider', () => (host.inner.choices = []), { code: 'no_provider' }],
    ['when the choices can’t be read', () => (host.inner.choices = undefined), { code: 'start_failed', error: 'Command providers_agent_choices not found' }],
  ])('fails %s', async (_name, arrange, reason) => {
    seed([auto()]);
    arrange();
    const s = await startScheduler();
    expect(await s.runNow(automation().id)).toMatchObject({ outcome: 'failed', reason });
  });

  it('fails when the agent is interrupted', async () => {
    seed([auto()]);
    const s = await startScheduler();
    const run = await s.runNow(automation().id);
    const session = host.on(run.sessionId!);
    session.put({ ...session.agent(run.agentId!)!, status: 'interrupted', running: false });
    await until(() => runOf(run.id).outcome === 'failed');
    expect(runOf(run.id).reason).toEqual({ code: 'agent_interrupted' });
  });
});

describe('ticks', () => {
  const at = (h: number, m: number) => new Date(2026, 2, 5, h, m).getTime();

  it('starts a late run of a slot within the window, and skips one past it', async () => {
    vi.useFakeTimers({ now: at(9, 40), toFake: ['Date', 'setInterval', 'clearInterval'] });
    seed([automationFixture({ lastSlotAt: at(8, 0) - 86_400_000 }), automationFixture({ id: 'b', name: 'Evening', schedule: { kind: 'daily', hour: 8, minute: 30 }, lastSlotAt: 0 })]);
    await startScheduler();
    await until(() => runs().length === 2 && runs().some((r) => r.outcome === 'running' && r.agentId !== null), 'the tick’s runs');
    const late = runs().find((r) => r.automationId === automationFixture().id)!;
    expect(late).toMatchObject({ trigger: 'schedule', scheduledFor: at(9, 0), late: true });
    const skipped = runs().find((r) => r.automationId === 'b')!;
    expect(skipped).toMatchObject({ outcome: 'skipped', reason: { code: 'missed', at: at(8, 30), graceMinutes: 60 } });
    expect(skips).toEqual([1]);
    expect(store.state('u1').file.automations.map((a) => a.lastSlotAt)).toEqual([at(9, 0), at(8, 30)]);
    expect(store.state('u1').file.aliveAt).toBe(at(9, 40));

    // Every 30 seconds again; a handled slot doesn't run twice, and later skips aren't told.
    await vi.advanceTimersByTimeAsync(TICK_MS);
    await until(() => store.state('u1').file.aliveAt === at(9, 40) + TICK_MS, 'the next tick');
    expect(runs()).toHaveLength(2);
    expect(skips).toEqual([1]);

    host.on(late.sessionId!).end(late.agentId!, { code: 0 });
    await until(() => runOf(late.id).outcome === 'done');
  });

  it('pauses a one-time automation after its slot', async () => {
    vi.useFakeTimers({ now: at(12, 0), toFake: ['Date', 'setInterval', 'clearInterval'] });
    seed([automationFixture({ schedule: { kind: 'once', date: '2026-03-05', hour: 9, minute: 0 }, lastSlotAt: 0 })]);
    await startScheduler();
    await until(() => runs().length === 1);
    expect(automation()).toMatchObject({ paused: true, lastSlotAt: at(9, 0) });
    expect(runs()[0]!.outcome).toBe('skipped');
  });

  it('does nothing while paused for a new sign-in', async () => {
    vi.useFakeTimers({ now: at(9, 5), toFake: ['Date', 'setInterval', 'clearInterval'] });
    seed([automationFixture({ lastSlotAt: 0 })]);
    scheduler = new Scheduler('u1', async <T,>() => projectAnswer() as T, store);
    scheduler.setPaused(true);
    await scheduler.start();
    expect(runs()).toHaveLength(0);
    scheduler.setPaused(false);
    await vi.advanceTimersByTimeAsync(TICK_MS);
    await until(() => runs().length === 1);
  });
});

describe('recovery at start', () => {
  it('ends the runs a quit left active', async () => {
    const a = automationFixture({ lastSlotAt: Date.now() + 86_400_000 * 2 });
    const open = host.fake.invoke('session_create', { project: { id: 'p1', name: 'Acme' }, name: 'Open one' });
    const snapshot = (await open) as { id: string };
    seed(
      [a],
      [
        runFixture({ id: 'never-started', outcome: 'running', createdAt: 500, startedAt: null }),
        runFixture({ id: 'closed', outcome: 'running', createdAt: 600, startedAt: 700, sessionId: 's-gone', agentId: 'a1' }),
        runFixture({ id: 'agent-gone', outcome: 'needs_you', createdAt: 800, startedAt: 900, sessionId: snapshot.id, agentId: 'a9' }),
        runFixture({ id: 'after-alive', outcome: 'running', createdAt: 5_000, startedAt: 6_000 }),
      ],
      2_000,
    );
    await startScheduler();
    expect(runOf('never-started')).toMatchObject({ outcome: 'stopped', reason: { code: 'app_quit', at: 2_000 }, endedAt: 2_000 });
    expect(runOf('closed')).toMatchObject({ outcome: 'stopped', reason: { code: 'app_quit', at: 2_000 } });
    expect(runOf('agent-gone')).toMatchObject({ outcome: 'stopped', reason: { code: 'stopped_by_you' } });
    expect(runOf('after-alive')).toMatchObject({ outcome: 'stopped', reason: { code: 'app_quit', at: 6_000 } });
    expect(orvanta.callsOf('session_get').filter((c) => c.args.sessionId === 's-gone')).toHaveLength(1);
  });
});
