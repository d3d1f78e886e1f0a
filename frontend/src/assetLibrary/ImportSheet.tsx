// The sheet of the one asset import: choose the file, name it, register it and upload it.
import { useLingui } from '@lingui/react/macro';
import { useRef, useState } from 'react';

import { Input } from '../components/form/Input';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { MEDIA_STATE_TEXTS, retryAtLabel } from '../media/mediaFacts';
import { pickOriginalOrField } from '../media/originals';
import { sizeLabel } from '../media/sizeLabel';
import { useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { assetErrorText } from '../media/assetErrorText';
import { transferHeld } from './assetRules';
import { useAssetImport } from './useAssetImport';

export const MEDIA_ACCEPT = 'image/jpeg,image/png,image/webp,video/mp4,video/webm';

export function ImportSheet({ panelId, projectName, projectArchived }: { panelId: string; projectName: string; projectArchived: boolean }) {
  const { t, i18n } = useLingui();
  const { paused } = useProjectWorkspace();
  const { close } = useProjectPanels();
  const { flow, draft } = useAssetImport();
  const fileField = useRef<HTMLInputElement>(null);
  const [pickError, setPickError] = useState('');

  if (draft === null) {
    return (
      <div className="p-5">
        <Notice>{t`This import was finished or discarded.`}</Notice>
      </div>
    );
  }
  const asset = draft.asset;
  const resuming = draft.resuming;
  const busy = draft.busy;
  const transferLocked = asset !== undefined && transferHeld(asset);
  const canUpload = draft.file !== undefined && draft.fileHash !== undefined && !paused && !projectArchived && asset?.archived !== true && !transferLocked;
  const file = draft.file;
  const summary = file === undefined ? '' : sizeLabel(draft.mimeType ?? file.type, file.size);
  const fileName = file?.name ?? '';

  const choose = async () => {
    setPickError('');
    try {
      const picked = await pickOriginalOrField(() => fileField.current?.click(), draft.filePath);
      if (picked !== undefined) await flow.chooseFile(picked.file, picked.path);
    } catch (e) {
      setPickError(assetErrorText(e));
    }
  };

  const addOrUpload = async () => {
    if (draft.asset === undefined) {
      const registered = await flow.register();
      if (registered === undefined) return;
    }
    const uploaded = await flow.upload();
    if (uploaded !== undefined) close(panelId);
  };

  return (
    <div className="flex min-h-full flex-col" data-asset-import="">
      <div className="flex flex-col gap-4 p-5">
        <h3 data-panel-focus tabIndex={-1} className="text-base font-semibold outline-none">
          {resuming ? t`Upload the original file` : t`Add an image or video`}
        </h3>
        <p className="text-sm text-muted">
          {projectName !== ''
            ? t`For ${projectName}. JPEG, PNG, WebP, MP4 or WebM, up to 64 MiB. A different file is always a new asset.`
            : t`For this project. JPEG, PNG, WebP, MP4 or WebM, up to 64 MiB. A different file is always a new asset.`}
        </p>
        <div className="flex flex-col gap-2">
          <Button type="outlined" className="self-start" disabled={busy || paused} onClick={() => void choose()} data-choose-file="">
            {resuming ? t`Select the same original file` : t`Choose a local image or video`}
          </Button>
          <input
            ref={fileField}
            type="file"
            accept={MEDIA_ACCEPT}
            className="sr-only"
            tabIndex={-1}
            aria-hidden
            data-asset-file=""
            onChange={(e) => {
              const chosen = e.currentTarget.files?.[0];
              e.currentTarget.value = '';
              if (chosen !== undefined) void flow.chooseFile(chosen);
            }}
          />
          {file !== undefined && (
            <p className="text-[13px] text-muted" data-selected-file="">
              {draft.fileHash !== undefined && !busy
                ? t`Selected locally: ${fileName} · ${summary}. Fingerprint verified.`
                : t`Selected locally: ${fileName} · ${summary}. Checking fingerprint…`}
            </p>
          )}
          {pickError !== '' && <p className="text-[13px] text-muted">{pickError}</p>}
        </div>
        <Input
          label={t`Asset name`}
          value={draft.name}
          maxLength={400}
          disabled={asset !== undefined || resuming || draft.registration !== undefined || busy}
          onChange={(e) => flow.setName(e.currentTarget.value)}
          data-asset-name=""
        />
        {asset !== undefined && (
          <div className="flex flex-col gap-2 text-[13px]">
            <div className="flex items-center gap-2">
              <Badge tone={MEDIA_STATE_TEXTS[asset.state].tone}>{i18n._(MEDIA_STATE_TEXTS[asset.state].label)}</Badge>
              {busy && <span className="text-muted">{t`Transferring or checking this file…`}</span>}
            </div>
            {asset.failure !== null && <p className="text-bad">{asset.failure}</p>}
            {asset.retryAfter !== null && (
              <p className="text-muted">{t`If interrupted, retry after ${retryAtLabel(asset.retryAfter)}. An active transfer is never overwritten.`}</p>
            )}
            <Button size="small" type="text" className="self-start" disabled={busy || paused} onClick={() => void flow.refreshAsset()}>
              {t`Refresh transfer status`}
            </Button>
          </div>
        )}
        {asset === undefined && draft.registration !== undefined && !busy && (
          <Notice tone="info">{t`Adding this asset was already tried. Trying again will not create a duplicate.`}</Notice>
        )}
        {draft.error !== '' && (
          <Notice tone="bad" title={t`Could not add the asset`} data-import-error="">
            {draft.error}
          </Notice>
        )}
      </div>
      <SheetFooter>
        {asset?.state === 'accessible' ? (
          <Button color="brand" onClick={() => close(panelId)}>
            {t`Done`}
          </Button>
        ) : (
          <Button color="brand" disabled={!canUpload || busy} onClick={() => void addOrUpload()} data-import-submit="">
            {asset !== undefined ? t`Upload original file` : t`Add to Assets`}
          </Button>
        )}
        <Button type="text" onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}
