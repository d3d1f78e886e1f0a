// The labels of one post. On a post not saved yet the labels live in the editor's draft and go
// out with its first save; on a saved post every add and remove is saved at once.
import { useLingui } from '@lingui/react/macro';
import { X } from 'lucide-react';
import { useId, useRef, useState, type KeyboardEvent, type RefObject } from 'react';

import { Button } from '../../components/ui/Button';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { useContentWorkspace } from '../../workspace/ContentWorkspace';
import type { ContentRecord } from '../../workspace/records';
import {
  LABEL_INPUT_MAX,
  LABELS_MOST,
  labelProblem,
  labelProblemText,
  labelSaveErrorText,
  labelSuggestions,
  latestOfLabelError,
  normalLabel,
  sortedLabels,
} from './labelRule';
import { useProjectLabels } from './useProjectLabels';

interface Common {
  projectId: string;
  /** The project is archived: labels are shown, not changed. */
  readOnly?: boolean;
}

/** A post not saved yet: only the given value changes. */
export interface DraftLabels extends Common {
  labels: readonly string[];
  onChange: (labels: string[]) => void;
  item?: undefined;
}

/** A saved post: each change is saved at once. */
export interface SavedLabels extends Common {
  item: ContentRecord;
  labels?: undefined;
  onChange?: undefined;
}

export type LabelEditorProps = DraftLabels | SavedLabels;

function asRecord(value: unknown): ContentRecord | undefined {
  const v = value as Partial<ContentRecord> | null | undefined;
  return v && typeof v.id === 'string' && typeof v.version === 'number' && Array.isArray(v.labels) ? (v as ContentRecord) : undefined;
}

function useLabelSaver(item: ContentRecord | undefined) {
  const { request } = useProjectWorkspace();
  const content = useContentWorkspace();
  const inFlight = useRef(false);
  const [busy, setBusy] = useState(false);
  // True when saved, else the sentence to show; null when a change is already under way.
  return {
    busy,
    save: async (change: { add: string[] } | { remove: string[] }): Promise<true | string | null> => {
      if (item === undefined) return true;
      if (inFlight.current) return null;
      inFlight.current = true;
      setBusy(true);
      try {
        const answer = await request(`/content/${encodeURIComponent(item.id)}/labels`, { method: 'POST', body: JSON.stringify(change) });
        const record = asRecord(answer);
        if (record !== undefined) content.remember(record);
        content.labelsChanged();
        return true;
      } catch (e) {
        const latest = asRecord(latestOfLabelError(e));
        if (latest !== undefined) content.remember(latest);
        return labelSaveErrorText(e);
      } finally {
        inFlight.current = false;
        setBusy(false);
      }
    },
  };
}

interface LabelChipsProps {
  labels: readonly string[];
  editable: boolean;
  disabled: boolean;
  firstRemove: RefObject<HTMLButtonElement | null>;
  onRemove: (label: string) => void;
}

