// The automations of each account on this computer: one entry per user in the store file
// automations.json (local storage in a plain browser). Every change goes through one queue and
// writes the user's whole file, so each write sees the one before it. Entries that can't be
// read are put back unchanged by every write. A change the person made (create, edit, pause, …)
// is kept only once it is saved; the scheduler's changes (runs, slots) are kept in memory even
// when the write fails, and the failure is told.
import { t } from '@lingui/core/macro';
import { useCallback } from 'react';

import { errorText } from '../lib/errorText';
import { ExternalStore, useExternalStore } from '../lib/externalStore';
import { isDesktop } from '../lib/ipc';
import { openStore } from '../lib/store';
import {
  emptyFile,
  fileValue,
  readFile,
  trimRuns,
  unreadableCount,
  uuidv7,
  type AgentRef,
  type Automation,
  type AutomationRun,
  type AutomationsFile,
  type ProjectCopy,
  type ReadFile,
  type Schedule,
  type SessionMode,
} from './model';

export const STORE_FILE = 'automations.json';
const BROWSER_KEY = 'orvanta.automations.';

export type LoadStatus = 'idle' | 'loading' | 'ready' | 'error';

export interface UserAutomations {
  status: LoadStatus;
  file: AutomationsFile;
  /** Stored entries that couldn't be read (kept in the file as they are). */
  unreadable: number;
  /** The last failed write of the scheduler's changes, until a write succeeds. */
  writeError: string | null;
}

export interface NewAutomation {
  project: ProjectCopy;
  name: string;
  prompt: string;
  agent: AgentRef;
  sessionMode: SessionMode;
  schedule: Schedule;
  graceMinutes: number;
}

export type AutomationPatch = Partial<Omit<Automation, 'id' | 'createdAt' | 'updatedAt'>>;

export class AutomationsError extends Error {}

interface Entry {
  userId: string;
  unreadable: ReadFile['unreadable'];
  loading: Promise<void> | null;
  loaded: boolean;
}

const IDLE: UserAutomations = { status: 'idle', file: emptyFile(), unreadable: 0, writeError: null };

function notLoaded(): AutomationsError {
  return new AutomationsError(t`Automations are not loaded for this account yet.`);
}

function gone(): AutomationsError {
  return new AutomationsError(t`This automation is no longer on this computer.`);
}

/** Where an account's file lives: the store file on the desktop, local storage in a browser. */
export interface AutomationsBackend {
  read(userId: string): Promise<unknown>;
  write(userId: string, value: unknown): Promise<void>;
  /** Keeps a stored value that is no file beside the account's entry, before it is written over. */
  keepAside(userId: string, value: unknown): Promise<void>;
}

/** Where unreadable values are kept: a list beside the account's entry. */
export const asideKey = (userId: string) => `${userId}.unreadable`;

const desktopBackend: AutomationsBackend = {
  async read(userId) {
    const store = await openStore(STORE_FILE);
    return store.get(userId);
  },
  async write(userId, value) {
    const store = await openStore(STORE_FILE);
    await store.set(userId, value);
    await store.save();
  },
  async keepAside(userId, value) {
    const store = await openStore(STORE_FILE);
    const kept = await store.get(asideKey(userId));
    await store.set(asideKey(userId), [...(Array.isArray(kept) ? kept : []), value]);
  },
};

const browserBackend: AutomationsBackend = {
  async read(userId) {
    const text = window.localStorage.getItem(BROWSER_KEY + userId);
    if (text === null) return undefined;
    try {
      return JSON.parse(text) as unknown;
    } catch {
      // Text that isn't JSON is kept as it is, like any other unreadable value.
      return text;
    }
  },
  async write(userId, value) {
    window.localStorage.setItem(BROWSER_KEY + userId, JSON.stringify(value));
  },
  async keepAside(userId, value) {
    const key = BROWSER_KEY + asideKey(userId);
    let kept: unknown = [];
    try {
      kept = JSON.parse(window.localStorage.getItem(key) ?? '[]');
    } catch {
      kept = [];
    }
    window.localStorage.setItem(key, JSON.stringify([...(Array.isArray(kept) ? kept : []), value]));
  },
};

