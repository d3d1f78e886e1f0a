// What the editor reads of the rest of the Visibility page: the shapes of the saved settings and
// of the assistants list, the assistant order and credential labels, and the desktop commands it
// calls. Kept in one place so the editor follows the page's shared bridge and types in one step.
import { t } from '@lingui/core/macro';

import { useCallback, useEffect, useMemo } from 'react';

import type { ApiRequestOptions } from '../../account/api';
import { automationsStore } from '../../automations/store';
import { ExternalStore, useExternalStore } from '../../lib/externalStore';
import { invoke, isDesktop } from '../../lib/ipc';
import { useLatest } from '../../lib/useLatest';

export interface SettingsQuestion {
  id: string;
  text: string;
}

/** The AI-answers settings saved in the account. */
export interface SavedSettings {
  version: number;
  questions: SettingsQuestion[];
  competitors: string[];
  names: string[];
  updatedAt?: string | undefined;
}

/** One entry of `visibility_assistants`. */
export interface EditorAssistant {
  id: string;
  name?: string | undefined;
  available: boolean;
  credential: string;
  auth?: string | undefined;
  mode?: string | undefined;
  reason?: string | undefined;
  defaultOn?: boolean | undefined;
}

/** The fixed order of the assistants Visibility asks. */
export const ASSISTANT_ORDER = ['chatgpt', 'claude', 'gemini', 'grok', 'perplexity', 'deepseek'] as const;

/** A credential label as shown: "{name} key" and "{name} sign-in" in the page's language. */
export function credentialLabel(label: string): string {
  if (label.endsWith(' key')) {
    const name = label.slice(0, -' key'.length);
    return t`${name} key`;
  }
  if (label.endsWith(' sign-in')) {
    const name = label.slice(0, -' sign-in'.length);
    return t`${name} sign-in`;
  }
  return label;
}

/** The assistant's name, or its id when the list gave none. */
export const assistantNameOf = (a: { id: string; name?: string | undefined }): string => (a.name !== undefined && a.name !== '' ? a.name : a.id);

