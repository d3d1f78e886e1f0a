// The page's side of orvanta's sessions: every per-session command goes through this module, so
// the rest of the page never names them. It also keeps the ordering that stops a close-all from
// closing a session created or opened after it, the page-wide fan-out of the two high-rate agent
// events, the session screens' name, time and size formatting, and the end of the sign-ins that
// agents of closed sessions were given (the "leftovers"), so no agent keeps acting for the
// account after its session is gone.
import { t } from '@lingui/core/macro';

import { ApiError, apiRequest } from '../account/api';
import { loadSession } from '../account/session';
import { clockTime, formatFields } from '../i18n/time';
import { API_ORIGIN } from '../lib/config';
import { invoke, isDesktop, listen as ipcListen } from '../lib/ipc';

// ---- what the backend sends ---------------------------------------------------------------

/** One session of a project as `sessions_list` describes it. */
export interface SessionSummary {
  id: string;
  name: string;
  state: 'open' | 'closed' | 'quit';
  agents: string[];
  running: number;
  waiting: number;
  views: number;
  saved: number;
  createdAt: number;
  lastActiveAt: number;
}

export interface SessionsList {
  items: SessionSummary[];
  dataDir: string;
}

/** The project as a session is told about it: exactly these six members are sent. */
export interface ProjectInfo {
  id: string;
  name: string;
  description: string;
  audience: string;
  voice: string;
  website: string;
}

/** A terminal agent's status, and the orvanta agent's (idle, working, interrupted, no_provider). */
export type AgentStatus =
  | 'idle'
  | 'working'
  | 'interrupted'
  | 'no_provider'
  | 'shell'
  | 'waiting'
  | 'starting'
  | 'running'
  | 'stopped'
  | 'exited'
  | 'crashed';

export interface AgentExit {
  code: number | null;
  success: boolean;
  /** The desktop ended it (a stop, a close, the exit). */
  byApp: boolean;
  at: number;
}

export interface AgentModelRef {
  choiceId: string;
  model: string;
  effort?: string;
}

/** One agent of an open session as the page sees it (snapshots and `session://agent`). */
export interface AgentEntry {
  id: string;
  /** A catalog program's id, "terminal" for the person's shell, or "orvanta". */
  kind: string;
  name: string;
  status: AgentStatus;
  running: boolean;
  /** A question view of this agent waits for an answer. */
  waiting: boolean;
  startedAt: number | null;
  exit: AgentExit | null;
  /** Messages held for it until it is ready. */
  held: number;
  cmd: string;
  mono: string;
  version: string | null;
  canResume: boolean;
  /** Only the orvanta agent has one. */
  model?: AgentModelRef | null;
}

export interface ImageJobItem {
  state: string;
  file: string | null;
  savedAssetId: string | null;
  /** Where the loopback server serves the item's file, when it has one. */
  url?: string;
}

export interface ImageJob {
  id: string;
  prompt: string;
  shape: string;
  providerId: string;
  providerName: string;
  model: string;
  state: string;
  items: ImageJobItem[];
  failure: { kind: string; message: string; status?: number; resetAt?: number; at: number } | null;
  startedAt: number;
  endedAt: number | null;
  callId: string | null;
  notify: boolean;
  notified: boolean;
  /** The job still runs in this process. */
  live: boolean;
}

/** One view of a session's panel. */
export interface ViewJson {
  id: string;
  name: string;
  title: string;
  /** "page", "image", "video", "question", … */
  kind: string;
  agentId: string;
  file: string | null;
  /** The file on the session's loopback server (begins with the snapshot's `viewBase`). */
  url?: string;
  createdAt: number;
  updatedAt: number;
  form: unknown;
  answer: unknown;
  answeredAt: number | null;
  delivery: string | null;
  savedAssetId: string | null;
  job?: ImageJob;
  skill?: unknown;
  visibility?: unknown;
}

/** One saved item of a session. */
export interface SavedItem {
  viewId: string;
  assetId: string;
  title: string;
  at: number;
  version: number;
  contentId?: string;
  item?: number;
}

/** An open session as `session_open`, `session_create` and `session_get` describe it. */
export interface SessionSnapshot {
  id: string;
  name: string;
  projectId: string;
  projectName: string;
  dir: string;
  /** The session's loopback server. */
  origin: string;
  /** Every view url begins with this. */
  viewBase: string;
  createdAt: number;
  lastActiveAt: number;
  agents: AgentEntry[];
  views: ViewJson[];
  saved: SavedItem[];
  /** Agents that were running when orvanta last ended and can be resumed. */
  resumable: string[];
  /** The session's agents have a sign-in of their own. */
  agentAuth: boolean;
}

