// Carrying out one run (availability, project, session, sign-in, start, prompt) and the rules
// that turn what its agent does afterwards into the run's outcome.
import { t } from '@lingui/core/macro';

import { ApiError, type ApiRequestOptions } from '../account/api';
import { errorText } from '../lib/errorText';
import { invoke } from '../lib/ipc';
import { signInSessionAgents } from '../sessions/agentSignIn';
import { dateTime, requestId, sessionsClient, type AgentEntry, type ProjectInfo, type SessionSnapshot } from '../sessions/client';
import type { Automation, AutomationRun, Outcome, ProjectCopy, RunReason } from './model';

export const ORVANTA_KIND = 'orvanta';

export type RunPatch = Partial<AutomationRun>;

export interface RunResult {
  patch: RunPatch;
  /** A fresh copy of the project from the backend service. */
  project?: ProjectCopy;
  /** The session that later "reuse" runs go to. */
  reuseSessionId?: string;
}

export interface RunContext {
  userId: string;
  request: <T = unknown>(path: string, options?: ApiRequestOptions) => Promise<T>;
  /** The scheduler was stopped (sign-out, page closing). */
  stopped: () => boolean;
  /** Called once the agent runs, before the prompt is sent (the orvanta agent's turns are followed from here). */
  onStarted?: (sessionId: string, agentId: string) => Promise<void>;
}

const failed = (reason: RunReason, now = Date.now()): RunResult => ({ patch: { outcome: 'failed', reason, endedAt: now } });

function codeOf(e: unknown): string | undefined {
  return typeof e === 'object' && e !== null && typeof (e as { code?: unknown }).code === 'string' ? (e as { code: string }).code : undefined;
}

function infoOf(project: ProjectCopy): ProjectInfo {
  const text = (key: string) => (typeof project[key] === 'string' ? (project[key] as string) : '');
  return {
    id: project.id,
    name: project.name,
    description: text('description'),
    audience: text('audience'),
    voice: text('voice'),
    website: text('website'),
  };
}

/** The name of a new session made for one run: "Morning trend scan · Mar 7, 09:00". */
export function runSessionName(name: string, at: number): string {
  const when = dateTime(at);
  return t`${name} · ${when}`;
}

async function available(automation: Automation): Promise<RunResult | null> {
  try {
    if (automation.agent.kind === ORVANTA_KIND) {
      const answer = await invoke<{ choices?: unknown }>('providers_agent_choices');
      const choices = answer !== null && typeof answer === 'object' && Array.isArray(answer.choices) ? answer.choices : [];
      return choices.length > 0 ? null : failed({ code: 'no_provider' });
    }
    const detected = await sessionsClient.detect(false);
    const clis = Array.isArray(detected?.clis) ? detected.clis : [];
    return clis.some((c) => c.id === automation.agent.kind && c.found === true) ? null : failed({ code: 'agent_missing' });
  } catch (e) {
    return failed({ code: 'start_failed', error: errorText(e) });
  }
}

