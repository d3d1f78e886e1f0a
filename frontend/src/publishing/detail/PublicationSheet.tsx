// The "Publication" sheet: one publication with a section per account, reloaded while something
// is still on its way, and the actions, new time and cancel that resolve it.
import { t as say } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { platformName } from '../../content/model/mediaTypes';
import { raisePublicationsChanged, usePublicationsChanged } from '../../content/model/placements';
import { formatFull, relativeTime } from '../../i18n/time';
import { useRequest } from '../../lib/useRequest';
import { SheetFooter } from '../../panels/PanelFooters';
import { useProjectPanels } from '../../panels/ProjectPanels';
import { useStackSheet } from '../../panels/StackSheet';
import { useChannelsWorkspace, useLocalStatus } from '../../workspace/ChannelsWorkspace';
import { useAllPages } from '../../workspace/loaders';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { DestinationPair } from '../../workspace/records';
import { canReschedule, scheduledInFuture, thisComputerZone, useNow } from '../schedule';
import { formatLabel, zoneOf } from '../screen/publishingModel';
import { isAuthorizationFailure, targetNeeds } from '../screen/overdue';
import { useOverdueChecks } from '../screen/useOverdueChecks';
import { isActiveState, isCancellable, publishErrorText, summaryLabel, summaryTone } from '../states';
import { countedTargets, CountsLoadFailure, refreshTargetOf, usePostCounts } from '../stats/PostCounts';
import { refreshStats } from '../stats/refresh';
import { useStatsStore } from '../stats/useStats';
import { readPublication, uploadedCopyLine, type DetailPublication, type DetailTarget } from './publicationModel';
import { sendTargetAction, type TargetAction } from './targetActions';
import { IDLE, TargetSection, type TargetActionState } from './TargetSection';

export const RELOAD_ACTIVE_MS = 15_000;

const NO_ACCOUNTS: readonly DestinationPair[] = [];

export interface PublicationSheetProps {
  panelId: string;
  jobId: string;
  openReschedule: (publication: DetailPublication, target: DetailTarget | null, parentPanel: string, onAnswer: (answer: unknown) => void) => void;
  openCancel: (publication: DetailPublication, parentPanel: string, onAnswer: (answer: unknown) => void) => void;
}

interface Loaded {
  publication: DetailPublication | undefined;
  error: unknown;
}

/** The line an action's success leaves under its account. */
export function successText(action: TargetAction, target: Pick<DetailTarget, 'provider' | 'reason'>, acknowledged: boolean): string {
  const name = platformName(target.provider);
  switch (action) {
    case 'check_status':
      return say`Checked with ${name}.`;
    case 'mark_published':
      return say`Marked as published from your check. Recorded as confirmed by you, not by ${name}.`;
    case 'send_again':
      return acknowledged ? say`Queued to send again as a new attempt. The unclear attempt stays in the history.` : say`Queued to send again with the same approved settings. Checks run first.`;
    case 'resume': {
      const reason = target.reason ?? '';
      if (reason === 'needs_rescheduling' || reason === 'missed') return say`Sending it to ${name} now. Its result shows here.`;
      if (reason === 'send_interrupted' || reason === 'rate_limited' || reason === 'authorize_on_this_computer') return say`Sending it to ${name} again. Its result shows here.`;
      return say`Checks passed. Sending it to ${name} again; its result shows here.`;
    }
  }
}

/** The publication, loaded again on the publications-changed signal and `reloads`; `accept` puts an action's answer in place. */
function usePublication(jobId: string, reloads: number) {
  const { request, paused } = useProjectWorkspace();
  const changed = usePublicationsChanged();
  const [loaded, setLoaded] = useState<Loaded>({ publication: undefined, error: null });
  const order = useRef({ started: 0, applied: 0 });
  // Each load and each action's answer takes a number; an older one never replaces a newer one.
  const take = useCallback(() => {
    order.current.started += 1;
    return order.current.started;
  }, []);
  const apply = useCallback((mine: number, change: (was: Loaded) => Loaded) => {
    if (mine < order.current.applied) return;
    order.current.applied = mine;
    setLoaded(change);
  }, []);
  const accept = useCallback(
    (answer: unknown) => {
      const next = readPublication(answer);
      if (next !== undefined) apply(take(), () => ({ publication: next, error: null }));
    },
    [apply, take],
  );

  useEffect(() => {
    if (paused) return;
    const controller = new AbortController();
    const mine = take();
    request(`/publications/${encodeURIComponent(jobId)}`, { signal: controller.signal }).then(
      (answer) => {
        if (controller.signal.aborted) return;
        const next = readPublication(answer);
        apply(mine, (was) => (next === undefined ? { ...was, error: new Error('unreadable') } : { publication: next, error: null }));
      },
      (error: unknown) => {
        if (!controller.signal.aborted) apply(mine, (was) => ({ ...was, error }));
      },
    );
    return () => controller.abort();
  }, [jobId, request, paused, changed, reloads, take, apply]);

  return { loaded, accept };
}

