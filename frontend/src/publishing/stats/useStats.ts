// The stats store of the signed-in account as the views use it, and the background refresher that
// runs for the page while the account is signed in.
import { useEffect, useLayoutEffect, useMemo } from 'react';

import { channelsProbe } from '../../account/api';
import { useExternalStore } from '../../lib/externalStore';
import { useChannelsWorkspace } from '../../workspace/ChannelsWorkspace';
import { loadAllPages } from '../../workspace/loaders';
import { probeInBatches, probeRequest, type LocalAnswers, type ProbeStatus } from '../../workspace/localStatus';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { DestinationPair } from '../../workspace/records';
import { DueStatsRefresher } from './refresh';
import { statsStoreFor, type StatsStore } from './statsStore';

/** The account's store; its notes and refused marks go whenever the channel context refreshes. */
export function useStatsStore(): StatsStore {
  const { userId, refresh } = useChannelsWorkspace();
  const store = useMemo(() => statsStoreFor(userId), [userId]);
  useLayoutEffect(() => store.channelRefreshed(refresh), [store, refresh]);
  return store;
}

/** Rises with every change of the store. */
export function useStatsRevision(store: StatsStore): number {
  return useExternalStore(store.changes);
}

/** Runs the due-stats refresher while mounted; mount it once for the signed-in page. */
export function useDueStatsRefresher(): void {
  const store = useStatsStore();
  const { request, paused } = useProjectWorkspace();
  const { userId, setLocal } = useChannelsWorkspace();
  useEffect(() => {
    if (paused) return;
    const probe = async (pairs: readonly DestinationPair[]): Promise<LocalAnswers> => {
      const asked = probeRequest(
        pairs.flatMap((pair) => (pair.connection === null ? [] : [pair.connection])),
        pairs.map((pair) => pair.destination),
      );
      const answers = { connections: new Map<string, ProbeStatus>(), destinations: new Map<string, ProbeStatus>(), failed: false };
      await probeInBatches(channelsProbe, userId, asked, (connections, destinations) => {
        for (const [id, status] of connections) answers.connections.set(id, status);
        for (const [id, status] of destinations) answers.destinations.set(id, status);
      });
      setLocal((was) => ({
        failed: was.failed,
        connections: new Map([...was.connections, ...answers.connections]),
        destinations: new Map([...was.destinations, ...answers.destinations]),
      }));
      return answers;
    };
    const refresher = new DueStatsRefresher({
      store,
      request,
      loadAccounts: async () => (await loadAllPages<DestinationPair>(request, '/social/destinations')).items,
      probe,
    });
    refresher.start();
    return () => refresher.stop();
  }, [store, request, paused, userId, setLocal]);
}

/** The refresher as a component, for the signed-in page's tree. */
export function DueStatsRefresherMount(): null {
  useDueStatsRefresher();
  return null;
}
