// Where each of the two weekly jobs stands (the site audit and the AI-answers check), worked out
// from the desktop's settings, the job's automation and its runs, and the snapshots saved to the
// account; which notices the page shows for it; and why an ask would be refused now. Pure: the
// page feeds in what its stores hold.

/** The desktop's settings of a project, as far as the page reads them. */
export interface ConfigFacts {
  automationId?: string | null | undefined;
  siteFolder?: string | null | undefined;
  answersAutomationId?: string | null | undefined;
  assistants?: readonly string[] | null | undefined;
}

/** An automation of this computer, as far as the statuses read it. */
export interface AutomationFacts {
  id: string;
  paused: boolean;
  graceMinutes?: number | undefined;
  sessionMode?: string | undefined;
  reuseSessionId?: string | null | undefined;
}

/** One run of an automation. */
export interface RunFacts {
  outcome: string;
  reason?: { code?: string | undefined } | null | undefined;
  sessionId?: string | null | undefined;
  startedAt?: number | null | undefined;
  createdAt?: number | null | undefined;
  scheduledFor?: number | null | undefined;
  endedAt?: number | null | undefined;
}

/** A saved snapshot (audit or AI-answers check) as its list item gives it. */
export interface SnapshotFacts {
  id?: string | undefined;
  sessionId?: string | null | undefined;
  auditedAt?: string | number | null | undefined;
}

/** The running ask of a project (what `visibility://asking` hands over). */
export interface AskFacts {
  askId?: string | undefined;
  state?: string | undefined;
  sessionId?: string | undefined;
  startedAt?: number | undefined;
}

/** Whether the automations of this computer have been read. */
export type AutomationsRead = 'ready' | 'loading' | 'error';

export type AuditStatus =
  | 'unknown'
  | 'off'
  | 'elsewhere'
  | 'deleted'
  | 'running'
  | 'paused'
  | 'failed'
  | 'missed'
  | 'skipped'
  | 'no_result'
  | 'pending'
  | 'done';

export type AnswersStatus = AuditStatus | 'setup';

/** A snapshot saved this long before its run's start still belongs to it (clocks and queues drift). */
export const MATCH_SLACK_MS = 10 * 60_000;

function timeOf(value: string | number | null | undefined): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string' || value === '') return null;
  const parsed = Date.parse(value);
  return Number.isNaN(parsed) ? null : parsed;
}

/**
 * Whether a run saved the snapshot: same session, and saved no earlier than ten minutes before
 * the run started (or was made, when it hasn't started). A snapshot whose time can't be read
 * doesn't match: it can't be told apart from an older one of the same session.
 */
export function runMatchesSnapshot(run: Pick<RunFacts, 'sessionId' | 'startedAt' | 'createdAt'>, snapshot: SnapshotFacts): boolean {
  if (typeof run.sessionId !== 'string' || run.sessionId === '' || snapshot.sessionId !== run.sessionId) return false;
  const saved = timeOf(snapshot.auditedAt);
  if (saved === null) return false;
  const start = run.startedAt ?? run.createdAt;
  if (typeof start !== 'number' || !Number.isFinite(start)) return true;
  return saved >= start - MATCH_SLACK_MS;
}

const anyMatch = (run: Pick<RunFacts, 'sessionId' | 'startedAt' | 'createdAt'>, items: readonly SnapshotFacts[]) =>
  items.some((item) => runMatchesSnapshot(run, item));

const activeRun = (run: RunFacts | undefined): boolean => run !== undefined && (run.outcome === 'running' || run.outcome === 'needs_you');

/** What a job's status is worked out from, once its automation is known to be configured. */
export interface RunRulesInput {
  automation: AutomationFacts | undefined;
  automations: AutomationsRead;
  /** The automation's runs, newest first. */
  runs: readonly RunFacts[];
  /** The saved snapshots of the job, newest first. */
  items: readonly SnapshotFacts[];
  /** The snapshot list has been read (it may be empty). */
  listKnown: boolean;
}

/** The rules shared by both jobs once an automation id is configured. */
function runRules({ automation, automations, runs, items, listKnown }: RunRulesInput): AuditStatus {
  if (automation === undefined) return automations === 'ready' ? 'deleted' : 'unknown';
  const run = runs[0];
  if (activeRun(run) && !anyMatch(run!, items)) return 'running';
  if (automation.paused) return 'paused';
  if (run !== undefined) {
    if (run.outcome === 'failed') return 'failed';
    if (run.outcome === 'skipped') return run.reason?.code === 'missed' ? 'missed' : 'skipped';
    if ((run.outcome === 'done' || run.outcome === 'stopped') && listKnown && !anyMatch(run, items)) return 'no_result';
  }
  return listKnown && items.length === 0 ? 'pending' : 'done';
}

