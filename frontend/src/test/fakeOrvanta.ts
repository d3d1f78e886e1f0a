// A stand-in for the desktop application behind the page's bridge in unit tests: its store
// files, its events, the deep-link and opener calls and the sign-in receiver. Tests replace the
// ipc module with `fakeIpc` through vi.mock.
import type { EventCallback, UnlistenFn } from '../lib/ipc';
import type { AgentEntry, DetectedCli, SessionSnapshot, ViewJson } from '../sessions/client';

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
    if (command === 'load_all') {
      const paths = Array.isArray(args.paths) ? args.paths.map(String) : [];
      return paths.map((path) => {
        const failure = this.failing.get('plugin:store|load') ?? this.failing.get(`plugin:store|load ${path}`);
        return failure !== undefined ? { error: failure } : this.store('load_entries', { path });
      });
    }
    if (command === 'load' || command === 'load_entries') {
      const path = String(args.path);
      if (this.failing.has(`plugin:store|load ${path}`)) throw this.failing.get(`plugin:store|load ${path}`);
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

/** An open question view asking `form`, put up by the agent a000001 unless told otherwise. */
export function fakeQuestionView(id: string, form: unknown, fields: Partial<ViewJson> = {}): ViewJson {
  return {
    id,
    name: 'ask-1',
    title: typeof form === 'object' && form !== null && typeof (form as { title?: unknown }).title === 'string' ? (form as { title: string }).title : 'Questions',
    kind: 'question',
    agentId: 'a000001',
    file: null,
    createdAt: 1_700_000_000_000,
    updatedAt: 1_700_000_000_000,
    form,
    answer: null,
    answeredAt: null,
    delivery: null,
    savedAssetId: null,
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
    h.set('question_answer', (a) => this.answerQuestion(a));
  }

  /**
   * `question_answer` as orvanta answers it: the errors in their order, the first required
   * question without an entry refused by its label, the answer record stored as sent (only
   * the form's ids), "sent" for a running agent and "held" otherwise, and the "answered" event.
   */
  private answerQuestion(a: Record<string, unknown>): { delivery: 'sent' | 'held'; view: ViewJson } {
    if (a.sessionId !== this.snapshot.id) throw { code: 'not_open', message: 'This session isn’t open.' };
    const view = this.snapshot.views.find((v) => v.id === a.viewId && v.kind === 'question');
    if (view === undefined) throw { code: 'not_found', message: 'No such question.' };
    if (view.answer !== null && view.answer !== undefined) throw { code: 'conflict', message: 'This question was already answered.' };
    const answers = typeof a.answers === 'object' && a.answers !== null && !Array.isArray(a.answers) ? (a.answers as Record<string, unknown>) : {};
    const questions = (view.form as { questions?: Array<{ id: string; label?: string; optional?: boolean }> } | null)?.questions ?? [];
    const record: Record<string, unknown> = {};
    for (const q of questions) {
      if (Object.hasOwn(answers, q.id)) record[q.id] = structuredClone(answers[q.id]);
      else if (q.optional !== true) throw { code: 'validation_failed', message: `“${q.label ?? q.id}” needs an answer, or choose Decide for me` };
    }
    const delivery = this.agent(view.agentId)?.running === true ? 'sent' : 'held';
    Object.assign(view, { answer: record, answeredAt: Date.now(), delivery });
    this.fake.emit('session://panel', { sessionId: this.snapshot.id, view: structuredClone(view), reason: 'answered' });
    return { delivery, view: structuredClone(view) };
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

// ---- AI providers

type CatalogFields = [id: string, name: string, mono: string, group: string, proto: string, image: string | null, needsKey: boolean, can: string, later: string, how: string];

// The built-in catalog as orvanta lists it; base URLs and key pages are stand-ins.
const CATALOG: CatalogFields[] = [
  ['codex', 'Codex', 'CX', 'local', 'codex', 'codex', false, 'agent image', '', 'ChatGPT account · through the Codex CLI'],
  ['openai', 'OpenAI', 'OA', 'popular', 'openai', 'openai', true, 'agent image', 'speech', 'API key'],
  ['anthropic', 'Anthropic', 'AN', 'popular', 'anthropic', null, true, 'agent', '', 'API key'],
  ['google', 'Google AI', 'GA', 'popular', 'gemini', 'gemini', true, 'agent image', 'video', 'API key'],
  ['openrouter', 'OpenRouter', 'OR', 'popular', 'openrouter', 'openrouter', true, 'agent image', '', 'API key · hundreds of models'],
  ['deepseek', 'DeepSeek', 'DS', 'popular', 'openai', null, true, 'agent', '', 'API key'],
  ['zai', 'Z.ai', 'Z', 'popular', 'openai', null, true, 'agent', 'image', 'API key or GLM Coding Plan'],
  ['kimi', 'Moonshot (Kimi)', 'KI', 'popular', 'openai', null, true, 'agent', '', 'API key or Kimi For Coding'],
  ['minimax', 'MiniMax', 'MM', 'popular', 'openai', null, true, 'agent', 'image', 'API key'],
  ['qwen', 'Qwen (Alibaba Cloud)', 'QW', 'popular', 'openai', null, true, 'agent', 'image', 'API key'],
  ['xai', 'xAI', 'XA', 'popular', 'openai', 'openai', true, 'agent image', '', 'API key'],
  ['opencode-go', 'OpenCode Go', 'OC', 'popular', 'openai', null, true, 'agent', '', 'API key · OpenCode subscription'],
  ['ollama', 'Ollama', 'OL', 'local', 'ollama', null, false, 'agent', '', 'Running on this computer'],
  ['lmstudio', 'LM Studio', 'LM', 'local', 'openai', null, false, 'agent', '', 'Running on this computer'],
  ['fal', 'fal', 'FA', 'media', 'none', null, true, '', 'image video', 'API key'],
  ['replicate', 'Replicate', 'RP', 'media', 'none', null, true, '', 'image video', 'API key'],
  ['elevenlabs', 'ElevenLabs', 'EL', 'media', 'none', null, true, '', 'speech', 'API key'],
  ['mistral', 'Mistral', 'MI', 'more', 'openai', null, true, 'agent', '', 'API key'],
  ['groq', 'Groq', 'GQ', 'more', 'openai', null, true, 'agent', '', 'API key'],
  ['together', 'Together', 'TG', 'more', 'openai', null, true, 'agent', '', 'API key'],
  ['fireworks', 'Fireworks', 'FW', 'more', 'openai', null, true, 'agent', '', 'API key'],
  ['cerebras', 'Cerebras', 'CB', 'more', 'openai', null, true, 'agent', '', 'API key'],
  ['vercel', 'Vercel AI Gateway', 'VC', 'more', 'openai', null, true, 'agent', '', 'API key'],
  ['opencode-zen', 'OpenCode Zen', 'OZ', 'more', 'openai', null, true, 'agent', '', 'API key'],
  ['huggingface', 'Hugging Face', 'HF', 'more', 'openai', null, true, 'agent', '', 'API key'],
  ['bedrock', 'Amazon Bedrock', 'AB', 'more', 'none', null, true, '', 'agent', 'API key'],
  ['azure', 'Azure OpenAI', 'AZ', 'more', 'none', null, true, '', 'agent image', 'API key'],
];

const IMAGE_MODELS: Record<string, string[]> = {
  codex: ['gpt-image'],
  openai: ['gpt-image-2', 'gpt-image-1.5', 'gpt-image-1', 'gpt-image-1-mini', 'dall-e-3'],
  google: ['gemini-3-pro-image-preview', 'gemini-2.5-flash-image', 'gemini-2.5-flash-image-preview'],
  openrouter: ['google/gemini-2.5-flash-image', 'openai/gpt-5-image-mini'],
  xai: ['grok-2-image', 'grok-2-image-1212'],
};

export const FAKE_CATALOG = CATALOG.map(([id, name, mono, group, proto, image, needsKey, can, later, how]) => {
  const keyless = ['codex', 'ollama', 'lmstudio', 'fal', 'replicate', 'elevenlabs', 'bedrock', 'azure'].includes(id);
  const bases: Record<string, string> = { ollama: 'http://127.0.0.1:11434', lmstudio: 'http://127.0.0.1:1234/v1' };
  const noBase = ['codex', 'fal', 'replicate', 'elevenlabs', 'bedrock', 'azure'].includes(id);
  return {
    id,
    name,
    mono,
    group,
    proto,
    base: bases[id] ?? (noBase ? '' : `https://api.${id}.example/v1`),
    how,
    keyHint: keyless ? '' : `From the ${name} console → API keys.`,
    keyUrl: keyless ? '' : `https://${id}.example/keys`,
    needsKey,
    plan: ['codex', 'zai', 'kimi', 'opencode-go'].includes(id),
    can: can === '' ? [] : can.split(' '),
    later: later === '' ? [] : later.split(' '),
    image,
    imageModels: IMAGE_MODELS[id] ?? [],
  };
});

export const FAKE_SIGN_INS = [
  { id: 'openai', name: 'ChatGPT', mono: 'GP', unofficial: false, host: 'chatgpt.com' },
  { id: 'anthropic', name: 'Claude Pro/Max', mono: 'CL', unofficial: true, host: 'claude.ai' },
  { id: 'openai-codex', name: 'Codex (ChatGPT plan)', mono: 'CX', unofficial: true, host: 'auth.openai.com' },
  { id: 'github-copilot', name: 'GitHub Copilot', mono: 'GH', unofficial: true, host: 'github.com' },
  { id: 'openrouter', name: 'OpenRouter', mono: 'OR', unofficial: false, host: 'openrouter.ai' },
  { id: 'xai', name: 'SuperGrok or X Premium', mono: 'XA', unofficial: true, host: 'x.ai' },
  { id: 'kimi-coding', name: 'Kimi Code', mono: 'KI', unofficial: true, host: 'kimi.com' },
];

export interface FakeProviderRecord {
  id: string;
  kind: string;
  name: string;
  baseUrl: string | null;
  apiStyle: string | null;
  models: string[];
  imageModels: string[];
  last4: string | null;
  addedAt: number;
  keyAt?: number;
  testedAt: number | null;
  status: string;
  lastError: { kind: string; message: string; status?: number; resetAt?: number; at: number } | null;
  auth?: string;
}

export type FakeTestOutcome = { ok: true; models: string[]; imageModels: string[] } | { ok: false; failure: { kind: string; message: string; at: number } };

/** A record as an earlier run would have left it in providers.json. */
export function fakeRecord(fields: Partial<FakeProviderRecord> & { id: string }): FakeProviderRecord {
  const kind = fields.kind ?? fields.id;
  return {
    kind,
    name: FAKE_CATALOG.find((row) => row.id === kind)?.name ?? kind,
    baseUrl: null,
    apiStyle: null,
    models: [],
    imageModels: [],
    last4: null,
    addedAt: Date.UTC(2026, 2, 4, 9, 30),
    testedAt: null,
    status: 'ok',
    lastError: null,
    ...fields,
  };
}

/**
 * The AI-provider commands over records and roles held here, with the rules orvanta applies to
 * them. Knobs: `outcome` (what a key test finds, by kind), `detected`, `codex` (the Codex CLI's
 * status), `signIns` (the agent's plan sign-ins on offer; undefined: the choices fail),
 * `cancelled` (image jobs a removal stops).
 */
export class FakeProviders {
  records: FakeProviderRecord[] = [];
  roles: Record<string, { provider: string; model: string | null; shape: string | null }> = {};
  readonly drafts = new Map<string, { kind: string; key: string | null; baseUrl: string | null; apiStyle: string | null; outcome: FakeTestOutcome }>();
  outcome: (kind: string, key: string | null) => FakeTestOutcome = () => ({ ok: true, models: ['model-a', 'model-b'], imageModels: [] });
  detected: string[] = [];
  codex = { found: false, path: null, version: null, signedIn: false, account: null, plan: null, limits: null, error: null } as Record<string, unknown>;
  signIns: unknown[] | undefined = [];
  cancelled = 0;
  store = 'the system keyring';
  private nextDraft = 1;

  constructor(readonly fake: FakeOrvanta) {
    const h = fake.handlers;
    h.set('providers_list', () => this.list());
    h.set('providers_detect', () => ({ found: [...this.detected] }));
    h.set('providers_test', (a) => this.test(a));
    h.set('providers_discard_draft', (a) => {
      this.drafts.delete(String(a.draft));
      return null;
    });
    h.set('providers_add', (a) => this.add(a));
    h.set('providers_retest', (a) => {
      const record = this.find(String(a.id));
      const outcome = this.outcome(record.kind, null);
      if (outcome.ok) Object.assign(record, { status: 'ok', testedAt: Date.now(), lastError: null });
      else Object.assign(record, { lastError: outcome.failure, status: outcome.failure.kind === 'key_rejected' ? 'bad' : record.status });
      return { ok: outcome.ok, failure: outcome.ok ? null : outcome.failure, list: this.list() };
    });
    h.set('providers_replace', (a) => {
      const record = this.find(String(a.id));
      const key = String(a.key).trim();
      const outcome = this.outcome(record.kind, key);
      if (!outcome.ok) return { ok: false, failure: outcome.failure, list: this.list() };
      Object.assign(record, { last4: key.slice(-4), status: 'ok', testedAt: Date.now(), lastError: null, models: outcome.models, imageModels: outcome.imageModels });
      return { ok: true, list: this.list() };
    });
    h.set('providers_remove', (a) => ({ ...this.drop(this.find(String(a.id)).id), cancelled: this.cancelled }));
    h.set('providers_signout', (a) => {
      const record = this.records.find((r) => r.id === a.id);
      if (record?.auth !== 'signin') throw { code: 'not_found', message: 'This sign-in isn’t on this computer.' };
      return this.drop(record.id);
    });
    h.set('providers_set_role', (a) => this.setRole(a));
    h.set('providers_codex_status', () => structuredClone(this.codex));
    h.set('providers_add_codex', (a) => {
      if (!this.records.some((r) => r.id === 'codex')) this.records.push(fakeRecord({ id: 'codex', testedAt: Date.now() }));
      this.giveRoles(this.records.find((r) => r.id === 'codex')!, a.roles as string[]);
      return this.list();
    });
    h.set('providers_agent_choices', () => {
      if (this.signIns === undefined) throw { code: 'internal', message: 'The agent’s catalog couldn’t be read.' };
      return { choices: [], signIns: structuredClone(this.signIns) };
    });
    h.set('providers_signin_start', () => ({ flow: 'f-0123456789ab' }));
    h.set('providers_signin_input', () => null);
    h.set('providers_signin_cancel', () => null);
    h.set('providers_open_terminal', () => null);
  }

  capabilities(record: FakeProviderRecord): string[] {
    if (record.auth === 'signin') return ['agent'];
    const row = FAKE_CATALOG.find((r) => r.id === record.kind);
    const can: string[] = [];
    if (record.kind === 'custom' || row?.can.includes('agent') === true) can.push('agent');
    if (row !== undefined && row.image !== null && (record.kind === 'codex' || record.imageModels.length > 0)) can.push('image');
    return can;
  }

  private defaultModel(record: FakeProviderRecord, role: string): string | null {
    if (role === 'image') return record.imageModels[0] ?? null;
    if (role === 'agent' && record.kind === 'custom') return record.models[0] ?? null;
    return null;
  }

  list() {
    const row = (r: FakeProviderRecord) => ({
      ...structuredClone(r),
      can: this.capabilities(r),
      usedFor: Object.keys(this.roles)
        .sort()
        .filter((role) => this.roles[role]!.provider === r.id),
      connectsTo: r.baseUrl ?? FAKE_CATALOG.find((c) => c.id === r.kind)?.base ?? '',
    });
    const roles = Object.fromEntries(Object.keys(this.roles).sort().map((k) => [k, { ...this.roles[k]! }]));
    return { catalog: structuredClone(FAKE_CATALOG), signIns: structuredClone(FAKE_SIGN_INS), providers: this.records.map(row), roles, store: this.store };
  }

  private find(id: string): FakeProviderRecord {
    const record = this.records.find((r) => r.id === id);
    if (record === undefined) throw { code: 'not_found', message: 'This provider isn’t added on this computer.' };
    return record;
  }

  private test(a: Record<string, unknown>) {
    const kind = String(a.kind);
    const row = FAKE_CATALOG.find((r) => r.id === kind);
    if (kind === 'custom' ? !['chat', 'responses', 'anthropic'].includes(String(a.apiStyle)) : !['openai', 'anthropic', 'gemini', 'openrouter', 'ollama'].includes(row?.proto ?? '')) {
      throw { code: 'usage', message: 'orvanta can’t connect to this provider yet.' };
    }
    const given = typeof a.key === 'string' ? a.key.trim() : '';
    if (given === '' && row?.needsKey === true) throw { code: 'usage', message: 'Paste the API key.' };
    if (/\s/.test(given)) throw { code: 'usage', message: 'That doesn’t look like an API key: it has spaces or line breaks in it.' };
    const key = given === '' ? null : given;
    const outcome = this.outcome(kind, key);
    const draft = String(this.nextDraft++).padStart(16, '0');
    const baseUrl = kind === 'custom' ? String(a.baseUrl ?? '').replace(/\/+$/, '') : null;
    this.drafts.set(draft, { kind, key, baseUrl, apiStyle: typeof a.apiStyle === 'string' ? a.apiStyle : null, outcome });
    const last4 = key === null ? null : key.slice(-4);
    return outcome.ok ? { draft, ok: true, models: outcome.models, imageModels: outcome.imageModels, last4 } : { draft, ok: false, failure: outcome.failure, last4 };
  }

  private add(a: Record<string, unknown>) {
    const draft = this.drafts.get(String(a.draft));
    this.drafts.delete(String(a.draft));
    if (draft === undefined) throw { code: 'not_found', message: 'The test ran out; paste the key and test it again.' };
    if (!draft.outcome.ok && !['unreachable', 'provider_error'].includes(draft.outcome.failure.kind)) {
      throw { code: draft.outcome.failure.kind, message: draft.outcome.failure.message };
    }
    const id = draft.kind === 'custom' ? `custom-${String(this.nextDraft++).padStart(8, '0')}` : draft.kind;
    if (this.records.some((r) => r.id === id)) throw { code: 'conflict', message: `${FAKE_CATALOG.find((r) => r.id === id)?.name} is already added. Replace its key from its details.` };
    const outcome = draft.outcome;
    const name = typeof a.name === 'string' && a.name.trim() !== '' ? a.name.trim().slice(0, 80) : (FAKE_CATALOG.find((r) => r.id === draft.kind)?.name ?? 'The endpoint');
    let models = outcome.ok ? [...outcome.models] : [];
    const given = Array.isArray(a.models) ? (a.models as string[]) : null;
    if (draft.kind === 'custom' && given !== null) {
      if (models.length === 0) models = given.map((m) => m.trim()).filter((m) => m !== '').slice(0, 50);
      else if (given[0] !== undefined && models.includes(given[0])) models = [given[0], ...models.filter((m) => m !== given[0])];
    }
    const record = fakeRecord({
      id,
      kind: draft.kind,
      name,
      baseUrl: draft.baseUrl,
      apiStyle: draft.kind === 'custom' ? draft.apiStyle : null,
      models,
      imageModels: outcome.ok ? outcome.imageModels : [],
      last4: draft.key === null ? null : draft.key.slice(-4),
      addedAt: Date.now(),
      testedAt: outcome.ok ? Date.now() : null,
      status: outcome.ok ? 'ok' : 'untested',
      lastError: outcome.ok ? null : outcome.failure,
    });
    this.records.push(record);
    this.giveRoles(record, a.roles as string[]);
    return this.list();
  }

  private giveRoles(record: FakeProviderRecord, roles: readonly string[]) {
    for (const role of roles) {
      if (!this.capabilities(record).includes(role)) continue;
      this.roles[role] = { provider: record.id, model: this.defaultModel(record, role), shape: role === 'image' ? '9:16' : null };
    }
  }

  private setRole(a: Record<string, unknown>) {
    const role = String(a.role);
    if (!['agent', 'image', 'media'].includes(role)) throw { code: 'usage', message: 'Unknown role.' };
    if (a.provider === null) {
      delete this.roles[role];
      return this.list();
    }
    const record = this.find(String(a.provider));
    if (!this.capabilities(record).includes(role)) throw { code: 'usage', message: `${record.name} can’t do this here.` };
    if (a.shape !== null && !['9:16', '1:1', '16:9'].includes(String(a.shape))) throw { code: 'usage', message: 'Pick 9:16, 1:1 or 16:9.' };
    const list = role === 'image' ? record.imageModels : record.models;
    const model = typeof a.model === 'string' && (list.length === 0 || list.includes(a.model)) ? a.model : this.defaultModel(record, role);
    this.roles[role] = { provider: record.id, model, shape: typeof a.shape === 'string' ? a.shape : role === 'image' ? '9:16' : null };
    return this.list();
  }

  private drop(id: string) {
    const cleared = Object.keys(this.roles)
      .sort()
      .filter((role) => this.roles[role]!.provider === id);
    for (const role of cleared) delete this.roles[role];
    this.records = this.records.filter((r) => r.id !== id);
    return { cleared, list: this.list() };
  }
}

// ---- several sessions, for the automations' runs

/**
 * Sessions made, opened, closed and discarded behind the fake, each with its agents: the
 * per-session commands of `FakeSession` answer for the session they name (not_open once it is
 * closed). Knobs: `createFails`/`startFails` (the rejection of `session_create`/`agent_start`),
 * and those of the inner `FakeSession` (`choices`, `detected`, `stopEnds`).
 */
export class FakeSessionHost {
  readonly sessions = new Map<string, SessionSnapshot>();
  readonly open = new Set<string>();
  readonly inner: FakeSession;
  createFails: unknown = undefined;
  startFails: unknown = undefined;
  private nextSession = 1;

  constructor(readonly fake: FakeOrvanta) {
    this.inner = new FakeSession(fake);
    const h = fake.handlers;
    for (const cmd of ['session_get', 'agent_start', 'agent_stop', 'agent_remove', 'agent_send', 'agent_attach', 'question_answer']) {
      const base = h.get(cmd)!;
      h.set(cmd, (a) => {
        const snapshot = this.sessions.get(String(a.sessionId));
        if (snapshot === undefined || !this.open.has(snapshot.id)) throw { code: 'not_open', message: 'This session isn’t open.' };
        if (cmd === 'agent_start' && this.startFails !== undefined) throw this.startFails;
        this.inner.snapshot = snapshot;
        return base(a);
      });
    }
    h.set('session_create', (a) => {
      if (this.createFails !== undefined) throw this.createFails;
      const project = a.project as { id: string; name: string };
      const snapshot = fakeSnapshot({ id: `s${String(this.nextSession++).padStart(11, '0')}`, name: String(a.name), projectId: project.id, projectName: project.name });
      this.sessions.set(snapshot.id, snapshot);
      this.open.add(snapshot.id);
      fake.emit('session://session', { sessionId: snapshot.id, reason: 'created' });
      return structuredClone(snapshot);
    });
    h.set('session_open', (a) => {
      const snapshot = this.sessions.get(String(a.sessionId));
      if (snapshot === undefined) throw { code: 'not_found', message: 'This session isn’t on this computer.' };
      this.open.add(snapshot.id);
      return structuredClone(snapshot);
    });
    h.set('session_close', (a) => this.close(String(a.sessionId), 'closed'));
    h.set('session_discard', (a) => {
      this.close(String(a.sessionId), 'discarded');
      this.sessions.delete(String(a.sessionId));
      return null;
    });
  }

  /** Closes a session as orvanta does: its running agents end, then the session event. */
  close(sessionId: string, reason = 'closed'): null {
    const snapshot = this.sessions.get(sessionId);
    if (snapshot === undefined || !this.open.has(sessionId)) return null;
    this.inner.snapshot = snapshot;
    for (const agent of snapshot.agents.filter((x) => x.running)) this.inner.end(agent.id, { byApp: true });
    this.open.delete(sessionId);
    this.fake.emit('session://session', { sessionId, reason });
    return null;
  }

  /** The session's agent, for changing and announcing it through `inner`. */
  on(sessionId: string): FakeSession {
    this.inner.snapshot = this.sessions.get(sessionId)!;
    return this.inner;
  }
}

// ---- the orvanta agent's chat

/**
 * `agent_chat_attach` and `agent_send` for the orvanta agents of one session, with the payloads
 * of `session://agent-turn`. Knobs: `gen`, `seq`, `status`, `model`, `policy`, `snapshot` (what
 * attach answers), `attachError` (attach fails with it), `answer` (what an op answers; throw to
 * fail it). `sent` keeps every op in order.
 */
export class FakeChat {
  gen = 1;
  seq = 0;
  status = 'idle';
  model: { choiceId: string; model: string; effort?: string } | null = null;
  policy: Record<string, unknown> | null = { mode: 'allowlist', taint: null, rules: [], allowances: [], pending: [], rev: 1 };
  snapshot: Record<string, unknown> | null = { entries: [] };
  attachError: unknown = undefined;
  answer: (op: Record<string, unknown>, agentId: string) => unknown = () => ({});
  readonly sent: Array<{ agentId: string; op: Record<string, unknown> }> = [];

  constructor(
    readonly fake: FakeOrvanta,
    readonly sessionId = 's00000000001',
  ) {
    fake.handlers.set('agent_chat_attach', (a) => {
      if (a.sessionId !== this.sessionId) throw { code: 'not_open', message: 'This session isn’t open.' };
      if (this.attachError !== undefined) throw this.attachError;
      return structuredClone({ gen: this.gen, seq: this.seq, status: this.status, model: this.model, policy: this.policy, snapshot: this.snapshot });
    });
    fake.handlers.set('agent_send', (a) => {
      const op = (a.op ?? {}) as Record<string, unknown>;
      this.sent.push({ agentId: String(a.agentId), op: structuredClone(op) });
      return this.answer(op, String(a.agentId));
    });
  }

  ops(name?: string) {
    return this.sent.map((s) => s.op).filter((op) => name === undefined || op.op === name);
  }

  /** Emits one payload of `session://agent-turn` for the agent. */
  emit(agentId: string, kind: string, fields: Record<string, unknown> = {}): void {
    this.fake.emit('session://agent-turn', { sessionId: this.sessionId, agentId, kind, gen: this.gen, seq: kind === 'policy' ? 0 : this.seq, ...fields });
  }

  /** The next batch of turn events, numbered after the last. */
  events(agentId: string, events: unknown[]): void {
    this.seq += 1;
    this.emit(agentId, 'events', { events });
  }

  /** A new status of the agent. */
  setStatus(agentId: string, status: string): void {
    this.status = status;
    this.emit(agentId, 'status', { status, model: this.model, error: null });
  }

  /** A new policy snapshot, one revision on. */
  setPolicy(agentId: string, fields: Record<string, unknown>): void {
    const rev = Number(this.policy?.rev ?? 0) + 1;
    this.policy = { ...(this.policy ?? {}), ...fields, rev };
    this.emit(agentId, 'policy', { policy: this.policy });
  }
}
