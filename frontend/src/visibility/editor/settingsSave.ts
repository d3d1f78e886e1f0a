// Saving the AI-answers settings sheet: the questions, competitors and names go to the account,
// the chosen assistants to this computer. A save refused because another window saved first
// hands the saved version to the editor as theirs and sends nothing more.
import { t } from '@lingui/core/macro';

import { ApiError } from '../../account/api';
import { errorText } from '../../lib/errorText';
import { projectErrorText } from '../../workspace/projectErrors';
import { conflictSettings } from '../setup/adapter';
import { readSavedAnswersSettings, type AnswersSettings } from '../types';
import { questionsChanged, usable, type SettingsBody } from './model';
import type { AnswersSettingsEditor } from './useAnswersSettingsEditor';

export type SaveOutcome =
  | { kind: 'refused'; message: string }
  | { kind: 'conflict' }
  | { kind: 'failed'; message: string }
  /** `questions`: the questions themselves changed; `settings`: other lists; `assistants`: only the choice. */
  | { kind: 'saved'; what: 'questions' | 'settings' | 'assistants' };

export interface SaveDeps {
  /** PUT of the settings; answers the saved settings. */
  put: (body: SettingsBody) => Promise<unknown>;
  /** GET of the saved settings. */
  get: () => Promise<unknown>;
  /** `visibility_answers_set` with the asked assistants. */
  answersSet: (assistants: string[]) => Promise<unknown>;
  /** The account's settings changed (saved here, or found saved elsewhere). */
  onSettings: (settings: AnswersSettings) => void;
  /** The desktop's choice changed. */
  onAssistants: () => void;
}

export interface SaveOptions {
  /** The picker is offered: the choice is checked and saved. */
  picker: boolean;
  /** The settings as the account last gave them. */
  saved: AnswersSettings | null;
}

/** The saved settings a refused save carries, or those read again; undefined when neither can be had. */
async function theirsOf(failure: ApiError, deps: SaveDeps): Promise<AnswersSettings | undefined> {
  const latest = conflictSettings(failure);
  if (latest !== null) return latest;
  try {
    return readSavedAnswersSettings(await deps.get());
  } catch {
    return undefined;
  }
}

export async function saveAnswersSettings(editor: AnswersSettingsEditor, options: SaveOptions, deps: SaveDeps): Promise<SaveOutcome> {
  const lists = editor.flush();
  if (lists === null) return { kind: 'refused', message: t`One of your edits isn’t saved yet: see the field marked below.` };
  if (lists.questions.length === 0) return { kind: 'refused', message: t`Keep at least one buyer question.` };
  const assistants = editor.assistants ?? [];
  if (options.picker && editor.asking.length === 0 && assistants.some(usable)) {
    return { kind: 'refused', message: t`Pick at least one assistant to ask.` };
  }
  const body = editor.body();
  // The dirty test of the render before the flush counts an open row with a change as a change.
  const listsChanged = editor.settingsDirty;
  const questionsNew = listsChanged && questionsChanged(options.saved?.questions ?? [], body.questions);
  const pickChanged = options.picker && editor.pickDirty;
  if (listsChanged) {
    try {
      const saved = readSavedAnswersSettings(await deps.put(body)) ?? { ...body, updatedAt: undefined };
      deps.onSettings(saved);
      editor.commit(saved, null);
    } catch (e) {
      if (e instanceof ApiError && e.status === 409) {
        const theirs = await theirsOf(e, deps);
        if (theirs !== undefined) {
          deps.onSettings(theirs);
          editor.flag(theirs);
          return { kind: 'conflict' };
        }
      }
      return { kind: 'failed', message: projectErrorText(e) };
    }
  }
  if (pickChanged) {
    const asked = [...editor.asking];
    try {
      await deps.answersSet(asked);
    } catch (e) {
      return { kind: 'failed', message: errorText(e) };
    }
    editor.commit(null, asked);
    deps.onAssistants();
  }
  if (questionsNew) return { kind: 'saved', what: 'questions' };
  return { kind: 'saved', what: listsChanged ? 'settings' : 'assistants' };
}