const filled = (text: string | null | undefined): text is string => typeof text === 'string' && text !== '';
const hasAssistants = (config: ConfigFacts) => Array.isArray(config.assistants) && config.assistants.length > 0;

export interface AuditStatusInput extends RunRulesInput {
  config: ConfigFacts | null | undefined;
}

export function auditStatus(input: AuditStatusInput): AuditStatus {
  let config = input.config ?? null;
  // Settings that only the AI-answers check wrote say nothing about the audit.
  if (config !== null && !filled(config.automationId) && !filled(config.siteFolder) && (filled(config.answersAutomationId) || hasAssistants(config))) {
    config = null;
  }
  if (config === null) {
    if (input.items.length > 0) return 'elsewhere';
    return input.listKnown ? 'off' : 'unknown';
  }
  if (!filled(config.automationId)) return 'off';
  return runRules(input);
}

export type AuditNotice =
  | 'browser'
  | 'missed'
  | 'skipped'
  | 'failed'
  | 'no_result'
  | 'paused'
  | 'deleted'
  | 'off'
  | 'elsewhere'
  | 'unreadable'
  | 'folder_missing'
  | 'needs';

export type AuditBlocked = 'browser' | 'running' | 'off';

export interface AuditPageInput extends AuditStatusInput {
  desktop: boolean;
  /** The desktop's review state has been read (or is held from before). */
  reviewArrived: boolean;
  /** The snapshot list failed to load. */
  listFailed: boolean;
  /** The review state's folder facts: whether the configured site folder exists. */
  folderExists?: boolean | null | undefined;
  /** Changes waiting for the person. */
  pending: number;
}

export interface AuditPageModel {
  phase: 'loading' | 'intro' | 'page';
  audit: AuditStatus;
  run: RunFacts | undefined;
  notices: AuditNotice[];
  reportOnly: boolean;
  folderMissing: boolean;
  empty: 'running' | 'pending' | null;
  runPrimary: boolean;
  runBlocked: AuditBlocked | null;
  pending: number;
}

/** The status notices that stand for themselves, whatever the phase. */
const RUN_NOTICES = new Set<AuditStatus>(['missed', 'skipped', 'failed', 'no_result', 'paused', 'deleted']);

function auditPhase(input: AuditPageInput): AuditPageModel['phase'] {
  if (input.desktop && !input.reviewArrived) return 'loading';
  if (!filled(input.config?.automationId)) {
    if (input.listKnown && input.items.length === 0) return 'intro';
    if (!input.listKnown && !input.listFailed) return 'loading';
  }
  return 'page';
}

export function auditPageModel(input: AuditPageInput): AuditPageModel {
  const audit = auditStatus(input);
  const phase = auditPhase(input);
  const config = input.config ?? null;
  const folder = config?.siteFolder;
  const folderMissing = filled(folder) && input.folderExists === false;
  const pending = Math.max(0, Number.isFinite(input.pending) ? input.pending : 0);
  const notices: AuditNotice[] = [];
  if (!input.desktop) notices.push('browser');
  else {
    if (RUN_NOTICES.has(audit)) notices.push(audit as AuditNotice);
    if ((audit === 'off' || audit === 'elsewhere') && phase === 'page') notices.push(audit);
    if (audit === 'unknown' && input.automations === 'error' && filled(config?.automationId)) notices.push('unreadable');
    if (folderMissing) notices.push('folder_missing');
    if (pending > 0) notices.push('needs');
  }
  const noAudit = input.items.length === 0;
  let runBlocked: AuditBlocked | null = null;
  if (!input.desktop) runBlocked = 'browser';
  else if (audit === 'running') runBlocked = 'running';
  else if (input.automation === undefined || !filled(config?.automationId)) runBlocked = 'off';
  return {
    phase,
    audit,
    run: input.runs[0],
    notices,
    reportOnly: !filled(folder),
    folderMissing,
    empty: noAudit && (audit === 'running' || audit === 'pending') ? audit : null,
    runPrimary: noAudit,
    runBlocked,
    pending,
  };
}

// ---- AI answers --------------------------------------------------------------------------------

