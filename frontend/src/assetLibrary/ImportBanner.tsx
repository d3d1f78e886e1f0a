// The unfinished import above the library: resume it, or discard it after saying what goes.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { isDesktop } from '../lib/ipc';
import { draftIsClean } from './importFlow';
import { useAssetImport } from './useAssetImport';

export function ImportBanner({ onResume }: { onResume: () => void }) {
  const { t } = useLingui();
  const { flow, draft } = useAssetImport();
  const [asking, setAsking] = useState(false);
  if (draft === null) return null;
  const name = draft.name.trim() !== '' ? draft.name : t`No file chosen`;
  const discard = () => {
    if (draftIsClean(draft)) flow.discardImport();
    else setAsking(true);
  };
  return (
    <Notice
      tone="info"
      data-import-banner=""
      title={draft.busy ? t`Adding asset · ${name}` : t`Unfinished asset · ${name}`}
      action={
        asking ? undefined : (
          <div className="flex gap-2">
            <Button size="small" onClick={onResume}>{t`Resume`}</Button>
            <Button size="small" type="text" onClick={discard}>{t`Discard…`}</Button>
          </div>
        )
      }
    >
      <p>
        {isDesktop()
          ? t`The file stays on this computer until it is uploaded. After a restart you may need to choose it again.`
          : t`The chosen file is kept only while this page stays open. After a reload, choose it again.`}
      </p>
      {asking && (
        <div className="mt-2 flex flex-col gap-2" role="group" aria-label={t`Discard this draft?`}>
          <p className="font-medium">{t`Discard this draft?`}</p>
          <p>{t`The chosen file is forgotten. Assets already in the library stay there, and no content is changed.`}</p>
          <div className="flex gap-2">
            <Button size="small" color="danger" onClick={() => flow.discardImport()}>{t`Discard draft`}</Button>
            <Button size="small" type="text" onClick={() => setAsking(false)}>{t`Cancel`}</Button>
          </div>
        </div>
      )}
    </Notice>
  );
}
