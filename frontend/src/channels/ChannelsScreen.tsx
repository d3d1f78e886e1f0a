// The Channels section: the person's social accounts by platform, whether each can post and
// whether this computer holds its tokens, and the ways into connecting and managing them.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { MoreHorizontal, Search } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';

import { Input } from '../components/form/Input';
import { Badge } from '../components/ui/Badge';
import { PlatformTile } from '../components/ui/BrandLogo';
import { Button } from '../components/ui/Button';
import { EmptyState } from '../components/ui/EmptyState';
import { MenuButton, type MenuItem } from '../components/ui/MenuButton';
import { Notice } from '../components/ui/Notice';
import { PageHeader } from '../components/ui/PageHeader';
import { SegmentedSwitch } from '../components/ui/SegmentedSwitch';
import { Skeleton } from '../components/ui/Skeleton';
import { useChannelsWorkspace, useLocalStatus } from '../workspace/ChannelsWorkspace';
import { useAllPages, useRecord, useTicker } from '../workspace/loaders';
import { useLatest } from '../lib/useLatest';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../workspace/projectErrors';
import type { ConnectionRecord, DestinationPair } from '../workspace/records';
import {
  accountCount,
  accountNeeds,
  buildRows,
  connectionOf,
  pairOf,
  removable,
  removeBlocked,
  reconnectBlocked,
  rowBadge,
  searchRows,
  SEARCH_MAX,
  signingOut,
  typeChips,
  type ChannelRow,
} from './channelsModel';
import { attemptOf, PROVIDER_ORDER, providerName, providerOf, tiktokPrivateNote, type ProviderSummary } from './connectModel';
import { CredentialStoreBanner, useChannelOpeners, type ChannelOpeners } from './openChannels';


function itemsOf(value: unknown): unknown[] {
  const items = (value as { items?: unknown } | undefined)?.items;
  return Array.isArray(items) ? items : [];
}

/** Checks once per version the connections that came back from a reconnection, and forgets the tokens of disconnected ones. */
function useConnectionUpkeep(connections: readonly ConnectionRecord[], pairs: readonly DestinationPair[]) {
  const { request, paused } = useProjectWorkspace();
  const { invalidate, recheckLocal, forgetLocal } = useChannelsWorkspace();
  const checked = useRef(new Set<string>());
  const forgotten = useRef(new Set<string>());
  useEffect(() => {
    if (paused) return;
    for (const c of connections) {
      if (c.state !== 'disconnected') forgotten.current.delete(c.id);
      const destinations = pairs.filter((p) => p.destination.connectionId === c.id).map((p) => p.destination);
      if (c.state === 'disconnected' && !forgotten.current.has(c.id)) {
        forgotten.current.add(c.id);
        void forgetLocal(
          [c.id],
          destinations.map((d) => d.id),
        );
      }
      const key = `${c.id}:${c.version}`;
      if (c.state === 'connected' && c.failure === 'recheck_required' && !checked.current.has(key)) {
        checked.current.add(key);
        request(`/social/connections/${c.id}/check`, { method: 'POST', body: '{}', channels: accountNeeds(c, destinations) }).then(
          () => {
            invalidate();
            recheckLocal();
          },
          (e: unknown) => {
            const code = (e as { code?: unknown; body?: { error?: unknown } }).code ?? (e as { body?: { error?: unknown } }).body?.error;
            if (code === 'connection_disconnected')
              void forgetLocal(
                [c.id],
                destinations.map((d) => d.id),
              );
          },
        );
      }
    }
  }, [connections, pairs, paused, request, invalidate, recheckLocal, forgetLocal]);
}