/** An assistant of a full AI-answers check (`answers.assistants`). */
export interface CheckedAssistant {
  id: string;
  name?: string | undefined;
  state?: string | undefined;
  reason?: string | null | undefined;
  credential?: string | null | undefined;
  asked?: number | null | undefined;
}

/** An assistant of a check's summary (`summary.assistants`). */
export interface SummaryAssistant {
  id: string;
  state?: string | undefined;
  answered?: number | null | undefined;
}

/** An entry as saved, whose id may be missing. */
type Unnamed<T extends { id: string }> = Omit<T, 'id'> & { id?: string | undefined };

/** The newest full check, as far as the notices read it. */
export interface FullCheckFacts extends SnapshotFacts {
  answers?: { assistants?: ReadonlyArray<Unnamed<CheckedAssistant>> | undefined } | null | undefined;
  summary?: { assistants?: ReadonlyArray<Unnamed<SummaryAssistant>> | undefined } | null | undefined;
}

export interface AnswersStatusInput extends RunRulesInput {
  config: ConfigFacts | null | undefined;
  ask: AskFacts | null | undefined;
  /** The saved settings' version; null while they aren't known. */
  settingsVersion: number | null;
}

export function answersStatus(input: AnswersStatusInput): AnswersStatus {
  const ask = input.ask;
  if (ask?.state === 'running' && !anyMatch({ sessionId: ask.sessionId ?? null, startedAt: ask.startedAt ?? null }, input.items)) return 'running';
  const config = input.config ?? null;
  if (!filled(config?.answersAutomationId)) {
    if (config !== null && hasAssistants(config)) return 'off';
    if (!input.listKnown && input.settingsVersion === null) return 'unknown';
    if (input.items.length > 0 || (input.settingsVersion ?? 0) > 0) return 'elsewhere';
    return 'setup';
  }
  return runRules(input);
}

export type AnswersNotice = Exclude<AuditNotice, 'folder_missing' | 'needs'> | 'none_asked' | 'not_asked' | 'limited';

export type AskBlocked = 'browser' | 'running' | 'refused' | 'unreadable' | 'off';

export interface AnswersPageInput extends AnswersStatusInput {
  desktop: boolean;
  reviewArrived: boolean;
  listFailed: boolean;
  /** The newest full check the store holds. */
  latest: FullCheckFacts | null | undefined;
  /** What `askRefusal` gives for an ask now (only looked at when there is an automation). */
  refusal: AskRefusal | null;
}

export interface AnswersPageModel {
  phase: 'loading' | 'intro' | 'section';
  status: AnswersStatus;
  run: RunFacts | undefined;
  notices: AnswersNotice[];
  empty: 'running' | 'pending' | null;
  askPrimary: boolean;
  askBlocked: AskBlocked | null;
  askInNotice: boolean;
  notAsked: CheckedAssistant[];
  limited: CheckedAssistant[];
  /** The newest check has assistants and none of them was asked. */
  noneAsked: boolean;
}

const ANSWERS_RUN_NOTICES = new Set<AnswersStatus>(['missed', 'skipped', 'failed', 'no_result', 'paused', 'deleted', 'off', 'elsewhere']);
/** The notices whose actions include asking now. */
const ASKING_NOTICES = new Set<AnswersNotice>(['missed', 'skipped', 'failed', 'no_result']);

function answersPhase(input: AnswersPageInput, status: AnswersStatus): AnswersPageModel['phase'] {
  if (input.desktop && !input.reviewArrived) return 'loading';
  if (status === 'setup') return 'intro';
  if (!filled(input.config?.answersAutomationId) && input.items.length === 0 && input.settingsVersion === 0 && status !== 'running') return 'intro';
  if (!input.listKnown && !input.listFailed) return 'loading';
  return 'section';
}

/** The newest check's assistants, but only when the full check held is the newest one listed. */
function newestAssistants(input: AnswersPageInput): readonly CheckedAssistant[] {
  const latest = input.latest;
  const newest = input.items[0];
  if (latest === null || latest === undefined || newest === undefined || latest.id === undefined || latest.id !== newest.id) return [];
  const list = latest.answers?.assistants;
  return Array.isArray(list) ? list.filter((a): a is CheckedAssistant => typeof a === 'object' && a !== null && typeof a.id === 'string') : [];
}

function askBlockedOf(input: AnswersPageInput, status: AnswersStatus): AskBlocked | null {
  if (!input.desktop) return 'browser';
  if (status === 'running' || input.ask?.state === 'running') return 'running';
  if (filled(input.config?.answersAutomationId) && input.automation !== undefined) return input.refusal === null ? null : 'refused';
  return input.automations === 'error' ? 'unreadable' : 'off';
}

