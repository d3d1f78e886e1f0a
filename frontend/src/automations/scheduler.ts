// The automations scheduler: while the workspace of a signed-in account is shown in the desktop
// app, it runs the account's automations on their schedules (a tick at start and every 30
// seconds), records slots missed while orvanta was closed, follows each active run's agent to
// its outcome, and ends the runs a quit left active. Nothing runs in a plain browser.
import { t } from '@lingui/core/macro';
import { useCallback, useEffect, useRef, useState } from 'react';

import type { ApiRequestOptions } from '../account/api';
import { errorText } from '../lib/errorText';
import { isDesktop } from '../lib/ipc';
import { useLatest } from '../lib/useLatest';
import {
  listen,
  sessionsClient,
  subscribeAgentTurns,
  type AgentEntry,
  type AgentEvent,
  type AgentTurnEvent,
  type PanelEvent,
  type SessionEvent,
} from '../sessions/client';
import type { ProjectRecord } from '../workspace/projectErrors';
import { isActive, uuidv7, type Automation, type AutomationRun, type Trigger } from './model';
import { agentDecision, carryOut, ORVANTA_KIND, readTurnEvents, turnPatch, type Following, type RunPatch, type TurnEnd } from './run';
import { decide } from './schedule';
import { automationsStore, type AutomationsStore } from './store';

export const TICK_MS = 30_000;
/** How long after an agent ended by the desktop the session is asked whether it is still open. */
export const EXIT_SETTLE_MS = 500;
const BUFFERED_EVENTS = 200;

type Request = <T = unknown>(path: string, options?: ApiRequestOptions) => Promise<T>;

export class DesktopOnlyError extends Error {}

function desktopOnly(): DesktopOnlyError {
  return new DesktopOnlyError(t`Runs only in the desktop app.`);
}

interface TurnFollow {
  runIds: Set<string>;
  end: TurnEnd | null;
  closed: TurnEnd | null;
  unsubscribe: (() => void) | null;
}

export interface SchedulerHooks {
  /** Skipped runs found by the first tick. */
  onSkipped?: (count: number) => void;
}

export class Scheduler {
  private stopped = false;
  private paused = false;
  private ticking = false;
  private firstTick = true;
  private timer: ReturnType<typeof setInterval> | null = null;
  private readonly stops: Array<() => void> = [];
  private readonly following = new Map<string, Following>();
  private readonly turns = new Map<string, TurnFollow>();
  private readonly chains = new Map<string, Promise<unknown>>();
  private starting = 0;
  private readonly buffered = new Map<string, AgentEvent[]>();
  private started: Promise<void> | null = null;

  constructor(
    readonly userId: string,
    private readonly request: Request,
    private readonly store: AutomationsStore = automationsStore,
    private readonly hooks: SchedulerHooks = {},
  ) {}

  /** Loads the store, ends what a quit left active, ticks once and then every 30 seconds. */
  start(): Promise<void> {
    this.started ??= (async () => {
      this.stops.push(
        listen<AgentEvent>('session://agent', (p) => this.onAgent(p)),
        listen<PanelEvent>('session://panel', (p) => this.onPanel(p)),
        listen<SessionEvent>('session://session', (p) => this.onSession(p)),
      );
      await this.store.load(this.userId);
      if (this.stopped) return;
      if (this.store.state(this.userId).status === 'ready') await this.recover();
      if (this.stopped) return;
      await this.tick();
      if (this.stopped) return;
      this.timer = setInterval(() => void this.tick(), TICK_MS);
    })();
    return this.started;
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    for (const stop of this.stops.splice(0)) stop();
    for (const follow of this.turns.values()) follow.unsubscribe?.();
    this.turns.clear();
  }

  setPaused(paused: boolean): void {
    this.paused = paused;
  }

  private file() {
    return this.store.state(this.userId).file;
  }

  private run(id: string): AutomationRun | undefined {
    return this.file().runs.find((r) => r.id === id);
  }

  private followingOf(runId: string): Following {
    let f = this.following.get(runId);
    if (f === undefined) {
      f = { stoppedByYou: false, turnSeen: false, turnsFollowed: false };
      this.following.set(runId, f);
    }
    return f;
  }

