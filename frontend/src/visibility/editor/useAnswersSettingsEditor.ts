// The buyer-questions editor's state for a sheet: it seeds itself from the saved settings (or a
// draft, or the starters), keeps the person's edits through late drafts and settings saved
// elsewhere, and answers the body to save. The set-up and the settings sheets both hold one.
import { useCallback, useEffect, useEffectEvent, useMemo, useRef, useState } from 'react';

import { useLatest } from '../../lib/useLatest';
import { assistantNameOf } from '../assistantNames';
import { visibilityCommands } from '../bridge';
import type { VisibilityAssistant, AnswersSettings } from '../types';
import {
  answersSettingsBody,
  askedIds,
  askedNowIds,
  brandNames,
  commitQuestionRow,
  commitSaved,
  commitTextRow,
  defaultSelection,
  draftedLists,
  draftFailureText,
  flushRows,
  initialEditorState,
  keepMine as keepMineState,
  loadSettings,
  mergeDraft,
  pickDrafter,
  sameSet,
  seed,
  settingsDirty as isSettingsDirty,
  withStarters,
  type EditorState,
  type ListKind,
  type Lists,
  type SettingsBody,
} from './model';

/** The project fields the editor reads. */
export interface EditorProject {
  id: string;
  name: string;
  audience?: string | undefined;
  description?: string | undefined;
  voice?: string | undefined;
  website?: string | undefined;
}

export interface AnswersSettingsEditorInput {
  project: EditorProject;
  /** The saved settings, when read. */
  settings: AnswersSettings | undefined;
  /** The settings' load has settled (read or failed). */
  ready: boolean;
  /** Reading the settings failed. */
  failed: boolean;
  /** The assistants list, when known. */
  assistants: readonly VisibilityAssistant[] | undefined;
  /** The assistant ids kept in this computer's config. */
  kept: readonly string[];
  /** Questions may be drafted (the set-up sheets). */
  drafting: boolean;
  /** The website as entered (the set-up sheet's field), else the project's. */
  website: string;
  /** The editor is shown and may seed. */
  enabled: boolean;
}

export interface AnswersSettingsEditor extends EditorState {
  /** The brand names: the project name and the website's host. */
  brand: string[];
  /** The selection in force: the person's, else the default one. */
  chosen: string[];
  settingsDirty: boolean;
  pickDirty: boolean;
  canDraft: boolean;
  /** The chosen assistants that are asked, in the fixed order. */
  asking: string[];
  /** Those asked that can be asked now. */
  askingNow: string[];
  drafter: VisibilityAssistant | undefined;
  assistants: readonly VisibilityAssistant[] | undefined;
  /** Opens the question row for a new question (id null) or to reword one; null closes it. */
  setQuestionRow: (row: { id: string | null; text: string } | null) => void;
  /** Commits the question row; false when it stays open with its message. */
  commitQuestion: () => boolean;
  removeQuestion: (id: string) => void;
  /** Opens, types into or (null) closes the competitor or the name row. */
  setRow: (kind: ListKind, text: string | null) => void;
  /** Commits the row; with `stayOpen` (Enter or a comma) it stays open for the next entry. */
  commitRow: (kind: ListKind, stayOpen?: boolean) => boolean;
  /** A one-click addition (a suggested competitor). */
  addEntry: (kind: ListKind, text: string) => void;
  removeEntry: (kind: ListKind, index: number) => void;
  setSelected: (ids: string[]) => void;
  toggleAssistant: (id: string, on: boolean) => void;
  retry: () => void;
  skipDraft: () => void;
  load: (settings: AnswersSettings) => void;
  flag: (settings: AnswersSettings) => void;
  keepMine: () => void;
  /** A save went through: the saved settings (or null when only the selection was saved) and selection. */
  commit: (saved: AnswersSettings | null, selection: readonly string[] | null) => void;
  /** Commits the open rows: the lists to save, or null when a row has a problem (shown at it). */
  flush: () => Lists | null;
  /** The body to save, from the current lists and the held version. */
  body: () => SettingsBody;
}

function brandArgument(project: EditorProject, website: string): Record<string, string> {
  const brand: Record<string, string> = { name: project.name.trim() };
  const add = (key: string, value: string | undefined) => {
    if (value !== undefined && value.trim() !== '') brand[key] = value;
  };
  add('website', website);
  add('audience', project.audience);
  add('description', project.description);
  add('voice', project.voice);
  return brand;
}