export function answersPageModel(input: AnswersPageInput): AnswersPageModel {
  const status = answersStatus(input);
  const phase = answersPhase(input, status);
  const assistants = newestAssistants(input);
  const notAsked = assistants.filter((a) => a.state === 'skipped');
  const limited = assistants.filter((a) => a.state === 'limited');
  const noneAsked = assistants.length > 0 && !assistants.some((a) => a.state === 'asked');
  const notices: AnswersNotice[] = [];
  if (!input.desktop) notices.push('browser');
  if (phase === 'section') {
    if (input.desktop && ANSWERS_RUN_NOTICES.has(status)) notices.push(status as AnswersNotice);
    if (input.desktop && status === 'unknown' && input.automations === 'error' && filled(input.config?.answersAutomationId)) notices.push('unreadable');
    if (status !== 'running') {
      if (noneAsked) notices.push('none_asked');
      else {
        if (notAsked.length > 0) notices.push('not_asked');
        if (limited.length > 0) notices.push('limited');
      }
    }
  }
  const noCheck = input.items.length === 0;
  return {
    phase,
    status,
    run: input.runs[0],
    notices,
    empty: noCheck && (status === 'running' || status === 'pending') ? status : null,
    askPrimary: noCheck,
    askBlocked: askBlockedOf(input, status),
    askInNotice: notices.some((n) => ASKING_NOTICES.has(n)),
    notAsked,
    limited,
    noneAsked,
  };
}

// ---- refusing an ask ---------------------------------------------------------------------------

/** The ask limits as the desktop reports them. */
export interface BoundsFacts {
  perDay?: number | undefined;
  left?: number | undefined;
  nextAt?: number | null | undefined;
  perSession?: number | undefined;
  sessions?: ReadonlyArray<{ sessionId?: string | undefined; left?: number | undefined; nextAt?: number | null | undefined }> | undefined;
  damaged?: boolean | undefined;
}

/** An assistant this computer can ask, as `visibility_assistants` lists it. */
export interface AssistantFacts {
  id: string;
  available?: boolean | undefined;
  credential?: string | null | undefined;
}

export type AskRefusal =
  | { kind: 'damaged'; nextAt: number | null }
  | { kind: 'day'; nextAt: number | null; limit: number }
  | { kind: 'session'; nextAt: number | null; limit: number }
  | { kind: 'no_assistant' }
  | { kind: 'no_website' };

export interface AskRefusalInput {
  bounds: BoundsFacts | null | undefined;
  /** The assistant ids chosen to be asked. */
  chosen: readonly string[] | null | undefined;
  /** This computer's assistants; null when the list isn't known. */
  assistants: readonly AssistantFacts[] | null;
  website: string | null | undefined;
  automation: Pick<AutomationFacts, 'sessionMode' | 'reuseSessionId'> | null | undefined;
}

const DAY_LIMIT = 3;
const SESSION_LIMIT = 3;
const numberOr = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const timeOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

/** Why an ask started now would be refused, or null when it would start. */
export function askRefusal({ bounds, chosen, assistants, website, automation }: AskRefusalInput): AskRefusal | null {
  if (bounds !== null && bounds !== undefined) {
    if (bounds.damaged === true) return { kind: 'damaged', nextAt: timeOrNull(bounds.nextAt) };
    if (typeof bounds.left === 'number' && bounds.left <= 0) return { kind: 'day', nextAt: timeOrNull(bounds.nextAt), limit: numberOr(bounds.perDay, DAY_LIMIT) };
    const reused = automation?.sessionMode === 'reuse' ? automation.reuseSessionId : null;
    if (filled(reused)) {
      const bound = (Array.isArray(bounds.sessions) ? bounds.sessions : []).find((s) => s?.sessionId === reused);
      if (bound !== undefined && typeof bound.left === 'number' && bound.left <= 0) {
        return { kind: 'session', nextAt: timeOrNull(bound.nextAt), limit: numberOr(bounds.perSession, SESSION_LIMIT) };
      }
    }
  }
  if (typeof website !== 'string' || website.trim() === '') return { kind: 'no_website' };
  const ids = Array.isArray(chosen) ? chosen : [];
  if (ids.length === 0) return { kind: 'no_assistant' };
  if (assistants !== null && !assistants.some((a) => ids.includes(a.id) && a.available === true && filled(a.credential))) return { kind: 'no_assistant' };
  return null;
}
