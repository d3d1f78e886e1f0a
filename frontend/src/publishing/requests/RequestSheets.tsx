// The sheets of agents' publication requests: the list, one request, and declining it.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { useCallback, useMemo, useState } from 'react';

import { DataTable, FilterSelect, Pager, PlatformTiles, TableToolbar, useDataTable, type DataColumn } from '../../components/table/DataTable';
import { ApiError } from '../../account/api';
import { Textarea } from '../../components/form/Input';
import { Badge } from '../../components/ui/Badge';
import { Button } from '../../components/ui/Button';
import { LabelValueRow } from '../../components/ui/LabelValueRow';
import { Notice } from '../../components/ui/Notice';
import { platformName } from '../../content/model/mediaTypes';
import { formatFull, formatWhen, relativeTime } from '../../i18n/time';
import { useAction } from '../../lib/useAction';
import { useRequest } from '../../lib/useRequest';
import { SheetFooter } from '../../panels/PanelFooters';
import { useProjectPanels } from '../../panels/ProjectPanels';
import { useTicker } from '../../workspace/loaders';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { DestinationPair } from '../../workspace/records';
import { variantName } from '../model/platforms';
import { usePublicationOpener } from '../screen/publicationOpener';
import { usePagedList } from '../screen/usePagedList';
import {
  continueBlock,
  declineBody,
  hasReviewSheet,
  isRequestFilter,
  MAX_REASON,
  raiseRequestsChanged,
  rawWallTimeText,
  readRequest,
  readRequestPage,
  reasonTooLong,
  requestContext,
  requestedFrom,
  requestErrorText,
  requestFilters,
  requestListPath,
  requestStateLabel,
  requestStateTone,
  reviewerName,
  reviewVariant,
  suggestedTime,
  useRequestsChanged,
  WAITING,
  type PublicationRequest,
  type RequestFilter,
} from './requestsModel';
import { useReviewOpener } from './reviewOpener';

export const REQUESTS_WIDTH = 640;
const LIST_EVERY_MS = 30_000;

export interface RequestOpeners {
  openList: (parentId?: string) => void;
  openRequest: (requestId: string, parentId?: string) => void;
}

export function useRequestOpeners(projectId: string, projectName: string): RequestOpeners {
  const { t } = useLingui();
  const { openPanel } = useProjectPanels();
  const openRequest = useCallback(
    (requestId: string, parentId?: string) => {
      openPanel(
        () => t`Review request`,
        (id) => <RequestSheet panelId={id} requestId={requestId} projectName={projectName} />,
        parentId,
        REQUESTS_WIDTH,
        `publication-request\n${requestId}`,
      );
    },
    [openPanel, projectName, t],
  );
  const openList = useCallback(
    (parentId?: string) => {
      openPanel(
        () => t`Requests from agents`,
        (id) => <RequestsSheet panelId={id} projectId={projectId} onOpen={(requestId) => openRequest(requestId, id)} />,
        parentId,
        REQUESTS_WIDTH,
        `publication-requests\n${projectId}`,
      );
    },
    [openPanel, projectId, openRequest, t],
  );
  return useMemo(() => ({ openList, openRequest }), [openList, openRequest]);
}

// ---- what a request shows ------------------------------------------------------------------

function SuggestedTimeText({ request }: { request: PublicationRequest }) {
  const { t } = useLingui();
  const s = suggestedTime(request);
  if (s.kind === 'none') return <>{t`As soon as you approve`}</>;
  if (s.kind === 'raw') return <>{rawWallTimeText(s)}</>;
  return <>{formatFull(s.instant, s.zone)}</>;
}

function contentTitle(request: PublicationRequest): string | null {
  return request.content === null ? null : request.content.title;
}

function RevisionText({ request }: { request: PublicationRequest }) {
  const { t } = useLingui();
  const revision = request.revisionNumber;
  if (revision === null) return <>—</>;
  return <>{request.content?.stale === true ? t`Revision ${revision} · newer revision saved` : t`Revision ${revision}`}</>;
}

function accountName(name: string | null, removed: string): string {
  return name ?? removed;
}

// ---- the list ------------------------------------------------------------------------------

