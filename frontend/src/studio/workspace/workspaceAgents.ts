// What the workspace does with a session's agents: starting one at the size its terminal has room
// for, the tab menus' restart, stop and remove, the banner that resumes agents after a restart
// of orvanta, and the orvanta agent started by itself in a new, empty session.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';

import { errorText, sessionsClient, type AgentEntry, type SessionSnapshot, type StartAgentRequest } from '../../sessions/client';
import type { OwnAgentChoices } from './agentChoices';
import { restartAgent } from './agentOps';
import type { AgentActions } from './AgentStrip';
import { charMetrics, monoFontReady, startSize } from './layout';
import { bannerAgents } from './ResumeBanner';
import { mergeAgent } from './sessionState';

type Update = (change: (s: SessionSnapshot) => SessionSnapshot) => void;
type Latest<T> = { readonly current: T };

/** Starts with the size the terminal area (`stageRef`) has room for; the agent joins the list. */
export function useStartAgent(sid: string, update: Update, stageRef: RefObject<HTMLElement | null>) {
  return useCallback(
    async (req: StartAgentRequest): Promise<AgentEntry | null> => {
      await monoFontReady();
      const stage = stageRef.current;
      const size = startSize(stage === null ? null : { width: stage.clientWidth, height: stage.clientHeight }, charMetrics());
      const view = await sessionsClient.start(sid, { ...req, cols: size.cols, rows: size.rows });
      if (typeof view !== 'object' || view === null || typeof view.id !== 'string') return null;
      update((s) => mergeAgent(s, view));
      return view;
    },
    [sid, update, stageRef],
  );
}

export interface AgentActionsSetup {
  sid: string;
  latest: Latest<SessionSnapshot>;
  update: Update;
  start: (req: StartAgentRequest) => Promise<AgentEntry | null>;
  /** The agent whose tab is shown. */
  current: Latest<string>;
  /** The shown agent was removed: `next` is the agent to show, or null for none. */
  onCurrentRemoved: (next: AgentEntry | null) => void;
  onError: (e: unknown) => void;
}

export function agentActions({ sid, latest, update, start, current, onCurrentRemoved, onError }: AgentActionsSetup): AgentActions {
  return {
    restart: (agent, resume) => {
      restartAgent({
        stop: () => sessionsClient.stop(sid, agent.id),
        running: () => latest.current.agents.find((a) => a.id === agent.id)?.running ?? false,
        start: () => start({ agentId: agent.id, resume }),
      }).catch(onError);
    },
    stop: (agent) => {
      sessionsClient.stop(sid, agent.id).catch(onError);
    },
    remove: (agent) => {
      sessionsClient.remove(sid, agent.id).then(() => {
        update((s) => ({ ...s, agents: s.agents.filter((a) => a.id !== agent.id) }));
        if (current.current !== agent.id) return;
        onCurrentRemoved(latest.current.agents.find((a) => a.id !== agent.id) ?? null);
      }, onError);
    },
  };
}

/** The agents that ran when orvanta last closed, offered to start again (resumed or fresh). */
export function useResumeBanner(
  sid: string,
  agents: readonly AgentEntry[],
  initial: readonly string[],
  start: (req: StartAgentRequest) => Promise<AgentEntry | null>,
  say: (text: string) => void,
  onError: (e: unknown) => void,
) {
  const [resumable, setResumable] = useState<readonly string[]>(initial);
  const banner = bannerAgents(agents, resumable);
  const dismiss = () => {
    setResumable([]);
    sessionsClient.dismissResume(sid).catch(onError);
  };
  const startAll = async (resume: boolean) => {
    const list = banner;
    dismiss();
    for (const agent of list) {
      try {
        await start({ agentId: agent.id, resume: resume && agent.canResume });
      } catch (e) {
        say(`${agent.name}: ${errorText(e)}`);
      }
    }
  };
  return { resumable, banner, dismiss, startAll };
}

/** A new, empty session starts the orvanta agent by itself, once, when it has a model to run on. */
export function useAutoStart(ownChoices: OwnAgentChoices, latest: Latest<SessionSnapshot>, startPicked: (kind: 'orvanta', message: string) => Promise<unknown>) {
  const started = useRef(false);
  useEffect(() => {
    if (started.current || ownChoices === null) return;
    started.current = true;
    const s = latest.current;
    if (ownChoices.length === 0 || s.agents.length > 0 || s.views.length > 0 || s.saved.length > 0) return;
    void Promise.resolve().then(() => startPicked('orvanta', ''));
  }, [ownChoices, latest, startPicked]);
}
