// The project page's card "Agent skills and instructions": a line about the configuration and
// the way into the main sheet. Only inside orvanta; a plain browser has no agent folders.
import { useLingui } from '@lingui/react/macro';

import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Skeleton } from '../components/ui/Skeleton';
import { SurfaceCard } from '../components/ui/SurfaceCard';
import { isDesktop } from '../lib/ipc';
import { requestSkillsSheet } from './openSkills';
import { useSkillsConfig } from './skillsState';
import { cardSummary } from './texts';

export function SkillsPanel({ userId, projectId, projectName }: { userId: string; projectId: string; projectName: string }) {
  const { t } = useLingui();
  const desktop = isDesktop();
  const { config, error, loading } = useSkillsConfig(userId, projectId, desktop);
  if (!desktop) return null;
  const waiting = config?.proposals.length ?? 0;
  return (
    <SurfaceCard className="mb-6 flex flex-col gap-2 px-5 py-4" data-testid="skills-card">
      <div className="flex items-center gap-3">
        <h3 className="text-[15px] font-semibold">{t`Agent skills and instructions`}</h3>
        {waiting > 0 && <Badge tone="warn">{t`${waiting} to review`}</Badge>}
        <Button
          type="outlined"
          size="small"
          className="ml-auto"
          aria-label={t`Open skills and instructions`}
          onClick={() => requestSkillsSheet({ userId, projectId, projectName })}
        >
          {t`Open`}
        </Button>
      </div>
      {config !== null ? (
        <p className="text-sm">{cardSummary(config)}</p>
      ) : error !== null && !loading ? (
        <p className="text-sm text-warn">{t`Couldn’t read the agent folders`}</p>
      ) : (
        <Skeleton className="h-4 w-3/5" />
      )}
      <p className="text-[12.5px] text-muted">{t`Kept on this computer, not in your orvanta account. Agents read them when a session opens.`}</p>
    </SurfaceCard>
  );
}
