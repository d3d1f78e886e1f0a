// Pieces of a post's detail sheet: the stage strip, the copy preview with its variant picker and
// the details list.
import { useLingui } from '@lingui/react/macro';
import { Check } from 'lucide-react';
import { useState } from 'react';

import { Select } from '../../components/form/Select';
import { cn } from '../../lib/cn';
import type { ContentRecord, ContentVariant } from '../../workspace/records';
import { STAGE_LABELS } from '../list/contentRows';
import { STAGE_ORDER, type Stage } from '../list/listRules';
import { variantKeys, variantLabel } from './contentParts';
import { VariantPreview } from './VariantPreview';

/** Done before the current step (and the current one when it is the last), to do after it. */
export function stripSteps(current: Stage): Array<{ stage: Stage; mark: 'done' | 'current' | 'todo' }> {
  const shown = STAGE_ORDER.filter((s) => s !== 'scheduled' || current === 'scheduled');
  const at = shown.indexOf(current);
  return shown.map((stage, i) => ({
    stage,
    mark: i < at || (i === at && i === shown.length - 1) ? 'done' : i === at ? 'current' : 'todo',
  }));
}

export function StageStrip({ stage }: { stage: Stage }) {
  const { i18n } = useLingui();
  return (
    <ol className="flex items-center gap-1 text-[12px]" data-slot="stage-strip">
      {stripSteps(stage).map(({ stage: step, mark }) => (
        <li
          key={step}
          aria-current={mark === 'current' ? 'step' : undefined}
          className={cn(
            'flex flex-1 items-center justify-center gap-1 rounded px-1.5 py-1',
            mark === 'done' && 'bg-accent-soft text-accent',
            mark === 'current' && 'bg-accent font-semibold text-accent-fg',
            mark === 'todo' && 'bg-sunk text-faint',
          )}
        >
          {mark === 'done' && <Check aria-hidden className="size-3" />}
          {i18n._(STAGE_LABELS[step])}
        </li>
      ))}
    </ol>
  );
}

export function CopyPreview({ item, variant, onVariant }: { item: ContentRecord; variant: string; onVariant: (key: string) => void }) {
  const { t } = useLingui();
  const keys = variantKeys(item.currentRevision);
  const shown = keys.includes(variant) ? variant : (keys[0] ?? 'shared');
  const copy = (item.currentRevision?.variants as Record<string, ContentVariant | undefined> | undefined)?.[shown];
  return (
    <section className="flex flex-col gap-2 rounded-md border border-border p-3">
      <div className="flex items-center justify-between gap-2">
        <h3 className="text-sm font-semibold">{t`Preview copy`}</h3>
        {keys.length > 1 && (
          <Select
            size="small"
            aria-label={t`Preview copy`}
            value={shown}
            options={keys.map((key) => ({ value: key, label: variantLabel(key) }))}
            onChange={(key) => key !== undefined && onVariant(key)}
          />
        )}
      </div>
      <VariantPreview variant={copy} />
    </section>
  );
}

export function useVariant(): [string, (key: string) => void] {
  return useState('shared');
}