/** What `session_details` says about a session (the discard sheet). */
export interface SessionDetails {
  id: string;
  name: string;
  dir: string;
  /** Bytes in the session's folder. */
  size: number;
  views: number;
  scrollbacks: number;
  saved: number;
  agents: number;
  running: number;
}

/** One agent program as detection found it (the answer's `clis` and each `session://detect`). */
export interface DetectedCli {
  id: string;
  name: string;
  cmd: string;
  mono: string;
  found: boolean;
  path: string | null;
  version: string | null;
  install: string | null;
}

export interface DetectResult {
  clis: DetectedCli[];
  /** The file name of the person's shell. */
  shell: string;
}

/** `session://detect`: one program checked. */
export interface DetectEvent extends DetectedCli {
  total: number;
}

/** `session://agent`: an agent changed or was removed. */
export type AgentEvent = { sessionId: string; agent: AgentEntry } | { sessionId: string; removed: string };

/** `session://panel`: a view changed; `saved` replaces the saved list when present. */
export interface PanelEvent {
  sessionId: string;
  reason: string;
  view: ViewJson;
  saved?: SavedItem[];
}

/** `session://session`: a session was created, closed, discarded, renamed, … */
export interface SessionEvent {
  sessionId: string;
  reason: string;
}

/** `session://agent-turn` as it arrives (its kinds are the orvanta agent's). */
export interface AgentTurnEvent {
  sessionId: string;
  agentId: string;
  kind: string;
  [field: string]: unknown;
}

/** What a terminal-output subscriber gets of each `session://pty` event. */
export interface PtyOutput {
  /** The offset of the first byte in the agent's output. */
  at: number;
  data: Uint8Array;
}

/** `agent_attach`: the replay (Base64) up to `end`, and whether the agent runs. */
export interface AttachResult {
  data: string;
  end: number;
  running: boolean;
}

/** The request of `agent_start`; absent members take the backend's defaults. */
export interface StartAgentRequest {
  kind?: string;
  agentId?: string;
  resume?: boolean;
  prompt?: string;
  cols?: number;
  rows?: number;
}

/** What `view_saved` answers. */
export interface SavedResult {
  saved: SavedItem[];
  view: ViewJson;
}

/** One answer of a question form: a value of the question's kind, or the person's "you decide". */
export type QuestionAnswerEntry = { decide: true } | { value: string | string[] | number };

/** The `answers` of `question_answer`: only the questions the person answered, by question id. */
export type QuestionAnswers = Record<string, QuestionAnswerEntry>;

/** What `question_answer` answers: where the answers went, and the answered view. */
export interface QuestionAnswerResult {
  /** "sent" to the agent, or "held" until it runs again. */
  delivery: 'sent' | 'held';
  view: ViewJson;
}

/** The sign-in that the agents of one session act with, as the page stored it. */
export interface AgentCredentials {
  apiUrl: string;
  accessToken: string;
  refreshToken: string;
  accessExpiresAt: number;
  user: { id: string; email: string };
  /** The backend's id of this sign-in. */
  sessionId: string;
}

interface Leftover {
  sessionId: string;
  credentials: AgentCredentials;
}

// ---- commands -----------------------------------------------------------------------------

// A fresh object of exactly the members the backend takes: a project record carries more.
function projectInfo(project: ProjectInfo): ProjectInfo {
  return {
    id: project.id,
    name: project.name,
    description: project.description,
    audience: project.audience,
    voice: project.voice,
    website: project.website,
  };
}

const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0);

// An entry the list can show, whatever else the answer held: one without an id is left out, a
// missing name reads as empty, missing counts as 0 and an unknown state as closed.
function summaryOf(value: unknown): SessionSummary | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== 'string') return null;
  return {
    id: v.id,
    name: typeof v.name === 'string' ? v.name : '',
    state: v.state === 'open' || v.state === 'quit' ? v.state : 'closed',
    agents: Array.isArray(v.agents) ? v.agents.filter((kind): kind is string => typeof kind === 'string') : [],
    running: count(v.running),
    waiting: count(v.waiting),
    views: count(v.views),
    saved: count(v.saved),
    createdAt: count(v.createdAt),
    lastActiveAt: count(v.lastActiveAt),
  };
}