/** Carries out a run that has just been appended; the result is merged into it. */
export async function carryOut(automation: Automation, run: AutomationRun, ctx: RunContext): Promise<RunResult> {
  const missing = await available(automation);
  if (missing !== null) return missing;

  // The project, as the backend service has it now; without an answer the stored copy serves.
  let project = automation.project;
  let fresh: ProjectCopy | undefined;
  try {
    const answer = await ctx.request<ProjectCopy & { archived?: unknown }>(`/projects/${encodeURIComponent(automation.projectId)}`);
    if (answer !== null && typeof answer === 'object' && typeof answer.id === 'string' && typeof answer.name === 'string') {
      if (answer.archived === true) return failed({ code: 'project_gone' });
      fresh = answer;
      project = answer;
    }
  } catch (e) {
    if (e instanceof ApiError && e.status === 404) return failed({ code: 'project_gone' });
  }
  const withProject = (result: RunResult): RunResult => (fresh === undefined ? result : { ...result, project: fresh });

  // The session.
  let session: SessionSnapshot;
  let created = false;
  let reuseSessionId: string | undefined;
  try {
    if (automation.sessionMode === 'reuse') {
      const known = automation.reuseSessionId;
      let opened: SessionSnapshot | null = null;
      if (known !== null) {
        try {
          opened = await sessionsClient.open(known, ctx.userId, infoOf(project));
        } catch (e) {
          if (codeOf(e) !== 'not_found') throw e;
        }
      }
      if (opened === null) {
        opened = await sessionsClient.create(ctx.userId, infoOf(project), automation.name);
        created = true;
        reuseSessionId = opened.id;
      }
      session = opened;
    } else {
      session = await sessionsClient.create(ctx.userId, infoOf(project), runSessionName(automation.name, run.scheduledFor ?? Date.now()));
      created = true;
    }
  } catch (e) {
    return withProject(failed({ code: 'start_failed', error: errorText(e) }));
  }
  const withSession = (result: RunResult): RunResult => withProject(reuseSessionId === undefined ? result : { ...result, reuseSessionId });

  const stopIfStopped = async (): Promise<RunResult | null> => {
    if (!ctx.stopped()) return null;
    try {
      if (created) await sessionsClient.discard(session.id, ctx.userId);
      else await sessionsClient.close(session.id);
    } catch {
      // The session stays; the run ends all the same.
    }
    const now = Date.now();
    const result: RunResult = { patch: { outcome: 'stopped', reason: { code: 'session_closed', at: now }, endedAt: now } };
    // A discarded session can't be reused.
    return created ? withProject(result) : withSession(result);
  };
  const early = await stopIfStopped();
  if (early !== null) return early;

  let note: string | null = null;
  if (session.agentAuth === false) note = await signInSessionAgents(session.id, ctx.userId);
  const noted = (patch: RunPatch): RunPatch => (note === null ? patch : { ...patch, note });

  let agent: AgentEntry;
  try {
    agent = await sessionsClient.start(
      session.id,
      automation.agent.kind === ORVANTA_KIND
        ? { kind: ORVANTA_KIND, cols: 100, rows: 30 }
        : { kind: automation.agent.kind, prompt: automation.prompt, cols: 100, rows: 30 },
    );
  } catch (e) {
    const result = failed({ code: 'start_failed', error: errorText(e) });
    if (created) {
      try {
        await sessionsClient.discard(session.id, ctx.userId);
      } catch {
        // Left in the list; the person can discard it there.
      }
      // A discarded session can't be reused.
      return withProject({ ...result, patch: noted(result.patch) });
    }
    return withSession({ ...result, patch: noted({ ...result.patch, sessionId: session.id, sessionName: session.name }) });
  }
  const late = await stopIfStopped();
  if (late !== null) {
    const kept = created ? {} : { sessionId: session.id, sessionName: session.name, agentId: agent.id };
    return { ...late, patch: noted({ ...late.patch, ...kept }) };
  }

  const running: RunPatch = noted({
    outcome: 'running',
    startedAt: Date.now(),
    agentId: agent.id,
    sessionId: session.id,
    sessionName: session.name,
  });

  if (automation.agent.kind === ORVANTA_KIND) {
    try {
      await ctx.onStarted?.(session.id, agent.id);
      await sessionsClient.chatSend(session.id, agent.id, { op: 'prompt', requestId: requestId(), text: automation.prompt });
    } catch (e) {
      const now = Date.now();
      return withSession({ patch: { ...running, outcome: 'failed', reason: { code: 'start_failed', error: errorText(e) }, endedAt: now } });
    }
  }
  return withSession({ patch: running });
}

// ---- following the agent ----------------------------------------------------------------------

/** What the scheduler remembers of an active run while it follows it. */
export interface Following {
  /** The person stopped this run here. */
  stoppedByYou: boolean;
  /** The orvanta agent was seen working. */
  turnSeen: boolean;
  /** The orvanta agent's turn events are followed. */
  turnsFollowed: boolean;
}

export type AgentDecision =
  | { kind: 'patch'; patch: RunPatch }
  /** The desktop ended the agent and the person didn't stop it here: ask whether the session is still open. */
  | { kind: 'ask_session'; at: number }
  | null;

const end = (outcome: Outcome, reason: RunReason | null, at: number): AgentDecision => ({
  kind: 'patch',
  patch: { outcome, reason, endedAt: at },
});