// The state machine itself is in model.ts; this hook ties it to the sheet's inputs and the draft call.
export function useAnswersSettingsEditor(input: AnswersSettingsEditorInput): AnswersSettingsEditor {
  const { project, settings, ready, failed, assistants, kept, drafting, website, enabled } = input;
  const [state, setState] = useState<EditorState>(initialEditorState);
  const ref = useRef(state);
  const update = useCallback((change: (s: EditorState) => EditorState) => {
    ref.current = change(ref.current);
    setState(ref.current);
  }, []);

  const keptKey = kept.join(',');
  const brand = useMemo(() => brandNames(project.name, website), [project.name, website]);
  const list = useMemo(() => assistants ?? [], [assistants]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const keptIds = useMemo(() => [...kept], [keptKey]);
  const chosen = state.selected ?? defaultSelection(list, keptIds);
  const asking = askedIds(chosen, list, keptIds);
  const askingNow = askedNowIds(asking, list);
  const drafter = pickDrafter(askingNow, list);

  const inputs = useLatest({ project, website, brand, audience: project.audience ?? '' });

  // A draft's answer counts only while its token is the latest and the editor is still shown.
  const alive = useRef(false);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const startDraft = (assistant: VisibilityAssistant) => {
    const token = ref.current.token + 1;
    update((s) => ({ ...s, token, source: 'drafting', by: assistantNameOf(assistant), why: '' }));
    const { project: p, website: w, audience } = inputs.current;
    const current = () => alive.current && ref.current.token === token;
    const fail = (error: unknown) => {
      if (!current()) return;
      update((s) => ({ ...withStarters(s, audience), source: 'failed', why: draftFailureText(error, assistant) }));
    };
    visibilityCommands.draft(p.id, brandArgument(p, w), assistant.id).then((answer) => {
      if (!current()) return;
      const drafted = draftedLists(answer, p.name);
      if (drafted.questions.length === 0) fail({ code: 'draft_failed', details: { reason: 'draft_failed' } });
      else update((s) => mergeDraft(s, drafted, assistantNameOf(assistant)));
    }, fail);
  };

  const hasDrafter = drafter !== undefined;
  const onSeed = useEffectEvent(() => {
    const { state: next, effect } = seed(ref.current, {
      settings,
      ready,
      failed,
      enabled,
      drafting,
      assistants,
      brand,
      audience: project.audience ?? '',
      hasDrafter,
    });
    if (next !== ref.current) update(() => next);
    if (effect === 'draft' && drafter !== undefined) startDraft(drafter);
  });
  // A new drafter alone seeds nothing: it is read when the seeding asks for a draft.
  useEffect(() => onSeed(), [settings, ready, failed, enabled, drafting, assistants, brand, hasDrafter]);

  // Starters stand in until a drafter turns up; then the draft replaces them, unless the person
  // has already started on them or chose to write their own.
  const autoDraft = drafting && enabled && state.source === 'starters' && !state.touched && !state.skipped && drafter !== undefined;
  const onAutoDraft = useEffectEvent(() => {
    const now = ref.current;
    if (drafter !== undefined && now.source === 'starters' && !now.touched && !now.skipped) startDraft(drafter);
  });
  useEffect(() => {
    if (autoDraft) onAutoDraft();
  }, [autoDraft]);

  const baseSelection = state.baseline.selected ?? defaultSelection(list, keptIds);
  const pickDirty = state.selected !== null && !sameSet(state.selected, baseSelection);

  const touch = (s: EditorState): EditorState => ({ ...s, touched: true });

  const actions = {
    setQuestionRow: (row: { id: string | null; text: string } | null) =>
      update((s) => ({ ...s, questionRow: row === null ? null : { id: row.id, text: row.text, error: '' } })),
    commitQuestion: () => {
      const result = commitQuestionRow(ref.current);
      update(() => result.state);
      return result.ok;
    },
    removeQuestion: (id: string) =>
      update((s) => touch({ ...s, questions: s.questions.filter((q) => q.id !== id), questionRow: s.questionRow?.id === id ? null : s.questionRow })),
    setRow: (kind: ListKind, text: string | null) =>
      update((s) => ({ ...s, [kind === 'competitors' ? 'competitorRow' : 'nameRow']: text === null ? null : { text, error: '' } })),
    commitRow: (kind: ListKind, stayOpen = false) => {
      const result = commitTextRow(ref.current, kind, stayOpen);
      update(() => result.state);
      return result.ok;
    },
    addEntry: (kind: ListKind, text: string) =>
      update((s) => {
        const key = kind === 'competitors' ? 'competitorRow' : 'nameRow';
        const held = s[key];
        const result = commitTextRow({ ...s, [key]: { text, error: '' } }, kind);
        return result.ok ? { ...result.state, [key]: held } : s;
      }),
    removeEntry: (kind: ListKind, index: number) => update((s) => touch({ ...s, [kind]: s[kind].filter((_, i) => i !== index) })),
    setSelected: (ids: string[]) => update((s) => touch({ ...s, selected: [...ids] })),
    toggleAssistant: (id: string, on: boolean) =>
      update((s) => {
        const from = s.selected ?? chosen;
        return touch({ ...s, selected: on ? (from.includes(id) ? from : [...from, id]) : from.filter((x) => x !== id) });
      }),
    retry: () => {
      if (drafter !== undefined) startDraft(drafter);
    },
    skipDraft: () => update((s) => ({ ...withStarters({ ...s, token: s.token + 1, skipped: true }, inputs.current.audience), source: 'starters', by: '' })),
    load: (saved: AnswersSettings) => update((s) => loadSettings(s, saved, inputs.current.brand)),
    flag: (saved: AnswersSettings) =>
      update((s) => ({ ...s, theirs: s.theirs !== null && s.theirs.version >= saved.version ? s.theirs : saved })),
    keepMine: () => update((s) => keepMineState(s, inputs.current.brand)),
    commit: (saved: AnswersSettings | null, selection: readonly string[] | null) =>
      update((s) => {
        if (saved !== null) return commitSaved(s, saved, selection, inputs.current.brand);
        if (selection === null) return s;
        return { ...s, selected: [...selection], baseline: { ...s.baseline, selected: [...selection] } };
      }),
    flush: () => {
      const result = flushRows(ref.current);
      update(() => result.state);
      if (!result.ok) return null;
      const { questions, competitors, names } = result.state;
      return { questions, competitors, names };
    },
    body: () => answersSettingsBody(ref.current.version, ref.current, inputs.current.project.name),
  };

  return {
    ...state,
    ...actions,
    brand,
    chosen,
    settingsDirty: isSettingsDirty(state),
    pickDirty,
    canDraft: drafting && drafter !== undefined && state.source !== 'drafting',
    asking,
    askingNow,
    drafter,
    assistants,
  };
}

/** The editor hook under the name the page's sheets know it by. */
export const answersSettingsEditor = useAnswersSettingsEditor;