  /** Merges a patch into a run that is still active; ended runs never change. */
  private async patchActive(runId: string, patch: RunPatch): Promise<void> {
    const run = this.run(runId);
    if (run === undefined || !isActive(run)) return;
    const changes = Object.entries(patch).some(([key, value]) => JSON.stringify(run[key as keyof AutomationRun]) !== JSON.stringify(value));
    if (!changes) return;
    await this.store.updateRun(this.userId, runId, patch).catch(() => undefined);
    const after = this.run(runId);
    if (after !== undefined && !isActive(after)) this.forget(runId);
  }

  private forget(runId: string): void {
    this.following.delete(runId);
    for (const [key, follow] of this.turns) {
      follow.runIds.delete(runId);
      if (follow.runIds.size === 0) {
        follow.unsubscribe?.();
        this.turns.delete(key);
      }
    }
  }

  // ---- ticks ----------------------------------------------------------------------------------

  async tick(): Promise<void> {
    if (this.ticking || this.stopped || this.paused) return;
    if (this.store.state(this.userId).status !== 'ready') return;
    this.ticking = true;
    try {
      const now = Date.now();
      let skipped = 0;
      for (const automation of this.file().automations) {
        const decision = decide(automation, now);
        if (decision === null) continue;
        try {
          await this.store.schedulerUpdate(this.userId, automation.id, {
            lastSlotAt: decision.slot,
            ...(automation.schedule.kind === 'once' ? { paused: true } : {}),
          });
        } catch {
          // Deleted meanwhile.
          continue;
        }
        if (decision.kind === 'skip') {
          skipped += 1;
          const run = newRun(automation, 'schedule', decision.slot, false, now);
          run.outcome = 'skipped';
          run.reason = { code: 'missed', at: decision.slot, graceMinutes: automation.graceMinutes };
          run.endedAt = now;
          await this.store.appendRun(this.userId, run).catch(() => undefined);
        } else {
          void this.startRun(automation.id, 'schedule', decision.slot, decision.late).catch(() => undefined);
        }
      }
      if (this.firstTick && skipped > 0) this.hooks.onSkipped?.(skipped);
      this.firstTick = false;
      if (this.file().runs.some(isActive)) await this.store.setAlive(this.userId, now).catch(() => undefined);
    } finally {
      this.ticking = false;
    }
  }

  // ---- runs -----------------------------------------------------------------------------------

  /** Starts a run now, whatever the schedule and pause; resolves to the run once it has started (or failed to). */
  runNow(automationId: string): Promise<AutomationRun> {
    return this.startRun(automationId, 'manual', null, false);
  }

  private async startRun(automationId: string, trigger: Trigger, slot: number | null, late: boolean): Promise<AutomationRun> {
    const automation = this.file().automations.find((a) => a.id === automationId);
    if (automation === undefined) throw new Error(t`This automation is no longer on this computer.`);
    const run = newRun(automation, trigger, slot, late, Date.now());
    await this.store.appendRun(this.userId, run);
    const exec = () => this.execute(automationId, run);
    if (automation.sessionMode !== 'reuse') return exec();
    // Runs of one reused session go one after another, so the first makes the session.
    const previous = this.chains.get(automationId) ?? Promise.resolve();
    const next = previous.then(exec, exec);
    this.chains.set(automationId, next.catch(() => undefined));
    return next;
  }

