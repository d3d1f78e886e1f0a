// The counts shown beside the sections of the current project in the sidebar.
import { useEffect, useState } from 'react';

import { isDesktop, listen } from '../lib/ipc';
import { sessionsList } from '../sessions/client';

/**
 * The number of sessions of the project on this computer, read again whenever a session is
 * created, closed or discarded. Always 0 without orvanta's commands.
 */
export function useStudioCount(userId: string, projectId: string | null): number {
  // A count read for another project is never shown for this one.
  const key = `${userId}\u0000${projectId ?? ''}`;
  const [read, setRead] = useState({ key, count: 0 });

  useEffect(() => {
    if (projectId === null || !isDesktop()) return;
    let live = true;
    let latest = 0;
    const read = () => {
      const call = ++latest;
      sessionsList(userId, projectId).then(
        (list) => {
          if (live && call === latest) setRead({ key, count: list.items.length });
        },
        () => undefined, // the count shown stays until a read succeeds
      );
    };
    read();
    let unlisten: (() => Promise<void>) | null = null;
    listen('session://session', read).then(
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
  }, [userId, projectId, key]);

  return read.key === key ? read.count : 0;
}

/**
 * The publication requests waiting for review. The publishing screens keep them; until they do,
 * none wait.
 */
export function useAwaitingReviewCount(paused: boolean): number {
  void paused;
  return 0;
}
