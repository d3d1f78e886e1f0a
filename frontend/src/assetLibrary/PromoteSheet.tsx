// Adding a file that posts already use to the project's Assets.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Input } from '../components/form/Input';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { useAction } from '../lib/useAction';
import { assetErrorText } from '../media/assetErrorText';
import type { MediaDetails } from '../media/mediaRecord';
import { useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import { useAssetWorkspace } from '../workspace/AssetWorkspace';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { assetOf, type Asset } from './assetRecord';
import { nameFits } from './importFlow';
import type { AssetOpeners } from './openAssets';

export function PromoteSheet({ panelId, media, openers }: { panelId: string; media: MediaDetails; openers: AssetOpeners }) {
  const { t } = useLingui();
  const { request, paused, setNotice } = useProjectWorkspace();
  const { remember, invalidate } = useAssetWorkspace();
  const { close } = useProjectPanels();
  const [name, setName] = useState(media.originalName);
  const [added, setAdded] = useState<Asset>();
  const promote = useAction(async () => {
    const asset = assetOf(
      await request(`/projects/${encodeURIComponent(media.projectId)}/assets/${encodeURIComponent(media.id)}`, {
        method: 'POST',
        body: JSON.stringify({ name: name.trim() }),
      }),
    );
    remember(asset);
    invalidate();
    if (asset.state === 'accessible') {
      const assetName = asset.name;
      setNotice(t`“${assetName}” is now in Assets. Content that uses it is unchanged.`);
      close(panelId);
    } else {
      setAdded(asset);
    }
  });
  const uploaded = media.state === 'accessible';
  return (
    <div className="flex min-h-full flex-col" data-promote-sheet="">
      <div className="flex flex-col gap-4 p-5">
        <h3 data-panel-focus tabIndex={-1} className="text-base font-semibold outline-none">
          {t`Add to Assets`}
        </h3>
        <p className="text-sm">{t`This adds the file to your Assets so you can reuse it. Content that already uses it is not changed.`}</p>
        <p className="text-sm text-muted">
          {uploaded
            ? t`The uploaded copy is kept, so it does not need to be uploaded again.`
            : t`It has not been uploaded yet. After adding it, choose the original file to upload it.`}
        </p>
        <Input label={t`Asset name`} value={name} disabled={added !== undefined} onChange={(e) => setName(e.currentTarget.value)} />
        {promote.error !== null && <Notice tone="bad">{assetErrorText(promote.error)}</Notice>}
        {added !== undefined && (
          <Notice
            tone="ok"
            action={
              <Button size="small" onClick={() => openers.startImport(added, panelId)}>
                {t`Choose original and upload`}
              </Button>
            }
          >
            {t`Added to Assets. Content that uses it is unchanged. The original has not been uploaded yet.`}
          </Notice>
        )}
      </div>
      <SheetFooter>
        {added === undefined && (
          <Button color="brand" disabled={!nameFits(name) || paused || promote.busy} onClick={() => void promote.run()}>
            {t`Add to Assets`}
          </Button>
        )}
        <Button type="text" onClick={() => close(panelId)}>
          {added === undefined ? t`Cancel` : t`Done`}
        </Button>
      </SheetFooter>
    </div>
  );
}
