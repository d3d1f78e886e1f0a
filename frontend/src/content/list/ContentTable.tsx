// The table view of a loaded page of posts; sorting stays within the page.
import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';
import { useLingui } from '@lingui/react/macro';
import { useMemo, type ReactNode } from 'react';

import { Badge } from '../../components/ui/Badge';
import { DataTable, useDataTable, type DataColumn, type DataTableState } from '../../components/table/DataTable';
import { TimeStamp } from '../../components/TimeStamp';
import { STAGE_LABELS, TYPE_LABELS, type ContentRow } from './contentRows';
import { LabelChips } from './LabelChips';
import { STAGE_ORDER } from './listRules';
import { PostThumb } from './PostThumb';
import { platformName } from '../model/mediaTypes';

const COLUMNS = (t: (d: MessageDescriptor) => string): DataColumn<ContentRow>[] => [
  {
    accessorKey: 'internalTitle',
    header: t(msg`Content`),
    meta: { kind: 'title', fill: true, min: 200, sortable: true },
    cell: ({ row }) => (
      <span className="flex min-w-0 items-center gap-2">
        <PostThumb mediaId={row.original.thumbMediaId} className="size-7" />
        <span className="truncate">{row.original.internalTitle}</span>
        {row.original.archivedAt !== null && <Badge>{t(msg`Archived`)}</Badge>}
      </span>
    ),
  },
  {
    id: 'labels',
    header: t(msg`Labels`),
    meta: { kind: 'text', width: 180, min: 120 },
    cell: ({ row }) => <LabelChips labels={row.original.labels} most={2} />,
  },
  {
    id: 'type',
    header: t(msg`Type`),
    meta: { kind: 'text', width: 120, min: 90, sortable: true, sortValue: (row) => row.contentType ?? '' },
    cell: ({ row }) => (row.original.contentType === null ? '' : t(TYPE_LABELS[row.original.contentType])),
  },
  {
    id: 'stage',
    header: t(msg`Stage`),
    meta: { kind: 'text', width: 120, min: 90, sortable: true, sortValue: (row) => STAGE_ORDER.indexOf(row.stage) },
    cell: ({ row }) => t(STAGE_LABELS[row.original.stage]),
  },
  {
    id: 'channels',
    header: t(msg`Channels`),
    meta: { kind: 'text', width: 140, min: 90 },
    cell: ({ row }) => row.original.destinations.map(platformName).join(', '),
  },
  {
    accessorKey: 'updatedAt',
    header: t(msg`Updated`),
    meta: { kind: 'date', width: 132, min: 104, sortable: true },
    cell: ({ row }) => row.original.placedWhen ?? <TimeStamp value={row.original.updatedAt} />,
  },
];

export interface ContentTableProps {
  rows: readonly ContentRow[];
  loading: boolean;
  onOpen: (row: ContentRow) => void;
  pager?: ReactNode;
  state?: DataTableState;
}

export function ContentTable({ rows, loading, onOpen, pager, state }: ContentTableProps) {
  const { t, i18n } = useLingui();
  // The columns' texts follow the active language.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const columns = useMemo(() => COLUMNS((d) => i18n._(d)), [i18n, i18n.locale]);
  const dense = useDataTable<ContentRow>('content.list', columns, {
    data: rows,
    getRowId: (row) => row.id,
    onOpen,
    sortable: true,
    loading,
  });
  return <DataTable dense={dense} label={t`Content records`} pager={pager} state={state ?? {}} />;
}