export async function sessionsList(userId: string, projectId: string): Promise<SessionsList> {
  const answer = await invoke<Partial<Record<keyof SessionsList, unknown>> | null>('sessions_list', { userId, projectId });
  const items = Array.isArray(answer?.items) ? answer.items : [];
  return {
    items: items.map(summaryOf).filter((item): item is SessionSummary => item !== null),
    dataDir: typeof answer?.dataDir === 'string' ? answer.dataDir : '',
  };
}

// ---- closing ------------------------------------------------------------------------------

let closing: Promise<void> = Promise.resolve();

/**
 * Closes every open session. Never fails: a failure to close is no reason to keep the person
 * from signing out or installing. Once the sessions are closed the sign-ins of their agents are
 * swept (nobody waits for that).
 */
export function sessionsCloseAll(): Promise<void> {
  if (!isDesktop()) return Promise.resolve();
  // Replaces the chain: a create or open made from now on waits for this close-all only.
  const run = invoke('sessions_close_all').then(
    () => undefined,
    () => undefined,
  );
  closing = run;
  void run.then(() => agentSignInCleanup());
  return run;
}

/** Settles when the latest close-all has: creating or opening a session waits for it. */
export function closeAllSettled(): Promise<void> {
  return closing;
}

/** Closes one open session, then sweeps the sign-in its agents had. */
export async function sessionClose(sessionId: string): Promise<void> {
  await invoke('session_close', { sessionId });
  void agentSignInCleanup();
}

/** Closes (when open) and deletes a session, then sweeps the sign-in its agents had. */
export async function sessionDiscard(sessionId: string, userId: string): Promise<void> {
  await invoke('session_discard', { sessionId, userId });
  void agentSignInCleanup();
}

// Reads the chain when called: a close-all made later doesn't hold this call up.
async function afterCloseAll(): Promise<void> {
  await closing;
}

/** Every per-session command, by the names the session screens use. */
export const sessionsClient = {
  detect: (refresh = false) => invoke<DetectResult>('sessions_detect', { refresh }),
  list: sessionsList,
  async create(userId: string, project: ProjectInfo, name: string): Promise<SessionSnapshot> {
    await afterCloseAll();
    return invoke<SessionSnapshot>('session_create', { userId, project: projectInfo(project), name, apiUrl: API_ORIGIN });
  },
  async open(sessionId: string, userId: string, project: ProjectInfo): Promise<SessionSnapshot> {
    await afterCloseAll();
    return invoke<SessionSnapshot>('session_open', {
      sessionId,
      userId,
      project: projectInfo(project),
      apiUrl: API_ORIGIN,
    });
  },
  get: (sessionId: string) => invoke<SessionSnapshot>('session_get', { sessionId }),
  close: sessionClose,
  closeAll: sessionsCloseAll,
  discard: sessionDiscard,
  details: (sessionId: string, userId: string) => invoke<SessionDetails>('session_details', { sessionId, userId }),
  rename: (sessionId: string, userId: string, name: string) =>
    invoke<{ name: string }>('session_rename', { sessionId, userId, name }),
  dismissResume: (sessionId: string) => invoke<unknown>('session_dismiss_resume', { sessionId }),
  reveal: (sessionId: string) => invoke<unknown>('session_reveal', { sessionId }),
  saved: (
    sessionId: string,
    userId: string,
    viewId: string,
    assetId: string,
    title: string,
    version: number,
    contentId?: string | null,
    item?: number | null,
  ) =>
    invoke<SavedResult>('view_saved', {
      sessionId,
      userId,
      viewId,
      assetId,
      title,
      version,
      contentId: contentId ?? null,
      item: item ?? null,
    }),
  start: (sessionId: string, req: StartAgentRequest) => invoke<AgentEntry>('agent_start', { sessionId, req }),
  write: (sessionId: string, agentId: string, data: string) => invoke<unknown>('agent_write', { sessionId, agentId, data }),
  resize: (sessionId: string, agentId: string, cols: number, rows: number) =>
    invoke<unknown>('agent_resize', { sessionId, agentId, cols, rows }),
  stop: (sessionId: string, agentId: string) => invoke<unknown>('agent_stop', { sessionId, agentId }),
  remove: (sessionId: string, agentId: string) => invoke<unknown>('agent_remove', { sessionId, agentId }),
  attach: (sessionId: string, agentId: string) => invoke<AttachResult>('agent_attach', { sessionId, agentId }),
  answer: (sessionId: string, viewId: string, answers: QuestionAnswers) =>
    invoke<QuestionAnswerResult>('question_answer', { sessionId, viewId, answers }),
  exportView: (sessionId: string, viewId: string, viewport: string) =>
    invoke<unknown>('view_export', { sessionId, viewId, viewport }),
  imageRetry: (sessionId: string, viewId: string) => invoke<ViewJson>('image_retry', { sessionId, viewId }),
  imageCancel: (sessionId: string, viewId: string) => invoke<null>('image_cancel', { sessionId, viewId }),
  viewFile: (sessionId: string, viewId: string, item?: number | null) =>
    invoke<unknown>('view_file', { sessionId, viewId, item: item ?? null }),
  cancelImages: (sessionId: string, viewId: string) => invoke<unknown>('image_cancel', { sessionId, viewId }),
  retryImages: (sessionId: string, viewId: string) => invoke<unknown>('image_retry', { sessionId, viewId }),
  chatAttach: (sessionId: string, agentId: string) => invoke<unknown>('agent_chat_attach', { sessionId, agentId }),
  chatSend: (sessionId: string, agentId: string, op: unknown) => invoke<unknown>('agent_send', { sessionId, agentId, op }),
  studioStatus: (sessionId: string) => invoke<unknown>('session_studio_status', { sessionId }),
  studioOpen: (sessionId: string) => invoke<unknown>('session_studio_open', { sessionId }),
  studioClose: (sessionId: string) => invoke<unknown>('session_studio_close', { sessionId }),
};

