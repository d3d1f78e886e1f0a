// The competitors and the names counted as the product: short texts added with Enter or a comma,
// removed one by one; competitors also take one-click suggestions from the latest check.
import { useLingui } from '@lingui/react/macro';
import { Plus, X } from 'lucide-react';
import { useId, type ReactNode } from 'react';

import { Input } from '../../components/form/Input';
import { Button } from '../../components/ui/Button';
import { MAX_COMPETITORS, MAX_NAMES, NAME_INPUT_MAX, sameKey, type ListKind } from './model';
import type { AnswersSettingsEditor } from './useAnswersSettingsEditor';

const MAX_SUGGESTED = 6;

export interface NameListProps {
  editor: AnswersSettingsEditor;
  kind: ListKind;
  label: ReactNode;
  addLabel: string;
  hint?: ReactNode;
  suggested?: readonly string[] | undefined;
  disabled?: boolean | undefined;
}

export function NameList({ editor, kind, label, addLabel, hint, suggested = [], disabled = false }: NameListProps) {
  const { t } = useLingui();
  const inputId = useId();
  const list = editor[kind];
  const row = kind === 'competitors' ? editor.competitorRow : editor.nameRow;
  const max = kind === 'competitors' ? MAX_COMPETITORS : MAX_NAMES;
  const keys = new Set(list.map(sameKey));
  const offers = kind === 'competitors' ? suggested.filter((name) => !keys.has(sameKey(name))).slice(0, MAX_SUGGESTED) : [];
  return (
    <section className="flex flex-col gap-2" data-name-list={kind}>
      <h4 className="text-sm font-semibold">{label}</h4>
      {list.length > 0 && (
        <ul className="flex flex-wrap gap-1.5">
          {list.map((entry, index) => (
            <li key={`${index}:${entry}`} className="inline-flex items-center gap-1 rounded-full bg-sunk py-0.5 pr-1 pl-2.5 text-sm">
              <span className="max-w-[16rem] truncate">{entry}</span>
              <Button type="text" size="small" shape="round" disabled={disabled} aria-label={t`Remove ${entry}`} onClick={() => editor.removeEntry(kind, index)}>
                <X aria-hidden className="size-3.5" />
              </Button>
            </li>
          ))}
        </ul>
      )}
      {row !== null ? (
        <Input
          id={inputId}
          aria-label={addLabel}
          value={row.text}
          maxLength={NAME_INPUT_MAX}
          error={row.error === '' ? undefined : row.error}
          disabled={disabled}
          autoFocus
          onChange={(e) => {
            const text = e.target.value;
            if (text.endsWith(',')) {
              editor.setRow(kind, text.slice(0, -1));
              editor.commitRow(kind, true);
            } else editor.setRow(kind, text);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              editor.commitRow(kind, true);
            } else if (e.key === 'Escape') {
              e.preventDefault();
              e.stopPropagation();
              editor.setRow(kind, null);
            }
          }}
          onBlur={() => {
            if (row.text.trim() === '') editor.setRow(kind, null);
          }}
        />
      ) : (
        list.length < max && (
          <div>
            <Button type="outlined" color="neutral" size="small" disabled={disabled} icon={<Plus aria-hidden />} onClick={() => editor.setRow(kind, '')}>
              {addLabel}
            </Button>
          </div>
        )
      )}
      {offers.length > 0 && list.length < max && (
        <div className="flex flex-wrap gap-1.5" role="group" aria-label={t`Suggested from your latest check`}>
          {offers.map((name) => (
            <Button key={name} type="outlined" size="small" shape="round" disabled={disabled} icon={<Plus aria-hidden />} onClick={() => editor.addEntry(kind, name)}>
              {name}
            </Button>
          ))}
        </div>
      )}
      {hint !== undefined && <p className="text-xs text-muted">{hint}</p>}
    </section>
  );
}