export function ChannelsSection({ project }: { project: ProjectRecord | undefined }) {
  const { t } = useLingui();
  const openers = useChannelOpeners();
  const [view, setView] = useState<'project' | 'all'>(project !== undefined ? 'project' : 'all');
  const projectView = view === 'project' && project !== undefined;
  const [search, setSearch] = useState('');

  const destinations = useAllPages<unknown>(projectView ? `/social/destinations?projectId=${encodeURIComponent(project.id)}` : '/social/destinations');
  const connectionList = useAllPages<unknown>(projectView ? null : '/social/connections', 'after');
  const attemptsLoaded = useRecord<unknown>('/social/attempts');
  const providersLoaded = useRecord<unknown>('/social/providers');

  // The lists are read again every 30 seconds while the screen shows.
  const tick = useTicker(30_000);
  const reloadLists = useLatest(() => {
    destinations.reload();
    connectionList.reload();
    attemptsLoaded.reload();
  });
  useEffect(() => {
    if (tick > 0) reloadLists.current();
  }, [tick, reloadLists]);

  const pairs = useMemo(() => (destinations.data?.items ?? []).flatMap((p) => pairOf(p) ?? []), [destinations.data]);
  const listed = useMemo(() => (connectionList.data?.items ?? []).flatMap((c) => connectionOf(c) ?? []), [connectionList.data]);
  const connections = useMemo(() => {
    const byId = new Map<string, ConnectionRecord>();
    for (const p of pairs) if (p.connection !== null) byId.set(p.connection.id, p.connection);
    for (const c of listed) if (!byId.has(c.id)) byId.set(c.id, c);
    return [...byId.values()];
  }, [pairs, listed]);
  const destinationRecords = useMemo(() => pairs.map((p) => p.destination), [pairs]);
  const local = useLocalStatus(connections, destinationRecords);
  useConnectionUpkeep(connections, pairs);

  const attempts = useMemo(() => itemsOf(attemptsLoaded.data).map(attemptOf), [attemptsLoaded.data]);
  const providers = useMemo(() => itemsOf(providersLoaded.data).map(providerOf), [providersLoaded.data]);
  const rows = useMemo(
    () =>
      buildRows({
        pairs,
        connections: listed,
        complete: destinations.data !== undefined && !destinations.data.more,
        allView: !projectView,
        attempts,
        answers: local.answers,
      }),
    [pairs, listed, destinations.data, projectView, attempts, local.answers],
  );
  const shown = searchRows(rows, search);
  const searching = search.trim() !== '';

  // The list, then this computer's answers about it, before the first rows are drawn.
  const [shownOnce, setShownOnce] = useState(false);
  if (!shownOnce && destinations.data !== undefined && local.answered) setShownOnce(true);
  const loading = !shownOnce && destinations.errorText === '';
  const archived = projectView && project.archived === true;
  const projectName = project?.name ?? '';
  const firstAttention = rows.find((r) => r.local === 'here' || r.local === 'again' || r.state === 'reconnect')?.key;

  const loadError = destinations.errorText !== '' || connectionList.errorText !== '';
  const reloadAll = () => {
    destinations.reload();
    connectionList.reload();
    attemptsLoaded.reload();
    providersLoaded.reload();
  };

  const startConnect = (provider: string) =>
    openers.beginConnect({ start: provider, projectId: projectView ? project.id : undefined, projectName: projectView ? project.name : undefined });

  const providerList: ProviderSummary[] =
    providers.length > 0
      ? [...providers].sort((a, b) => PROVIDER_ORDER.indexOf(a.provider as never) - PROVIDER_ORDER.indexOf(b.provider as never))
      : PROVIDER_ORDER.filter((p) => rows.some((r) => r.provider === p)).map((p) => providerOf({ provider: p, available: true }));

  return (
    <div data-channels-screen="">
      <PageHeader
        headingId="channels-heading"
        crumbs={[projectView ? projectName : t`All my channels`, t`Channels`]}
        title={t`Channels`}
        description={projectView ? t`The accounts ${projectName} posts to. New accounts are added to it.` : t`Connect the accounts you post to. Connecting never posts anything.`}
        actions={
          project !== undefined ? (
            <SegmentedSwitch
              aria-label={t`Accounts shown`}
              value={view}
              onChange={setView}
              options={[
                { value: 'project', label: projectName },
                { value: 'all', label: t`All my channels` },
              ]}
            />
          ) : undefined
        }
      />
      <div className="flex flex-col gap-4">
        {archived && <Notice tone="warn">{t`Archived project: its accounts stay listed. Restore it before adding accounts.`}</Notice>}
        {local.unavailable && <CredentialStoreBanner />}
        {loadError && <LoadBanner withData={destinations.data !== undefined} onRetry={reloadAll} />}
        {destinations.data?.more === true && <Notice>{t`Showing the first 2,000 accounts. Search to find the others.`}</Notice>}
        {loading ? (
          <div className="flex flex-col gap-3" role="status">
            <p className="text-sm text-muted">{t`Loading channels… then checking this computer’s credential store.`}</p>
            <Skeleton className="h-20 w-full" />
            <Skeleton className="h-20 w-full" />
          </div>
        ) : (
          <>
            <Input
              aria-label={t`Search accounts`}
              placeholder={t`Search accounts`}
              prefix={<Search className="size-4" />}
              value={search}
              maxLength={SEARCH_MAX}
              onChange={(e) => setSearch(e.target.value.slice(0, SEARCH_MAX))}
            />
            {searching && shown.length === 0 ? (
              <EmptyState
                title={t`No accounts match “${search}”`}
                actions={
                  <Button type="outlined" color="neutral" onClick={() => setSearch('')}>
                    {t`Clear search`}
                  </Button>
                }
              />
            ) : (
              providerList.map((p) => {
                const all = rows.filter((r) => r.provider === p.provider);
                const mine = shown.filter((r) => r.provider === p.provider);
                if (searching && mine.length === 0) return null;
                const accounts = all.filter((r) => r.connection !== null).length;
                return (
                  <PlatformCard
                    key={p.provider}
                    provider={p}
                    rows={mine}
                    total={accounts}
                    searching={searching}
                    projectView={projectView}
                    archived={archived}
                    firstAttention={firstAttention}
                    openers={openers}
                    connections={connections}
                    onConnect={() => startConnect(p.provider)}
                  />
                );
              })
            )}
          </>
        )}
      </div>
    </div>
  );
}

