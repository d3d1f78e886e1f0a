// Which roles a new provider takes: the picker and the roles checked at first.
import { useLingui } from '@lingui/react/macro';

import { Checkbox } from '../components/form/Checkbox';
import type { ProviderList, RoleName } from './client';
import { roleTitle } from './texts';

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