function RequestsSheet({ panelId, projectId, onOpen }: { panelId: string; projectId: string; onOpen: (requestId: string) => void }) {
  const { t, i18n } = useLingui();
  const changed = useRequestsChanged();
  const { paused } = useProjectWorkspace();
  const tick = useTicker(LIST_EVERY_MS, !paused);
  const [filter, setFilter] = useState<RequestFilter>(WAITING);
  const list = usePagedList(`${projectId}\u0000${filter}`, (cursor) => requestListPath(projectId, filter, cursor), readRequestPage, `${changed}\u0000${tick}`);
  const data = list.read.data;
  const error = list.read.error === null ? null : requestErrorText(list.read.error);
  const waiting = data?.awaiting ?? 0;
  const rows = data?.items ?? [];

  const columns = useMemo<DataColumn<PublicationRequest>[]>(
    () => [
      {
        id: 'content',
        header: t`Content`,
        meta: { kind: 'title', fill: true, min: 180 },
        cell: ({ row }) => (
          <span className="flex min-w-0 flex-col">
            <span className="truncate">{contentTitle(row.original) ?? t`Deleted content`}</span>
            <span className="truncate text-xs text-faint">
              <RevisionText request={row.original} />
            </span>
          </span>
        ),
      },
      {
        id: 'accounts',
        header: t`Accounts`,
        meta: { kind: 'text', width: 110, min: 80 },
        cell: ({ row }) => (
          <PlatformTiles
            tiles={row.original.destinations.map((d) => ({ key: d.id, platform: row.original.provider, title: accountName(d.name, t`Removed account`) }))}
          />
        ),
      },
      {
        id: 'time',
        header: t`Suggested time`,
        meta: { kind: 'text', width: 170, min: 120 },
        cell: ({ row }) => <SuggestedTimeText request={row.original} />,
      },
      {
        id: 'from',
        header: t`From`,
        meta: { kind: 'text', width: 130, min: 90 },
        cell: ({ row }) => <span title={row.original.createdAt === '' ? undefined : relativeTime(row.original.createdAt)}>{requestedFrom(row.original.requestedBy)}</span>,
      },
      {
        id: 'status',
        header: t`Status`,
        meta: { kind: 'badge', width: 170, min: 110 },
        cell: ({ row }) => <Badge tone={requestStateTone(row.original.state)}>{requestStateLabel(row.original.state)}</Badge>,
      },
    ],
    // The texts follow the active language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [t, i18n.locale],
  );
  const open = useCallback((r: PublicationRequest) => onOpen(r.id), [onOpen]);
  const dense = useDataTable<PublicationRequest>('publishing.requests', columns, { data: rows, getRowId: (r) => r.id, onOpen: open, loading: list.read.loading && data === undefined });

  const empty =
    filter === WAITING ? (
      <p className="px-3 py-6 text-center text-sm text-muted">{t`Nothing waiting. When an agent runs orvanta publish request, it appears here for your review.`}</p>
    ) : (
      <div className="flex flex-col items-center gap-2 px-3 py-6 text-sm text-muted">
        <p>{t`No requests in this view.`}</p>
        <Button size="small" type="outlined" onClick={() => setFilter(WAITING)}>
          {t`Waiting for review`}
        </Button>
      </div>
    );

  return (
    <div className="flex min-h-full flex-col" data-requests-sheet={panelId}>
      <div className="flex flex-col gap-3 px-5 py-4 text-sm">
        <p className="font-medium">
          {plural(waiting, {
            one: '# request from your agent is waiting for your review',
            other: '# requests from your agent are waiting for your review',
          })}
        </p>
        <p className="text-muted">{t`Nothing is sent until you review each post’s settings and approve. Requests expire after 7 days.`}</p>
        {filter === WAITING && rows.some((r) => r.state === WAITING) && (
          <div className="flex flex-wrap gap-2">
            {rows
              .filter((r) => r.state === WAITING)
              .map((r) => (
                <Button key={r.id} size="small" type="outlined" onClick={() => onOpen(r.id)}>
                  {contentTitle(r) ?? t`Deleted content`}
                </Button>
              ))}
          </div>
        )}
        <DataTable
          dense={dense}
          label={t`Publication requests from agents`}
          toolbar={
            <TableToolbar onRefresh={list.read.reload} busy={list.read.loading}>
              <FilterSelect
                label={t`Show`}
                value={filter}
                defaultValue={WAITING}
                options={requestFilters()}
                onChange={(v) => setFilter(isRequestFilter(v) ? v : WAITING)}
              />
            </TableToolbar>
          }
          pager={<Pager label={t`Request pages`} page={list.page + 1} hasPrev={list.hasPrev} hasNext={list.hasNext} busy={list.read.loading} onPrev={list.prev} onNext={list.next} />}
          state={{
            error: error === null ? null : data === undefined ? t`Could not load requests. This is not an empty list. ${error}` : t`Could not refresh requests. Showing what was last loaded. ${error}`,
            ...(error !== null && data !== undefined ? { stale: t`Could not refresh requests. Showing what was last loaded. ${error}` } : {}),
            onRetry: list.read.reload,
            empty,
            loadingLabel: t`Loading requests…`,
          }}
        />
      </div>
    </div>
  );
}

