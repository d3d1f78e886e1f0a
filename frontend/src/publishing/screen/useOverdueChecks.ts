// Offers the overdue targets of the publications a view shows to the page's scheduler, every 10
// seconds while the page is visible and whenever the shown publications change.
import { useCallback, useEffect, useEffectEvent, useRef } from 'react';

import { raisePublicationsChanged, type Publication } from '../../content/model/placements';
import { useExternalStore } from '../../lib/externalStore';
import { useChannelsWorkspace } from '../../workspace/ChannelsWorkspace';
import { useTicker } from '../../workspace/loaders';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { DestinationPair } from '../../workspace/records';
import { OFFER_EVERY_MS, overdueItems, overdueScheduler, type OverdueItem, type OverdueState } from './overdue';

const NO_ACCOUNTS: readonly DestinationPair[] = [];

let shownUser: string | null = null;

/** Starts anew for another signed-in user, whichever view notices first. */
function forUser(userId: string): void {
  if (shownUser !== null && shownUser !== userId) overdueScheduler.reset();
  shownUser = userId;
}

/** The scheduler's state: which targets are being checked and where checks are blocked. */
export function useOverdueState(): OverdueState {
  return useExternalStore(overdueScheduler.state);
}

/** Keeps the scheduler fed from `jobs`; `accounts` are the project's linked accounts, when loaded. */
export function useOverdueChecks(jobs: readonly Publication[] | undefined, accounts: readonly DestinationPair[] | undefined): OverdueState {
  const { request, paused, session } = useProjectWorkspace();
  const { local, localRevision } = useChannelsWorkspace();
  const userId = session.user.id;
  const tick = useTicker(OFFER_EVERY_MS, !paused);

  useEffect(() => forUser(userId), [userId]);

  // A change of what this computer holds for the accounts may let the checks work again.
  const heldKey = useRef({ local, localRevision });
  useEffect(() => {
    const was = heldKey.current;
    if (was.local === local && was.localRevision === localRevision) return;
    heldKey.current = { local, localRevision };
    overdueScheduler.resume();
  }, [local, localRevision]);

  const run = useCallback(
    async (item: OverdueItem) => {
      const path = `/publications/${encodeURIComponent(item.jobId)}/targets/${encodeURIComponent(item.target.id)}/actions`;
      await request(path, { method: 'POST', body: JSON.stringify({ action: 'check_status', version: item.target.version }), channels: item.needs });
    },
    [request],
  );

  const offer = useEffectEvent(() => {
    if (paused || jobs === undefined) return;
    overdueScheduler.offer(overdueItems(jobs, accounts ?? NO_ACCOUNTS, Date.now()), run, raisePublicationsChanged);
  });

  useEffect(() => offer(), [tick, jobs, accounts, paused]);

  return useOverdueState();
}