  private async execute(automationId: string, run: AutomationRun): Promise<AutomationRun> {
    const automation = this.file().automations.find((a) => a.id === automationId);
    if (automation === undefined) {
      await this.patchActive(run.id, { outcome: 'failed', reason: { code: 'start_failed', error: t`This automation is no longer on this computer.` }, endedAt: Date.now() });
      return this.run(run.id) ?? run;
    }
    this.starting += 1;
    let result;
    try {
      result = await carryOut(automation, run, {
        userId: this.userId,
        request: this.request,
        stopped: () => this.stopped,
        onStarted: (sessionId, agentId) => this.followTurns(sessionId, agentId, run.id),
      });
    } catch (e) {
      result = { patch: { outcome: 'failed' as const, reason: { code: 'start_failed', error: errorText(e) }, endedAt: Date.now() } };
    } finally {
      this.starting -= 1;
    }
    const buffered = result.patch.sessionId == null ? [] : (this.buffered.get(result.patch.sessionId) ?? []);
    if (this.starting === 0) this.buffered.clear();

    await this.store.updateRun(this.userId, run.id, result.patch).catch(() => undefined);
    if (result.project !== undefined || result.reuseSessionId !== undefined) {
      await this.store
        .schedulerUpdate(this.userId, automationId, {
          ...(result.project === undefined ? {} : { project: result.project }),
          ...(result.reuseSessionId === undefined ? {} : { reuseSessionId: result.reuseSessionId }),
        })
        .catch(() => undefined);
    }
    const merged = this.run(run.id);
    if (merged === undefined || !isActive(merged)) {
      if (merged !== undefined) this.forget(run.id);
      return merged ?? { ...run, ...result.patch };
    }
    const sessionId = merged.sessionId;
    const agentId = merged.agentId;
    if (sessionId !== null && agentId !== null) {
      if (this.followingOf(run.id).stoppedByYou) {
        await this.stopRun(run.id).catch(() => undefined);
      } else {
        for (const event of buffered) await this.onAgent(event);
        await this.applyCurrentView(run.id, sessionId, agentId);
        const follow = this.turns.get(`${sessionId}/${agentId}`);
        if (follow?.closed != null) await this.closeTurn(`${sessionId}/${agentId}`);
      }
    }
    return this.run(run.id) ?? merged;
  }

  private async applyCurrentView(runId: string, sessionId: string, agentId: string): Promise<void> {
    let agent: AgentEntry | undefined;
    try {
      agent = (await sessionsClient.get(sessionId)).agents.find((a) => a.id === agentId);
    } catch {
      return;
    }
    if (agent !== undefined) await this.applyAgent(runId, agent);
  }

  /** Stops a run's agent and records that the person stopped it. */
  async stopRun(runId: string): Promise<void> {
    if (!isDesktop()) throw desktopOnly();
    const run = this.run(runId);
    if (run === undefined || !isActive(run)) return;
    this.followingOf(runId).stoppedByYou = true;
    // Still starting: the start stops its agent once it has one.
    if (run.sessionId === null || run.agentId === null) return;
    await sessionsClient.stop(run.sessionId, run.agentId);
    const now = Date.now();
    await this.patchActive(runId, { outcome: 'stopped', reason: { code: 'stopped_by_you', at: now }, endedAt: now });
  }

  // ---- following the agents ---------------------------------------------------------------------

  private activeRunsOf(sessionId: string, agentId?: string): AutomationRun[] {
    return this.file().runs.filter((r) => isActive(r) && r.sessionId === sessionId && (agentId === undefined || r.agentId === agentId));
  }

  private async applyAgent(runId: string, agent: AgentEntry): Promise<void> {
    const run = this.run(runId);
    if (run === undefined || !isActive(run)) return;
    const decision = agentDecision(run, agent, this.followingOf(runId));
    if (decision === null) return;
    if (decision.kind === 'patch') {
      await this.patchActive(runId, decision.patch);
      return;
    }
    const sessionId = run.sessionId;
    setTimeout(() => {
      void (async () => {
        let open = false;
        if (sessionId !== null) {
          try {
            await sessionsClient.get(sessionId);
            open = true;
          } catch {
            open = false;
          }
        }
        const reason = open ? { code: 'stopped_by_you', at: decision.at } : { code: 'session_closed', at: decision.at };
        await this.patchActive(runId, { outcome: 'stopped', reason, endedAt: decision.at });
      })();
    }, EXIT_SETTLE_MS);
  }

  private async onAgent(payload: AgentEvent): Promise<void> {
    if (typeof payload !== 'object' || payload === null || typeof payload.sessionId !== 'string') return;
    if (this.starting > 0) {
      const list = this.buffered.get(payload.sessionId) ?? [];
      if (list.length < BUFFERED_EVENTS) list.push(payload);
      this.buffered.set(payload.sessionId, list);
    }
    if ('removed' in payload) {
      const now = Date.now();
      for (const run of this.activeRunsOf(payload.sessionId, payload.removed)) {
        await this.patchActive(run.id, { outcome: 'stopped', reason: { code: 'stopped_by_you', at: now }, endedAt: now });
      }
      return;
    }
    const agent = payload.agent;
    if (typeof agent !== 'object' || agent === null || typeof agent.id !== 'string') return;
    for (const run of this.activeRunsOf(payload.sessionId, agent.id)) await this.applyAgent(run.id, agent);
  }

