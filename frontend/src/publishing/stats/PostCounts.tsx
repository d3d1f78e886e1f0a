// The counts of one published account of a post, in the post's sheet: the platform's metrics,
// how fresh they are, and the fix when they can't be updated.
import { useLingui } from '@lingui/react/macro';

import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { platformName } from '../../content/model/mediaTypes';
import { useRequest } from '../../lib/useRequest';
import { useChannelsWorkspace } from '../../workspace/ChannelsWorkspace';
import { localStatus, type LocalAnswers, type LocalStatus } from '../../workspace/localStatus';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { useNow } from '../schedule';
import { useAuthorizeOpener, useConnectOpener } from '../../workspace/publishOpener';
import type { DestinationPair } from '../../workspace/records';
import type { RefreshTarget } from './refresh';
import { countText, metricLabel, statsLine, statsState, statsTone } from './statsState';
import { hasStats, metricsOf, readStatsItems, standingIssue, type StatsItem } from './statsStore';
import { useStatsRevision, useStatsStore } from './useStats';

/** What the counts read of a published target. */
export interface CountedTarget {
  id: string;
  provider: string;
  state: string;
  connectionId: string;
  destinationId: string;
  publicPostIds: readonly string[];
  version?: number;
}

export function accountOf(accounts: readonly DestinationPair[], target: Pick<CountedTarget, 'connectionId' | 'destinationId'>): DestinationPair | undefined {
  return accounts.find((pair) => pair.destination.id === target.destinationId && pair.connection?.id === target.connectionId);
}

export function targetLocal(accounts: readonly DestinationPair[], answers: LocalAnswers, target: Pick<CountedTarget, 'connectionId' | 'destinationId'>): LocalStatus | null {
  const pair = accountOf(accounts, target);
  if (pair === undefined || pair.connection === null) return null;
  return localStatus(pair.connection, pair.destination, answers);
}

/** The refresh entry of a target, with what this computer knows of its account. */
export function refreshTargetOf(target: CountedTarget, item: StatsItem | undefined, accounts: readonly DestinationPair[], answers: LocalAnswers): RefreshTarget {
  const pair = accountOf(accounts, target);
  return {
    targetId: target.id,
    provider: target.provider,
    connectionId: target.connectionId,
    destinationId: target.destinationId,
    brokered: pair?.connection?.broker === true,
    local: targetLocal(accounts, answers, target),
    standing: item !== undefined && standingIssue(item),
  };
}

/** The published targets whose counts a post shows. */
export function countedTargets<T extends CountedTarget>(targets: readonly T[]): T[] {
  return targets.filter((target) => target.state === 'published' && hasStats(target.provider));
}

export interface PostCountsLoad {
  failed: boolean;
  retry: () => void;
}

/**
 * Loads a post's counts into the store whenever the post, its published targets, the channel
 * context, `reloads` or the store's reread counter change; nothing until `seen`.
 */
export function usePostCounts(jobId: string, targets: readonly CountedTarget[], seen: boolean, reloads: number): PostCountsLoad {
  const store = useStatsStore();
  const revision = useStatsRevision(store);
  const rereads = revision >= 0 ? store.rereads() : 0;
  const { request, paused } = useProjectWorkspace();
  const { refresh } = useChannelsWorkspace();
  const ids = countedTargets(targets)
    .map((target) => `${target.id}:${target.version ?? ''}`)
    .join(',');
  const key = !seen || paused || ids === '' ? null : [jobId, ids, refresh, reloads, rereads].join('\u0000');
  const state = useRequest(key, async (signal) => {
    const order = store.begin();
    const answer = await request(`/publications/${encodeURIComponent(jobId)}/stats`, { signal });
    store.read(order, readStatsItems(answer));
    return true;
  });
  return { failed: state.error !== null && state.error !== undefined, retry: state.reload };
}

