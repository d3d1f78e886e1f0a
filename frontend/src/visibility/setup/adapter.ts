// The set-up's steps as the page carries them out: the account through the api client, the
// automations through the account's automation store, the settings through the desktop.
import { t } from '@lingui/core/macro';

import { ApiError, type ApiRequestOptions } from '../../account/api';
import type { AutomationRun } from '../../automations/model';
import { automationRunNow } from '../../automations/scheduler';
import { automationsStore, type AutomationsStore } from '../../automations/store';
import { reasonText } from '../../automations/texts';
import { errorText } from '../../lib/errorText';
import { visibilityCommands } from '../bridge';
import { readSavedAnswersSettings, readVisibilityConfig, type AnswersSettings } from '../types';
import type { RunOutcome, SetupAdapter, SetupProject } from './turnOn';

export type SetupRequest = <T = unknown>(path: string, options?: ApiRequestOptions) => Promise<T>;

export interface SetupAdapterDeps {
  userId: string;
  request: SetupRequest;
  /** Keeps a saved project record as the newest of its id, and refreshes project lists. */
  onProjectSaved?: (record: SetupProject) => void;
  store?: AutomationsStore;
  runNow?: (userId: string, automationId: string) => Promise<Pick<AutomationRun, 'outcome' | 'sessionId' | 'reason' | 'agent'>>;
  commands?: Pick<typeof visibilityCommands, 'configGet' | 'configSet' | 'answersSet'>;
}

const projectPath = (projectId: string) => `/projects/${encodeURIComponent(projectId)}`;

/** Reads a saved project answer; the record sent stands in for fields the answer lacks. */
function savedProject(answer: unknown, sent: SetupProject, website: string): SetupProject {
  const a = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
  const text = (key: keyof SetupProject, fallback: string) => (typeof a[key] === 'string' ? (a[key] as string) : fallback);
  return {
    ...a,
    id: text('id', sent.id),
    name: text('name', sent.name),
    description: text('description', sent.description),
    audience: text('audience', sent.audience),
    voice: text('voice', sent.voice),
    website: text('website', website),
    version: typeof a.version === 'number' ? a.version : sent.version + 1,
  };
}

export function setupAdapter(deps: SetupAdapterDeps): SetupAdapter {
  const { userId, request } = deps;
  const store = deps.store ?? automationsStore;
  const commands = deps.commands ?? visibilityCommands;
  const runNow = deps.runNow ?? automationRunNow;
  return {
    configGet: async (projectId) => readVisibilityConfig(await commands.configGet(projectId)),
    configSet: (projectId, automationId, siteFolder) => commands.configSet(projectId, automationId, siteFolder),
    answersSet: (projectId, answersAutomationId, assistants) => commands.answersSet(projectId, answersAutomationId, [...assistants]),
    async automationExists(id) {
      await store.load(userId);
      const state = store.state(userId);
      if (state.status !== 'ready') throw new Error(t`Automations couldn’t be read from this computer.`);
      return state.file.automations.some((a) => a.id === id);
    },
    async projectPut(project, website) {
      const body = { name: project.name, description: project.description, audience: project.audience, voice: project.voice, website, version: project.version };
      const answer = await request(projectPath(project.id), { method: 'PUT', body: JSON.stringify(body) });
      const saved = savedProject(answer, project, website);
      deps.onProjectSaved?.(saved);
      return saved;
    },
    async settingsPut(projectId, body) {
      const answer = await request(`${projectPath(projectId)}/visibility/answers/settings`, { method: 'PUT', body: JSON.stringify(body) });
      return readSavedAnswersSettings(answer) ?? { ...body };
    },
    async automationCreate(fields) {
      await store.load(userId);
      return store.create(userId, fields);
    },
    automationRemove: (id) => store.remove(userId, id),
    async automationRun(id): Promise<RunOutcome> {
      try {
        const run = await runNow(userId, id);
        if (run.outcome === 'failed') return { started: false, why: reasonText(run) };
        return { started: true, sessionId: run.sessionId };
      } catch (e) {
        return { started: false, why: errorText(e) };
      }
    },
  };
}

/**
 * The saved settings a refused save of the questions (409) carries in `details.latest`, or null
 * when it carries none that can be used; then they are read again.
 */
export function conflictSettings(error: unknown): AnswersSettings | null {
  if (!(error instanceof ApiError) || typeof error.body !== 'object' || error.body === null) return null;
  const details = (error.body as { details?: unknown }).details;
  const latest = typeof details === 'object' && details !== null ? (details as { latest?: unknown }).latest : undefined;
  return readSavedAnswersSettings(latest) ?? null;
}
