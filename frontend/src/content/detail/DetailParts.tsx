// Pieces of a post's detail sheet: the stage strip, the copy preview with its variant picker and
// the details list.
import { useLingui } from '@lingui/react/macro';
import { Check } from 'lucide-react';

import { Select } from '../../components/form/Select';
import { cn } from '../../lib/cn';
import type { ContentRecord, ContentVariant } from '../../workspace/records';
import { STAGE_LABELS } from '../list/contentRows';
import type { Stage } from '../list/listRules';
import { stageStrip } from '../model/stages';
import { variantKeys, variantLabel } from './contentParts';
import { VariantPreview } from './VariantPreview';


export function StageStrip({ stage }: { stage: Stage }) {
  const { i18n } = useLingui();
  return (
    <ol className="flex items-center gap-1 text-[12px]" data-slot="stage-strip">
      {stageStrip(stage).map(({ stage: step, state: mark }) => (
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

/** The variant the detail shows: the one chosen when the post has it, else its first. */
export function shownVariant(item: ContentRecord, variant: string): string {
  const keys = variantKeys(item.currentRevision);
  return keys.includes(variant) ? variant : (keys[0] ?? 'shared');
}

export function CopyPreview({ item, variant, onVariant }: { item: ContentRecord; variant: string; onVariant: (key: string) => void }) {
  const { t } = useLingui();
  const keys = variantKeys(item.currentRevision);
  const shown = shownVariant(item, variant);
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
