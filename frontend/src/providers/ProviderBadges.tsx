// The marks that stand for a provider on its screens: its letters, the unofficial badge and the
// chips of what it can do.
import { useLingui } from '@lingui/react/macro';

import { Badge } from '../components/ui/Badge';
import { capabilityLabel } from './texts';

/** A provider's letters on a tile, or a plain tile without them. */
export function ProviderMono({ mono, size = 28 }: { mono: string | undefined; size?: number }) {
  return (
    <span
      aria-hidden
      data-provider-mono
      className="inline-flex shrink-0 items-center justify-center rounded-md bg-sunk font-mono text-[11px] font-semibold text-muted shadow-[inset_0_0_0_1px_var(--color-border)]"
      style={{ width: size, height: size }}
    >
      {mono ?? ''}
    </span>
  );
}

export function UnofficialBadge() {
  const { t } = useLingui();
  return <Badge tone="warn">{t`Unofficial`}</Badge>;
}

/** One chip per ability; those announced for later are dimmed. */
export function CapabilityChips({ can, later = [] }: { can: readonly string[]; later?: readonly string[] }) {
  const { t } = useLingui();
  const soon = later.filter((ability) => !can.includes(ability));
  return (
    <span className="inline-flex flex-wrap gap-1">
      {can.map((ability) => (
        <Badge key={ability}>{capabilityLabel(ability)}</Badge>
      ))}
      {soon.map((ability) => (
        <Badge key={`later-${ability}`} className="opacity-50" title={t`Not offered by this adapter yet`}>
          {capabilityLabel(ability)}
        </Badge>
      ))}
    </span>
  );
}
