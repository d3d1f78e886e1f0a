// Small pieces the providers screens share: badges, capability chips, the role picker, the
// labelled rows of a sheet's table.
import { useLingui } from '@lingui/react/macro';
import type { ReactNode } from 'react';

import { Checkbox } from '../components/form/Checkbox';
import { Badge } from '../components/ui/Badge';
import { cn } from '../lib/cn';
import type { ProviderList, RoleName } from './client';
import { capabilityLabel, roleTitle } from './texts';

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

export function InfoRow({ label, children, note }: { label: ReactNode; children?: ReactNode; note?: ReactNode }) {
  return (
    <div className="grid grid-cols-[minmax(0,8.5rem)_minmax(0,1fr)] gap-3 px-4 py-2.5 text-sm">
      <dt className="text-muted">{label}</dt>
      <dd className="min-w-0 break-words">
        {children}
        {note !== undefined && <span className="block text-[13px] text-muted">{note}</span>}
      </dd>
    </div>
  );
}

export function InfoTable({ children, className }: { children?: ReactNode; className?: string }) {
  return <dl className={cn('divide-y divide-border rounded-lg border border-border', className)}>{children}</dl>;
}

export function SectionTitle({ children, note }: { children?: ReactNode; note?: ReactNode }) {
  return (
    <div className="flex flex-col gap-0.5">
      <h3 className="text-sm font-semibold">{children}</h3>
      {note !== undefined && <p className="text-[13px] text-muted">{note}</p>}
    </div>
  );
}

/** The roles a new provider may take, with who has each now; a free role is checked at first. */
export function initialRoles(offered: readonly RoleName[], list: ProviderList | null): RoleName[] {
  return offered.filter((role) => list?.roles[role] === undefined);
}

export function RolePicker({
  offered,
  list,
  picked,
  onChange,
  idPrefix,
}: {
  offered: readonly RoleName[];
  list: ProviderList | null;
  picked: readonly RoleName[];
  onChange: (roles: RoleName[]) => void;
  idPrefix: string;
}) {
  const { t } = useLingui();
  if (offered.length === 0) return null;
  return (
    <fieldset className="flex flex-col gap-2">
      <legend className="mb-1.5 text-sm font-semibold">{t`Use it for`}</legend>
      {offered.map((role) => {
        const title = roleTitle(role);
        const holder = list?.roles[role];
        const by = holder === undefined ? undefined : list?.providers.find((p) => p.id === holder.provider)?.name;
        const label = by !== undefined ? t`${title} · now ${by}` : t`${title} · nothing set up yet`;
        return (
          <Checkbox
            key={role}
            id={`${idPrefix}-role-${role}`}
            label={label}
            checked={picked.includes(role)}
            onCheckedChange={(value) =>
              onChange(value === true ? [...picked.filter((r) => r !== role), role] : picked.filter((r) => r !== role))
            }
          />
        );
      })}
    </fieldset>
  );
}
