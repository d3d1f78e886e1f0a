// What the editor reads of the rest of the Visibility page: the shapes of the saved settings and
// of the assistants list, the assistant order and credential labels, and the desktop commands it
// calls. Kept in one place so the editor follows the page's shared bridge and types in one step.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';

import { invoke, isDesktop } from '../../lib/ipc';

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
  name: string;
  available: boolean;
  credential: string;
  auth?: string | undefined;
  mode?: string | undefined;
  reason?: string | undefined;
  defaultOn?: boolean | undefined;
}

/** The fixed order of the assistants Visibility asks. */
export const ASSISTANT_ORDER = ['chatgpt', 'claude', 'gemini', 'grok', 'perplexity', 'deepseek'] as const;

/** "OpenAI key" reads "OpenAI key"; a label that is neither a key nor a sign-in stays as it is. */
export function credentialLabel(label: string): string {
  const trimmed = label.trim();
  for (const end of [' key', ' sign-in']) {
    if (trimmed.toLowerCase().endsWith(end)) return `${trimmed.slice(0, -end.length).trim()}${end}`;
  }
  return trimmed;
}

/** Why an assistant isn't asked, in a few words. */
export const REASON_LABELS: Record<string, MessageDescriptor> = {
  key_rejected: msg`Key rejected`,
  signed_out: msg`Sign-in expired`,
  no_credit: msg`Out of credit`,
  not_offered: msg`Not offered by your provider`,
  limit_reached: msg`Usage limit reached`,
  provider_error: msg`Provider error`,
  unreachable: msg`Provider unreachable`,
  no_provider: msg`No AI provider`,
  no_web_search: msg`No web search`,
  other: msg`Not asked`,
};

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
        name: text('name') ?? a.id,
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
