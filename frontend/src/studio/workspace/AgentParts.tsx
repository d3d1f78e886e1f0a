// What goes around a terminal agent's terminal: the strip above it (command, status, actions)
// and the dock under it while the agent isn't running.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { TriangleAlert } from 'lucide-react';

import { Button } from '../../components/ui/Button';
import type { AgentEntry, DetectedCli } from '../../sessions/client';
import { agentStatusLine } from '../../sessions/detection';
import { AgentTile, StatusBadge } from '../../sessions/detectionUi';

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

function HeldLine({ held }: { held: number }) {
  if (!(held > 0)) return null;
  return (
    <p className="text-[13px] text-warn">
      {plural(held, { one: 'An answer is waiting to be sent.', other: '# answers are waiting to be sent.' })}
    </p>
  );
}

/** Under the terminal of an agent that isn't running; the terminal above keeps its last output. */
export function AgentDock({ agent, resumable, actions }: { agent: AgentEntry; resumable: boolean; actions: AgentActions }) {
  const { t } = useLingui();
  const name = agent.name;
  if (agent.status === 'crashed') {
    return (
      <div data-testid="agent-dock" className="flex shrink-0 flex-col gap-2 border-t border-border bg-bad-soft px-4 py-3">
        <p className="flex items-center gap-2 font-medium text-bad">
          <TriangleAlert size={15} aria-hidden />
          {t`${name} exited unexpectedly`}
        </p>
        <p className="text-[13px] text-muted">{t`Its views stay in the panel. Answers for ${name} are held until it runs again.`}</p>
        <HeldLine held={agent.held} />
        <div className="flex gap-2">
          {agent.canResume && <Button size="small" onClick={() => actions.restart(agent, true)}>{t`Resume`}</Button>}
          <Button size="small" type={agent.canResume ? 'outlined' : 'default'} onClick={() => actions.restart(agent, false)}>
            {t`Restart`}
          </Button>
        </div>
      </div>
    );
  }
  if (agent.status === 'exited') {
    return (
      <div data-testid="agent-dock" className="flex shrink-0 flex-col gap-2 border-t border-border bg-sunk px-4 py-3">
        <p className="font-medium">{t`${name} exited`}</p>
        <p className="text-[13px] text-muted">{t`Its views stay in the panel.`}</p>
        <HeldLine held={agent.held} />
        <div className="flex gap-2">
          <Button size="small" onClick={() => actions.restart(agent, false)}>
            {t`Restart`}
          </Button>
          <Button size="small" type="outlined" onClick={() => actions.remove(agent)}>
            {t`Close tab`}
          </Button>
        </div>
      </div>
    );
  }
  const terminal = agent.kind === 'terminal';
  return (
    <div data-testid="agent-dock" className="flex shrink-0 border-t border-border bg-sunk px-4 py-3">
      <div className="flex w-full gap-3 rounded-lg border border-border bg-surface p-3">
        <AgentTile mono={agent.mono} name={name} size={32} />
        <div className="flex min-w-0 flex-1 flex-col gap-1.5">
          <p className="font-medium">{resumable ? t`${name} was running when the session closed` : t`${name} isn’t running`}</p>
          <p className="text-[13px] text-muted">{t`Above is a saved copy of its last output.`}</p>
          <HeldLine held={agent.held} />
          <div className="flex flex-wrap gap-2">
            {agent.canResume && (
              <Button size="small" onClick={() => actions.restart(agent, true)}>
                {t`Resume conversation`}
              </Button>
            )}
            <Button size="small" type={agent.canResume ? 'outlined' : 'default'} onClick={() => actions.restart(agent, false)}>
              {terminal ? t`Open again` : t`Start fresh`}
            </Button>
            <Button size="small" type="text" onClick={() => actions.remove(agent)}>
              {t`Remove`}
            </Button>
          </div>
          {!terminal && (
            <p className="text-[12px] text-faint">
              {agent.canResume
                ? t`Resume asks ${name} to continue its own saved conversation. orvanta keeps the scrollback, not the conversation.`
                : t`orvanta can’t ask ${name} to continue its earlier conversation; Start fresh begins a new one.`}
            </p>
          )}
        </div>
      </div>
    </div>
  );
}