// ---- one request ---------------------------------------------------------------------------

function unlinkedText(names: readonly string[], someLeft: boolean): string {
  const unlinkedNames = names.join(', ');
  const count = names.length;
  return someLeft
    ? plural(count, {
        one: `${unlinkedNames} is no longer linked to this project. The review offers only the accounts still linked.`,
        other: `${unlinkedNames} are no longer linked to this project. The review offers only the accounts still linked.`,
      })
    : plural(count, {
        one: `${unlinkedNames} is no longer linked to this project. Link it in Channels or decline this request.`,
        other: `${unlinkedNames} are no longer linked to this project. Link it in Channels or decline this request.`,
      });
}

function ClosedState({ request, panelId }: { request: PublicationRequest; panelId: string }) {
  const { t } = useLingui();
  const openPublication = usePublicationOpener();
  switch (request.state) {
    case 'admitted': {
      const jobId = request.jobId;
      if (jobId === null) return <Notice>{t`Approved. The job was later removed.`}</Notice>;
      return (
        <Notice
          tone="ok"
          action={
            <Button size="small" type="outlined" disabled={openPublication === null} onClick={() => openPublication?.(jobId, panelId)}>
              {t`Open the publishing job`}
            </Button>
          }
        >
          {t`Per-account states, attempts and results`}
        </Notice>
      );
    }
    case 'declined': {
      const decided = request.decidedAt === null ? '' : formatWhen(request.decidedAt);
      const declineReason = request.declineReason;
      return (
        <Notice>
          {declineReason !== null
            ? t`Declined ${decided}: “${declineReason}”. The agent sees this when it checks the request.`
            : t`Declined ${decided}. The agent sees this when it checks the request.`}
        </Notice>
      );
    }
    case 'expired':
      return <Notice>{t`No one reviewed this within 7 days. Nothing was sent. The agent can send a new request.`}</Notice>;
    case 'cancelled':
      return <Notice>{t`The agent cancelled this request. Nothing was sent.`}</Notice>;
    case 'superseded':
      return <Notice>{t`The content or its project was archived, which closed this request. Nothing was sent.`}</Notice>;
    default:
      return null;
  }
}

