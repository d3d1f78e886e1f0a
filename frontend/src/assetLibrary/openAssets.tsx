// The ways into the asset sheets, with the rules for starting an import.
import { useLingui } from '@lingui/react/macro';

import type { MediaDetails } from '../media/mediaRecord';
import { useProjectPanels } from '../panels/ProjectPanels';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../workspace/projectErrors';
import { AssetActionSheet, type AssetAction } from './AssetActionSheet';
import type { Asset } from './assetRecord';
import { AssetSheet } from './AssetSheet';
import { ImportSheet } from './ImportSheet';
import { PromoteSheet } from './PromoteSheet';
import { UnlistedMediaSheet } from './UnlistedMedia';
import { importRefusal, useAssetImport } from './useAssetImport';

const IMPORT_KEY = 'asset-import';

export interface AssetOpeners {
  startImport: (asset?: Asset, parentId?: string) => void;
  resumeImport: () => void;
  openAsset: (asset: Asset) => void;
  openAction: (asset: Asset, action: AssetAction, parentId?: string) => void;
  openUnlisted: () => void;
  openPromote: (media: MediaDetails, parentId?: string) => void;
}

export function useAssetOpeners(project: ProjectRecord | undefined): AssetOpeners {
  const { t } = useLingui();
  const { openPanel, raise, locked } = useProjectPanels();
  const { paused, draft: projectDraft, setNotice } = useProjectWorkspace();
  const { flow, draft } = useAssetImport();
  const projectName = project?.name ?? '';
  const archived = project?.archived === true;
  const projectId = project?.id;

  const openImportSheet = (parentId?: string) => {
    if (raise(IMPORT_KEY)) return;
    openPanel(
      () => t`Asset import`,
      (id) => <ImportSheet panelId={id} projectName={projectName} projectArchived={archived} />,
      parentId,
      460,
      IMPORT_KEY,
    );
  };

  const openers: AssetOpeners = {
    startImport: (asset, parentId) => {
      if (projectId === undefined) return;
      const refusal = importRefusal({ paused, locked, importDraft: draft !== null, projectDraft: projectDraft !== null });
      if (refusal !== undefined) {
        if (refusal.text !== '') setNotice(refusal.text);
        if (refusal.resume) openImportSheet();
        return;
      }
      flow.beginImport(projectId, asset);
      openImportSheet(parentId);
    },
    resumeImport: () => openImportSheet(),
    openAsset: (asset) => {
      openPanel(
        () => asset.name,
        (id) => <AssetSheet panelId={id} assetId={asset.id} initial={asset} project={project} openers={openers} />,
        undefined,
        520,
        `asset\n${asset.id}`,
      );
    },
    openAction: (asset, action, parentId) => {
      openPanel(
        () => t`Asset`,
        (id) => <AssetActionSheet panelId={id} parentId={parentId} asset={asset} action={action} projectArchived={archived} />,
        parentId,
        560,
        `asset-action\n${asset.id}\n${action}`,
      );
    },
    openUnlisted: () => {
      if (project === undefined) return;
      openPanel(() => t`Files not in Assets`, (id) => <UnlistedMediaSheet panelId={id} project={project} openers={openers} />, undefined, 640, `unlisted\n${project.id}`);
    },
    openPromote: (media, parentId) => {
      openPanel(() => t`Add to Assets`, (id) => <PromoteSheet panelId={id} media={media} openers={openers} />, parentId, 460, `promote\n${media.id}`);
    },
  };
  return openers;
}
