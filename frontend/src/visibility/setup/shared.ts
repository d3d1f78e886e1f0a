// What the set-up and settings sheets use of the Visibility page's shared data and bridge: the
// desktop settings, folder facts, the saved AI-answers settings, the assistants, the saved audits
// and the commands that change them. Only the fields these sheets read are named here.
import { t } from '@lingui/core/macro';
import { useCallback, useEffect, useMemo } from 'react';

import type { ApiRequestOptions } from '../../account/api';
import { ExternalStore, useExternalStore } from '../../lib/externalStore';
import { invoke, isDesktop } from '../../lib/ipc';

type JsonObject = Record<string, unknown>;
const isObject = (value: unknown): value is JsonObject => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (o: JsonObject, key: string): string | undefined => (typeof o[key] === 'string' ? (o[key] as string) : undefined);
const texts = (o: JsonObject, key: string): string[] => (Array.isArray(o[key]) ? (o[key] as unknown[]).filter((x): x is string => typeof x === 'string') : []);

/** The project's Visibility settings on this computer (config.json). */
export interface VisibilityConfig {
  automationId?: string | undefined;
  siteFolder?: string | undefined;
  answersAutomationId?: string | undefined;
  assistants: string[];
}

export function readVisibilityConfig(value: unknown): VisibilityConfig | null {
  if (!isObject(value)) return null;
  return {
    automationId: text(value, 'automationId'),
    siteFolder: text(value, 'siteFolder'),
    answersAutomationId: text(value, 'answersAutomationId'),
    assistants: texts(value, 'assistants'),
  };
}

/** What the desktop knows of a site folder. */
export interface FolderFacts {
  exists: boolean;
  git: boolean;
  branch?: string | undefined;
  head?: string | undefined;
  gitError?: string | undefined;
}

export function readFolderFacts(value: unknown): FolderFacts | null {
  if (!isObject(value)) return null;
  return { exists: value.exists === true, git: value.git === true, branch: text(value, 'branch'), head: text(value, 'head'), gitError: text(value, 'gitError') };
}

export interface BuyerQuestion {
  id: string;
  text: string;
}

/** The AI-answers settings saved in the account (version 0 before the first save). */
export interface AnswersSettings {
  version: number;
  questions: BuyerQuestion[];
  competitors: string[];
  names: string[];
  updatedAt?: string | undefined;
}

/** The body of a save of the AI-answers settings. */
export interface AnswersSettingsBody {
  version: number;
  questions: BuyerQuestion[];
  competitors: string[];
  names: string[];
}

export function readAnswersSettings(value: unknown): AnswersSettings {
  const o = isObject(value) ? value : {};
  const questions = Array.isArray(o.questions) ? o.questions.filter((q): q is BuyerQuestion => isObject(q) && typeof q.id === 'string' && typeof q.text === 'string') : [];
  const version = typeof o.version === 'number' && Number.isInteger(o.version) && o.version >= 0 ? o.version : 0;
  return { version, questions: questions.map((q) => ({ id: q.id, text: q.text })), competitors: texts(o, 'competitors'), names: texts(o, 'names'), updatedAt: text(o, 'updatedAt') };
}

/** Whether an assistant can be asked on this computer. */
export interface VisibilityAssistant {
  id: string;
  name?: string | undefined;
  available: boolean;
  credential: string;
  defaultOn: boolean;
}

/** Runs a desktop command; a page that can't reach orvanta is refused with `desktop_only`. */
export function desktopOnlyInvoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (!isDesktop()) return Promise.reject({ code: 'desktop_only', message: t`Only the desktop app can do this.` });
  return invoke(command, args);
}

export const visibilityCommands = {
  configGet: (projectId: string) => desktopOnlyInvoke('visibility_config_get', { projectId }),
  configSet: (projectId: string, automationId: string | null, siteFolder: string | null) => desktopOnlyInvoke('visibility_config_set', { projectId, automationId, siteFolder }),
  folderInspect: (path: string) => desktopOnlyInvoke('visibility_folder_inspect', { path }),
  state: (projectId: string) => desktopOnlyInvoke('visibility_state', { projectId }),
  assistants: () => desktopOnlyInvoke('visibility_assistants'),
  answersSet: (projectId: string, answersAutomationId: string | null, assistants: string[]) =>
    desktopOnlyInvoke('visibility_answers_set', { projectId, answersAutomationId, assistants }),
};

