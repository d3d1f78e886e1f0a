// The number of agents' requests waiting for review: read every 60 seconds while the page is
// visible, and again whenever a request changes.
import { useRequest } from '../../lib/useRequest';
import { useTicker } from '../../workspace/loaders';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { COUNTER_PATH, readRequestPage, useRequestsChanged } from './requestsModel';

export const COUNTER_EVERY_MS = 60_000;

export function useAwaitingCount(paused: boolean): number {
  const { request, session } = useProjectWorkspace();
  const changed = useRequestsChanged();
  const tick = useTicker(COUNTER_EVERY_MS, !paused);
  const userId = session.user.id;
  const key = paused ? null : `${userId}\u0000${changed}\u0000${tick}`;
  // A count read for another user is never shown for this one; a failed read keeps the last count.
  const read = useRequest(key, async (signal) => ({ userId, awaiting: readRequestPage(await request(COUNTER_PATH, { signal })).awaiting }), {
    keep: true,
  });
  return read.data?.userId === userId ? read.data.awaiting : 0;
}