export interface TargetCountsProps {
  target: CountedTarget;
  accounts: readonly DestinationPair[];
  /** The sheet the fixes open above. */
  parentPanel?: string | undefined;
  /** Relative times refresh while this is set. */
  live: boolean;
}

export function TargetCounts({ target, accounts, parentPanel, live }: TargetCountsProps) {
  const { t } = useLingui();
  const store = useStatsStore();
  useStatsRevision(store);
  const { local: answers } = useChannelsWorkspace();
  const openAuthorize = useAuthorizeOpener();
  const openConnect = useConnectOpener();
  const now = useNow(live ? 60_000 : 3_600_000);
  const platform = platformName(target.provider);
  const item = store.get(target.id);

  if (!hasStats(target.provider)) return <p className="text-sm text-muted">{t`orvanta doesn’t show stats for ${platform}.`}</p>;
  const metrics = metricsOf(target.provider);
  const local = targetLocal(accounts, answers, target);
  const shown = item === undefined ? undefined : statsState(item, local, store.note(target.id), now);
  const pair = accountOf(accounts, target);
  const connection = pair?.connection ?? null;
  const fixable = connection !== null && connection.removedAt === null && connection.revocation !== 'pending' && connection.revocation !== 'failed';
  return (
    <div data-counts={target.id} className="flex flex-col gap-2">
      <dl className="grid grid-cols-2 gap-2 sm:grid-cols-4">
        {metrics.map((metric) => (
          <div key={metric} className="rounded-md bg-sunk px-2 py-1.5">
            <dt className="text-xs text-muted">{metricLabel(metric)}</dt>
            <dd className="text-sm font-semibold tabular-nums" title={typeof item?.counts[metric] === 'number' ? String(item.counts[metric]) : undefined}>
              {item === undefined ? '' : countText(item.counts[metric])}
            </dd>
          </div>
        ))}
      </dl>
      {item === undefined || shown === undefined ? (
        <p className="text-sm text-muted">{t`Loading counts…`}</p>
      ) : (
        <div className="flex flex-wrap items-center gap-2">
          <p className={statsTone(shown.state) === 'warn' ? 'text-sm text-warn' : 'text-sm text-muted'} data-stats-state={shown.state}>
            {statsLine(shown.state, { provider: target.provider, updatedAt: item.updatedAt, retryAt: shown.retryAt, counts: item.counts, postIds: target.publicPostIds.length, now })}
          </p>
          {shown.state === 'not_here' && fixable && openAuthorize !== null && (
            <Button
              size="small"
              type="outlined"
              onClick={() =>
                // This computer holds a sign-in the platform no longer takes: sign in again at once.
                local === 'ready' && openConnect !== null
                  ? openConnect({ provider: connection.provider, reconnect: connection, authorize: 'again', parentPanel })
                  : openAuthorize(connection, pair?.destination ?? null, parentPanel)
              }
            >
              {t`Authorize on this computer`}
            </Button>
          )}
          {(shown.state === 'permission_missing' || shown.state === 'disconnected') && fixable && openConnect !== null && (
            <Button
              size="small"
              type="outlined"
              onClick={() =>
                // An account of the retired partner app connects afresh; any other signs in again.
                openConnect({ provider: connection.provider, reconnect: connection.failure === 'broker_retired' ? undefined : connection, parentPanel })
              }
            >
              {connection.failure === 'broker_retired' ? t`Connect again` : t`Reconnect`}
            </Button>
          )}
        </div>
      )}
    </div>
  );
}

/** The load failure of a post's counts, with its retry. */
export function CountsLoadFailure({ retry }: { retry: () => void }) {
  const { t } = useLingui();
  return (
    <Notice
      tone="warn"
      action={
        <Button size="small" type="outlined" color="neutral" onClick={retry}>
          {t`Retry`}
        </Button>
      }
    >
      {t`Could not load counts. The post itself is unaffected.`}
    </Notice>
  );
}
