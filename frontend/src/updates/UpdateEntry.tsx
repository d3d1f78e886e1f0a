// The sidebar's line for a version waiting to be installed; it opens the update panel.
import { useLingui } from '@lingui/react/macro';
import { Download } from 'lucide-react';

import { Button } from '../components/ui/Button';
import { updateStore } from './pageUpdates';
import { pendingUpdateVersion, progressText, useUpdateState, type UpdateStore } from './updateStore';

export function UpdateEntry({ onOpen, store = updateStore }: { onOpen: () => void; store?: UpdateStore }) {
  const { t } = useLingui();
  const state = useUpdateState(store);
  const version = pendingUpdateVersion(state);
  if (version === null) return null;
  const progress = progressText(state);
  const label =
    state.kind === 'downloading'
      ? t`Updating…${progress}`
      : state.kind === 'restarting'
        ? t`Restarting…`
        : state.kind === 'installed'
          ? t`Restart to update`
          : t`Update to ${version}`;
  return (
    <Button
      type="text"
      data-testid="update-entry"
      className="justify-start text-accent hover:text-accent"
      icon={<Download aria-hidden size={15} />}
      onClick={onOpen}
    >
      {label}
    </Button>
  );
}
