// The buyer-questions editor as the set-up sheets embed it: the fields they read of its state and
// the component that shows it. Until the full editor is in, the saved questions are shown as they
// are and saved back unchanged.
import type { ReactNode } from 'react';

import type { AnswersSettings, AnswersSettingsBody, BuyerQuestion, VisibilityAssistant } from './shared';

export interface SetupEditorLists {
  questions: BuyerQuestion[];
  competitors: string[];
  names: string[];
}

/** What the set-up sheets read of the editor. */
export interface SetupEditor extends SetupEditorLists {
  source: 'none' | 'drafting' | 'drafted' | 'failed' | 'starters' | 'saved';
  /** The chosen assistants that are asked, in the fixed order. */
  asking: string[];
  /** Those asked that can be asked now. */
  askingNow: string[];
  settingsDirty: boolean;
  pickDirty: boolean;
  /** Commits the open rows: the lists to save, or null when a row has a problem (shown at it). */
  flush: () => SetupEditorLists | null;
  body: () => AnswersSettingsBody;
  /** Settings saved elsewhere that conflict with the edits. */
  flag: (settings: AnswersSettings) => void;
}

export interface SetupEditorInput {
  project: { id: string; name: string; audience?: string | undefined; description?: string | undefined; voice?: string | undefined; website?: string | undefined };
  settings: AnswersSettings | undefined;
  ready: boolean;
  failed: boolean;
  assistants: readonly VisibilityAssistant[] | undefined;
  kept: readonly string[];
  drafting: boolean;
  website: string;
  enabled: boolean;
}

const ORDER = ['chatgpt', 'claude', 'gemini', 'grok', 'perplexity', 'deepseek'];
const usable = (a: VisibilityAssistant) => a.available && a.credential !== '';

export function useAnswersSettingsEditor(input: SetupEditorInput): SetupEditor {
  const settings = input.settings;
  const list = input.assistants ?? [];
  const defaults = input.kept.length > 0 ? [...input.kept] : list.filter((a) => usable(a) && a.defaultOn).map((a) => a.id);
  const chosen = defaults.length > 0 ? defaults : list.filter(usable).map((a) => a.id);
  const asking = ORDER.filter((id) => chosen.includes(id) && (input.kept.includes(id) || list.some((a) => a.id === id && usable(a))));
  const lists: SetupEditorLists = { questions: settings?.questions ?? [], competitors: settings?.competitors ?? [], names: settings?.names ?? [] };
  return {
    ...lists,
    source: settings !== undefined && settings.version > 0 ? 'saved' : 'none',
    asking,
    askingNow: asking.filter((id) => list.some((a) => a.id === id && usable(a))),
    settingsDirty: false,
    pickDirty: false,
    flush: () => lists,
    body: () => ({ version: settings?.version ?? 0, ...lists }),
    flag: () => undefined,
  };
}

export interface AnswersEditorProps {
  editor: SetupEditor;
  mode: 'setup' | 'settings';
  productName: string;
  picker: 'show' | 'browser' | 'notHere' | 'none';
  assistantsStatus: 'loading' | 'ready' | 'error' | 'browser';
  onRetryAssistants?: (() => void) | undefined;
  disabled?: boolean | undefined;
}

export function AnswersEditor({ editor }: AnswersEditorProps): ReactNode {
  return (
    <ul className="flex flex-col gap-1 text-sm" data-answers-editor>
      {editor.questions.map((q) => (
        <li key={q.id}>{q.text}</li>
      ))}
    </ul>
  );
}