function exitDecision(agent: AgentEntry, following: Following): AgentDecision {
  const exit = agent.exit!;
  if (exit.byApp) {
    if (following.stoppedByYou) return end('stopped', { code: 'stopped_by_you', at: exit.at }, exit.at);
    return { kind: 'ask_session', at: exit.at };
  }
  if (exit.success) return end('done', null, exit.at);
  if (typeof exit.code === 'number') return end('failed', { code: 'exit_code', exitCode: exit.code }, exit.at);
  return end('failed', { code: 'exit_signal' }, exit.at);
}

const stillActive = (outcome: Outcome): AgentDecision => ({ kind: 'patch', patch: { outcome } });

/** What an agent's view says about an active run of it (`following` may be updated). */
export function agentDecision(run: Pick<AutomationRun, 'agent'>, agent: AgentEntry, following: Following, now = Date.now()): AgentDecision {
  if (run.agent.kind !== ORVANTA_KIND) {
    if (agent.running) return stillActive(agent.waiting || agent.status === 'waiting' ? 'needs_you' : 'running');
    if (agent.exit !== null && agent.exit !== undefined) return exitDecision(agent, following);
    return null;
  }
  switch (agent.status) {
    case 'interrupted':
      return end('failed', { code: 'agent_interrupted' }, now);
    case 'no_provider':
      return end('failed', { code: 'no_provider' }, now);
    default:
      break;
  }
  if (agent.waiting || agent.status === 'waiting') return stillActive('needs_you');
  if (agent.status === 'working') {
    following.turnSeen = true;
    return stillActive('running');
  }
  if (agent.status === 'idle' && following.turnSeen && !following.turnsFollowed) return end('done', null, now);
  if (!agent.running && agent.status !== 'idle' && agent.status !== 'starting' && agent.exit !== null && agent.exit !== undefined) {
    return exitDecision(agent, following);
  }
  return stillActive('running');
}

/** The end of the orvanta agent's turn as its events tell it. */
export type TurnEnd = { outcome: 'done' } | { outcome: 'failed'; error: string } | { outcome: 'stopped' };

interface TurnEntry {
  kind?: unknown;
  failure?: { message?: unknown } | null;
  model?: Array<{ stopReason?: unknown; errorMessage?: unknown }>;
}

/** Reads one batch of turn events: the end so far, and whether the turn closed. */
export function readTurnEvents(events: unknown, endSoFar: TurnEnd | null): { end: TurnEnd | null; closed: boolean } {
  let current = endSoFar;
  if (!Array.isArray(events)) return { end: current, closed: false };
  for (const event of events) {
    if (typeof event !== 'object' || event === null) continue;
    const e = event as { type?: unknown; entry?: TurnEntry };
    if (e.type === 'run_start') current = null;
    else if ((e.type === 'message_end' || e.type === 'entry_appended') && e.entry?.kind === 'pi.assistant') {
      const message = Array.isArray(e.entry.model) ? e.entry.model[0] : undefined;
      const stop = message?.stopReason;
      if (stop === 'toolUse') continue;
      if (stop === 'error') {
        const failure = e.entry.failure?.message;
        const error = typeof failure === 'string' ? failure : typeof message?.errorMessage === 'string' ? message.errorMessage : '';
        current = { outcome: 'failed', error };
      } else if (stop === 'aborted') current = { outcome: 'stopped' };
      else current = { outcome: 'done' };
    } else if (e.type === 'run_end') {
      return { end: current ?? { outcome: 'failed', error: '' }, closed: true };
    }
  }
  return { end: current, closed: false };
}

/** The run's end once its turn has closed. */
export function turnPatch(end: TurnEnd, following: Following, now = Date.now()): RunPatch {
  if (end.outcome === 'stopped' || following.stoppedByYou) return { outcome: 'stopped', reason: { code: 'stopped_by_you', at: now }, endedAt: now };
  if (end.outcome === 'done') return { outcome: 'done', reason: null, endedAt: now };
  return { outcome: 'failed', reason: end.error === '' ? { code: 'turn_failed' } : { code: 'turn_failed', error: end.error }, endedAt: now };
}