function PublicationHeader({ publication, now, refreshError }: { publication: DetailPublication; now: number; refreshError: unknown }) {
  const { t } = useLingui();
  const { records } = useProjectWorkspace();
  const zone = zoneOf(publication);
  const here = thisComputerZone();
  const projectName = records.get(publication.projectId)?.name ?? (typeof publication.projectName === 'string' ? publication.projectName : '');
  const created = publication.createdAt === null ? '' : relativeTime(publication.createdAt, now);
  const someScheduled = publication.targets.some((target) => target.state === 'scheduled_on_platform');
  const due = publication.dueAt;
  const localDue = due !== null && zone !== here ? formatFull(due, here) : '';
  const mediaNames = publication.media.map((m) => m.name ?? '').filter((n) => n !== '');
  const format = formatLabel(publication);
  const revision = typeof publication.revisionNumber === 'number' ? publication.revisionNumber : null;
  const dueRelative = due === null ? '' : relativeTime(due, now);

  return (
    <>
      <p className="text-muted">{publication.mode === 'now' ? t`${projectName} · Published now · created ${created}` : t`${projectName} · Scheduled · created ${created}`}</p>
      <h3 className="text-lg font-semibold">{publication.title}</h3>
      {refreshError !== null && <Notice tone="warn">{t`Could not refresh this post. Showing what was last loaded. ${publishErrorText(refreshError)}`}</Notice>}
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1.5">
        <dt className="text-muted">{t`Post`}</dt>
        <dd>{publication.contentId === null ? t`The content was deleted; this approved snapshot is kept.` : format}</dd>
        {due !== null && (
          <>
            <dt className="text-muted">{someScheduled ? t`Goes out` : t`Send time`}</dt>
            <dd>
              {formatFull(due, zone)}
              {localDue !== '' && <span className="block text-muted">{t`${localDue} on this computer`}</span>}
              <span className="block text-muted">{dueRelative}</span>
            </dd>
          </>
        )}
        <dt className="text-muted">{t`Status`}</dt>
        <dd>
          <Badge tone={summaryTone(publication.summary)}>{summaryLabel(publication.summary)}</Badge>
        </dd>
        <dt className="text-muted">{t`Media`}</dt>
        <dd>{mediaNames.length > 0 ? mediaNames.join(', ') : t`None · text post`}</dd>
      </dl>
      <details>
        <summary className="cursor-pointer text-muted">{t`Details`}</summary>
        <dl className="mt-2 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1.5">
          {revision !== null && (
            <>
              <dt className="text-muted">{t`Version`}</dt>
              <dd>{t`${revision}, as it was when you confirmed`}</dd>
            </>
          )}
          <dt className="text-muted">{t`Uploaded copy`}</dt>
          <dd data-uploaded-copy>{uploadedCopyLine(publication)}</dd>
          <dt className="text-muted">{t`Publication ID`}</dt>
          <dd className="break-all">{publication.id}</dd>
        </dl>
      </details>
    </>
  );
}

