// Tests build selections the way a Publish sheet does: through the reducer.
import type { Platform } from './platforms';
import {
  EMPTY_SELECTION,
  publishSelectionReduce,
  type PerPlatform,
  type PlatformFit,
  type PublishSelection,
  type PublishSelectionAction,
} from './selection';

export function reduceAll(state: PublishSelection, ...actions: PublishSelectionAction[]): PublishSelection {
  return actions.reduce(publishSelectionReduce, state);
}

/** `count` accounts of a platform with ids like tiktok1, tiktok2, … */
export function accountsOf(platform: Platform, count: number): { id: string; provider: string }[] {
  return Array.from({ length: count }, (_, i) => ({ id: `${platform}${i + 1}`, provider: platform }));
}

/** A linked selection of one account per platform named, each consented when listed in `consent`. */
export function linkedSelection(
  counts: PerPlatform<number>,
  options: { consent?: Platform[]; fit?: PerPlatform<PlatformFit> } = {},
): PublishSelection {
  const accounts = (Object.entries(counts) as [Platform, number][]).flatMap(([platform, n]) => accountsOf(platform, n));
  return reduceAll(
    EMPTY_SELECTION,
    { type: 'linked', accounts, ...(options.fit === undefined ? {} : { fit: options.fit }) },
    ...(options.consent ?? []).map((provider): PublishSelectionAction => ({ type: 'consent', provider, on: true })),
  );
}
