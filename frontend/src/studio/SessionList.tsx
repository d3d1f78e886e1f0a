// The project's sessions on this computer: the programs found here, the table of sessions with
// their states, and the card shown before there is any session.
import type { MessageDescriptor } from '@lingui/core';
import { msg, plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { Ellipsis, RefreshCw } from 'lucide-react';
import { useMemo, type ReactNode } from 'react';

import { DataTable, TableToolbar, useDataTable, type DataColumn } from '../components/table/DataTable';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { MenuButton } from '../components/ui/MenuButton';
import { SurfaceCard } from '../components/ui/SurfaceCard';
import { formatFull } from '../i18n/time';
import { sessionRelativeTime, type DetectedCli, type SessionSummary } from '../sessions/client';
import { formatList, useDetection, type Detection } from '../sessions/detection';
import { AgentTile } from '../sessions/detectionUi';
import { agentTiles, savedLabel, sessionTooltip, stateBadge, stateRank } from './sessionTexts';

export interface SessionRowActions {
  onReveal: (row: SessionSummary) => void;
  onRename: (row: SessionSummary) => void;
  onDiscard: (row: SessionSummary) => void;
}

type Translate = (descriptor: MessageDescriptor) => string;

/** The table's columns; the last one holds each row's menu. */
export function sessionColumns(t: Translate, detected: readonly DetectedCli[] | undefined, actions: SessionRowActions): DataColumn<SessionSummary>[] {
  return [
    {
      id: 'name',
      header: t(msg`Session`),
      meta: { kind: 'title', fill: true, min: 200, sortable: true, sortValue: (row) => row.name.toLowerCase() },
      cell: ({ row }) => <span title={sessionTooltip(row.original)}>{row.original.name}</span>,
    },
    {
      id: 'state',
      header: t(msg`State`),
      meta: { kind: 'badge', width: 168, min: 96, sortable: true, sortValue: stateRank },
      cell: ({ row }) => {
        const badge = stateBadge(row.original);
        return <Badge tone={badge.tone}>{badge.label}</Badge>;
      },
    },
    {
      id: 'agents',
      header: t(msg`Agents`),
      meta: { kind: 'tiles', width: 132, min: 88, sortable: true, sortValue: (row) => row.agents.length },
      cell: ({ row }) => {
        const tiles = agentTiles(row.original.agents, detected);
        if (tiles.length === 0) return <span className="text-faint">{t(msg`No agents`)}</span>;
        return (
          <span className="flex items-center gap-1">
            {tiles.map((tile) => (
              <AgentTile key={tile.kind} mono={tile.mono} name={tile.name} size={20} />
            ))}
          </span>
        );
      },
    },
    {
      accessorKey: 'views',
      header: t(msg`Views`),
      meta: { kind: 'num', width: 84, min: 64, sortable: true },
    },
    {
      accessorKey: 'saved',
      header: t(msg`Saved`),
      meta: { kind: 'num', width: 84, min: 64, sortable: true },
      cell: ({ row }) => (
        <span title={savedLabel(row.original.saved)}>
          <span aria-hidden>{row.original.saved}</span>
          <span className="sr-only">{savedLabel(row.original.saved)}</span>
        </span>
      ),
    },
    {
      accessorKey: 'lastActiveAt',
      header: t(msg`Last active`),
      meta: { kind: 'date', width: 128, min: 100, sortable: true },
      cell: ({ row }) => <span title={formatFull(row.original.lastActiveAt)}>{sessionRelativeTime(row.original.lastActiveAt)}</span>,
    },
    {
      id: 'actions',
      header: '',
      // The menu's small square button (28 px) and the last cell's padding (10 + 12 px), whole.
      meta: { kind: 'action', width: 52, label: t(msg`Actions`) },
      cell: ({ row }) => {
        const rowName = row.original.name;
        return (
          <MenuButton
            icon={<Ellipsis aria-hidden className="size-4" />}
            ariaLabel={t(msg`More for ${rowName}`)}
            title={t(msg`Open folder · Rename · Discard…`)}
            items={[
              { key: 'reveal', label: t(msg`Open folder`), onSelect: () => actions.onReveal(row.original) },
              { key: 'rename', label: t(msg`Rename`), onSelect: () => actions.onRename(row.original) },
              { key: 'discard', label: t(msg`Discard…`), danger: true, onSelect: () => actions.onDiscard(row.original) },
            ]}
          />
        );
      },
    },
  ];
}

/** "On this computer": the programs found, or where the looking stands, and "Rescan". */
export function DetectionStrip({ detection }: { detection: Detection }) {
  const { t } = useLingui();
  let body: ReactNode;
  if (detection.found.length > 0) {
    body = (
      <ul className="flex flex-wrap items-center gap-x-3 gap-y-1.5">
        {detection.found.map((cli) => (
          <li key={cli.id} className="flex items-center gap-1.5" title={[cli.cmd, cli.version].filter((part) => part !== null && part !== '').join(' ')}>
            <AgentTile mono={cli.mono} name={cli.name} />
            <span>{cli.name}</span>
          </li>
        ))}
      </ul>
    );
  } else if (detection.scanning || (detection.result === null && detection.error === '')) {
    body = <span className="text-muted">{t`Looking for agent CLIs…`}</span>;
  } else if (detection.result === null) {
    // The failure says it all.
    body = null;
  } else {
    body = <span className="text-muted">{t`No agent CLIs found. You can still open a terminal.`}</span>;
  }
  return (
    <section aria-label={t`On this computer`} className="mb-4 flex flex-wrap items-center gap-3 rounded-xl border border-border bg-surface px-4 py-2.5 text-[13px]">
      <span className="text-[11px] font-semibold tracking-[0.08em] text-faint uppercase">{t`On this computer`}</span>
      <div className="min-w-0 flex-1">{body}</div>
      {detection.error !== '' && (
        <span role="alert" className="text-bad">
          {detection.error}
        </span>
      )}
      <Button
        type="text"
        size="small"
        icon={<RefreshCw aria-hidden className="size-3.5" />}
        disabled={detection.scanning}
        onClick={detection.rescan}
      >
        {t`Rescan`}
      </Button>
    </section>
  );
}

/** The detection line of the empty card. */
export function detectionLine(
  detection: Pick<Detection, 'scanning' | 'result' | 'found' | 'seen' | 'total' | 'error'>,
  t: Translate,
): string {
  if (!detection.scanning && detection.error !== '' && detection.found.length === 0) return detection.error;
  if (detection.scanning || detection.result === null) {
    const checked = detection.seen.length;
    const total = detection.total;
    if (detection.scanning && total !== null && total > 0) {
      return t(msg`Looking for agent CLIs on this computer… ${checked} of ${total} checked`);
    }
    return t(msg`Looking for agent CLIs on this computer…`);
  }
  if (detection.found.length > 0) {
    const foundNames = formatList(detection.found.map((cli) => cli.name));
    return t(msg`Found on this computer: ${foundNames}.`);
  }
  return t(msg`No agent CLIs found yet. You can still open a terminal.`);
}

export interface SessionListProps extends SessionRowActions {
  projectName: string;
  items: readonly SessionSummary[];
  dataDir: string;
  loading: boolean;
  /** A failed load; null when the last one worked. */
  error: string | null;
  onRetry: () => void;
  onOpen: (row: SessionSummary) => void;
  newSession: ReactNode;
}

export function SessionList({ projectName, items, dataDir, loading, error, onRetry, onOpen, newSession, ...actions }: SessionListProps) {
  const { t, i18n } = useLingui();
  const detection = useDetection();
  const detected = detection.result?.clis;
  const { onReveal, onRename, onDiscard } = actions;
  const columns = useMemo(
    () => sessionColumns((d) => i18n._(d), detected, { onReveal, onRename, onDiscard }),
    // The columns' texts follow the active language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [i18n, i18n.locale, detected, onReveal, onRename, onDiscard],
  );
  const dense = useDataTable<SessionSummary>('studio.sessions', columns, {
    data: items,
    getRowId: (row) => row.id,
    onOpen,
    sortable: true,
    defaultSort: { id: 'lastActiveAt', desc: true },
    loading,
  });

  if (!loading && error === null && items.length === 0) {
    return (
      <SurfaceCard className="flex flex-col items-start gap-3 p-6">
        <h2 className="text-[17px] font-semibold">{t`No sessions yet`}</h2>
        <p className="max-w-[620px] text-muted">
          {t`A session is a workspace for ${projectName}. Bring the agent CLIs you already use; they work side by side and show their work in a shared panel.`}
        </p>
        {newSession}
        <p role="status" className="text-[13px] text-muted">
          {detectionLine(detection, (d) => i18n._(d))}
        </p>
        <p className="text-[13px] text-faint">
          {t`Sessions stay on this computer, in orvanta’s app data folder. Only what you save goes to ${projectName}.`}
        </p>
      </SurfaceCard>
    );
  }

  return (
    <>
      <DetectionStrip detection={detection} />
      <DataTable
        dense={dense}
        label={t`Sessions on this computer`}
        toolbar={
          <TableToolbar count={loading || error !== null ? '' : plural(items.length, { one: '# session', other: '# sessions' })}>
            <h2 className="text-[15px] font-semibold">{t`Sessions on this computer`}</h2>
          </TableToolbar>
        }
        state={{ error, onRetry, empty: t`No sessions yet.`, loadingLabel: t`Loading sessions…` }}
      />
      {dataDir !== '' && (
        <p className="mt-3 text-[13px] text-faint">
          {t`Stored only on this computer, in orvanta’s app data folder (${dataDir}). Discarding a session deletes its folder; anything saved to ${projectName} stays.`}
        </p>
      )}
    </>
  );
}
