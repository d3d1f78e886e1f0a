// One asset: its preview and facts, where it was made, and its four actions.
import { useLingui } from '@lingui/react/macro';
import { useEffect } from 'react';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { isDesktop } from '../lib/ipc';
import { useRequest } from '../lib/useRequest';
import { assetErrorText } from '../media/assetErrorText';
import { MediaPreview } from '../media/MediaPreview';
import { useProjectPanels } from '../panels/ProjectPanels';
import { sessionsList } from '../sessions/client';
import { useAssetWorkspace } from '../workspace/AssetWorkspace';
import { openSessionHandlers } from '../workspace/openSession';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../workspace/projectErrors';
import { assetOf, type Asset } from './assetRecord';
import { latestAsset } from './assetRules';
import type { AssetOpeners } from './openAssets';

function MadeIn({ asset }: { asset: Asset }) {
  const { t } = useLingui();
  const { session } = useProjectWorkspace();
  const sessionId = asset.sessionId;
  const found = useRequest(sessionId === null || !isDesktop() ? null : `${asset.projectId}\u0000${sessionId}`, async () => {
    const list = await sessionsList(session.user.id, asset.projectId);
    return list.items.find((item) => item.id === sessionId) ?? null;
  });
  if (sessionId === null) return null;
  const made = found.data;
  if (made === undefined && found.loading) return null;
  if (made === undefined || made === null) {
    return <p className="text-[13px] text-muted">{t`Made in a orvanta session that isn’t on this computer`}</p>;
  }
  const name = made.name;
  return (
    <div className="flex flex-col gap-1 text-[13px]">
      <p>{t`Made in session “${name}”`}</p>
      <Button size="small" type="text" className="self-start" onClick={() => openSessionHandlers.open(made.id)}>
        {t`On this computer · opens the session`}
      </Button>
    </div>
  );
}

export function AssetSheet({
  panelId,
  assetId,
  initial,
  project,
  openers,
}: {
  panelId: string;
  assetId: string;
  initial: Asset;
  project: ProjectRecord | undefined;
  openers: AssetOpeners;
}) {
  const { t } = useLingui();
  const { request, paused } = useProjectWorkspace();
  const { records, remember, refresh, draft } = useAssetWorkspace();
  const loaded = useRequest(paused ? null : `${assetId}\u0000${refresh}`, async (signal) => {
    const asset = assetOf(await request(`/assets/${encodeURIComponent(assetId)}`, { signal }));
    remember(asset);
    return asset;
  });
  // A rename or an archive from the action sheets is remembered, not read again: the newer wins.
  const asset = latestAsset(loaded.data ?? initial, records.get(assetId));
  const off = draft !== null || project?.archived === true || paused;
  const assetIdText = asset.id;
  // The header shows the name as it is now, after a rename too.
  const { retitle } = useProjectPanels();
  const shownName = asset.name;
  useEffect(() => retitle(panelId, () => shownName), [retitle, panelId, shownName]);

  return (
    <div className="flex flex-col gap-4 p-5" data-asset-sheet={asset.id}>
      <h3 data-panel-focus tabIndex={-1} className="break-all text-base font-semibold outline-none">
        {asset.name}
      </h3>
      {loaded.error !== null && (
        <Notice tone="bad" action={<Button size="small" onClick={loaded.reload}>{t`Refresh latest state`}</Button>}>
          {assetErrorText(loaded.error)}
        </Notice>
      )}
      <MediaPreview
        key={`${asset.id}:${asset.mediaVersion}:${asset.state}`}
        mediaId={asset.id}
        detailed
        assetName={asset.name}
      />
      <p className="break-all text-[13px] text-muted">{t`Immutable file identity: ${assetIdText}`}</p>
      <MadeIn asset={asset} />
      <div className="flex flex-wrap gap-2">
        {asset.state !== 'accessible' && (
          <Button size="small" disabled={off} onClick={() => openers.startImport(asset, panelId)}>
            {t`Resume transfer`}
          </Button>
        )}
        <Button size="small" disabled={off} onClick={() => openers.openAction(asset, 'rename', panelId)} data-asset-action="rename">
          {t`Rename`}
        </Button>
        {asset.archived ? (
          <Button size="small" disabled={off} onClick={() => openers.openAction(asset, 'restore', panelId)} data-asset-action="restore">
            {t`Restore`}
          </Button>
        ) : (
          <Button size="small" disabled={off} onClick={() => openers.openAction(asset, 'archive', panelId)} data-asset-action="archive">
            {t`Archive`}
          </Button>
        )}
        <Button size="small" color="danger" type="outlined" disabled={off} onClick={() => openers.openAction(asset, 'delete', panelId)} data-asset-action="delete">
          {t`Delete…`}
        </Button>
      </div>
    </div>
  );
}