function defaultBackend(): AutomationsBackend {
  return isDesktop() ? desktopBackend : browserBackend;
}

type Change = (file: AutomationsFile) => AutomationsFile;

export class AutomationsStore {
  private readonly entries = new Map<string, Entry>();
  /** What each account's screens show, by user id. */
  readonly states = new ExternalStore<ReadonlyMap<string, UserAutomations>>(new Map());
  private queue: Promise<unknown> = Promise.resolve();

  constructor(private readonly backend: () => AutomationsBackend = defaultBackend) {}

  state(userId: string): UserAutomations {
    return this.states.get().get(userId) ?? IDLE;
  }

  private entry(userId: string): Entry {
    let entry = this.entries.get(userId);
    if (entry === undefined) {
      entry = { userId, unreadable: { automations: [], runs: [], whole: undefined }, loading: null, loaded: false };
      this.entries.set(userId, entry);
    }
    return entry;
  }

  private set(entry: Entry, patch: Partial<UserAutomations>): void {
    // Work queued before a reset changes nothing shown afterwards.
    if (this.entries.get(entry.userId) !== entry) return;
    this.states.update((states) => new Map(states).set(entry.userId, { ...this.state(entry.userId), ...patch }));
  }

  /** Reads and checks the account's file once (again only when forced). */
  load(userId: string, force = false): Promise<void> {
    const entry = this.entry(userId);
    if (entry.loading !== null && (!force || !entry.loaded)) return entry.loading;
    if (entry.loaded && !force) return Promise.resolve();
    this.set(entry, { status: 'loading' });
    const run = this.enqueue(async () => {
      try {
        const read = readFile(await this.backend().read(userId));
        entry.unreadable = read.unreadable;
        entry.loaded = true;
        this.set(entry, { status: 'ready', file: read.file, unreadable: unreadableCount(read.unreadable) });
      } catch {
        entry.loading = null;
        this.set(entry, { status: 'error' });
      }
    });
    entry.loading = run;
    return run;
  }

  private enqueue<T>(op: () => Promise<T>): Promise<T> {
    const run = this.queue.then(op, op);
    this.queue = run.catch(() => undefined);
    return run;
  }

  /**
   * Applies a change to the account's file and writes it whole. `keep`: the change stays in
   * memory even when the write fails (and the failure is recorded); otherwise a failed write
   * changes nothing and rejects.
   */
  private change(userId: string, change: Change, keep: boolean): Promise<AutomationsFile> {
    return this.enqueue(async () => {
      const entry = this.entries.get(userId);
      if (entry === undefined || !entry.loaded) throw notLoaded();
      const next = change(this.state(userId).file);
      try {
        if (entry.unreadable.whole !== undefined) {
          await this.backend().keepAside(userId, entry.unreadable.whole);
          entry.unreadable = { ...entry.unreadable, whole: undefined };
        }
        await this.backend().write(userId, fileValue(next, entry.unreadable));
      } catch (e) {
        if (!keep) throw e;
        const error = errorText(e);
        this.set(entry, { file: next, writeError: t`Couldn’t save automation runs on this computer: ${error}` });
        return next;
      }
      this.set(entry, { file: next, writeError: null });
      return next;
    });
  }

  private async changeAutomation(userId: string, id: string, patch: (a: Automation, now: number) => Automation, keep = false): Promise<Automation> {
    let changed: Automation | undefined;
    await this.change(
      userId,
      (file) => {
        const now = Date.now();
        const found = file.automations.find((a) => a.id === id);
        if (found === undefined) throw gone();
        changed = patch(found, now);
        return { ...file, automations: file.automations.map((a) => (a.id === id ? changed! : a)) };
      },
      keep,
    );
    return changed!;
  }

