// How the chat tab sends: one `agent_send` per operation (they may overlap: a stop goes while a
// message is still on its way), a failure shown above the composer, and the one message queued
// until the run ends.
import { useCallback, useEffect, useRef, useState } from 'react';

import { useAction } from '../../lib/useAction';
import { useLatest } from '../../lib/useLatest';
import { errorText, requestId, sessionsClient } from '../../sessions/client';

export function useChatSend(sessionId: string, agentId: string, working: boolean, setComposer: (change: (text: string) => string) => void) {
  const [queued, setQueued] = useState<string | null>(null);
  /** One `agent_send`; a failure shows above the composer (until dismissed) and answers false. */
  const channel = useAction((op: Record<string, unknown>) => sessionsClient.chatSend(sessionId, agentId, op), { overlap: true });
  const send = channel.run;
  const sendError = channel.error !== null ? errorText(channel.error) : '';
  const clearSendError = channel.reset;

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

  return { send, sendPrompt, queued, setQueued, sendError, clearSendError };
}
