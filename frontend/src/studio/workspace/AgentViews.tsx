// Every agent's view in the terminal pane, one over the other: the terminals and the orvanta
// agent's chat tabs.
import { cn } from '../../lib/cn';
import type { AgentEntry } from '../../sessions/client';
import { ChatTab } from '../chat/ChatTab';
import { AgentTerminal } from './AgentTerminal';

export const isTerminalAgent = (agent: AgentEntry) => agent.kind !== 'orvanta';

/** Every agent's view, the shown one on top: the terminals and the orvanta agent's chat tabs. */
export function AgentViews({
  sessionId,
  agents,
  current,
  hidden,
  userId,
  project,
  onNewAgent,
  onSetUpProviders,
}: {
  sessionId: string;
  agents: readonly AgentEntry[];
  current: string;
  /** The panel covers the pane. */
  hidden: boolean;
  userId: string;
  project: { id: string; name: string };
  onNewAgent: () => void;
  onSetUpProviders: (() => void) | undefined;
}) {
  return (
    <>
    {agents.filter(isTerminalAgent).map((agent) => (
      <AgentTerminal
        key={`${agent.id}:${agent.startedAt ?? ''}`}
        sessionId={sessionId}
        agent={agent}
        selected={current === agent.id && !hidden}
      />
    ))}
    {agents
      .filter((agent) => !isTerminalAgent(agent))
      .map((agent) => (
        <div key={agent.id} className={cn('absolute inset-0', current !== agent.id && 'hidden')}>
          <ChatTab
            sessionId={sessionId}
            agent={agent}
            userId={userId}
            projectId={project.id}
            projectName={project.name}
            active={current === agent.id && !hidden}
            onNewAgent={onNewAgent}
            onSetUpProviders={onSetUpProviders}
          />
        </div>
      ))}
    </>
  );
}