// ---- ending agent sign-ins ----------------------------------------------------------------

function succeeded(status: number): boolean {
  return status >= 200 && status <= 299;
}

/**
 * Ends one agent sign-in at the backend service. True only when it is known to be ended: the
 * account that owns it removes it as one of its devices (gone already counts), or else the
 * sign-in's own refresh token logs it out.
 */
export async function revokeAgentSignIn(credentials: AgentCredentials): Promise<boolean> {
  const stored = await loadSession();
  if (stored !== null && stored.user.id === credentials.user.id && credentials.apiUrl === API_ORIGIN) {
    try {
      await apiRequest(`/auth/sessions/${encodeURIComponent(credentials.sessionId)}`, {
        method: 'DELETE',
        accountId: credentials.user.id,
      });
      return true;
    } catch (e) {
      if (e instanceof ApiError && e.status === 404) return true;
      // Any other failure: the refresh token may still end it.
    }
  }
  try {
    const response = await fetch(`${credentials.apiUrl}/auth/native/logout`, {
      method: 'POST',
      credentials: 'omit',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refreshToken: credentials.refreshToken }),
    });
    return succeeded(response.status);
  } catch {
    return false;
  }
}

function isLeftover(value: unknown): value is Leftover {
  if (typeof value !== 'object' || value === null) return false;
  const { sessionId, credentials } = value as Record<string, unknown>;
  if (typeof sessionId !== 'string' || typeof credentials !== 'object' || credentials === null) return false;
  const c = credentials as Record<string, unknown>;
  const user = c.user as Record<string, unknown> | null | undefined;
  return (
    typeof c.apiUrl === 'string' &&
    typeof c.refreshToken === 'string' &&
    typeof c.sessionId === 'string' &&
    typeof user === 'object' &&
    user !== null &&
    typeof user.id === 'string'
  );
}

async function sweep(): Promise<void> {
  let listed: unknown;
  try {
    listed = await invoke('agent_auth_leftovers');
  } catch {
    listed = [];
  }
  const leftovers = Array.isArray(listed) ? listed.filter(isLeftover) : [];
  await Promise.all(
    leftovers.map(async ({ sessionId, credentials }) => {
      let revoked = false;
      try {
        revoked = await revokeAgentSignIn(credentials);
      } catch {
        revoked = false;
      }
      // Kept on this computer until it is known to be ended, so the next sweep tries again.
      if (!revoked) return;
      try {
        await invoke('agent_auth_forget', { sessionId, backendSessionId: credentials.sessionId });
      } catch {
        // The next sweep offers it again.
      }
    }),
  );
}

let sweeps: Promise<void> = Promise.resolve();

/**
 * Ends the agent sign-ins that closed sessions left behind. Runs one at a time: a call made
 * while a sweep runs starts after it. Never fails.
 */
