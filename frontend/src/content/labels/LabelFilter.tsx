// The Content list's label filter: posts must carry every chosen label.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { X } from 'lucide-react';

import { Select } from '../../components/form/Select';
import { Button } from '../../components/ui/Button';
import type { RequestState } from '../../lib/useRequest';
import { sortedLabels, type ProjectLabel } from './labelRule';

/** The chosen labels after choosing one: added when new, taken away when already chosen. */
export function toggleLabel(chosen: readonly string[], label: string): string[] {
  return chosen.includes(label) ? chosen.filter((l) => l !== label) : sortedLabels([...chosen, label]);
}

/** What the closed menu reads. */
export function labelFilterPlaceholder(chosen: readonly string[], failed: boolean, project: readonly ProjectLabel[] | undefined): string {
  if (chosen.length === 1) return chosen[0]!;
  if (chosen.length > 1) return String(chosen.length);
  if (failed) return 'failed';
  if (project !== undefined && project.length === 0) return 'none';
  return 'any';
}

export interface LabelFilterProps {
  chosen: readonly string[];
  onChange: (labels: string[]) => void;
  projectLabels: RequestState<ProjectLabel[]>;
}

export function LabelFilter({ chosen, onChange, projectLabels }: LabelFilterProps) {
  const { t } = useLingui();
  const failed = projectLabels.error !== null && projectLabels.data === undefined;
  const shown = labelFilterPlaceholder(chosen, failed, projectLabels.data);
  const placeholder = shown === 'failed' ? t`Didn’t load` : shown === 'none' ? t`None yet` : shown === 'any' ? t`Any` : shown;
  const options = (projectLabels.data ?? [])
    .filter((p) => !chosen.includes(p.label))
    .map((p) => ({ value: p.label, label: `${p.label} · ${p.count}` }));
  return (
    <span className="inline-flex items-center gap-1">
      <Select
        variant="filter"
        filterLabel={t`Labels`}
        filterOn={chosen.length > 0}
        aria-label={t`Labels: ${placeholder}`}
        placeholder={placeholder}
        showSearch
        options={options}
        onChange={(value) => value !== undefined && onChange(toggleLabel(chosen, value))}
      />
      {failed && (
        <Button size="small" type="text" onClick={projectLabels.reload}>
          {t`Retry labels`}
        </Button>
      )}
    </span>
  );
}

/** The chosen labels above the list, each with a way to stop filtering by it. */
export function ChosenLabels({ chosen, onChange }: { chosen: readonly string[]; onChange: (labels: string[]) => void }) {
  const { t } = useLingui();
  if (chosen.length === 0) return null;
  return (
    <div className="flex flex-wrap items-center gap-1.5 text-[13px]">
      <span className="text-muted">{plural(chosen.length, { one: 'Content with this label:', other: 'Content with all these labels:' })}</span>
      {chosen.map((label) => (
        <span key={label} className="inline-flex items-center gap-1 rounded-full border border-border bg-sunk px-2 py-0.5 text-[12px]">
          {label}
          <button type="button" aria-label={t`Stop filtering by ${label}`} className="text-muted hover:text-text" onClick={() => onChange(toggleLabel(chosen, label))}>
            <X aria-hidden className="size-3" />
          </button>
        </span>
      ))}
      <Button size="small" type="text" onClick={() => onChange([])}>
        {t`Clear labels`}
      </Button>
    </div>
  );
}
