// How the chat tab sends: one `agent_send` per operation (they may overlap, so each runs on its
// own), a failure shown above the composer, and the one message queued until the run ends.
import { useCallback, useEffect, useRef, useState } from 'react';

import { useLatest } from '../../lib/useLatest';
import { errorText, requestId, sessionsClient } from '../../sessions/client';

export function useChatSend(sessionId: string, agentId: string, working: boolean, setComposer: (change: (text: string) => string) => void) {
  const [queued, setQueued] = useState<string | null>(null);
  const [sendError, setSendError] = useState('');

  /** One `agent_send`; a failure shows above the composer and answers false. */
  const send = useCallback(
    async (op: Record<string, unknown>): Promise<boolean> => {
      try {
        await sessionsClient.chatSend(sessionId, agentId, op);
        return true;
      } catch (e) {
        setSendError(errorText(e));
        return false;
      }
    },
    [sessionId, agentId],
  );

  const sendPrompt = useCallback(
    async (text: string, op: 'prompt' | 'send_now' = 'prompt') => {
      const ok = await send({ op, requestId: requestId(), text });
      // The text comes back unless the person has started another one meanwhile.
      if (!ok) setComposer((c) => (c === '' ? text : c));
    },
    [send, setComposer],
  );

  // A queued message goes once the run ends.
  const queuedNow = useLatest(queued);
  const wasWorking = useRef(working);
  useEffect(() => {
    const was = wasWorking.current;
    wasWorking.current = working;
    const text = queuedNow.current;
    if (!was || working || text === null) return;
    queueMicrotask(() => {
      setQueued(null);
      void sendPrompt(text);
    });
  }, [working, queuedNow, sendPrompt]);

  return { send, sendPrompt, queued, setQueued, sendError, setSendError };
}