/** The code of a command's refusal, when it has one. */
export function visibilityErrorCode(error: unknown): string | undefined {
  return isObject(error) && typeof error.code === 'string' ? error.code : undefined;
}

// A home folder at the start of a path: /Users/<name>, /home/<name> or <drive>:\Users\<name>.
const HOME = [/^\/Users\/[^/]+(?=\/|$)/, /^\/home\/[^/]+(?=\/|$)/, /^[A-Za-z]:[\\/]Users[\\/][^\\/]+(?=[\\/]|$)/i];

/** The path with a leading home folder shown as "~". */
export function shortenHome(path: string): string {
  for (const home of HOME) {
    const found = home.exec(path);
    if (found !== null) return `~${path.slice(found[0].length)}`;
  }
  return path;
}

// ---- the shared data the sheets read -------------------------------------------------------

export type VisibilityApi = (path: string, options?: ApiRequestOptions) => Promise<unknown>;

interface ReviewState {
  config: VisibilityConfig | null;
  folder: FolderFacts | null;
}

export interface ReviewStateEntry {
  status: 'loading' | 'ready' | 'error' | 'browser';
  state: ReviewState | null;
  error: unknown;
}

export interface AnswersEntry {
  status: 'loading' | 'ready' | 'error';
  settings: AnswersSettings | null;
  error: unknown;
}

export interface AssistantsEntry {
  status: 'loading' | 'ready' | 'error' | 'browser';
  list: VisibilityAssistant[];
  error: unknown;
}

export interface AuditSnapshotsEntry {
  status: 'loading' | 'ready' | 'error';
  items: Array<{ auditedAt?: string | undefined; checklistVersion?: number | undefined }>;
  latest: { checklistVersion?: number | undefined; checks: unknown[] } | null;
  error: unknown;
}

class Keyed<E> {
  readonly store = new ExternalStore<ReadonlyMap<string, E>>(new Map());
  private readonly running = new Map<string, Promise<void>>();
  // One default per key, so that a screen reading an empty entry reads the same value each time.
  private readonly defaults = new Map<string, E>();
  constructor(private readonly initial: () => E) {}
  read = (key: string): E => {
    const found = this.store.get().get(key);
    if (found !== undefined) return found;
    let made = this.defaults.get(key);
    if (made === undefined) {
      made = this.initial();
      this.defaults.set(key, made);
    }
    return made;
  };
  put(key: string, entry: E): void {
    this.store.update((map) => new Map(map).set(key, entry));
  }
  reset(): void {
    this.defaults.clear();
    this.store.set(new Map());
    this.running.clear();
  }
  once(key: string, load: () => Promise<void>): Promise<void> {
    const found = this.running.get(key);
    if (found !== undefined) return found;
    const run = load().finally(() => this.running.delete(key));
    this.running.set(key, run);
    return run;
  }
}

function useKeyed<E>(keyed: Keyed<E>, key: string): E {
  const select = useCallback((map: ReadonlyMap<string, E>) => map.get(key) ?? keyed.read(key), [keyed, key]);
  return useExternalStore(keyed.store, select);
}

const reviewStates = new Keyed<ReviewStateEntry>(() => ({ status: isDesktop() ? 'loading' : 'browser', state: null, error: null }));

export function reviewStateLoad(projectId: string): Promise<void> {
  if (!isDesktop()) return Promise.resolve();
  return reviewStates.once(projectId, async () => {
    try {
      const answer = await visibilityCommands.state(projectId);
      const o = isObject(answer) ? answer : {};
      reviewStates.put(projectId, { status: 'ready', state: { config: readVisibilityConfig(o.config), folder: readFolderFacts(o.folder) }, error: null });
    } catch (error) {
      reviewStates.put(projectId, { ...reviewStates.read(projectId), status: 'error', error });
    }
  });
}

