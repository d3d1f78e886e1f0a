// What the set-up and settings sheets read of the Visibility page's shared data: the desktop
// settings, the folder facts, the saved AI-answers settings and the commands that change them.
// Only the fields these sheets use are named here.
import { t } from '@lingui/core/macro';

import { invoke, isDesktop } from '../../lib/ipc';

/** The project's Visibility settings on this computer (config.json). */
export interface VisibilityConfig {
  automationId: string | null;
  siteFolder: string | null;
  answersAutomationId: string | null;
  assistants: string[];
}

/** What the desktop knows of a site folder. */
export interface FolderFacts {
  exists: boolean;
  git: boolean;
  branch: string | null;
  head: string | null;
  gitError?: string;
}

export interface AnswersQuestion {
  id: string;
  text: string;
}

/** The AI-answers settings saved in the account. */
export interface AnswersSettings {
  version: number;
  questions: AnswersQuestion[];
  competitors: string[];
  names: string[];
  updatedAt?: string | null;
}

/** The body of a save of the AI-answers settings. */
export interface AnswersSettingsBody {
  version: number;
  questions: AnswersQuestion[];
  competitors: string[];
  names: string[];
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const textOrNull = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** Reads a settings answer; anything but an object is none, wrong fields read as absent. */
export function readConfig(value: unknown): VisibilityConfig | null {
  if (!isObject(value)) return null;
  return {
    automationId: textOrNull(value.automationId),
    siteFolder: textOrNull(value.siteFolder),
    answersAutomationId: textOrNull(value.answersAutomationId),
    assistants: Array.isArray(value.assistants) ? value.assistants.filter((a): a is string => typeof a === 'string') : [],
  };
}

/** Reads folder facts; null when the answer isn't an object. */
export function readFolderFacts(value: unknown): FolderFacts | null {
  if (!isObject(value)) return null;
  return {
    exists: value.exists === true,
    git: value.git === true,
    branch: textOrNull(value.branch),
    head: textOrNull(value.head),
    ...(typeof value.gitError === 'string' ? { gitError: value.gitError } : {}),
  };
}

/** Reads saved AI-answers settings; null when the answer has no usable version. */
export function readAnswersSettings(value: unknown): AnswersSettings | null {
  if (!isObject(value) || typeof value.version !== 'number') return null;
  const texts = (list: unknown) => (Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : []);
  const questions = Array.isArray(value.questions)
    ? value.questions.filter((q): q is AnswersQuestion => isObject(q) && typeof q.id === 'string' && typeof q.text === 'string')
    : [];
  return {
    version: value.version,
    questions: questions.map((q) => ({ id: q.id, text: q.text })),
    competitors: texts(value.competitors),
    names: texts(value.names),
    updatedAt: typeof value.updatedAt === 'string' ? value.updatedAt : null,
  };
}

/** A refusal for a page that has no way to orvanta. */
export class DesktopOnlyError extends Error {
  readonly code = 'desktop_only';
}

/** A Visibility command; refused at once in a page that can't reach orvanta. */
export async function visibilityInvoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  if (!isDesktop()) throw new DesktopOnlyError(t`Only the desktop app can do this.`);
  return invoke(cmd, args);
}

/** The code of a command's refusal, when it has one. */
export function errorCode(e: unknown): string | undefined {
  return isObject(e) && typeof e.code === 'string' ? e.code : undefined;
}

export const visibilityConfigCommands = {
  async get(projectId: string): Promise<VisibilityConfig | null> {
    return readConfig(await visibilityInvoke('visibility_config_get', { projectId }));
  },
  async set(projectId: string, automationId: string | null, siteFolder: string | null): Promise<VisibilityConfig | null> {
    return readConfig(await visibilityInvoke('visibility_config_set', { projectId, automationId, siteFolder }));
  },
  async answersSet(projectId: string, answersAutomationId: string | null, assistants: readonly string[]): Promise<VisibilityConfig | null> {
    return readConfig(await visibilityInvoke('visibility_answers_set', { projectId, answersAutomationId, assistants: [...assistants] }));
  },
  async folderInspect(path: string): Promise<FolderFacts | null> {
    return readFolderFacts(await visibilityInvoke('visibility_folder_inspect', { path }));
  },
};
