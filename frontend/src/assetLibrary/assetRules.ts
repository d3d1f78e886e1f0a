// Rules of the asset screens that depend on the clock or on several records at once.
import { newerAsset } from '../workspace/AssetWorkspace';
import type { AssetRecord } from '../workspace/records';
import { assetOf, type Asset } from './assetRecord';

/** An interrupted transfer may not be retried before its `retryAfter`; an active one never is. */
export function transferHeld(asset: Pick<Asset, 'state' | 'retryAfter'>, now = Date.now()): boolean {
  if (asset.state !== 'transferring' || asset.retryAfter === null) return false;
  const until = new Date(asset.retryAfter).getTime();
  return Number.isFinite(until) && until > now;
}

export type AssetAction = 'rename' | 'archive' | 'restore' | 'delete';

export interface ActionState {
  loading: boolean;
  paused: boolean;
  importDraft: boolean;
  blockers: number;
  /** The name typed to confirm a deletion. */
  typed: string;
  currentName: string;
  /** The new name of a rename. */
  newName: string;
}

/** Whether the action's button is off. Deleting asks for the exact name, case and all. */
export function actionOff(action: AssetAction, s: ActionState): boolean {
  if (s.loading || s.paused || s.importDraft) return true;
  if (action === 'delete') return s.blockers > 0 || s.typed !== s.currentName;
  if (action === 'rename') {
    const length = [...s.newName.trim()].length;
    return length < 1 || length > 120;
  }
  return false;
}

/**
 * The media an unsaved content draft selects: every `mediaId` text anywhere in it, since the
 * draft's layout belongs to the editor. Files (and other objects of the page) aren't walked into.
 */
export function draftMediaIds(draft: unknown): Set<string> {
  const ids = new Set<string>();
  const walk = (value: unknown, depth: number) => {
    if (depth > 8 || typeof value !== 'object' || value === null || value instanceof Blob) return;
    if (Array.isArray(value)) {
      for (const item of value) walk(item, depth + 1);
      return;
    }
    if (Object.getPrototypeOf(value) !== Object.prototype) return;
    for (const [key, field] of Object.entries(value)) {
      if (key === 'mediaId' && typeof field === 'string') ids.add(field);
      else walk(field, depth + 1);
    }
  };
  walk(draft, 0);
  return ids;
}

/**
 * The newest known form of an asset: a rename, an archive or an upload remembered in the asset
 * context after `loaded` was read wins over it.
 */
export function latestAsset(loaded: Asset, remembered: AssetRecord | undefined): Asset {
  return remembered !== undefined && newerAsset(loaded, remembered) ? assetOf(remembered) : loaded;
}

/**
 * A loaded page of the library as it stands now: each asset in its newest remembered form, and
 * one archived or restored since the page loaded left out of the status it no longer has.
 */
export function listedNow(items: readonly Asset[], records: ReadonlyMap<string, AssetRecord>, status: 'active' | 'archived' | 'all'): Asset[] {
  return items
    .map((item) => latestAsset(item, records.get(item.id)))
    .filter((asset) => status === 'all' || asset.archived === (status === 'archived'));
}
