// Offered when a session opens again with agents that were running when it last ended.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { History } from 'lucide-react';

import { Button } from '../../components/ui/Button';
import { dateTime, type AgentEntry } from '../../sessions/client';
import { formatList } from '../../sessions/detection';

/** The agents the banner is about: those of the resumable list that exist; none while one runs. */
export function bannerAgents(agents: readonly AgentEntry[], resumable: readonly string[]): AgentEntry[] {
  const listed = agents.filter((a) => resumable.includes(a.id));
  return listed.some((a) => a.running) ? [] : listed;
}

export interface ResumeBannerProps {
  agents: AgentEntry[];
  lastActiveAt: number;
  onResume: () => void;
  onStartFresh: () => void;
  onDismiss: () => void;
}

export function ResumeBanner({ agents, lastActiveAt, onResume, onStartFresh, onDismiss }: ResumeBannerProps) {
  const { t } = useLingui();
  const can = agents.filter((a) => a.canResume);
  const fresh = agents.filter((a) => !a.canResume);
  const lastOpen = dateTime(lastActiveAt);
  const canNames = formatList(can.map((a) => a.name));
  const freshNames = formatList(fresh.map((a) => a.name));
  const canCount = can.length;
  const freshCount = fresh.length;
  const parts: string[] = [];
  if (can.length > 0) parts.push(t`${canNames} can resume`);
  if (fresh.length > 0) {
    parts.push(plural(freshCount, { one: `${freshNames} starts fresh`, other: `${freshNames} start fresh` }));
  }
  const waiting = parts.join('; ');
  return (
    <div data-testid="resume-banner" role="region" aria-label={t`Reopened · last open ${lastOpen}`} className="flex shrink-0 items-start gap-3 border-b border-border bg-info-soft px-4 py-3">
      <History size={16} aria-hidden className="mt-0.5 shrink-0 text-info" />
      <div className="flex min-w-0 flex-1 flex-col gap-2">
        <div>
          <p className="font-medium">{t`Reopened · last open ${lastOpen}`}</p>
          <p className="text-[13px] text-muted">{t`The panel is restored. Agents aren’t running yet: ${waiting}.`}</p>
        </div>
        <div className="flex flex-wrap gap-2">
          {can.length > 0 && (
            <Button size="small" onClick={onResume}>
              {plural(canCount, { one: 'Resume # agent', other: 'Resume # agents' })}
            </Button>
          )}
          <Button size="small" type="outlined" onClick={onStartFresh}>
            {t`Start all fresh`}
          </Button>
          <Button size="small" type="text" onClick={onDismiss}>
            {t`Dismiss · start agents from their tabs`}
          </Button>
        </div>
      </div>
    </div>
  );
}
