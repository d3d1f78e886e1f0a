// The sheet that saves a session's view to the project's Assets, and the host that opens it when
// the Studio asks (the session panel lives outside the project panels).
import { useLingui } from '@lingui/react/macro';
import { useEffect, useState } from 'react';

import { Checkbox } from '../components/form/Checkbox';
import { Input } from '../components/form/Input';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { ExternalStore, useExternalStore } from '../lib/externalStore';
import { errorText } from '../lib/errorText';
import { useAction } from '../lib/useAction';
import { assetErrorText } from '../media/assetErrorText';
import { useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import { sessionsClient } from '../sessions/client';
import { useAssetWorkspace } from '../workspace/AssetWorkspace';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { ApiError } from '../account/api';
import type { Registration, Requester } from './importFlow';
import { nameFits } from './importFlow';
import { saveViewToProject, type SavedViewTarget } from './saveView';

export interface SaveViewRequest {
  sessionId: string;
  projectId: string;
  projectName: string;
  viewId: string;
  kind: 'page' | 'image' | 'video';
  title: string;
  updatedAt: number;
  item?: number | null;
}

const requests = new ExternalStore<SaveViewRequest | null>(null);

/** Asks the host to open the save sheet for a view. */
export function requestSaveView(request: SaveViewRequest): void {
  requests.set(request);
}

export function SaveViewHost() {
  const { t } = useLingui();
  const request = useExternalStore(requests);
  const { openPanel } = useProjectPanels();
  useEffect(() => {
    if (request === null) return;
    requests.set(null);
    openPanel(
      () => t`Save to project`,
      (id) => <SaveViewSheet panelId={id} target={request} />,
      undefined,
      460,
      `save-view\n${request.sessionId}\n${request.viewId}\n${request.item ?? ''}`,
    );
  }, [request, openPanel, t]);
  return null;
}

/** Bridge failures arrive as strings or error objects; backend failures as ApiError. */
function saveErrorText(e: unknown): string {
  if (e instanceof ApiError || e instanceof TypeError) return assetErrorText(e);
  return errorText(e);
}

function SaveViewSheet({ panelId, target }: { panelId: string; target: SaveViewRequest }) {
  const { t } = useLingui();
  const { request, paused, session, setNotice } = useProjectWorkspace();
  const { remember, invalidate } = useAssetWorkspace();
  const { close } = useProjectPanels();
  const [name, setName] = useState(() => [...target.title.trim()].slice(0, 120).join(''));
  const [withDraft, setWithDraft] = useState(false);
  const [prior, setPrior] = useState<Registration>();
  const [draftMutationId] = useState(() => crypto.randomUUID());
  const projectName = target.projectName;

  const save = useAction(async () => {
    const saved: SavedViewTarget = { ...target, userId: session.user.id };
    const outcome = await saveViewToProject(
      {
        request: request as Requester,
        exportPage: (sessionId, viewId) => sessionsClient.exportView(sessionId, viewId, 'desktop'),
        viewFile: (sessionId, viewId, item) => sessionsClient.viewFile(sessionId, viewId, item),
        recordSaved: (view, assetId, title, contentId) =>
          sessionsClient.saved(view.sessionId, view.userId, view.viewId, assetId, title, view.updatedAt, contentId, view.item ?? null),
      },
      saved,
      { name, withDraft, draftMutationId, prior, onRegistration: setPrior },
    );
    remember(outcome.asset);
    invalidate();
    const assetName = outcome.asset.name;
    setNotice(
      outcome.draftError !== undefined
        ? t`Saved “${assetName}” to Assets, but the draft post could not be made.`
        : outcome.contentId !== null
          ? t`Saved “${assetName}” to Assets and started a draft post with it.`
          : t`Saved “${assetName}” to Assets.`,
    );
    close(panelId);
  });

  return (
    <div className="flex min-h-full flex-col" data-save-view-sheet="">
      <div className="flex flex-col gap-4 p-5">
        <h3 data-panel-focus tabIndex={-1} className="text-base font-semibold outline-none">
          {t`Save to project`}
        </h3>
        <p className="text-sm text-muted">
          {target.kind === 'page'
            ? t`A picture of this page is added to the Assets of ${projectName}.`
            : target.kind === 'video'
              ? t`This video is added to the Assets of ${projectName}.`
              : t`This image is added to the Assets of ${projectName}.`}
        </p>
        <Input label={t`Asset name`} value={name} onChange={(e) => setName(e.currentTarget.value)} disabled={save.busy} data-save-name="" />
        <Checkbox checked={withDraft} onCheckedChange={(v) => setWithDraft(v === true)} disabled={save.busy} label={t`Also start a draft post with it`} />
        {save.busy && <p role="status" className="text-sm text-muted">{t`Saving to Assets…`}</p>}
        {save.error !== null && <Notice tone="bad" title={t`Could not save this view`}>{saveErrorText(save.error)}</Notice>}
      </div>
      <SheetFooter>
        <Button color="brand" disabled={!nameFits(name) || paused || save.busy} onClick={() => void save.run()} data-save-view-confirm="">
          {t`Save to Assets`}
        </Button>
        <Button type="text" onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}
