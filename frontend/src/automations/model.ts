// The records of automations and their runs as the store file keeps them, the checks an entry
// must pass to be used, and their time-ordered ids. Entries that fail the checks are kept aside
// as they were read, so that a later write puts them back unchanged.

export type ScheduleKind = 'hourly' | 'daily' | 'weekdays' | 'weekly' | 'once';

export type Schedule =
  | { kind: 'hourly'; minute: number }
  | { kind: 'daily'; hour: number; minute: number }
  | { kind: 'weekdays'; hour: number; minute: number }
  | { kind: 'weekly'; day: number; hour: number; minute: number }
  | { kind: 'once'; date: string; hour: number; minute: number };

export interface AgentRef {
  /** A catalog program's id, or "orvanta" for the orvanta agent. */
  kind: string;
  name: string;
  mono: string;
}

export interface ProjectCopy {
  id: string;
  name: string;
  [field: string]: unknown;
}

export type SessionMode = 'new' | 'reuse';

export interface Automation {
  id: string;
  projectId: string;
  project: ProjectCopy;
  name: string;
  prompt: string;
  agent: AgentRef;
  sessionMode: SessionMode;
  reuseSessionId: string | null;
  schedule: Schedule;
  graceMinutes: number;
  paused: boolean;
  lastSlotAt: number;
  createdAt: number;
  updatedAt: number;
}

export type Outcome = 'running' | 'needs_you' | 'done' | 'failed' | 'skipped' | 'stopped';
export type Trigger = 'schedule' | 'manual';

export type ReasonCode =
  | 'missed'
  | 'exit_code'
  | 'exit_signal'
  | 'agent_missing'
  | 'no_provider'
  | 'project_gone'
  | 'start_failed'
  | 'turn_failed'
  | 'agent_interrupted'
  | 'session_closed'
  | 'app_quit'
  | 'stopped_by_you';

export interface RunReason {
  code: ReasonCode | string;
  at?: number;
  graceMinutes?: number;
  exitCode?: number;
  error?: string;
}

export interface AutomationRun {
  id: string;
  automationId: string;
  projectId: string;
  name: string;
  prompt: string;
  agent: AgentRef;
  trigger: Trigger;
  scheduledFor: number | null;
  late: boolean;
  createdAt: number;
  startedAt: number | null;
  endedAt: number | null;
  outcome: Outcome;
  reason: RunReason | null;
  note: string | null;
  sessionId: string | null;
  sessionName: string | null;
  agentId: string | null;
}

export interface AutomationsFile {
  v: 1;
  automations: Automation[];
  runs: AutomationRun[];
  aliveAt: number | null;
}

/** A file as read: the usable entries, and the ones that could not be read, kept as they were. */
export interface ReadFile {
  file: AutomationsFile;
  unreadable: {
    automations: unknown[];
    runs: unknown[];
    /** The whole value, when it was not a file at all. */
    whole: unknown;
  };
}

export const OUTCOMES: readonly Outcome[] = ['running', 'needs_you', 'done', 'failed', 'skipped', 'stopped'];
export const GRACE_CHOICES: readonly number[] = [15, 60, 360, 720, 1440];
export const RUNS_PER_AUTOMATION = 50;
export const NAME_MAX = 120;
export const PROMPT_MAX = 8000;

export const isActive = (run: Pick<AutomationRun, 'outcome'>): boolean => run.outcome === 'running' || run.outcome === 'needs_you';

export function emptyFile(): AutomationsFile {
  return { v: 1, automations: [], runs: [], aliveAt: null };
}

// ---- checks ---------------------------------------------------------------------------------

type Obj = Record<string, unknown>;

const isObject = (value: unknown): value is Obj => typeof value === 'object' && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === 'string';
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const isTextOrNull = (value: unknown): boolean => value === null || isText(value);
const isNumberOrNull = (value: unknown): boolean => value === null || isNumber(value);
const inRange = (value: unknown, low: number, high: number): boolean =>
  isNumber(value) && Number.isInteger(value) && value >= low && value <= high;

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** "YYYY-MM-DD" naming a real calendar day. */
export function validDate(text: unknown): text is string {
  if (!isText(text)) return false;
  const m = DATE.exec(text);
  if (m === null) return false;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= new Date(year, month, 0).getDate();
}

export function isSchedule(value: unknown): value is Schedule {
  if (!isObject(value)) return false;
  const minute = inRange(value.minute, 0, 59);
  const hour = inRange(value.hour, 0, 23);
  switch (value.kind) {
    case 'hourly':
      return minute;
    case 'daily':
    case 'weekdays':
      return minute && hour;
    case 'weekly':
      return minute && hour && inRange(value.day, 0, 6);
    case 'once':
      return minute && hour && validDate(value.date);
    default:
      return false;
  }
}

export function isAgentRef(value: unknown): value is AgentRef {
  return isObject(value) && isText(value.kind) && isText(value.name) && isText(value.mono);
}