export function useReviewState(projectId: string): ReviewStateEntry {
  const entry = useKeyed(reviewStates, projectId);
  useEffect(() => void reviewStateLoad(projectId), [projectId]);
  return entry;
}

const answers = new Keyed<AnswersEntry>(() => ({ status: 'loading', settings: null, error: null }));

export function answersLoad(projectId: string, api: VisibilityApi): Promise<void> {
  return answers.once(projectId, async () => {
    try {
      const settings = readAnswersSettings(await api(`/projects/${encodeURIComponent(projectId)}/visibility/answers/settings`));
      answers.put(projectId, { status: 'ready', settings, error: null });
    } catch (error) {
      answers.put(projectId, { ...answers.read(projectId), status: 'error', error });
    }
  });
}

export function answersSettingsPut(projectId: string, settings: AnswersSettings): void {
  answers.put(projectId, { ...answers.read(projectId), settings });
}

export function useAnswers(projectId: string, api: VisibilityApi): AnswersEntry & { reload: () => Promise<void> } {
  const entry = useKeyed(answers, projectId);
  const reload = useCallback(() => answersLoad(projectId, api), [projectId, api]);
  useEffect(() => void reload(), [reload]);
  return useMemo(() => ({ ...entry, reload }), [entry, reload]);
}

const assistants = new Keyed<AssistantsEntry>(() => ({ status: 'loading', list: [], error: null }));

export function assistantsLoad(): Promise<void> {
  if (!isDesktop()) {
    assistants.put('page', { status: 'browser', list: [], error: null });
    return Promise.resolve();
  }
  return assistants.once('page', async () => {
    try {
      const answer = await visibilityCommands.assistants();
      const list = (Array.isArray(answer) ? answer : []).filter(isObject).flatMap((a) =>
        typeof a.id === 'string'
          ? [{ id: a.id, name: text(a, 'name'), available: a.available === true, credential: text(a, 'credential') ?? '', defaultOn: a.defaultOn === true }]
          : [],
      );
      assistants.put('page', { status: 'ready', list, error: null });
    } catch (error) {
      assistants.put('page', { ...assistants.read('page'), status: 'error', error });
    }
  });
}

export function useAssistants(): AssistantsEntry {
  const entry = useKeyed(assistants, 'page');
  useEffect(() => void assistantsLoad(), []);
  return entry;
}

const audits = new Keyed<AuditSnapshotsEntry>(() => ({ status: 'loading', items: [], latest: null, error: null }));

export function useAuditSnapshots(projectId: string, api: VisibilityApi): AuditSnapshotsEntry {
  const entry = useKeyed(audits, projectId);
  useEffect(() => {
    void audits.once(projectId, async () => {
      try {
        const base = `/projects/${encodeURIComponent(projectId)}/visibility/snapshots`;
        const list = await api(`${base}?kind=site_audit&limit=26`);
        const items = (isObject(list) && Array.isArray(list.items) ? list.items : []).filter(isObject).map((i) => ({
          auditedAt: text(i, 'auditedAt'),
          checklistVersion: typeof i.checklistVersion === 'number' ? i.checklistVersion : undefined,
        }));
        const first = isObject(list) && Array.isArray(list.items) && isObject(list.items[0]) ? text(list.items[0], 'id') : undefined;
        const whole = first === undefined ? null : await api(`${base}/${encodeURIComponent(first)}`);
        const latest = isObject(whole)
          ? { checklistVersion: typeof whole.checklistVersion === 'number' ? whole.checklistVersion : undefined, checks: Array.isArray(whole.checks) ? whole.checks : [] }
          : null;
        audits.put(projectId, { status: 'ready', items, latest, error: null });
      } catch (error) {
        audits.put(projectId, { ...audits.read(projectId), status: 'error', error });
      }
    });
  }, [projectId, api]);
  return entry;
}

/** Forgets every entry (a fresh page in tests). */
export function resetSetupDataForTests(): void {
  for (const keyed of [reviewStates, answers, assistants, audits] as Array<Keyed<unknown>>) keyed.reset();
}
