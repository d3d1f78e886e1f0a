// A stand-in for the desktop application behind the page's bridge in unit tests: its store
// files, its events, the deep-link and opener calls and the sign-in receiver. Tests replace the
// ipc module with `fakeIpc` through vi.mock.
import type { EventCallback, UnlistenFn } from '../lib/ipc';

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