export function agentSignInCleanup(): Promise<void> {
  if (!isDesktop()) return Promise.resolve();
  const run = sweeps.then(sweep).catch(() => undefined);
  sweeps = run;
  return run;
}

// ---- events ------------------------------------------------------------------------------

/**
 * Listens to a backend event and passes each payload to `callback`. The returned function stops
 * listening; called before the listening has been set up, it stops it as soon as it is.
 */
export function listen<T = unknown>(event: string, callback: (payload: T) => void): () => void {
  let stopped = false;
  const started = ipcListen<T>(event, (e) => {
    if (!stopped) callback(e.payload);
  });
  started.catch(() => undefined);
  return () => {
    if (stopped) return;
    stopped = true;
    void started.then(
      (unlisten) => unlisten(),
      () => undefined,
    );
  };
}

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

type FromBase64 = (text: string, options: { lastChunkHandling: 'strict' }) => Uint8Array;
// The browser's own decoder where it has one: a terminal's output arrives as megabytes of Base64,
// which a loop over its characters would spend most of its time on.
const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;

/** Standard padded Base64 into bytes; null for anything else. */
export function base64Decode(text: string): Uint8Array | null {
  if (nativeFromBase64 !== undefined) return base64DecodeWith(nativeFromBase64, text);
  if (!BASE64.test(text)) return null;
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * `base64Decode` through a decoder with the semantics of `Uint8Array.fromBase64` in strict mode,
 * which refuses other letters, missing padding and stray bits but skips white space: white space
 * would leave fewer bytes than the text's length promises, so such a text counts as not Base64.
 */
export function base64DecodeWith(fromBase64: FromBase64, text: string): Uint8Array | null {
  if (text.length % 4 !== 0) return null;
  let bytes: Uint8Array;
  try {
    bytes = fromBase64(text, { lastChunkHandling: 'strict' });
  } catch {
    return null;
  }
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  return bytes.length === (text.length / 4) * 3 - padding ? bytes : null;
}

type Route<P> = (payload: unknown) => { key: string; value: () => P | null } | null;

// One page-wide listener per event, present while any session screen wants the event, with the
// events handed to the callbacks of their session and agent.
class FanOut<P> {
  private readonly callbacks = new Map<string, Set<(value: P) => void>>();
  private listener: Promise<() => Promise<void>> | null = null;

  constructor(
    private readonly event: string,
    private readonly route: Route<P>,
  ) {}

  async subscribe(sessionId: string, agentId: string, callback: (value: P) => void): Promise<() => void> {
    const key = `${sessionId}/${agentId}`;
    let set = this.callbacks.get(key);
    if (set === undefined) {
      set = new Set();
      this.callbacks.set(key, set);
    }
    set.add(callback);
    let ended = false;
    const unsubscribe = () => {
      if (ended) return;
      ended = true;
      const current = this.callbacks.get(key);
      if (current === undefined) return;
      current.delete(callback);
      if (current.size === 0) this.callbacks.delete(key);
      if (this.callbacks.size === 0) this.stop();
    };
    this.listener ??= ipcListen(this.event, (e) => this.deliver(e.payload));
    const listening = this.listener;
    try {
      await listening;
    } catch (e) {
      // A later subscription tries again with a listener of its own.
      if (this.listener === listening) this.listener = null;
      unsubscribe();
      throw e;
    }
    return unsubscribe;
  }

  private stop(): void {
    const listening = this.listener;
    this.listener = null;
    void listening?.then(
      (unlisten) => unlisten(),
      () => undefined,
    );
  }

  private deliver(payload: unknown): void {
    const routed = this.route(payload);
    if (routed === null) return;
    const set = this.callbacks.get(routed.key);
    if (set === undefined) return;
    const value = routed.value();
    if (value === null) return;
    for (const callback of [...set]) {
      try {
        callback(value);
      } catch (e) {
        // One failing screen must not keep the output from the others.
        console.error(e);
      }
    }
  }

  reset(): void {
    this.callbacks.clear();
    this.listener = null;
  }
}

function record(payload: unknown): Record<string, unknown> | null {
  return typeof payload === 'object' && payload !== null && !Array.isArray(payload)
    ? (payload as Record<string, unknown>)
    : null;
}

function keyOf(p: Record<string, unknown> | null): string | null {
  if (p === null || typeof p.sessionId !== 'string' || typeof p.agentId !== 'string') return null;
  return `${p.sessionId}/${p.agentId}`;
}

const turns = new FanOut<AgentTurnEvent>('session://agent-turn', (payload) => {
  const p = record(payload);
  const key = keyOf(p);
  return key === null ? null : { key, value: () => p as AgentTurnEvent };
});

const output = new FanOut<PtyOutput>('session://pty', (payload) => {
  const p = record(payload);
  const key = keyOf(p);
  if (key === null || p === null) return null;
  return {
    key,
    value: () => {
      if (typeof p.at !== 'number') return null;
      // The socket hands the bytes over as they are; the window and the event stream as Base64.
      const data = p.data instanceof Uint8Array ? p.data : typeof p.data === 'string' ? base64Decode(p.data) : null;
      return data === null ? null : { at: p.at, data };
    },
  };
});

/** The orvanta agent's turn events of one agent; resolves, once listening, to the unsubscribe. */
export function subscribeAgentTurns(
  sessionId: string,
  agentId: string,
  callback: (event: AgentTurnEvent) => void,
): Promise<() => void> {
  return turns.subscribe(sessionId, agentId, callback);
}

/**
 * The terminal output of one agent, decoded; resolves, once listening, to the unsubscribe. An
 * event whose data is neither bytes nor Base64 is dropped.
 */
export function subscribeTerminalOutput(
  sessionId: string,
  agentId: string,
  callback: (output: PtyOutput) => void,
): Promise<() => void> {
  return output.subscribe(sessionId, agentId, callback);
}

// ---- small helpers -------------------------------------------------------------------------

/** The id of a message the person sends to the orvanta agent. */
export function requestId(): string {
  return `u:${crypto.randomUUID()}`;
}

/** The text to show for a failed command. */
export { errorText } from '../lib/errorText';

// ---- names, times and sizes ----------------------------------------------------------------

/** Short month and day number ("Dec 14"). */
export function shortDate(at: number): string {
  return formatFields(at, { month: 'short', day: 'numeric' });
}

/** Two-digit 24-hour hours and minutes. */
export { clockTime };

/** "Dec 14, 09:05". */
export function dateTime(at: number): string {
  return `${shortDate(at)}, ${clockTime(at)}`;
}

function placeholderText(date: string, time: string): string {
  return t`New session · ${date}, ${time}`;
}

/** The name every new session starts with. */
export function placeholderName(now: number = Date.now()): string {
  return placeholderText(shortDate(now), clockTime(now));
}

const PLACEHOLDER_PREFIXES = ['New session · ', 'Phiên mới · '];

/** Whether a name is still a new session's placeholder, in either language. */
export function isPlaceholderName(name: string): boolean {
  if (PLACEHOLDER_PREFIXES.some((prefix) => name.startsWith(prefix))) return true;
  // The current language's text up to its first value.
  const mark = '\u0000';
  const text = placeholderText(mark, mark);
  const prefix = text.slice(0, text.indexOf(mark));
  return prefix !== '' && name.startsWith(prefix);
}

/** "just now", "5 min ago", "3 h ago", or the date. */
export function sessionRelativeTime(at: number, now: number = Date.now()): string {
  const seconds = Math.max(0, Math.round((now - at) / 1000));
  if (seconds < 45) return t`just now`;
  if (seconds < 3600) {
    const minutes = Math.round(seconds / 60);
    return t`${minutes} min ago`;
  }
  if (seconds < 86400) {
    const hours = Math.round(seconds / 3600);
    return t`${hours} h ago`;
  }
  return shortDate(at);
}

/** "512 B", "3 KB", "4.2 MB". */
export function byteSize(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${Math.round(n / 1024)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

/** Back to a fresh page (tests). */
export function resetSessionsClientForTests(): void {
  closing = Promise.resolve();
  sweeps = Promise.resolve();
  turns.reset();
  output.reset();
}

// ---- the video studio ----------------------------------------------------------------------

/** Asks for the session's Studio: its status with `installed` and `project`. */
export function studioStatus(sessionId: string): Promise<unknown> {
  return invoke('session_studio_status', { sessionId });
}

/** Starts the session's Studio (or answers the one starting or running). */
export function studioOpen(sessionId: string): Promise<unknown> {
  return invoke('session_studio_open', { sessionId });
}

/** Stops the session's Studio; answers the status "off". */
export function studioClose(sessionId: string): Promise<unknown> {
  return invoke('session_studio_close', { sessionId });
}
