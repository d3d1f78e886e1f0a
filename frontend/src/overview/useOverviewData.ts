// Everything the overview reads, reloaded together by Retry and whenever project, content or
// channel data is refreshed.
import { t } from '@lingui/core/macro';
import { useCallback, useMemo } from 'react';

import { usePlacements, type Publication } from '../content/model/placements';
import type { ContentRecord, DestinationPair } from '../content/model/records';
import { useRequest } from '../lib/useRequest';
import { useReviewState } from '../visibility/stores';
import { channelErrorText } from '../workspace/channelErrors';
import { useChannelsWorkspace, useLocalStatus } from '../workspace/ChannelsWorkspace';
import { useContentWorkspace } from '../workspace/ContentWorkspace';
import { useTicker } from '../workspace/loaders';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../workspace/projectErrors';

export interface OverviewReads {
  content: ContentRecord[];
  attention: Publication[];
  upcoming: Publication[];
  destinations: DestinationPair[];
  /** When these were read: the upcoming times are judged against it. */
  readAt: number;
}

function items<T>(answer: unknown): T[] {
  const list = typeof answer === 'object' && answer !== null ? (answer as { items?: unknown }).items : undefined;
  return Array.isArray(list) ? (list.filter((i) => typeof i === 'object' && i !== null) as T[]) : [];
}

export function useOverviewData(project: ProjectRecord) {
  const { request, paused, refresh } = useProjectWorkspace();
  const content = useContentWorkspace();
  const channels = useChannelsWorkspace();
  const id = encodeURIComponent(project.id);
  // Counters and times that pass are read again every minute while the page is shown.
  const tick = useTicker(60_000);
  const key = paused ? null : [project.id, project.version, refresh, content.refresh, channels.refresh, tick].join('\u0000');
  const reads = useRequest(
    key,
    async (signal): Promise<OverviewReads> => {
      const get = (path: string) => request(path, { signal });
      const [posts, attention, upcoming, destinations] = await Promise.all([
        get(`/projects/${id}/content?status=active&limit=25`),
        get(`/projects/${id}/publications?filter=attention&limit=25`),
        get(`/projects/${id}/publications?filter=upcoming&limit=5`),
        get(`/social/destinations?limit=25&projectId=${id}`),
      ]);
      return {
        content: items(posts),
        attention: items(attention),
        upcoming: items(upcoming),
        destinations: items<DestinationPair>(destinations).filter((p) => typeof p.destination === 'object' && p.destination !== null),
        readAt: Date.now(),
      };
    },
    { keep: true },
  );
  const placements = usePlacements(project);
  const pairs = reads.data?.destinations;
  const connections = useMemo(() => (pairs ?? []).flatMap((p) => (p.connection ? [p.connection] : [])), [pairs]);
  const destinations = useMemo(() => (pairs ?? []).map((p) => p.destination), [pairs]);
  const local = useLocalStatus(connections, destinations);
  const review = useReviewState(project.id).state;
  const firstPending = review?.proposals.find((p) => p.pending > 0);

  const { reload: reloadReads } = reads;
  const { reload: reloadPlacements } = placements;
  const retry = useCallback(() => {
    reloadReads();
    reloadPlacements();
  }, [reloadReads, reloadPlacements]);

  const readFailed = reads.error !== null && reads.error !== undefined;
  return {
    data: reads.data,
    placements: placements.placements,
    loading: (reads.data === undefined && !readFailed) || (!placements.loaded && !readFailed),
    /** What failed, in words, or '' when every read went through. */
    failure: readFailed ? channelErrorText(reads.error) : placements.failed ? t`Publishing state could not be loaded.` : '',
    local: local.answers,
    sitePending: typeof review?.pending === 'number' && review.pending > 0 ? review.pending : 0,
    siteFrom: typeof firstPending?.proposedAt === 'number' ? firstPending.proposedAt : null,
    retry,
  };
}