export function PublicationSheet({ panelId, jobId, openReschedule, openCancel }: PublicationSheetProps) {
  const { t } = useLingui();
  const { request, paused } = useProjectWorkspace();
  const { close } = useProjectPanels();
  const { panels } = useStackSheet();
  const store = useStatsStore();
  const now = useNow(15_000);
  const [reloads, setReloads] = useState(0);
  const { loaded, accept } = usePublication(jobId, reloads);
  const [countReloads, setCountReloads] = useState(0);
  const [actions, setActions] = useState<Record<string, TargetActionState>>({});
  const [refreshing, setRefreshing] = useState(false);
  const [refreshMessage, setRefreshMessage] = useState('');
  const [seen, setSeen] = useState(false);
  const publication = loaded.publication;

  const isTop = panels.at(-1)?.id === panelId;
  if (isTop && !seen) setSeen(true);

  const active = publication?.targets.some((target) => isActiveState(target.state)) === true;
  useEffect(() => {
    if (!active || paused) return;
    const timer = setInterval(() => setReloads((n) => n + 1), RELOAD_ACTIVE_MS);
    return () => clearInterval(timer);
  }, [active, paused]);

  const accountList = useAllPages<DestinationPair>('/social/destinations');
  const accounts = accountList.data?.items ?? NO_ACCOUNTS;
  const connections = useMemo(() => accounts.flatMap((pair) => (pair.connection === null ? [] : [pair.connection])), [accounts]);
  const destinations = useMemo(() => accounts.map((pair) => pair.destination), [accounts]);
  useLocalStatus(connections, destinations);
  const { local } = useChannelsWorkspace();
  const jobs = useMemo(() => (publication === undefined ? undefined : [publication]), [publication]);
  const overdue = useOverdueChecks(jobs, accountList.data === undefined ? undefined : accounts);

  const hasYouTube = publication?.targets.some((target) => target.provider === 'youtube' && scheduledInFuture(target, now)) === true;
  const providers = useRequest(hasYouTube && !paused ? '/social/providers' : null, (signal) => request<unknown>('/social/providers', { signal }));
  const youtubeApproved = useMemo(() => {
    const body = providers.data;
    const items = typeof body === 'object' && body !== null && Array.isArray((body as { items?: unknown }).items) ? ((body as { items: unknown[] }).items as Record<string, unknown>[]) : [];
    const youtube = items.find((item) => item?.provider === 'youtube');
    return youtube === undefined || youtube.access === 'approved';
  }, [providers.data]);

  const counts = usePostCounts(jobId, publication?.targets ?? [], seen, countReloads);

  const setAction = (targetId: string, change: Partial<TargetActionState>) =>
    setActions((was) => ({ ...was, [targetId]: { ...(was[targetId] ?? IDLE), ...change } }));

  const runAction = async (target: DetailTarget, action: TargetAction) => {
    const state = actions[target.id] ?? IDLE;
    if (state.busy || paused || publication === undefined) return;
    const acknowledged = action === 'send_again' && state.acknowledged;
    setAction(target.id, { busy: true, error: '', success: '', authorize: false });
    try {
      const needs = action === 'mark_published' ? undefined : targetNeeds([target], accounts);
      const answer = await sendTargetAction(request, publication.id, target, action, acknowledged, needs);
      accept(answer);
      raisePublicationsChanged();
      setAction(target.id, { busy: false, acknowledged: false, success: successText(action, target, acknowledged) });
    } catch (error) {
      if (isAuthorizationFailure(error)) setAction(target.id, { busy: false, authorize: true });
      else setAction(target.id, { busy: false, error: publishErrorText(error, target.provider) });
    }
  };

  const refresh = async () => {
    if (publication === undefined || refreshing) return;
    setRefreshing(true);
    setRefreshMessage('');
    setReloads((n) => n + 1);
    const targets = countedTargets(publication.targets).map((target) => refreshTargetOf(target, store.get(target.id), accounts, local));
    const result = await refreshStats(store, request, targets);
    setRefreshing(false);
    setRefreshMessage(result.message);
    if (result.failed || !result.sent) setCountReloads((n) => n + 1);
  };

  if (publication === undefined) {
    const error = loaded.error;
    return (
      <div className="flex min-h-full flex-col">
        <div className="px-5 py-4 text-sm">
          {error === null ? <p className="text-muted">{t`Loading this post…`}</p> : <Notice tone="bad">{publishErrorText(error) || t`This post is no longer available.`}</Notice>}
        </div>
        <SheetFooter>
          {error !== null && (
            <Button type="outlined" color="neutral" onClick={() => setReloads((n) => n + 1)}>
              {t`Retry`}
            </Button>
          )}
          <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
            {t`Done`}
          </Button>
        </SheetFooter>
      </div>
    );
  }

  const someScheduled = publication.targets.some((target) => target.state === 'scheduled_on_platform');
  const futureScheduled = publication.targets.some((target) => scheduledInFuture(target, now));
  const movable = canReschedule(publication, now);
  const cancellable = publication.targets.some((target) => isCancellable(target, now));

  return (
    <div className="flex min-h-full flex-col" data-publication={publication.id}>
      <div className="flex flex-col gap-3 px-5 py-4 text-sm">
        <PublicationHeader publication={publication} now={now} refreshError={loaded.error} />
        {counts.failed && <CountsLoadFailure retry={counts.retry} />}
        {refreshMessage !== '' && <Notice tone="warn">{refreshMessage}</Notice>}
      </div>
      {publication.targets.map((target) => (
        <TargetSection
          key={target.id}
          publication={publication}
          target={target}
          accounts={accounts}
          action={actions[target.id] ?? IDLE}
          checksBlocked={overdue.blocked !== null}
          checking={overdue.running.has(target.id)}
          youtubeApproved={youtubeApproved}
          paused={paused}
          now={now}
          panelId={panelId}
          seen={seen}
          live={isTop}
          onAction={(tg, action) => void runAction(tg, action)}
          onAcknowledge={(tg, acknowledged) => setAction(tg.id, { acknowledged })}
          onReschedule={(tg) => openReschedule(publication, tg, panelId, accept)}
          onCancel={() => openCancel(publication, panelId, accept)}
        />
      ))}
      <SheetFooter>
        <Button type="outlined" color="neutral" disabled={refreshing || paused} onClick={() => void refresh()}>
          {t`Refresh`}
        </Button>
        {someScheduled && movable && (
          <Button type="outlined" disabled={paused} onClick={() => openReschedule(publication, null, panelId, accept)}>
            {t`Change time…`}
          </Button>
        )}
        {futureScheduled ? (
          <Button type="outlined" color="neutral" disabled={paused} onClick={() => openCancel(publication, panelId, accept)}>
            {t`Cancel schedule…`}
          </Button>
        ) : (
          <Button type="outlined" color="neutral" disabled={paused || !cancellable} onClick={() => openCancel(publication, panelId, accept)}>
            {t`Cancel unsent`}
          </Button>
        )}
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Done`}
        </Button>
      </SheetFooter>
    </div>
  );
}
