// A stand-in for the desktop application behind the page's bridge in unit tests: its store
// files, its events, the deep-link and opener calls and the sign-in receiver. Tests replace the
// ipc module with `fakeIpc` through vi.mock.
import type { EventCallback, UnlistenFn } from '../lib/ipc';
import type { AgentEntry, DetectedCli, SessionSnapshot } from '../sessions/client';

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeOrvanta {
  desktop = true;
  /** file name → key → value; what the store files hold after their last save. */
  readonly saved = new Map<string, Map<string, unknown>>();
  private readonly stores = new Map<number, { path: string; data: Map<string, unknown> }>();
  private nextRid = 1;
  private readonly listeners = new Map<string, Set<EventCallback<unknown>>>();
  readonly calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  readonly handlers = new Map<string, Handler>();
  /** Commands that fail (with this rejection) instead of answering. */
  readonly failing = new Map<string, unknown>();

  constructor() {
    this.handlers.set('plugin:deep-link|get_current', () => null);
    this.handlers.set('plugin:opener|open_url', () => null);
    this.handlers.set('auth_loopback_start', () => 40123);
    this.handlers.set('auth_loopback_stop', () => null);
    this.handlers.set('sessions_close_all', () => null);
  }

  /** Writes a store file as if an earlier run had saved it. */
  seed(path: string, entries: Record<string, unknown>): void {
    this.saved.set(path, new Map(Object.entries(entries)));
  }

  file(path: string): Record<string, unknown> | undefined {
    const data = this.saved.get(path);
    return data === undefined ? undefined : Object.fromEntries(data);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, id: 1, payload });
  }

  listening(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  callsOf(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args });
    await Promise.resolve();
    if (!this.desktop) throw new Error('not connected');
    if (this.failing.has(cmd)) throw this.failing.get(cmd);
    // Opening and reading in one call fails wherever opening alone would.
    if (cmd === 'plugin:store|load_entries' && this.failing.has('plugin:store|load')) {
      throw this.failing.get('plugin:store|load');
    }
    const handler = this.handlers.get(cmd);
    if (handler !== undefined) return handler(args);
    if (cmd.startsWith('plugin:store|')) return this.store(cmd.slice('plugin:store|'.length), args);
    throw `Command ${cmd} not found`;
  }

  private store(command: string, args: Record<string, unknown>): unknown {
    if (command === 'load' || command === 'load_entries') {
      const path = String(args.path);
      let rid = [...this.stores].find(([, store]) => store.path === path)?.[0];
      if (rid === undefined) {
        rid = this.nextRid++;
        this.stores.set(rid, { path, data: new Map(this.saved.get(path) ?? []) });
      }
      if (command === 'load') return rid;
      return [rid, structuredClone([...this.stores.get(rid)!.data.entries()])];
    }
    const store = this.stores.get(Number(args.rid));
    if (store === undefined) throw `No store is open with the resource id ${String(args.rid)}.`;
    const key = String(args.key);
    switch (command) {
      case 'get':
        return store.data.has(key) ? [store.data.get(key), true] : [null, false];
      case 'set':
        store.data.set(key, structuredClone(args.value));
        return null;
      case 'delete':
        return store.data.delete(key);
      case 'entries':
        return [...store.data.entries()];
      case 'save':
        this.saved.set(store.path, new Map(store.data));
        return null;
      default:
        throw `Command plugin:store|${command} not found`;
    }
  }

  async listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    await Promise.resolve();
    if (this.failing.has(`listen:${event}`)) throw this.failing.get(`listen:${event}`);
    let set = this.listeners.get(event);
    if (set === undefined) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const h = handler as EventCallback<unknown>;
    set.add(h);
    return async () => {
      set.delete(h);
    };
  }
}

export let fake = new FakeOrvanta();

export function resetFake(): FakeOrvanta {
  fake = new FakeOrvanta();
  return fake;
}

/** The ipc module as the page sees it, backed by the current fake. */
export const fakeIpc = {
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.invoke(cmd, args),
  listen: <T>(event: string, handler: EventCallback<T>) => fake.listen(event, handler),
  isDesktop: () => fake.desktop,
  bridgeKind: () => (fake.desktop ? 'browser' : 'none'),
  errorMessage: (e: unknown) => (e instanceof Error ? e.message : String(e)),
};

// ---- an open session, for the Studio's screens ---------------------------------------------

