// The import operations over the page's asset context, and the rules for starting one.
import { t } from '@lingui/core/macro';
import { useMemo, type RefObject } from 'react';

import { useLatest } from '../lib/useLatest';
import { rememberOriginal } from '../media/originals';
import { useAssetWorkspace, type AssetDraft, type AssetWorkspaceValue } from '../workspace/AssetWorkspace';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import type { Asset } from './assetRecord';
import { ImportFlow, type ImportDraft, type Requester } from './importFlow';

interface FlowParts {
  draftRef: RefObject<AssetDraft | null>;
  setDraft: AssetWorkspaceValue['setDraft'];
  remember: (asset: Asset) => void;
  invalidate: () => void;
  request: Requester;
  paused: RefObject<boolean>;
  userId: string;
  setNotice: (text: string) => void;
}

function flowOver(parts: FlowParts): ImportFlow {
  const { draftRef, setDraft, remember, invalidate, request, paused, userId, setNotice } = parts;
  return new ImportFlow({
    draft: () => draftRef.current as ImportDraft | null,
    setDraft: (update) =>
      setDraft((latest) => {
        const next = typeof update === 'function' ? update(latest as ImportDraft | null) : update;
        return next as AssetDraft | null;
      }),
    remember,
    invalidate,
    request,
    paused: () => paused.current,
    rememberPath: (projectId, mediaId, path) => rememberOriginal(userId, projectId, mediaId, path),
    setNotice,
  });
}

export function useAssetImport(): { flow: ImportFlow; draft: ImportDraft | null } {
  const assets = useAssetWorkspace();
  const project = useProjectWorkspace();
  const paused = useLatest(project.paused);
  const userId = project.session.user.id;
  const { draftRef, setDraft, remember, invalidate } = assets;
  const { request, setNotice } = project;
  const flow = useMemo(
    () => flowOver({ draftRef, setDraft, remember, invalidate, request: request as Requester, paused, userId, setNotice }),
    [draftRef, setDraft, remember, invalidate, request, paused, userId, setNotice],
  );
  return { flow, draft: assets.draft as ImportDraft | null };
}

/** Why an import can't begin now, or undefined; `resume` when the existing draft should show. */
export function importRefusal(state: { paused: boolean; locked: boolean; importDraft: boolean; projectDraft: boolean }):
  | { text: string; resume: boolean }
  | undefined {
  if (state.paused || state.locked) return { text: '', resume: false };
  if (state.importDraft) return { text: t`Resume or discard the existing asset import first.`, resume: true };
  if (state.projectDraft) return { text: t`Save or discard the project draft first.`, resume: false };
  return undefined;
}

export type { Asset };
