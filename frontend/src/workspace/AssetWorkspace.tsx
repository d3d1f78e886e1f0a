// The page-wide context of the Assets screens: the one import draft, the assets loaded so far
// and the counter that makes lists load again.
import { createContext, useContext, useMemo, type ReactNode, type RefObject } from 'react';

import type { AssetRecord } from './records';
import { useRecordWorkspace, type DraftBase, type DraftUpdate } from './recordCache';

/** The asset import draft; the import screen keeps its own fields beside the key. */
export interface AssetDraft extends DraftBase {
  [field: string]: unknown;
}

export interface AssetWorkspaceValue {
  draft: AssetDraft | null;
  draftRef: RefObject<AssetDraft | null>;
  setDraft: (update: DraftUpdate<AssetDraft>) => void;
  records: ReadonlyMap<string, AssetRecord>;
  remember: (asset: AssetRecord) => void;
  remove: (id: string) => void;
  refresh: number;
  invalidate: () => void;
}

const Context = createContext<AssetWorkspaceValue | null>(null);

export function useAssetWorkspace(): AssetWorkspaceValue {
  const value = useContext(Context);
  if (value === null) throw new Error('Asset workspace context is missing');
  return value;
}

/** A rename raises the asset's version; a new upload of its file only the media version. */
export const newerAsset = (kept: AssetRecord, next: AssetRecord) =>
  next.version > kept.version || (next.version === kept.version && next.mediaVersion >= kept.mediaVersion);

export function AssetWorkspace({ paused, userId, children }: { paused: boolean; userId: string; children?: ReactNode }) {
  const { draft, draftRef, setDraft, records, remember, remove, refresh, invalidate } = useRecordWorkspace<AssetDraft, AssetRecord>(paused, userId, newerAsset);

  const value = useMemo<AssetWorkspaceValue>(
    () => ({ draft, draftRef, setDraft, records, remember, remove, refresh, invalidate }),
    [draft, draftRef, setDraft, records, remember, remove, refresh, invalidate],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
