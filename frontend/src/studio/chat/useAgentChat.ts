// The chat view's connection to one orvanta agent: subscribe, attach, then apply the payloads in
// generation and sequence order, attaching afresh on a gap or a new generation.
import { useCallback, useEffect, useRef, useState } from 'react';

import { isDesktop } from '../../lib/ipc';
import { errorText, sessionsClient, subscribeAgentTurns, type AgentModelRef, type AgentTurnEvent } from '../../sessions/client';
import { EMPTY_LINK, linkAttached, linkFlush, linkPayload, type ChatLink, type Conversation, type PolicyState } from './conversation';

export interface AgentChat {
  conv: Conversation;
  status: string;
  model: AgentModelRef | null;
  policy: PolicyState | null;
  /** The connection's error (the attach failed). */
  error: string;
  /** Attached at least once since the last start. */
  attached: boolean;
  reattach: () => void;
}

const frame = (callback: () => void): (() => void) => {
  if (typeof requestAnimationFrame === 'function') {
    const id = requestAnimationFrame(callback);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(callback, 16);
  return () => clearTimeout(id);
};

export function useAgentChat(sessionId: string, agentId: string): AgentChat {
  const [attempt, setAttempt] = useState(0);
  const [view, setView] = useState<{ link: ChatLink; error: string; attached: boolean }>({ link: EMPTY_LINK, error: '', attached: false });
  const reattach = useCallback(() => {
    setView((v) => (v.error === '' ? v : { ...v, error: '' }));
    setAttempt((n) => n + 1);
  }, []);
  const latest = useRef<ChatLink>(EMPTY_LINK);

  useEffect(() => {
    if (!isDesktop()) return;
    let live = true;
    // The policy outlives a re-attach: a newer one must not be replaced by an older answer.
    let link: ChatLink = { ...EMPTY_LINK, policy: latest.current.policy };
    let buffer: AgentTurnEvent[] | null = [];
    let cancelFrame: (() => void) | null = null;
    let unsubscribe: (() => void) | null = null;

    const publish = () => {
      if (!live) return;
      latest.current = link;
      setView((v) => ({ ...v, link }));
    };
    const flush = () => {
      cancelFrame = null;
      link = linkFlush(link);
      publish();
    };
    const handle = (payload: AgentTurnEvent) => {
      const step = linkPayload(link, payload);
      link = step.link;
      if (step.reattach) {
        live = false;
        setAttempt((n) => n + 1);
        return;
      }
      if (step.schedule) {
        cancelFrame ??= frame(flush);
        return;
      }
      publish();
    };

    subscribeAgentTurns(sessionId, agentId, (payload) => {
      if (!live) return;
      if (buffer !== null) buffer.push(payload);
      else handle(payload);
    }).then(
      (stop) => {
        if (!live) {
          stop();
          return;
        }
        unsubscribe = stop;
        return sessionsClient.chatAttach(sessionId, agentId).then(
          (answer) => {
            if (!live) return;
            link = linkAttached(link, answer);
            const waiting = buffer ?? [];
            buffer = null;
            latest.current = link;
            setView({ link, error: '', attached: true });
            for (const payload of waiting) if (live) handle(payload);
          },
          (e: unknown) => {
            if (!live) return;
            // Without a snapshot the buffered events have nothing to apply to; later ones attach again.
            buffer = null;
            setView((v) => ({ ...v, link, error: errorText(e) }));
          },
        );
      },
      (e: unknown) => {
        if (live) setView((v) => ({ ...v, error: errorText(e) }));
      },
    );

    return () => {
      live = false;
      cancelFrame?.();
      unsubscribe?.();
    };
  }, [sessionId, agentId, attempt]);

  const { link, error, attached } = view;
  // The attach's failure, else the error the last status carried.
  return { conv: link.conv, status: link.status, model: link.model, policy: link.policy, error: error !== '' ? error : link.error, attached, reattach };
}