  async create(userId: string, input: NewAutomation): Promise<Automation> {
    const now = Date.now();
    const automation: Automation = {
      id: uuidv7(now),
      projectId: input.project.id,
      project: input.project,
      name: input.name.trim(),
      prompt: input.prompt.trim(),
      agent: input.agent,
      sessionMode: input.sessionMode,
      reuseSessionId: null,
      schedule: input.schedule,
      graceMinutes: input.graceMinutes,
      paused: false,
      lastSlotAt: now,
      createdAt: now,
      updatedAt: now,
    };
    await this.change(userId, (file) => ({ ...file, automations: [...file.automations, automation] }), false);
    return automation;
  }

  update(userId: string, id: string, patch: AutomationPatch, keep = false): Promise<Automation> {
    return this.changeAutomation(
      userId,
      id,
      (a, now) => {
        const next: Automation = { ...a, ...patch, updatedAt: now };
        if (patch.name !== undefined) next.name = patch.name.trim();
        if (patch.prompt !== undefined) next.prompt = patch.prompt.trim();
        if (patch.schedule !== undefined && JSON.stringify(patch.schedule) !== JSON.stringify(a.schedule) && patch.lastSlotAt === undefined) {
          next.lastSlotAt = Math.max(a.lastSlotAt, now);
        }
        const modeChanged = patch.sessionMode !== undefined && patch.sessionMode !== a.sessionMode;
        const projectChanged = patch.project !== undefined && patch.project.id !== a.project.id;
        if (modeChanged || projectChanged) next.reuseSessionId = patch.reuseSessionId ?? null;
        return next;
      },
      keep,
    );
  }

  pause(userId: string, id: string): Promise<Automation> {
    return this.changeAutomation(userId, id, (a, now) => ({ ...a, paused: true, updatedAt: now }));
  }

  /** Slots missed while paused are not caught up. */
  resume(userId: string, id: string): Promise<Automation> {
    return this.changeAutomation(userId, id, (a, now) => ({ ...a, paused: false, lastSlotAt: Math.max(a.lastSlotAt, now), updatedAt: now }));
  }

  /** Deletes the automation and its runs; its sessions and agents stay. */
  async remove(userId: string, id: string): Promise<void> {
    await this.change(
      userId,
      (file) => {
        if (!file.automations.some((a) => a.id === id)) throw gone();
        return { ...file, automations: file.automations.filter((a) => a.id !== id), runs: file.runs.filter((r) => r.automationId !== id) };
      },
      false,
    );
  }

  async appendRun(userId: string, run: AutomationRun): Promise<void> {
    await this.change(userId, (file) => ({ ...file, runs: trimRuns([run, ...file.runs]) }), true);
  }

  /** Merges a patch into a run; a run no longer in the file is left alone. */
  async updateRun(userId: string, runId: string, patch: Partial<AutomationRun>): Promise<AutomationRun | undefined> {
    let changed: AutomationRun | undefined;
    await this.change(
      userId,
      (file) => {
        const found = file.runs.find((r) => r.id === runId);
        if (found === undefined) return file;
        changed = { ...found, ...patch };
        return { ...file, runs: file.runs.map((r) => (r.id === runId ? changed! : r)) };
      },
      true,
    );
    return changed;
  }

  async setAlive(userId: string, at: number): Promise<void> {
    await this.change(userId, (file) => ({ ...file, aliveAt: at }), true);
  }

  /** The scheduler's own change of an automation (slots, reuse session, project copy). */
  schedulerUpdate(userId: string, id: string, patch: AutomationPatch): Promise<Automation> {
    return this.changeAutomation(userId, id, (a) => ({ ...a, ...patch }), true);
  }

  /** Forgets every account (tests). */
  reset(): void {
    this.entries.clear();
    this.states.set(new Map());
    this.queue = Promise.resolve();
  }
}

/** The page's one store. */
export const automationsStore = new AutomationsStore();

/** An account's automations, loaded on first use. */
export function useAutomations(userId: string): UserAutomations {
  const select = useCallback((states: ReadonlyMap<string, UserAutomations>) => states.get(userId) ?? IDLE, [userId]);
  return useExternalStore(automationsStore.states, select);
}