function RequestSheet({ panelId, requestId, projectName }: { panelId: string; requestId: string; projectName: string }) {
  const { t } = useLingui();
  const { request, paused } = useProjectWorkspace();
  const { openPanel, close } = useProjectPanels();
  const openReview = useReviewOpener();
  const changed = useRequestsChanged();
  const read = useRequest(
    paused ? null : `${requestId}\u0000${changed}`,
    async (signal) => {
      const found = readRequest(await request(`/publication-requests/${encodeURIComponent(requestId)}`, { signal }));
      if (found === null) throw new Error('unreadable request');
      return found;
    },
    { keep: true },
  );
  const shown = read.data ?? null;
  const waiting = shown?.state === WAITING;
  const provider = shown?.provider ?? '';
  const accountsPath =
    shown !== null && waiting && hasReviewSheet(provider)
      ? `/social/destinations?projectId=${encodeURIComponent(shown.projectId)}&provider=${encodeURIComponent(provider)}&limit=100`
      : null;
  const accounts = useRequest(accountsPath === null || paused ? null : accountsPath, async (signal) => {
    const answer: { items?: unknown } | null = await request(accountsPath ?? '', { signal });
    return Array.isArray(answer?.items) ? (answer.items as DestinationPair[]) : [];
  });

  if (shown === null) {
    const missing = read.error !== null && read.error !== undefined;
    return (
      <div className="flex min-h-full flex-col">
        <div className="px-5 py-4 text-sm">
          {missing ? (
            <Notice tone="bad">{read.error instanceof ApiError || read.error instanceof TypeError ? requestErrorText(read.error) : t`This request is no longer available.`}</Notice>
          ) : (
            <p className="text-muted">{t`Loading this request…`}</p>
          )}
        </div>
        {missing && (
          <SheetFooter>
            <Button onClick={read.reload}>{t`Retry`}</Button>
            <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
              {t`Done`}
            </Button>
          </SheetFooter>
        )}
      </div>
    );
  }

  const linkedIds = accounts.data?.flatMap((p) => (typeof p?.destination?.id === 'string' ? [p.destination.id] : []));
  const block = continueBlock(shown, linkedIds);
  const unlinked = linkedIds === undefined ? [] : shown.destinations.filter((d) => !linkedIds.includes(d.id));
  const someLinked = unlinked.length < shown.destinations.length;
  const platform = platformName(provider);
  const title = contentTitle(shown);
  const requested = shown.createdAt === '' ? '' : formatWhen(shown.createdAt);
  const revision = shown.revisionNumber ?? '—';
  const variant = variantName(shown.variantKey);
  const refreshError = read.error !== null && read.error !== undefined ? requestErrorText(read.error) : '';

  const goOn = () => {
    if (block !== null || openReview === null || shown.content === null || !hasReviewSheet(provider)) return;
    openReview({
      platform: provider,
      projectId: shown.projectId,
      contentId: shown.contentId,
      revisionId: shown.content.currentRevisionId,
      variant: reviewVariant(provider, shown.variantKey),
      request: requestContext(shown, linkedIds ?? []),
      parentPanel: panelId,
    });
  };
  const decline = () =>
    openPanel(() => t`Decline request`, (id) => <DeclineSheet panelId={id} requestPanel={panelId} request={shown} />, panelId, REQUESTS_WIDTH, `publication-request-decline\n${shown.id}`);

  return (
    <div className="flex min-h-full flex-col" data-request-sheet={shown.id}>
      <div className="flex flex-col gap-3 px-5 py-4 text-sm">
        <p className="text-muted">{t`${projectName} · requested ${requested}`}</p>
        <div className="flex flex-wrap items-center gap-2">
          <h3 className="text-base font-semibold">{title ?? t`Deleted content`}</h3>
          <Badge tone={requestStateTone(shown.state)}>{requestStateLabel(shown.state)}</Badge>
        </div>
        {refreshError !== '' && <Notice tone="warn">{t`Could not refresh this request. Showing what was last loaded. ${refreshError}`}</Notice>}
        <dl>
          <LabelValueRow label={t`Content`}>{t`Revision ${revision} · ${variant} copy`}</LabelValueRow>
          <LabelValueRow label={t`Accounts`}>
            {shown.destinations.map((d) => `${accountName(d.name, t`Removed account`)} · ${platform}`).join(', ')}
          </LabelValueRow>
          <LabelValueRow label={t`Suggested`}>
            {shown.mode === 'now' || suggestedTime(shown).kind === 'none' ? t`Publish as soon as you approve` : <SuggestedTimeText request={shown} />}
            {waiting && <span className="block text-xs text-muted">{t`You can change this in review.`}</span>}
          </LabelValueRow>
          <LabelValueRow label={t`From`}>{requestedFrom(shown.requestedBy)}</LabelValueRow>
          {waiting && shown.expiresAt !== '' && <LabelValueRow label={t`Expires`}>{relativeTime(shown.expiresAt)}</LabelValueRow>}
        </dl>
        {shown.note !== null && (
          <section className="flex flex-col gap-1">
            <h4 className="font-semibold">{t`Message from your agent (not verified)`}</h4>
            <p className="whitespace-pre-wrap break-words rounded-md bg-sunk px-3 py-2">{shown.note}</p>
          </section>
        )}
        {waiting && (
          <>
            {shown.content?.stale === true && (
              <Notice tone="warn">{t`A newer revision was saved after this request. The review opens the current revision. Check that it is still what you want to post.`}</Notice>
            )}
            {shown.content === null && <Notice tone="warn">{t`This content was deleted. Decline this request.`}</Notice>}
            {!hasReviewSheet(provider) && <Notice tone="warn">{t`Publishing to ${platform} is not available in this version of orvanta. Decline this request.`}</Notice>}
            {accounts.error !== null && accounts.error !== undefined && (
              <Notice
                tone="bad"
                action={
                  <Button size="small" type="outlined" onClick={accounts.reload}>
                    {t`Retry accounts`}
                  </Button>
                }
              >
                {requestErrorText(accounts.error)}
              </Notice>
            )}
            {unlinked.length > 0 && <Notice tone="warn">{unlinkedText(unlinked.map((d) => d.name ?? t`A removed account`), someLinked)}</Notice>}
          </>
        )}
        <ClosedState request={shown} panelId={panelId} />
        <p className="text-muted">{t`Approving creates a normal publishing job. Requests never send anything by themselves.`}</p>
      </div>
      <SheetFooter>
        {waiting ? (
          <>
            <Button disabled={block !== null || openReview === null} onClick={goOn}>
              {t`Continue to ${reviewerName(provider)} review`}
            </Button>
            <Button type="outlined" color="danger" onClick={decline}>
              {t`Decline`}
            </Button>
            <Button type="text" color="neutral" onClick={() => close(panelId)}>
              {t`Not now`}
            </Button>
          </>
        ) : (
          <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
            {t`Done`}
          </Button>
        )}
      </SheetFooter>
    </div>
  );
}

