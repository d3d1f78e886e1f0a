// The strip above a terminal agent's terminal: its command, its status and what can be done.
import { useLingui } from '@lingui/react/macro';

import { Button } from '../../components/ui/Button';
import type { AgentEntry, DetectedCli } from '../../sessions/client';
import { agentStatusLine } from '../../sessions/detection';
import { StatusBadge } from '../../sessions/detectionUi';

export interface AgentActions {
  /** Starts it again; `resume` asks the program to continue its own conversation. */
  restart: (agent: AgentEntry, resume: boolean) => void;
  stop: (agent: AgentEntry) => void;
  remove: (agent: AgentEntry) => void;
}

/**
 * The version to show beside an agent's command: its view's, else what the page's own detection
 * found for its kind. Right after orvanta starts, a session's agents are described before the
 * first detection has finished, and nothing describes them again when it does.
 */
export function agentVersion(agent: Pick<AgentEntry, 'kind' | 'version'>, detected: readonly DetectedCli[]): string | null {
  if (agent.version !== null && agent.version !== '') return agent.version;
  const found = detected.find((cli) => cli.id === agent.kind && cli.found);
  return found?.version ?? null;
}

export function AgentStrip({
  agent,
  shell,
  detected = [],
  actions,
}: {
  agent: AgentEntry;
  shell: string | null;
  /** The page's detected programs, for a version the agent's view doesn't have. */
  detected?: readonly DetectedCli[];
  actions: AgentActions;
}) {
  const { t } = useLingui();
  const command = agent.kind === 'terminal' ? shell || 'shell' : agent.cmd;
  const version = agent.kind === 'terminal' ? agent.version : agentVersion(agent, detected);
  const line = agentStatusLine(agent);
  return (
    <div data-testid="agent-strip" className="flex h-9 shrink-0 items-center gap-3 border-b border-border bg-sunk px-3 text-[12px]">
      <span className="font-mono text-muted">
        {command}
        {version !== null && version !== '' && <span className="text-faint"> · {version}</span>}
      </span>
      <StatusBadge status={agent.status} showLabel />
      {line !== '' && <span className="min-w-0 flex-1 truncate text-faint">{line}</span>}
      <span className="ml-auto flex items-center gap-1">
        {agent.running ? (
          <>
            <Button type="text" size="small" onClick={() => actions.restart(agent, false)}>
              {t`Restart`}
            </Button>
            <Button type="text" size="small" onClick={() => actions.stop(agent)}>
              {t`Stop`}
            </Button>
          </>
        ) : (
          <Button type="text" size="small" onClick={() => actions.remove(agent)}>
            {t`Close tab`}
          </Button>
        )}
      </span>
    </div>
  );
}