function LoadBanner({ withData, onRetry }: { withData: boolean; onRetry: () => void }) {
  const { t } = useLingui();
  const offline = typeof navigator !== 'undefined' && navigator.onLine === false;
  return (
    <Notice
      tone="bad"
      action={
        <Button size="small" type="outlined" color="neutral" onClick={onRetry}>
          {t`Retry`}
        </Button>
      }
    >
      {withData
        ? offline
          ? t`You are offline. Showing the accounts loaded last.`
          : t`Couldn’t refresh your accounts. Showing the accounts loaded last.`
        : offline
          ? t`You are offline. Reconnect to load your accounts.`
          : t`Couldn’t load your accounts. Try again in a moment.`}
    </Notice>
  );
}

function PlatformCard({
  provider,
  rows,
  total,
  searching,
  projectView,
  archived,
  firstAttention,
  openers,
  connections,
  onConnect,
}: {
  provider: ProviderSummary;
  rows: ChannelRow[];
  total: number;
  searching: boolean;
  projectView: boolean;
  archived: boolean;
  firstAttention: string | undefined;
  openers: ChannelOpeners;
  connections: readonly ConnectionRecord[];
  onConnect: () => void;
}) {
  const { t } = useLingui();
  const name = providerName(provider.provider);
  const note = provider.broker ? t`Connects through Pellium while orvanta’s own Facebook app is in Meta review.` : tiktokPrivateNote(provider);
  const on = rows.filter((r) => r.state !== 'off');
  const off = rows.filter((r) => r.state === 'off');
  const offCount = off.length;
  const chips = typeChips(provider.provider, provider.types);
  const compact = !provider.available && total === 0;
  return (
    <section className="rounded-xl border border-border bg-surface" data-platform-card={provider.provider} aria-label={name}>
      <div className="flex flex-wrap items-start gap-3 px-4 py-3">
        <PlatformTile platform={provider.provider} size="lg" />
        <div className="min-w-0 flex-1">
          <h2 className="font-semibold">{name}</h2>
          <p className="text-[13px] text-muted" data-account-count="">
            {accountCount(rows.filter((r) => r.connection !== null).length, total, searching, projectView)}
          </p>
          {!compact && note !== '' && <p className="mt-1 text-[13px] text-muted">{note}</p>}
          {!compact && chips.length > 0 && (
            <ul className="mt-2 flex flex-wrap gap-1.5">
              {chips.map((chip) => (
                <li key={chip.key}>
                  <Badge title={chip.label} aria-label={chip.label}>
                    {chip.text}
                  </Badge>
                </li>
              ))}
            </ul>
          )}
        </div>
        {provider.available ? (
          <Button size="small" type="outlined" color="neutral" disabled={archived} onClick={onConnect}>
            {total === 0 ? t`Connect ${name}` : t`Add account`}
          </Button>
        ) : (
          <Badge>{t`Coming soon`}</Badge>
        )}
      </div>
      {on.length > 0 && (
        <ul className="border-t border-border">
          {on.map((row) => (
            <Row key={row.key} row={row} primary={row.key === firstAttention} openers={openers} connections={connections} />
          ))}
        </ul>
      )}
      {offCount > 0 && (
        <details className="border-t border-border">
          <summary className="cursor-pointer px-4 py-2 text-[13px] text-muted">{plural(offCount, { one: '# disconnected', other: '# disconnected' })}</summary>
          <ul>
            {off.map((row) => (
              <Row key={row.key} row={row} primary={row.key === firstAttention} openers={openers} connections={connections} />
            ))}
          </ul>
        </details>
      )}
    </section>
  );
}

