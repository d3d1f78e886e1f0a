// What the editor reads of the rest of the Visibility page: the shapes of the saved settings and
// of the assistants list, the assistant order and credential labels, and the desktop commands it
// calls. Kept in one place so the editor follows the page's shared bridge and types in one step.
import { assistantName } from '../assistantNames';
import { visibilityCommands } from '../bridge';
import type { AnswersSettings } from '../types';

export type {
  AnswersSettings as SavedSettings,
  BuyerQuestion as SettingsQuestion,
  VisibilityAssistant as EditorAssistant,
  VisibilityConfig as EditorConfig,
} from '../types';
export { ASSISTANT_ORDER, credentialLabel, reasonLabel } from '../assistantNames';
export {
  answersSettingsPut,
  assistantsLoad,
  reviewStateLoad,
  useAnswers,
  useAssistants,
  useReviewState,
  type AnswersEntry,
} from '../stores';

/** The assistant's name, or the catalog's name for its id when the list gave none. */
export const assistantNameOf = (a: { id: string; name?: string | undefined }): string => (a.name !== undefined && a.name !== '' ? a.name : assistantName(a.id));

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

/** Saved settings out of a refused save's body: undefined unless it has a numeric version. */
export function readSavedSettings(value: unknown): AnswersSettings | undefined {
  if (!isObject(value)) return undefined;
  const version = typeof value.version === 'number' && Number.isFinite(value.version) ? value.version : undefined;
  if (version === undefined) return undefined;
  const questions = Array.isArray(value.questions)
    ? value.questions.flatMap((q) => (isObject(q) && typeof q.id === 'string' && typeof q.text === 'string' ? [{ id: q.id, text: q.text }] : []))
    : [];
  return { version, questions, competitors: texts(value.competitors), names: texts(value.names), updatedAt: typeof value.updatedAt === 'string' ? value.updatedAt : undefined };
}

/** The desktop commands the editor and its sheet call. */
export const editorCommands = {
  draft: visibilityCommands.draft,
  answersSet: visibilityCommands.answersSet,
};