function LabelChips({ labels, editable, disabled, firstRemove, onRemove }: LabelChipsProps) {
  const { t } = useLingui();
  if (labels.length === 0) return <p className="text-[13px] text-muted">{t`No labels yet.`}</p>;
  return (
    <ul className="flex flex-wrap gap-1.5" aria-label={t`Labels`}>
      {labels.map((label, i) => (
        <li key={label} className="inline-flex items-center gap-1 rounded-full border border-border bg-sunk px-2 py-0.5 text-[12px] text-text">
          <span>{label}</span>
          {editable && (
            <button
              type="button"
              ref={i === 0 ? firstRemove : undefined}
              aria-label={t`Remove label ${label}`}
              disabled={disabled}
              className="rounded-full text-muted hover:text-text disabled:opacity-45"
              onClick={() => onRemove(label)}
            >
              <X aria-hidden className="size-3" />
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}

export function LabelEditor(props: LabelEditorProps) {
  const { t } = useLingui();
  const { paused } = useProjectWorkspace();
  const inputId = useId();
  const labels = props.item !== undefined ? sortedLabels(props.item.labels) : sortedLabels(props.labels);
  const editable = props.readOnly !== true;
  const [typed, setTyped] = useState('');
  const typedRef = useRef('');
  const [message, setMessage] = useState('');
  const inputRef = useRef<HTMLInputElement>(null);
  const firstRemove = useRef<HTMLButtonElement>(null);
  const saver = useLabelSaver(props.item);
  const projectLabels = useProjectLabels(props.projectId);
  const full = labels.length >= LABELS_MOST;
  const inputOff = !editable || full || paused;

  const setText = (text: string) => {
    typedRef.current = text;
    setTyped(text);
  };

  const refocus = (count: number) => {
    if (count >= LABELS_MOST) firstRemove.current?.focus();
    else inputRef.current?.focus();
  };

  const change = async (next: string[], wire: { add: string[] } | { remove: string[] }) => {
    if (props.item === undefined) {
      props.onChange(next);
      return true;
    }
    const outcome = await saver.save(wire);
    if (outcome === null) return false;
    if (outcome !== true) {
      setMessage(outcome);
      return false;
    }
    return true;
  };

  const add = async (text: string, fromInput: boolean) => {
    if (!editable || paused) return;
    const problem = labelProblem(text, labels);
    if (problem === 'empty') return;
    if (problem !== null) {
      setMessage(labelProblemText(problem));
      return;
    }
    const label = normalLabel(text);
    setMessage('');
    const ok = await change(sortedLabels([...labels, label]), { add: [label] });
    if (ok && fromInput && typedRef.current === text) setText('');
    refocus(labels.length + (ok ? 1 : 0));
  };

  const remove = async (label: string) => {
    if (!editable || paused) return;
    setMessage('');
    await change(
      labels.filter((l) => l !== label),
      { remove: [label] },
    );
    inputRef.current?.focus();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
    e.preventDefault();
    void add(typed, true);
  };

  const suggestions = editable && !full ? labelSuggestions(projectLabels.data ?? [], labels, typed) : [];
  const count = labels.length;

  return (
    <section data-slot="label-editor" aria-labelledby={`${inputId}-heading`} className="flex flex-col gap-2">
      <div className="flex items-baseline justify-between gap-2">
        <h3 id={`${inputId}-heading`} className="text-[13px] font-semibold text-text">{t`Labels`}</h3>
        {count > 0 && <span className="text-[12px] text-muted">{t`${count} of ${LABELS_MOST} labels`}</span>}
      </div>
      <LabelChips labels={labels} editable={editable} disabled={paused || saver.busy} firstRemove={firstRemove} onRemove={(label) => void remove(label)} />
      {editable ? (
        <>
          <div className="flex gap-2">
            <input
              ref={inputRef}
              id={inputId}
              type="text"
              aria-label={t`Add a label`}
              placeholder={full ? t`Remove a label to add another` : 'series:ai-news'}
              value={typed}
              maxLength={LABEL_INPUT_MAX}
              disabled={inputOff}
              autoComplete="off"
              spellCheck={false}
              aria-invalid={message !== '' || undefined}
              aria-describedby={message !== '' ? `${inputId}-error` : undefined}
              onChange={(e) => {
                setText(e.target.value);
                setMessage('');
              }}
              onKeyDown={onKeyDown}
              className="min-h-[30px] flex-1 rounded-md border border-border-strong bg-surface px-2.5 text-[13px] text-text outline-none focus-visible:border-accent disabled:opacity-60"
            />
            <Button size="small" type="outlined" disabled={inputOff || saver.busy} onClick={() => void add(typed, true)}>
              {t`Add`}
            </Button>
          </div>
          {message !== '' && (
            <p id={`${inputId}-error`} role="alert" className="text-[12px] text-bad">
              {message}
            </p>
          )}
          {suggestions.length > 0 && (
            <div className="flex flex-wrap items-center gap-1.5" role="group" aria-label={t`Suggested labels`}>
              <span className="text-[12px] text-muted">{t`Used in this project:`}</span>
              {suggestions.map((label) => (
                <button
                  key={label}
                  type="button"
                  disabled={paused || saver.busy}
                  className="rounded-full border border-dashed border-border-strong px-2 py-0.5 text-[12px] text-muted hover:text-text"
                  onClick={() => void add(label, false)}
                >
                  {label}
                </button>
              ))}
            </div>
          )}
          <p className="text-[12px] text-faint">{t`Only for finding and grouping posts here. Labels are never sent to a channel.`}</p>
        </>
      ) : (
        <p className="text-[12px] text-muted">{t`The project is archived. Restore it to change labels.`}</p>
      )}
    </section>
  );
}
