// The application's key-value store files (session.json, settings.json, ui-state.json, …) in
// its data folder, reached through the shell's store commands. Each file is opened once per
// page; a failed open is tried again at the next use.
import { invoke } from './ipc';

export interface KvStore {
  /** The value under the key, or undefined when the key is absent. */
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<void>;
  entries(): Promise<Array<[string, unknown]>>;
  /** Writes the file to disk. */
  save(): Promise<void>;
}

const opened = new Map<string, Promise<KvStore>>();

function storeOf(rid: number): KvStore {
  return {
    async get(key) {
      const answer = await invoke<[unknown, boolean]>('plugin:store|get', { rid, key });
      return Array.isArray(answer) && answer[1] === true ? answer[0] : undefined;
    },
    async set(key, value) {
      await invoke('plugin:store|set', { rid, key, value });
    },
    async delete(key) {
      await invoke('plugin:store|delete', { rid, key });
    },
    async entries() {
      const answer = await invoke<unknown>('plugin:store|entries', { rid });
      if (!Array.isArray(answer)) return [];
      return answer.filter(isPair);
    },
    async save() {
      await invoke('plugin:store|save', { rid });
    },
  };
}

/** Opens a store file of the data folder (once per page). */
export function openStore(path: string): Promise<KvStore> {
  let pending = opened.get(path);
  if (pending === undefined) {
    pending = invoke<number>('plugin:store|load', { path }).then((rid) => {
      if (typeof rid !== 'number') throw new Error(`orvanta gave no store for ${path}`);
      return storeOf(rid);
    });
    opened.set(path, pending);
    pending.catch(() => {
      if (opened.get(path) === pending) opened.delete(path);
    });
  }
  return pending;
}

function isPair(pair: unknown): pair is [string, unknown] {
  return Array.isArray(pair) && pair.length === 2 && typeof pair[0] === 'string';
}

const reading = new Map<string, Promise<Map<string, unknown>>>();

// Shares a read of `path` with the reads asked while it is out.
function share(path: string, pending: Promise<Map<string, unknown>>): Promise<Map<string, unknown>> {
  reading.set(path, pending);
  const done = () => {
    if (reading.get(path) === pending) reading.delete(path);
  };
  pending.then(done, done);
  return pending;
}

/**
 * The whole store file as it stands, key to value. A file not opened yet is opened and read in
 * one call, so the page waits for one answer instead of two in a row; reads asked while one of
 * the same file is out share its answer.
 */
export function readStore(path: string): Promise<Map<string, unknown>> {
  return reading.get(path) ?? share(path, readWhole(path));
}

/**
 * Starts reading several files in one call (the boot's files: one request instead of one each);
 * readStore of each of them shares its answer. Each file answers on its own: one that can't be
 * read fails its own reads only.
 */
export function readStores(paths: readonly string[]): void {
  const unread = [...new Set(paths)].filter((path) => !reading.has(path) && !opened.has(path));
  if (unread.length < 2) {
    for (const path of unread) readStore(path).catch(() => undefined);
    return;
  }
  const answers = invoke<unknown>('plugin:store|load_all', { paths: unread });
  unread.forEach((path, i) => {
    const pending = answers.then((all) => {
      const answer: unknown = Array.isArray(all) ? all[i] : undefined;
      // A file's own failure, as its load_entries would have been refused.
      if (typeof answer === 'object' && answer !== null && !Array.isArray(answer) && 'error' in answer) throw answer.error;
      return opening(path, answer);
    });
    share(path, pending).catch(() => undefined);
  });
}

async function readWhole(path: string): Promise<Map<string, unknown>> {
  const open = opened.get(path);
  if (open !== undefined) return new Map(await (await open).entries());
  return opening(path, await invoke<unknown>('plugin:store|load_entries', { path }));
}

// A file's store and its pairs from a load_entries answer; the store is kept open.
function opening(path: string, answer: unknown): Map<string, unknown> {
  if (!Array.isArray(answer) || typeof answer[0] !== 'number' || !Array.isArray(answer[1])) {
    throw new Error(`orvanta gave no store for ${path}`);
  }
  const rid = answer[0];
  if (!opened.has(path)) opened.set(path, Promise.resolve(storeOf(rid)));
  return new Map((answer[1] as unknown[]).filter(isPair));
}

/** Forgets the opened stores (tests start each case afresh). */
export function resetStoresForTests(): void {
  opened.clear();
  reading.clear();
}
