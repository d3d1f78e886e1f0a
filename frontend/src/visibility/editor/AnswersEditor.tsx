// The buyer-questions editor as the set-up and the settings sheets show it: the conflict notice
// when the settings were saved elsewhere, the questions, competitors, names and the assistants.
import { useLingui } from '@lingui/react/macro';

import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { AssistantPicker, ChosenInDesktop, LoadLine, type AssistantsStatus } from './AssistantPicker';
import { settingsDifferences } from './model';
import { NameList } from './NameList';
import { QuestionList } from './QuestionList';
import type { AnswersSettingsEditor } from './useAnswersSettingsEditor';

/**
 * Where the assistants are chosen: `show` the picker; `browser` says they are chosen in the
 * desktop app; `elsewhere` on the computer that runs the check; `notHere` that setting AI answers
 * up on this computer lets them be chosen here; `none` leaves the place out.
 */
export type PickerPlace = 'show' | 'browser' | 'elsewhere' | 'notHere' | 'none';

export interface AnswersEditorProps {
  editor: AnswersSettingsEditor;
  /** `setup` shows the drafting texts; `settings` the settings sheet's. */
  mode: 'setup' | 'settings';
  /** The product's name as the texts say it. */
  productName: string;
  picker: PickerPlace;
  assistantsStatus: AssistantsStatus;
  onRetryAssistants?: (() => void) | undefined;
  /** Names answers named that aren't tracked yet (the latest check's suggestions), most named first. */
  suggested?: readonly string[] | undefined;
  /** Questions the latest check asked; the others show `label` as waiting. */
  waiting?: { asked: ReadonlySet<string>; label: string } | undefined;
  /** While a save runs. */
  disabled?: boolean | undefined;
}

function quoted(list: readonly string[]): string {
  return list.map((text) => `“${text}”`).join(', ');
}

export function ConflictNotice({ editor, disabled = false }: { editor: AnswersSettingsEditor; disabled?: boolean }) {
  const { t } = useLingui();
  const theirs = editor.theirs;
  if (theirs === null) return null;
  const mine = { questions: editor.questions, competitors: editor.competitors, names: editor.names };
  const d = settingsDifferences(mine, { ...theirs, names: theirs.names.length > 0 ? theirs.names : editor.brand });
  const lines: string[] = [];
  const add = (list: string[], line: (joined: string) => string) => {
    if (list.length > 0) lines.push(line(list.join(', ')));
  };
  if (d.questionsAdded.length > 0) {
    const list = quoted(d.questionsAdded);
    lines.push(t`Questions added: ${list}`);
  }
  if (d.questionsRemoved.length > 0) {
    const list = quoted(d.questionsRemoved);
    lines.push(t`Questions removed: ${list}`);
  }
  add(d.competitorsAdded, (list) => t`Competitors added: ${list}`);
  add(d.competitorsRemoved, (list) => t`Competitors removed: ${list}`);
  add(d.namesAdded, (list) => t`Names counted as yours added: ${list}`);
  add(d.namesRemoved, (list) => t`Names counted as yours removed: ${list}`);
  return (
    <Notice tone="warn" title={t`Your questions changed elsewhere`} data-conflict-notice>
      <p>{t`They were saved somewhere else while this was open. Your edits are still here: keep them, and saving replaces the other version, or use the saved ones instead.`}</p>
      {lines.length > 0 && (
        <ul className="mt-1.5 flex flex-col gap-0.5">
          {lines.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ul>
      )}
      <div className="mt-2 flex flex-wrap gap-2">
        <Button type="outlined" size="small" disabled={disabled} onClick={editor.keepMine}>
          {t`Keep mine`}
        </Button>
        <Button type="text" size="small" disabled={disabled} onClick={() => editor.load(theirs)}>
          {t`Use the saved ones`}
        </Button>
      </div>
    </Notice>
  );
}

function PickerPart({ editor, picker, status, onRetry, disabled }: { editor: AnswersSettingsEditor; picker: PickerPlace; status: AssistantsStatus; onRetry?: (() => void) | undefined; disabled: boolean }) {
  const { t } = useLingui();
  if (picker === 'none') return null;
  return (
    <section className="flex flex-col gap-2" data-assistant-picker>
      <h4 className="text-sm font-semibold">{t`Assistants to ask`}</h4>
      {picker === 'browser' && <ChosenInDesktop />}
      {picker === 'elsewhere' && <p className="text-sm text-muted">{t`Chosen on the computer that runs the check`}</p>}
      {picker === 'notHere' && <p className="text-sm text-muted">{t`Set AI answers up on this computer to choose them here.`}</p>}
      {picker === 'show' && (
        <>
          <AssistantPicker editor={editor} status={status} onRetry={onRetry} disabled={disabled} />
          {editor.askingNow.length > 0 && editor.questions.length > 0 && <LoadLine questions={editor.questions.length} assistants={editor.askingNow.length} />}
        </>
      )}
    </section>
  );
}

export function AnswersEditor({ editor, mode, productName, picker, assistantsStatus, onRetryAssistants, suggested, waiting, disabled = false }: AnswersEditorProps) {
  const { t } = useLingui();
  return (
    <div className="flex flex-col gap-5" data-answers-editor>
      <ConflictNotice editor={editor} disabled={disabled} />
      <QuestionList editor={editor} mode={mode} productName={productName} waiting={waiting} disabled={disabled} />
      <NameList editor={editor} kind="competitors" label={t`Competitors`} addLabel={t`Add a competitor`} suggested={suggested} disabled={disabled} />
      <NameList
        editor={editor}
        kind="names"
        label={t`Names counted as yours`}
        addLabel={t`Add a name`}
        disabled={disabled}
        hint={t`An answer counts as a mention when it names one of these or links to your site. Two words also count joined or hyphenated (“Field Notes” as FieldNotes or field-notes); a single plain word, like “Linear”, counts only with its capitals as typed. Changing the names starts a new line in the trend from the next check.`}
      />
      <PickerPart editor={editor} picker={picker} status={assistantsStatus} onRetry={onRetryAssistants} disabled={disabled} />
    </div>
  );
}
