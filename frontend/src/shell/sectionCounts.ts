// The counts shown beside the sections of the current project in the sidebar.
import { useEffect } from 'react';

import { isDesktop, listen } from '../lib/ipc';
import { useRequest } from '../lib/useRequest';
import { useAwaitingCount } from '../publishing/requests/useAwaitingCount';
import { sessionsList } from '../sessions/client';

/**
 * The number of sessions of the project on this computer, read again whenever a session is
 * created, closed or discarded. Always 0 without orvanta's commands.
 */
export function useStudioCount(userId: string, projectId: string | null): number {
  // A count read for another project is never shown for this one.
  const key = `${userId}\u0000${projectId ?? ''}`;
  const read = useRequest(
    projectId === null || !isDesktop() ? null : key,
    async () => ({ key, count: projectId === null ? 0 : (await sessionsList(userId, projectId)).items.length }),
    // the count shown stays until a read succeeds
    { keep: true },
  );
  const { reload } = read;

  useEffect(() => {
    if (projectId === null || !isDesktop()) return;
    let live = true;
    let unlisten: (() => Promise<void>) | null = null;
    listen('session://session', reload).then(
      (stop) => {
        if (live) unlisten = stop;
        else void stop();
      },
      () => undefined,
    );
    return () => {
      live = false;
      void unlisten?.();
    };
  }, [projectId, reload]);

  return read.data?.key === key ? read.data.count : 0;
}

/** The agents' publication requests waiting for review, read every 60 seconds and on each change. */
export function useAwaitingReviewCount(paused: boolean): number {
  return useAwaitingCount(paused);
}
