// A tested key as a sheet shows it: masked, with its last four characters.
import { useLingui } from '@lingui/react/macro';

import { Input } from '../components/form/Input';
import { Button } from '../components/ui/Button';

export function MaskedKey({ id, last4, onChange }: { id: string; last4: string; onChange: () => void }) {
  const { t } = useLingui();
  return (
    <div className="flex items-end gap-2">
      <Input
        id={id}
        label={t`API key`}
        readOnly
        value={`${'•'.repeat(12)}${last4}`}
        description={t`Tested and held for this sheet only. Paste it again to change it.`}
      />
      <Button type="outlined" color="neutral" className="mb-6" onClick={onChange}>
        {t`Change`}
      </Button>
    </div>
  );
}
