// Which assistants this computer asks: one row per assistant that has a key or sign-in or is
// chosen, with how it is asked and, when it can't be asked now, why and where to fix it.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';

import { requestAccountTab } from '../../account/settings/accountTab';
import { Checkbox } from '../../components/form/Checkbox';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { assistantNameOf, credentialLabel, reasonLabel, sortByAssistant } from '../assistantNames';
import type { VisibilityAssistant } from '../types';
import { usable } from './model';
import type { AnswersSettingsEditor } from './useAnswersSettingsEditor';

export type AssistantsStatus = 'loading' | 'ready' | 'error' | 'browser';

const openProviders = () => requestAccountTab('providers');

/** Why an assistant can't be asked now. */
function useWhy(): (a: VisibilityAssistant) => string {
  const { t } = useLingui();
  return (a) => {
    if (a.credential === '') return t`No key or sign-in on this computer`;
    if (a.reason === 'key_rejected') {
      const credential = credentialLabel(a.credential);
      return t`${credential} rejected`;
    }
    return reasonLabel(a.reason);
  };
}

function AssistantRow({ assistant, checked, disabled, onToggle }: { assistant: VisibilityAssistant; checked: boolean; disabled: boolean; onToggle: (on: boolean) => void }) {
  const { t } = useLingui();
  const why = useWhy();
  const ready = usable(assistant);
  const reason = ready ? '' : why(assistant);
  const mode = assistant.mode === 'web' ? t`With web search` : t`From the model’s knowledge`;
  return (
    <li className="flex flex-col gap-1 py-2" data-assistant={assistant.id}>
      <Checkbox
        checked={checked}
        disabled={disabled || (!ready && !checked)}
        onCheckedChange={(value) => onToggle(value === true)}
        label={
          <span className="flex flex-col">
            <span className="font-medium">{assistantNameOf(assistant)}</span>
            <span className="text-xs text-muted">{ready ? mode : checked ? t`${reason} · stays chosen; asked again once fixed` : reason}</span>
          </span>
        }
      />
      {!ready && checked && (
        <div className="pl-7">
          <Button type="text" size="small" onClick={openProviders}>
            {assistant.reason === 'signed_out' ? t`Sign in` : t`Fix`}
          </Button>
        </div>
      )}
    </li>
  );
}

export interface AssistantPickerProps {
  editor: AnswersSettingsEditor;
  status: AssistantsStatus;
  onRetry?: (() => void) | undefined;
  disabled?: boolean | undefined;
}

export function AssistantPicker({ editor, status, onRetry, disabled = false }: AssistantPickerProps) {
  const { t } = useLingui();
  const list = editor.assistants ?? [];
  if (status === 'browser') return <ChosenInDesktop />;
  if (list.length === 0 && status === 'error') {
    return (
      <Notice
        tone="bad"
        title={t`Your AI providers couldn’t be read`}
        action={
          onRetry === undefined ? undefined : (
            <Button type="outlined" size="small" onClick={onRetry}>
              {t`Retry`}
            </Button>
          )
        }
      />
    );
  }
  if (list.length === 0) return null;
  if (!list.some((a) => a.credential !== '')) {
    return (
      <Notice
        tone="warn"
        title={t`No AI assistant can be asked yet.`}
        action={
          <Button type="outlined" size="small" onClick={openProviders}>
            {t`Set up in AI providers`}
          </Button>
        }
      >
        {t`AI answers asks assistants through your own AI providers. Add an OpenAI, Anthropic or Google key, or sign in with ChatGPT.`}
      </Notice>
    );
  }
  const chosen = new Set(editor.chosen);
  const rows = sortByAssistant(
    list.filter((a) => a.credential !== '' || chosen.has(a.id)),
    (a) => a.id,
  );
  return (
    <div className="flex flex-col gap-1">
      <ul className="flex flex-col divide-y divide-border" aria-label={t`Assistants to ask`}>
        {rows.map((a) => (
          <AssistantRow key={a.id} assistant={a} checked={chosen.has(a.id)} disabled={disabled} onToggle={(on) => editor.toggleAssistant(a.id, on)} />
        ))}
      </ul>
      {list.some((a) => a.credential === '') && <p className="text-xs text-muted">{t`More assistants come with more providers, such as Perplexity through OpenRouter.`}</p>}
    </div>
  );
}

export function ChosenInDesktop() {
  const { t } = useLingui();
  return (
    <div className="flex flex-col gap-1 text-sm">
      <p className="font-medium">{t`Chosen in the desktop app`}</p>
      <p className="text-muted">{t`The assistants are asked with the AI providers on your computer, so they are chosen in the desktop app.`}</p>
    </div>
  );
}

/** "{questions} questions × {assistants} assistants = {total} answers a week", each count with its own plural. */
export function LoadLine({ questions, assistants }: { questions: number; assistants: number }) {
  const { t } = useLingui();
  const total = questions * assistants;
  const questionsText = plural(questions, { one: '# question', other: '# questions' });
  const assistantsText = plural(assistants, { one: '# assistant', other: '# assistants' });
  const answersText = plural(total, { one: '# answer', other: '# answers' });
  return (
    <p className="text-xs text-muted" data-load-line>
      {t`${questionsText} × ${assistantsText} = ${answersText}`} {t`a week, on your providers`}
    </p>
  );
}