  private async onPanel(payload: PanelEvent): Promise<void> {
    const view = payload?.view;
    if (typeof payload?.sessionId !== 'string' || typeof view !== 'object' || view === null || view.kind !== 'question') return;
    const answered = view.answer !== null && view.answer !== undefined;
    for (const run of this.activeRunsOf(payload.sessionId, view.agentId)) {
      await this.patchActive(run.id, { outcome: answered ? 'running' : 'needs_you' });
    }
  }

  private async onSession(payload: SessionEvent): Promise<void> {
    if (typeof payload?.sessionId !== 'string' || payload.reason === 'created') return;
    const now = Date.now();
    for (const run of this.activeRunsOf(payload.sessionId)) {
      await this.patchActive(run.id, { outcome: 'stopped', reason: { code: 'session_closed', at: now }, endedAt: now });
    }
  }

  private async followTurns(sessionId: string, agentId: string, runId: string): Promise<void> {
    const key = `${sessionId}/${agentId}`;
    this.followingOf(runId).turnsFollowed = true;
    let follow = this.turns.get(key);
    if (follow !== undefined) {
      follow.runIds.add(runId);
      return;
    }
    follow = { runIds: new Set([runId]), end: null, closed: null, unsubscribe: null };
    this.turns.set(key, follow);
    const unsubscribe = await subscribeAgentTurns(sessionId, agentId, (event) => void this.onTurn(key, event));
    if (this.turns.get(key) === follow && !this.stopped) follow.unsubscribe = unsubscribe;
    else unsubscribe();
  }

  private async onTurn(key: string, event: AgentTurnEvent): Promise<void> {
    const follow = this.turns.get(key);
    if (follow === undefined || follow.closed !== null || event.kind !== 'events') return;
    const read = readTurnEvents(event.events, follow.end);
    follow.end = read.end;
    if (read.closed && read.end !== null) {
      follow.closed = read.end;
      await this.closeTurn(key);
    }
  }

  /** The turn closed: every active run of the agent ends, and its turns are no longer followed. */
  private async closeTurn(key: string): Promise<void> {
    const follow = this.turns.get(key);
    if (follow === undefined || follow.closed === null) return;
    const now = Date.now();
    let waiting = false;
    for (const runId of [...follow.runIds]) {
      const run = this.run(runId);
      // Its start hasn't been recorded yet: the start applies the end once it is.
      if (run !== undefined && isActive(run) && run.agentId === null) {
        waiting = true;
        continue;
      }
      const following = this.followingOf(runId);
      following.turnsFollowed = false;
      await this.patchActive(runId, turnPatch(follow.closed, following, now));
    }
    if (waiting) return;
    follow.unsubscribe?.();
    this.turns.delete(key);
  }

  // ---- recovery ---------------------------------------------------------------------------------

  /** Ends or picks up again the runs that were active when orvanta last ended. */
  async recover(): Promise<void> {
    const file = this.file();
    const sessions = new Map<string, Promise<AgentEntry[] | null>>();
    for (const run of file.runs.filter(isActive)) {
      const quitAt = Math.max(file.aliveAt ?? 0, run.startedAt ?? run.createdAt);
      const quit = () => this.patchActive(run.id, { outcome: 'stopped', reason: { code: 'app_quit', at: quitAt }, endedAt: quitAt });
      if (run.sessionId === null || run.agentId === null) {
        await quit();
        continue;
      }
      const sessionId = run.sessionId;
      let read = sessions.get(sessionId);
      if (read === undefined) {
        read = sessionsClient.get(sessionId).then(
          (s) => s.agents,
          () => null,
        );
        sessions.set(sessionId, read);
      }
      const agents = await read;
      if (agents === null) {
        await quit();
        continue;
      }
      const agent = agents.find((a) => a.id === run.agentId);
      if (agent === undefined) {
        const now = Date.now();
        await this.patchActive(run.id, { outcome: 'stopped', reason: { code: 'stopped_by_you', at: now }, endedAt: now });
        continue;
      }
      await this.applyAgent(run.id, agent);
      const after = this.run(run.id);
      if (after !== undefined && isActive(after) && after.agent.kind === ORVANTA_KIND) await this.followTurns(sessionId, run.agentId, run.id);
    }
  }
}

