// The dock under a terminal agent's terminal while the agent isn't running.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { TriangleAlert } from 'lucide-react';

import { Button } from '../../components/ui/Button';
import type { AgentEntry } from '../../sessions/client';
import { AgentTile } from '../../sessions/detectionUi';
import type { AgentActions } from './AgentStrip';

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