function Row({ row, primary, openers, connections }: { row: ChannelRow; primary: boolean; openers: ChannelOpeners; connections: readonly ConnectionRecord[] }) {
  const { t } = useLingui();
  const badge = rowBadge(row);
  const c = row.connection;
  const name = row.name;
  const style = (main: boolean) => (main ? ({ type: 'default' } as const) : ({ type: 'outlined', color: 'neutral' } as const));
  const reconnect = (connection: ConnectionRecord) => {
    if (connection.failure === 'broker_retired') openers.beginConnect({ start: connection.provider });
    else openers.beginConnect({ reconnect: connection });
  };
  const resume = () => {
    const a = row.attempt;
    if (a === null) return;
    const reconnecting = a.reconnectConnectionId !== null ? connections.find((x) => x.id === a.reconnectConnectionId) : undefined;
    openers.beginConnect({ attemptId: a.id, start: a.provider, reconnect: reconnecting });
  };
  const menu: MenuItem[] = [];
  if (c !== null && (row.state === 'reconnect' || row.state === 'off')) {
    const blocked = reconnectBlocked(c);
    menu.push({
      key: 'reconnect',
      label: c.failure === 'broker_retired' ? t`Connect again` : t`Reconnect`,
      hint: blocked !== '' ? blocked : undefined,
      disabled: blocked !== '',
      onSelect: () => reconnect(c),
    });
    const removeHint = removeBlocked(c);
    menu.push({
      key: 'remove',
      label: t`Remove…`,
      hint: removeHint !== '' ? removeHint : undefined,
      disabled: !removable(c),
      danger: true,
      onSelect: () => openers.openRemove(c, row.destination),
    });
  }
  return (
    <li className="flex flex-wrap items-center gap-3 px-4 py-3" data-channel-row={row.key} data-row-state={row.state} data-local={row.local ?? ''}>
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-medium">{name}</p>
        {row.meta !== '' && <p className="truncate text-[13px] text-muted">{row.meta}</p>}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        {badge === 'checking' ? (
          <Skeleton className="h-[22px] w-24" />
        ) : badge !== null ? (
          <Badge tone={badge.tone} title={badge.tooltip} data-row-badge="">
            {badge.text}
          </Badge>
        ) : null}
        {row.agents && <Badge tone="info">{t`Agents publish`}</Badge>}
        {c !== null && (row.local === 'here' || row.local === 'again') && (
          <Button size="small" {...style(primary)} onClick={() => openers.openAuthorize(c, row.destination)}>
            {row.local === 'again' ? t`Authorize again` : t`Authorize`}
          </Button>
        )}
        {row.attempt !== null && (
          <Button size="small" type="outlined" color="neutral" onClick={resume}>
            {t`Resume`}
          </Button>
        )}
        {c !== null && row.state === 'reconnect' && (
          <Button size="small" {...style(primary)} disabled={signingOut(c)} onClick={() => reconnect(c)}>
            {t`Reconnect`}
          </Button>
        )}
        {c !== null && (
          <Button size="small" type="outlined" color="neutral" aria-label={t`Manage ${name}`} onClick={() => openers.openManage(c, row.destination)}>
            {t`Manage`}
          </Button>
        )}
        {menu.length > 0 && <MenuButton icon={<MoreHorizontal className="size-4" />} ariaLabel={t`More for ${name}`} title={t`Reconnect · Remove…`} items={menu} />}
      </div>
    </li>
  );
}