function newRun(automation: Automation, trigger: Trigger, slot: number | null, late: boolean, now: number): AutomationRun {
  return {
    id: uuidv7(now),
    automationId: automation.id,
    projectId: automation.projectId,
    name: automation.name,
    prompt: automation.prompt,
    agent: { ...automation.agent },
    trigger,
    scheduledFor: slot,
    late,
    createdAt: now,
    startedAt: null,
    endedAt: null,
    outcome: 'running',
    reason: null,
    note: null,
    sessionId: null,
    sessionName: null,
    agentId: null,
  };
}

// ---- the page's scheduler --------------------------------------------------------------------

const current = new Map<string, Scheduler>();

/** Starts a run of an automation now (the desktop app only). */
export function automationRunNow(userId: string, automationId: string): Promise<AutomationRun> {
  const scheduler = current.get(userId);
  if (!isDesktop() || scheduler === undefined) return Promise.reject(desktopOnly());
  return scheduler.runNow(automationId);
}

/** Stops a run (the desktop app only). */
export function automationStopRun(userId: string, runId: string): Promise<void> {
  const scheduler = current.get(userId);
  if (!isDesktop() || scheduler === undefined) return Promise.reject(desktopOnly());
  return scheduler.stopRun(runId);
}

export interface SchedulerOptions {
  userId: string;
  request: Request;
  paused: boolean;
  /** Tells a failed write of the scheduler's changes. */
  onNotice?: (text: string) => void;
}

export interface SchedulerState {
  /** Scheduled runs skipped because orvanta was closed, counted once after start. */
  skipped: number;
  /** Counts the reports of skipped runs, the same count reported again included. */
  skippedSeq?: number;
  clearSkipped: () => void;
}

export interface AutomationsSnapshot {
  automations: Array<{ id: string; project: ProjectRecord }>;
  runs: Array<{ id: string; automationId: string; outcome: string }>;
}

/** Runs the account's automations while the workspace is shown (desktop only). */
export function useAutomationsScheduler({ userId, request, paused, onNotice }: SchedulerOptions): SchedulerState {
  const [report, setReport] = useState({ skipped: 0, skippedSeq: 0 });
  const clearSkipped = useCallback(() => setReport((was) => ({ ...was, skipped: 0 })), []);
  const requestRef = useLatest(request);
  const schedulerRef = useRef<Scheduler | null>(null);
  const pausedRef = useLatest(paused);

  useEffect(() => {
    void automationsStore.load(userId);
    if (!isDesktop()) return;
    const scheduler = new Scheduler(userId, (path, options) => requestRef.current(path, options), automationsStore, {
      onSkipped: (count) => setReport((was) => ({ skipped: count, skippedSeq: was.skippedSeq + 1 })),
    });
    scheduler.setPaused(pausedRef.current);
    schedulerRef.current = scheduler;
    current.set(userId, scheduler);
    void scheduler.start();
    return () => {
      scheduler.stop();
      if (current.get(userId) === scheduler) current.delete(userId);
      schedulerRef.current = null;
    };
  }, [userId, requestRef, pausedRef]);

  useEffect(() => {
    schedulerRef.current?.setPaused(paused);
  }, [paused]);

  const noticeRef = useLatest(onNotice);
  useEffect(() => {
    let last: string | null = null;
    return automationsStore.states.subscribe(() => {
      const error = automationsStore.state(userId).writeError;
      if (error !== null && error !== last) noticeRef.current?.(error);
      last = error;
    });
  }, [userId, noticeRef]);

  return { skipped: report.skipped, skippedSeq: report.skippedSeq, clearSkipped };
}

/** The user's automations and their recent runs. */
export async function automationsSnapshot(userId: string): Promise<AutomationsSnapshot> {
  await automationsStore.load(userId);
  const { file } = automationsStore.state(userId);
  return {
    automations: file.automations.map((a) => ({ id: a.id, project: a.project as ProjectRecord })),
    runs: file.runs.map((r) => ({ id: r.id, automationId: r.automationId, outcome: r.outcome })),
  };
}
