// The session's Studio for the panel: its status read when the panel shows, whenever the window
// gets the focus and every second while it starts, kept current by `session://studio`; opening
// and closing it, with the refusal of a failed open.
import { useCallback, useEffect, useRef, useState } from 'react';

import { errorMessage } from '../../lib/ipc';
import { listen, studioClose, studioOpen, studioStatus } from '../../sessions/client';
import { studioEventSession, studioInfoOf, studioStatusOf, type StudioInfo } from './studioState';

export const STUDIO_POLL_MS = 1000;

// A refusal is the command's error object; its sentence is what the person reads.
function refusalText(e: unknown): string {
  if (typeof e === 'object' && e !== null && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return errorMessage(e);
}

export interface StudioControl extends StudioInfo {
  /** False until the first status reply. */
  known: boolean;
  /** The failure text of the latest open or close, or null. */
  refusal: string | null;
  busy: boolean;
  open(): void;
  close(): void;
}

export function useStudio(sessionId: string): StudioControl {
  const [info, setInfo] = useState<StudioInfo>({ status: { state: 'off' }, installed: false, project: false });
  const [known, setKnown] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // Replies arrive in any order: only the answer of the latest request (or a later event) counts.
  const round = useRef(0);

  const refresh = useCallback(() => {
    const mine = ++round.current;
    studioStatus(sessionId).then(
      (reply) => {
        if (mine !== round.current) return;
        setInfo(studioInfoOf(reply));
        setKnown(true);
      },
      () => undefined,
    );
  }, [sessionId]);

  useEffect(() => {
    // The counter itself, not its value: the cleanup moves it on so no reply of this session lands.
    const counter = round;
    refresh();
    const stop = listen<unknown>('session://studio', (payload) => {
      if (studioEventSession(payload) !== sessionId) return;
      round.current++;
      setInfo((was) => ({ ...was, status: studioStatusOf(payload) }));
    });
    window.addEventListener('focus', refresh);
    return () => {
      stop();
      window.removeEventListener('focus', refresh);
      counter.current++;
    };
  }, [sessionId, refresh]);

  const starting = info.status.state === 'starting';
  useEffect(() => {
    if (!starting) return;
    const timer = window.setInterval(refresh, STUDIO_POLL_MS);
    return () => window.clearInterval(timer);
  }, [starting, refresh]);

  const act = useCallback(
    (call: (id: string) => Promise<unknown>) => {
      setBusy(true);
      setRefusal(null);
      const mine = ++round.current;
      call(sessionId).then(
        (reply) => {
          setBusy(false);
          if (mine === round.current) setInfo((was) => ({ ...was, status: studioStatusOf(reply) }));
        },
        (e: unknown) => {
          setBusy(false);
          setRefusal(refusalText(e));
          refresh();
        },
      );
    },
    [sessionId, refresh],
  );

  return {
    ...info,
    known,
    refusal,
    busy,
    open: () => act(studioOpen),
    close: () => act(studioClose),
  };
}
