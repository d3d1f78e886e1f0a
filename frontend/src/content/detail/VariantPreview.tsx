// One variant's copy as it would go out: every text is the person's or an agent's, shown as text.
import { useLingui } from '@lingui/react/macro';

import type { ContentVariant } from '../../workspace/records';
import { readVariant } from './contentParts';

function Row({ label, value, empty }: { label: string; value: string | undefined; empty: string }) {
  const shown = value !== undefined && value !== '';
  return (
    <div className="flex flex-col gap-0.5">
      <dt className="text-[12px] text-muted">{label}</dt>
      <dd className={shown ? 'text-[13px] break-words whitespace-pre-wrap text-text' : 'text-[13px] text-faint'}>{shown ? value : empty}</dd>
    </div>
  );
}

export function VariantPreview({ variant: given }: { variant: ContentVariant | undefined }) {
  const { t } = useLingui();
  const variant = readVariant(given);
  const media = variant?.media ?? [];
  return (
    <dl data-slot="variant-preview" className="flex flex-col gap-2">
      <Row label={t`Post title`} value={variant?.publicTitle} empty={t`None`} />
      <Row label={t`Caption`} value={variant?.body} empty={t`No caption`} />
      <Row label={t`Link`} value={variant?.linkUrl} empty={t`None`} />
      {media.map((m, i) => {
        const number = i + 1;
        return <Row key={`${m.mediaId}-${i}`} label={t`Media ${number}`} value={m.altText} empty={t`None`} />;
      })}
    </dl>
  );
}