// ---- declining -----------------------------------------------------------------------------

function latestOf(error: unknown): unknown {
  if (!(error instanceof ApiError)) return null;
  const body = error.body as { details?: { latest?: unknown } } | null;
  return body?.details?.latest ?? null;
}

function DeclineSheet({ panelId, requestPanel, request: declined }: { panelId: string; requestPanel: string; request: PublicationRequest }) {
  const { t } = useLingui();
  const { request, setNotice } = useProjectWorkspace();
  const { close } = useProjectPanels();
  const [reason, setReason] = useState('');
  // A refusal for a changed request carries the latest one; the request sheet behind shows it.
  const [version, setVersion] = useState(declined.version);
  const title = contentTitle(declined);
  const tooLong = reasonTooLong(reason);

  const sending = useAction(async () => {
    try {
      await request(`/publication-requests/${encodeURIComponent(declined.id)}/decline`, { method: 'POST', body: JSON.stringify(declineBody(version, reason)) });
      raiseRequestsChanged();
      setNotice(title !== null ? t`Declined the request for ${title}. Nothing was sent.` : t`Declined the request for this request. Nothing was sent.`);
      close(requestPanel);
    } catch (e) {
      const latest = readRequest(latestOf(e));
      if (latest !== null && latest.id === declined.id) setVersion(latest.version);
      raiseRequestsChanged();
      throw e;
    }
  });
  const busy = sending.busy;
  const error = sending.error === null ? '' : requestErrorText(sending.error);
  const send = () => {
    if (!tooLong) void sending.run();
  };

  return (
    <div className="flex min-h-full flex-col" data-decline-sheet={declined.id}>
      <div className="flex flex-col gap-3 px-5 py-4 text-sm">
        <h3 className="text-base font-semibold">{title !== null ? t`Decline ${title}?` : t`Decline this request?`}</h3>
        <p className="text-muted">{t`Nothing is sent. The agent sees “declined” and your reason.`}</p>
        <Textarea
          label={t`Reason for the agent`}
          description={t`Optional`}
          value={reason}
          rows={4}
          error={tooLong ? t`Keep the reason to at most ${MAX_REASON} characters.` : undefined}
          onChange={(e) => setReason(e.target.value)}
        />
        {error !== '' && (
          <Notice tone="bad" role="alert">
            {error}
          </Notice>
        )}
      </div>
      <SheetFooter>
        <Button color="danger" disabled={busy || tooLong} onClick={send}>
          {t`Decline request`}
        </Button>
        <Button type="outlined" color="neutral" disabled={busy} onClick={() => close(panelId)}>
          {t`Back`}
        </Button>
      </SheetFooter>
    </div>
  );
}
