// A data table of 1,000 projects with the projects view's columns, rendered by the page's own
// DataTable and useDataTable. table.mjs scrolls it and sorts it while Chromium watches frames.
import '@fontsource/instrument-sans/400.css';
import '@fontsource/instrument-sans/500.css';
import '@fontsource/ibm-plex-mono/400.css';
import './bench.css';

import type { MessageDescriptor } from '@lingui/core';
import { msg } from '@lingui/core/macro';
import { I18nProvider, useLingui } from '@lingui/react';
import { Archive } from 'lucide-react';
import { StrictMode, useEffect, useMemo } from 'react';
import { createRoot } from 'react-dom/client';

import { DataTable, useDataTable, type DataColumn } from '../../../frontend/src/components/table/DataTable';
import { TimeStamp } from '../../../frontend/src/components/TimeStamp';
import { Badge } from '../../../frontend/src/components/ui/Badge';
import { i18n, activateLanguage } from '../../../frontend/src/i18n';
import { readWholeEnglishCatalog, setEnglishCatalog } from '../../../frontend/src/i18n/english';
import type { ProjectRecord } from '../../../frontend/src/workspace/projectErrors';

const ROWS = Number(new URLSearchParams(location.search).get('rows') ?? 1000);

// Names and times in no particular order, so that every sort moves rows.
function makeRows(count: number): ProjectRecord[] {
  const words = ['Acme', 'Juniper', 'Harbor', 'Maple', 'Quartz', 'Nimbus', 'Copper', 'Atlas', 'Fable', 'Orchid'];
  const kinds = ['Bikes', 'Tea', 'Studio', 'Supply', 'Labs', 'Goods', 'Press', 'Works'];
  const now = Date.now();
  let seed = 7;
  const next = () => {
    seed = (seed * 48271) % 2147483647;
    return seed;
  };
  return Array.from({ length: count }, (_, i) => {
    const updated = new Date(now - (next() % (90 * 24 * 3600)) * 1000).toISOString();
    return {
      id: `p${i}`,
      name: `${words[next() % words.length]} ${kinds[next() % kinds.length]} ${i}`,
      description: '',
      audience: '',
      voice: '',
      website: '',
      archived: next() % 5 === 0,
      version: 1,
      createdAt: updated,
      updatedAt: updated,
    };
  });
}

// The projects view's columns.
function useColumns(): DataColumn<ProjectRecord>[] {
  const { i18n: live } = useLingui();
  return useMemo(() => {
    const t = (d: MessageDescriptor) => live._(d);
    return [
      { accessorKey: 'name', header: t(msg`Name`), meta: { kind: 'title', sortable: true } },
      {
        id: 'status',
        header: t(msg`Status`),
        meta: { kind: 'badge', width: 148, sortable: true, sortValue: (row: ProjectRecord) => (row.archived ? 1 : 0) },
        cell: ({ row }) =>
          row.original.archived ? <Badge icon={<Archive aria-hidden />}>{t(msg`Archived`)}</Badge> : <Badge tone="ok">{t(msg`Active`)}</Badge>,
      },
      {
        accessorKey: 'updatedAt',
        header: t(msg`Updated`),
        meta: { kind: 'date', width: 132, sortable: true },
        cell: ({ row }) => <TimeStamp value={row.original.updatedAt} />,
      },
    ];
  }, [live, live.locale]);
}

const rows = makeRows(ROWS);

function Bench() {
  const columns = useColumns();
  const dense = useDataTable<ProjectRecord>('bench.projects', columns, {
    data: rows,
    getRowId: (row) => row.id,
    onOpen: () => undefined,
    sortable: true,
  });
  useEffect(() => {
    document.body.setAttribute('data-ready', String(rows.length));
  }, []);
  return (
    <main className="mx-auto max-w-[1100px] p-6">
      <DataTable dense={dense} label="Projects records" />
    </main>
  );
}

// The page's boot hands over the English catalog; this page reads the whole one itself.
setEnglishCatalog(readWholeEnglishCatalog);
void activateLanguage('en').then(() => {
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <I18nProvider i18n={i18n}>
        <Bench />
      </I18nProvider>
    </StrictMode>,
  );
});