function base64Of(text: string): string {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/** A `session://pty` payload carrying this text, as orvanta sends it. */
export function ptyPayload(sessionId: string, agentId: string, at: number, text: string) {
  return { sessionId, agentId, at, data: base64Of(text) };
}

/** An agent as snapshots and agent events describe it: a stopped Claude Code unless told. */
export function fakeAgent(fields: Partial<AgentEntry> = {}): AgentEntry {
  return {
    id: 'a000001',
    kind: 'claude',
    name: 'Claude Code',
    status: 'stopped',
    running: false,
    waiting: false,
    startedAt: null,
    exit: null,
    held: 0,
    cmd: 'claude',
    mono: 'CC',
    version: '2.0.1',
    canResume: false,
    ...fields,
  };
}

export function fakeSnapshot(fields: Partial<SessionSnapshot> = {}): SessionSnapshot {
  return {
    id: 's00000000001',
    name: 'Launch posts',
    projectId: 'p1',
    projectName: 'Acme',
    dir: '/home/me/.local/share/orvanta/sessions/s00000000001',
    origin: 'http://127.0.0.1:40500',
    viewBase: 'http://127.0.0.1:40500/v/0123456789abcdef0123456789abcdef/',
    createdAt: 1_700_000_000_000,
    lastActiveAt: 1_700_000_000_000,
    agents: [],
    views: [],
    saved: [],
    resumable: [],
    agentAuth: true,
    ...fields,
  };
}

/** A catalog program as detection reports it. */
export function fakeDetected(id: string, name: string, mono: string, found: boolean, version: string | null = null): DetectedCli {
  return { id, name, cmd: id, mono, found, path: found ? `/usr/bin/${id}` : null, version, install: found ? null : `https://example.com/${id}` };
}

/**
 * One open session behind the fake: the session and agent commands answer from `snapshot` and
 * announce their changes as orvanta does. Knobs: `replays` (the output each agent replays),
 * `stopEnds` (false: a stopped agent keeps running until `end` is called), `choices` (undefined:
 * `providers_agent_choices` fails), `detected` (the `sessions_detect` answer).
 */
export class FakeSession {
  readonly replays = new Map<string, string>();
  stopEnds = true;
  choices: Array<{ id: string; label: string; signIns: unknown[] }> | undefined = undefined;
  detected: { clis: DetectedCli[]; shell: string } = { clis: [], shell: 'bash' };
  private nextAgent = 1;

  constructor(
    readonly fake: FakeOrvanta,
    public snapshot: SessionSnapshot = fakeSnapshot(),
  ) {
    const h = fake.handlers;
    h.set('session_get', () => structuredClone(this.snapshot));
    h.set('session_rename', (a) => {
      this.snapshot.name = String(a.name);
      return { name: this.snapshot.name };
    });
    for (const cmd of ['session_close', 'session_reveal', 'agent_write', 'agent_resize', 'agent_send']) h.set(cmd, () => null);
    h.set('session_dismiss_resume', () => {
      this.snapshot.resumable = [];
      return null;
    });
    h.set('agent_start', (a) => this.start(a.req as Record<string, unknown>));
    h.set('agent_stop', (a) => {
      if (this.stopEnds) this.end(String(a.agentId), { byApp: true });
      return null;
    });
    h.set('agent_remove', (a) => {
      this.snapshot.agents = this.snapshot.agents.filter((x) => x.id !== a.agentId);
      fake.emit('session://agent', { sessionId: this.snapshot.id, removed: a.agentId });
      return null;
    });
    h.set('agent_attach', (a) => {
      const text = this.replays.get(String(a.agentId)) ?? '';
      const agent = this.agent(String(a.agentId));
      return { data: base64Of(text), end: new TextEncoder().encode(text).length, running: agent?.running ?? false };
    });
    h.set('providers_agent_choices', () => {
      if (this.choices === undefined) throw { code: 'internal', message: 'Command providers_agent_choices not found' };
      return { choices: this.choices, signIns: [] };
    });
    h.set('sessions_detect', () => structuredClone(this.detected));
  }

  agent(id: string): AgentEntry | undefined {
    return this.snapshot.agents.find((a) => a.id === id);
  }

  /** Replaces or adds the agent and announces it. */
  put(agent: AgentEntry): AgentEntry {
    const i = this.snapshot.agents.findIndex((a) => a.id === agent.id);
    if (i < 0) this.snapshot.agents.push(agent);
    else this.snapshot.agents[i] = agent;
    this.fake.emit('session://agent', { sessionId: this.snapshot.id, agent: structuredClone(agent) });
    return agent;
  }

  /** The agent's process ends. */
  end(id: string, { byApp = false, code = 0 }: { byApp?: boolean; code?: number | null } = {}): void {
    const agent = this.agent(id);
    if (agent === undefined) return;
    const exit = { code, success: code === 0, byApp, at: Date.now() };
    this.put({ ...agent, running: false, exit, status: byApp ? 'stopped' : code === 0 ? 'exited' : 'crashed' });
  }

  private start(req: Record<string, unknown>): AgentEntry {
    const now = Date.now();
    const known = typeof req.agentId === 'string' ? this.agent(req.agentId) : undefined;
    if (typeof req.agentId === 'string' && known === undefined) throw { code: 'not_found', message: 'No such agent in this session.' };
    if (known?.running) throw { code: 'conflict', message: 'This agent is already running.' };
    const kind = known?.kind ?? String(req.kind);
    const base =
      known ??
      fakeAgent({
        id: `a${String(this.nextAgent++).padStart(6, '0')}`,
        kind,
        name: kind === 'terminal' ? 'Terminal' : kind === 'orvanta' ? 'orvanta agent' : kind,
        cmd: kind === 'terminal' ? 'shell' : kind === 'orvanta' ? 'orvanta-agent' : kind,
        mono: kind === 'terminal' ? '>_' : kind === 'orvanta' ? 'OV' : kind.slice(0, 2).toUpperCase(),
      });
    const status = kind === 'terminal' ? 'shell' : kind === 'orvanta' ? 'idle' : 'running';
    this.snapshot.resumable = this.snapshot.resumable.filter((id) => id !== base.id);
    return this.put({ ...base, running: true, status, startedAt: now, exit: null });
  }
}