/** Why an assistant isn't asked, in a few words; an unknown reason reads as "other". */
export function reasonLabel(reason: string | null | undefined): string {
  switch (reason) {
    case 'key_rejected':
      return t`Key rejected`;
    case 'signed_out':
      return t`Sign-in expired`;
    case 'no_credit':
      return t`Out of credit`;
    case 'not_offered':
      return t`Not offered by your provider`;
    case 'limit_reached':
      return t`Usage limit reached`;
    case 'provider_error':
      return t`Provider error`;
    case 'unreachable':
      return t`Provider unreachable`;
    case 'no_provider':
      return t`No AI provider`;
    case 'no_web_search':
      return t`No web search`;
    default:
      return t`Not asked`;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

/** Saved settings out of any JSON value: wrong fields become empty, nothing throws. */
export function readSavedSettings(value: unknown): SavedSettings | undefined {
  if (!isObject(value)) return undefined;
  const version = typeof value.version === 'number' && Number.isFinite(value.version) ? value.version : undefined;
  if (version === undefined) return undefined;
  const questions = Array.isArray(value.questions)
    ? value.questions.flatMap((q) => (isObject(q) && typeof q.id === 'string' && typeof q.text === 'string' ? [{ id: q.id, text: q.text }] : []))
    : [];
  return {
    version,
    questions,
    competitors: texts(value.competitors),
    names: texts(value.names),
    updatedAt: typeof value.updatedAt === 'string' ? value.updatedAt : undefined,
  };
}

export function readAssistants(value: unknown): EditorAssistant[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((a) => {
    if (!isObject(a) || typeof a.id !== 'string') return [];
    const text = (key: string) => (typeof a[key] === 'string' ? (a[key] as string) : undefined);
    return [
      {
        id: a.id,
        name: text('name'),
        available: a.available === true,
        credential: text('credential') ?? '',
        auth: text('auth'),
        mode: text('mode'),
        reason: text('reason'),
        defaultOn: a.defaultOn === true,
      },
    ];
  });
}

function desktopOnly<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  if (!isDesktop()) return Promise.reject({ code: 'desktop_only', message: 'Only the desktop app can do this.' });
  return invoke<T>(cmd, args);
}

/** The desktop commands the editor and its sheet call. */
export const editorCommands = {
  draft: (projectId: string, brand: Record<string, string>, assistantId: string) =>
    desktopOnly<unknown>('visibility_draft', { projectId, brand, assistantId }),
  answersSet: (projectId: string, answersAutomationId: string | null, assistants: string[]) =>
    desktopOnly<unknown>('visibility_answers_set', { projectId, answersAutomationId, assistants }),
  assistants: () => desktopOnly<unknown>('visibility_assistants', {}),
  state: (projectId: string) => desktopOnly<unknown>('visibility_state', { projectId }),
};

// ---- the page's shared state, as the sheet reads it ----------------------------------------

/** The project's Visibility settings on this computer. */
export interface EditorConfig {
  automationId?: string | undefined;
  siteFolder?: string | undefined;
  answersAutomationId?: string | undefined;
  assistants: string[];
}

export interface ReviewStateEntry {
  status: 'loading' | 'ready' | 'error' | 'browser';
  state: { config: EditorConfig | null } | null;
  error: unknown;
}

/** A saved check, as far as the sheet reads it. */
export interface EditorCheck {
  answers: {
    questions: Array<{ id?: string | undefined; text?: string | undefined }>;
    competitors: string[];
    suggested: Array<{ name?: string | undefined; count?: number | undefined }>;
  };
}

export interface AnswersEntry {
  status: 'loading' | 'ready' | 'error';
  settings: SavedSettings | null;
  items: unknown[];
  latest: EditorCheck | null;
  error: unknown;
}

export interface AssistantsEntry {
  status: 'loading' | 'ready' | 'error' | 'browser';
  list: EditorAssistant[];
  error: unknown;
}

export type VisibilityApi = (path: string, options?: ApiRequestOptions) => Promise<unknown>;

class Keyed<E> {
  readonly store = new ExternalStore<ReadonlyMap<string, E>>(new Map());
  private readonly running = new Map<string, Promise<void>>();
  constructor(private readonly initial: () => E) {}
  read = (key: string): E => this.store.get().get(key) ?? this.initial();
  put(key: string, entry: E): void {
    this.store.update((map) => new Map(map).set(key, entry));
  }
  once(key: string, load: () => Promise<void>): Promise<void> {
    const running = this.running.get(key);
    if (running !== undefined) return running;
    const started = load().finally(() => this.running.delete(key));
    this.running.set(key, started);
    return started;
  }
}

function useKeyed<E>(keyed: Keyed<E>, key: string): E {
  const select = useCallback((map: ReadonlyMap<string, E>) => map.get(key), [key]);
  return useExternalStore(keyed.store, select) ?? keyed.read(key);
}

const reviewStates = new Keyed<ReviewStateEntry>(() => ({ status: isDesktop() ? 'loading' : 'browser', state: null, error: null }));

export function reviewStateLoad(projectId: string): Promise<void> {
  if (!isDesktop()) return Promise.resolve();
  return reviewStates.once(projectId, async () => {
    try {
      const answer = await editorCommands.state(projectId);
      const config = isObject(answer) && isObject(answer.config) ? answer.config : null;
      const text = (key: string) => (config !== null && typeof config[key] === 'string' ? (config[key] as string) : undefined);
      reviewStates.put(projectId, {
        status: 'ready',
        state: {
          config:
            config === null
              ? null
              : { automationId: text('automationId'), siteFolder: text('siteFolder'), answersAutomationId: text('answersAutomationId'), assistants: texts(config.assistants) },
        },
        error: null,
      });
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

const answers = new Keyed<AnswersEntry>(() => ({ status: 'loading', settings: null, items: [], latest: null, error: null }));

function readCheck(value: unknown): EditorCheck | null {
  const a = isObject(value) && isObject(value.answers) ? value.answers : null;
  if (a === null) return null;
  return {
    answers: {
      questions: Array.isArray(a.questions) ? a.questions.filter(isObject).map((q) => ({ id: typeof q.id === 'string' ? q.id : undefined, text: typeof q.text === 'string' ? q.text : undefined })) : [],
      competitors: texts(a.competitors),
      suggested: Array.isArray(a.suggested) ? a.suggested.filter(isObject).map((s) => ({ name: typeof s.name === 'string' ? s.name : undefined, count: typeof s.count === 'number' ? s.count : undefined })) : [],
    },
  };
}

export function answersLoad(projectId: string, api: VisibilityApi): Promise<void> {
  return answers.once(projectId, async () => {
    const base = `/projects/${encodeURIComponent(projectId)}/visibility`;
    try {
      const [settings, list] = await Promise.all([api(`${base}/answers/settings`), api(`${base}/snapshots?kind=ai_answers&limit=26`)]);
      const items = isObject(list) && Array.isArray(list.items) ? list.items.filter(isObject) : [];
      const first = items[0];
      const latest = first !== undefined && typeof first.id === 'string' ? readCheck(await api(`${base}/snapshots/${encodeURIComponent(first.id)}`)) : null;
      const held = answers.read(projectId).settings;
      const fetched = readSavedSettings(settings) ?? null;
      answers.put(projectId, { status: 'ready', settings: held !== null && fetched !== null && held.version > fetched.version ? held : fetched, items, latest, error: null });
    } catch (error) {
      answers.put(projectId, { ...answers.read(projectId), status: 'error', error });
    }
  });
}

export function answersSettingsPut(projectId: string, settings: SavedSettings): void {
  answers.put(projectId, { ...answers.read(projectId), settings });
}

export function useAnswers(projectId: string, api: VisibilityApi): AnswersEntry & { reload: () => Promise<void> } {
  const entry = useKeyed(answers, projectId);
  const apiRef = useLatest(api);
  const reload = useCallback(() => answersLoad(projectId, apiRef.current), [projectId, apiRef]);
  useEffect(() => void reload(), [reload]);
  return useMemo(() => ({ ...entry, reload }), [entry, reload]);
}

const assistantsEntries = new Keyed<AssistantsEntry>(() => ({ status: 'loading', list: [], error: null }));

export function assistantsLoad(): Promise<void> {
  if (!isDesktop()) {
    assistantsEntries.put('page', { status: 'browser', list: [], error: null });
    return Promise.resolve();
  }
  return assistantsEntries.once('page', async () => {
    try {
      assistantsEntries.put('page', { status: 'ready', list: readAssistants(await editorCommands.assistants()), error: null });
    } catch (error) {
      assistantsEntries.put('page', { ...assistantsEntries.read('page'), status: 'error', error });
    }
  });
}

export function useAssistants(): AssistantsEntry {
  const entry = useKeyed(assistantsEntries, 'page');
  useEffect(() => void assistantsLoad(), []);
  return entry;
}

/** Forgets every entry (a fresh page in tests). */
export function resetEditorDepsForTests(): void {
  for (const keyed of [reviewStates, answers, assistantsEntries] as Keyed<unknown>[]) keyed.store.set(new Map());
}

// ---- the page's toast and its ask -----------------------------------------------------------

export interface ToastButton {
  label: string;
  run: () => void;
}

export interface EditorToast {
  text: string;
  button?: ToastButton | undefined;
}

/** The Visibility page's toast; the page shows it. */
export const editorToasts = new ExternalStore<EditorToast | null>(null);

export function showVisibilityToast(text: string, button?: ToastButton): void {
  editorToasts.set({ text, button });
}

/** Ask now for the project, as the page offers it. */
export function useAskNow(project: { id: string }): () => Promise<void> {
  void project;
  return useCallback(() => Promise.resolve(), []);
}

// ---- turning the check off ----------------------------------------------------------------

export type TurnOffResult = { kind: 'done' } | { kind: 'failed'; step: 'remove' | 'config'; error: unknown };

/** The answers automation goes; the assistants chosen so far stay for a later set-up. */
export async function turnOffAnswers(projectId: string, config: EditorConfig | null, userId: string): Promise<TurnOffResult> {
  const id = config?.answersAutomationId ?? null;
  try {
    if (id !== null) {
      await automationsStore.load(userId);
      if (automationsStore.state(userId).file.automations.some((a) => a.id === id)) await automationsStore.remove(userId, id);
    }
  } catch (error) {
    return { kind: 'failed', step: 'remove', error };
  }
  try {
    await editorCommands.answersSet(projectId, null, config?.assistants ?? []);
  } catch (error) {
    return { kind: 'failed', step: 'config', error };
  }
  return { kind: 'done' };
}