export function isAutomation(value: unknown): value is Automation {
  if (!isObject(value)) return false;
  return (
    isText(value.id) &&
    isText(value.projectId) &&
    isObject(value.project) &&
    isText(value.project.id) &&
    isText(value.project.name) &&
    isText(value.name) &&
    isText(value.prompt) &&
    isAgentRef(value.agent) &&
    (value.sessionMode === 'new' || value.sessionMode === 'reuse') &&
    isTextOrNull(value.reuseSessionId) &&
    isSchedule(value.schedule) &&
    isNumber(value.graceMinutes) &&
    typeof value.paused === 'boolean' &&
    isNumber(value.lastSlotAt) &&
    isNumber(value.createdAt) &&
    isNumber(value.updatedAt)
  );
}

function isReason(value: unknown): boolean {
  if (value === null) return true;
  if (!isObject(value) || !isText(value.code)) return false;
  for (const key of ['at', 'graceMinutes', 'exitCode'] as const) {
    if (value[key] !== undefined && !isNumber(value[key])) return false;
  }
  return value.error === undefined || isText(value.error);
}

export function isRun(value: unknown): value is AutomationRun {
  if (!isObject(value)) return false;
  return (
    isText(value.id) &&
    isText(value.automationId) &&
    isText(value.projectId) &&
    isText(value.name) &&
    isText(value.prompt) &&
    isAgentRef(value.agent) &&
    (value.trigger === 'schedule' || value.trigger === 'manual') &&
    isNumberOrNull(value.scheduledFor) &&
    typeof value.late === 'boolean' &&
    isNumber(value.createdAt) &&
    isNumberOrNull(value.startedAt) &&
    isNumberOrNull(value.endedAt) &&
    (OUTCOMES as readonly unknown[]).includes(value.outcome) &&
    isReason(value.reason) &&
    isTextOrNull(value.note) &&
    isTextOrNull(value.sessionId) &&
    isTextOrNull(value.sessionName) &&
    isTextOrNull(value.agentId)
  );
}

/** Newest first, at most 50 per automation. */
export function trimRuns(runs: readonly AutomationRun[]): AutomationRun[] {
  const sorted = [...runs].sort((a, b) => b.createdAt - a.createdAt);
  const seen = new Map<string, number>();
  return sorted.filter((run) => {
    const n = (seen.get(run.automationId) ?? 0) + 1;
    seen.set(run.automationId, n);
    return n <= RUNS_PER_AUTOMATION;
  });
}

/**
 * Reads a stored value. Entries that fail the checks are left out of the file and kept aside;
 * a value that is not a file at all reads as an empty file and is kept aside whole (an absent
 * value is simply empty).
 */
export function readFile(value: unknown): ReadFile {
  const unreadable: ReadFile['unreadable'] = { automations: [], runs: [], whole: undefined };
  if (value === undefined || value === null) return { file: emptyFile(), unreadable };
  if (!isObject(value) || !Array.isArray(value.automations ?? []) || !Array.isArray(value.runs ?? [])) {
    return { file: emptyFile(), unreadable: { ...unreadable, whole: value } };
  }
  const automations: Automation[] = [];
  for (const entry of (value.automations as unknown[] | undefined) ?? []) {
    if (isAutomation(entry)) automations.push(entry);
    else unreadable.automations.push(entry);
  }
  const runs: AutomationRun[] = [];
  for (const entry of (value.runs as unknown[] | undefined) ?? []) {
    if (isRun(entry)) runs.push(entry);
    else unreadable.runs.push(entry);
  }
  return {
    file: { v: 1, automations, runs: trimRuns(runs), aliveAt: isNumber(value.aliveAt) ? value.aliveAt : null },
    unreadable,
  };
}

/** How many stored entries could not be read. */
export function unreadableCount(unreadable: ReadFile['unreadable']): number {
  return unreadable.automations.length + unreadable.runs.length + (unreadable.whole === undefined ? 0 : 1);
}

/** The value to store: the file with the unreadable entries after the readable ones, unchanged. */
export function fileValue(file: AutomationsFile, unreadable: ReadFile['unreadable']): Obj {
  return {
    v: 1,
    automations: [...file.automations, ...unreadable.automations],
    runs: [...file.runs, ...unreadable.runs],
    aliveAt: file.aliveAt,
  };
}

// ---- ids --------------------------------------------------------------------------------------

/**
 * A version 7 UUID: 48 bits of the time in ms, the version nibble 7, the variant bits 10 and
 * random bits elsewhere.
 */
export function uuidv7(now: number = Date.now(), random: (bytes: Uint8Array) => void = (b) => crypto.getRandomValues(b)): string {
  const bytes = new Uint8Array(16);
  random(bytes);
  let time = Math.max(0, Math.floor(now));
  for (let i = 5; i >= 0; i--) {
    bytes[i] = time % 256;
    time = Math.floor(time / 256);
  }
  bytes[6] = 0x70 | (bytes[6]! & 0x0f);
  bytes[8] = 0x80 | (bytes[8]! & 0x3f);
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
