// All projects of the account, or the welcome screen when there are none yet.
import { msg, plural } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';
import { useLingui } from '@lingui/react/macro';
import { Archive, Plus } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';

import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { DataTable, Pager, TableToolbar, useDataTable, type DataColumn } from '../components/table/DataTable';
import { FilterSelect, TableSearch } from '../components/table/TableControls';
import { BADGE_TONE_RANK } from '../components/table/tableLayout';
import { PageHeader } from '../components/ui/PageHeader';
import { StepFlow } from '../components/ui/StepFlow';
import { TimeStamp } from '../components/TimeStamp';
import { useRequest } from '../lib/useRequest';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { projectErrorText, type ProjectRecord } from '../workspace/projectErrors';

type Status = 'active' | 'archived' | 'all';
const isStatus = (value: string): value is Status => value === 'active' || value === 'archived' || value === 'all';

interface ProjectsPage {
  items: ProjectRecord[];
  nextCursor: string | null;
}

interface Listing extends ProjectsPage {
  archivedOnly: boolean;
}

const PAGE_SIZE = 25;
const SEARCH_DELAY_MS = 250;

export function WelcomeScreen({ onStart }: { onStart?: () => void }) {
  const { t } = useLingui();
  return (
    <>
      <PageHeader
        headingId="projects-heading"
        crumbs={[t`Welcome`]}
        title={t`Welcome to orvanta`}
        description={t`Three steps to your first post. Start with your brand: what you sell, who it’s for and how you sound.`}
      />
      <StepFlow
        steps={[
          {
            title: t`Brand context`,
            description: t`What you’re building, who it’s for and how it sounds. Reused by every post.`,
            status: t`Start here`,
            cta: t`Set up your brand`,
            disabled: onStart === undefined,
            ...(onStart === undefined ? {} : { onClick: onStart }),
          },
          {
            title: t`Channels`,
            description: t`Connect the accounts you post to. Connecting never posts anything.`,
            status: t`Next`,
            cta: t`Connect a channel`,
            disabled: true,
          },
          {
            title: t`Content`,
            description: t`Add a video, image or caption, then publish it to your channels.`,
            status: t`Then`,
            cta: t`Add content`,
            disabled: true,
          },
        ]}
      />
    </>
  );
}

const COLUMNS = (t: (descriptor: MessageDescriptor) => string): DataColumn<ProjectRecord>[] => [
  { accessorKey: 'name', header: t(msg`Name`), meta: { kind: 'title', fill: true, min: 200, sortable: true } },
  {
    id: 'archived',
    header: t(msg`Status`),
    meta: {
      kind: 'badge',
      width: 148,
      min: 96,
      sortable: true,
      sortValue: (row) => (row.archived ? BADGE_TONE_RANK.neutral : BADGE_TONE_RANK.ok),
    },
    cell: ({ row }) =>
      row.original.archived ? (
        <Badge icon={<Archive aria-hidden />}>{t(msg`Archived`)}</Badge>
      ) : (
        <Badge tone="ok">{t(msg`Active`)}</Badge>
      ),
  },
  {
    accessorKey: 'updatedAt',
    header: t(msg`Updated`),
    meta: { kind: 'date', width: 132, min: 104, sortable: true },
    cell: ({ row }) => <TimeStamp value={row.original.updatedAt} />,
  },
];

export function ProjectsView({ onOpen, onCreate }: { onOpen: (project: ProjectRecord) => void; onCreate?: () => void }) {
  const { t, i18n } = useLingui();
  const { request, paused, refresh, remember } = useProjectWorkspace();
  // The columns' texts follow the active language.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const columns = useMemo(() => COLUMNS((d) => i18n._(d)), [i18n, i18n.locale]);
  const [searchText, setSearchText] = useState('');
  const [search, setSearch] = useState('');
  const [status, setStatus] = useState<Status>('active');
  const [cursors, setCursors] = useState<Array<string | null>>([null]);
  const [page, setPage] = useState(0);
  // A new search, filter or refresh starts from the first page. Reset while rendering, so no
  // fetch ever pairs the new query with a cursor of the old one.
  const listKey = `${status}\u0000${search}\u0000${refresh}`;
  const [pagedKey, setPagedKey] = useState(listKey);
  if (pagedKey !== listKey) {
    setPagedKey(listKey);
    setPage(0);
    setCursors([null]);
  }

  const cursor = cursors[page] ?? null;
  const listing = useRequest(
    paused ? null : JSON.stringify([status, search, cursor, refresh]),
    async (signal): Promise<Listing> => {
      const query = new URLSearchParams({ status, search, limit: String(PAGE_SIZE) });
      if (cursor !== null) query.set('cursor', cursor);
      const answer = await request<ProjectsPage>(`/projects?${query.toString()}`, { signal });
      const items = Array.isArray(answer?.items) ? answer.items : [];
      // Whether an empty first page of active projects hides archived ones: then the person
      // needs the table (and its status filter), not the welcome screen, or those projects
      // can't be reached.
      let archivedOnly = false;
      if (status === 'active' && search === '' && cursor === null && items.length === 0) {
        const any = new URLSearchParams({ status: 'all', search: '', limit: '1' });
        const all = await request<ProjectsPage>(`/projects?${any.toString()}`, { signal });
        archivedOnly = Array.isArray(all?.items) && all.items.length > 0;
      }
      if (!signal.aborted) for (const item of items) remember(item);
      return { items, nextCursor: typeof answer?.nextCursor === 'string' ? answer.nextCursor : null, archivedOnly };
    },
    { keep: true },
  );
  const result = listing.data;
  const archivedOnly = result?.archivedOnly ?? false;
  const loading = listing.loading;
  const error = listing.error === null ? null : projectErrorText(listing.error);
  const retry = listing.reload;

  useEffect(() => {
    const timer = setTimeout(() => setSearch(searchText.trim()), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [searchText]);


  const items = result?.items ?? [];
  const dense = useDataTable<ProjectRecord>('projects.list', columns, {
    data: items,
    getRowId: (row) => row.id,
    onOpen,
    sortable: true,
    loading,
  });
  if (!loading && error === null && items.length === 0 && search === '' && status === 'active' && page === 0 && !archivedOnly) {
    return <WelcomeScreen {...(onCreate === undefined ? {} : { onStart: onCreate })} />;
  }

  const empty =
    search !== ''
      ? t`No projects whose names start with “${search}”. Try another prefix or status.`
      : status === 'archived'
        ? t`No archived projects.`
        : status === 'all'
          ? t`No projects yet. Create a project to set up your brand context.`
          : t`No active projects. Create one, or view archived projects.`;
  const shown = items.length;

  return (
    <>
      <PageHeader
        headingId="projects-heading"
        crumbs={[t`Your projects`]}
        title={t`Projects`}
        description={t`One project per brand.`}
        actions={
          <Button icon={<Plus aria-hidden className="size-4" />} disabled={onCreate === undefined} onClick={onCreate}>
            {t`New project`}
          </Button>
        }
      />
      <DataTable
        dense={dense}
        label={t`Projects records`}
        toolbar={
          <TableToolbar
            count={loading || error !== null ? '' : plural(shown, { one: '# project', other: '# projects' })}
            onRefresh={retry}
          >
            <TableSearch
              id="project-search"
              placeholder={t`Names starting with…`}
              label={t`Search by name prefix`}
              value={searchText}
              onChange={setSearchText}
            />
            <FilterSelect
              label={t`Status`}
              value={status}
              defaultValue="active"
              onChange={(value) => setStatus(isStatus(value) ? value : 'active')}
              options={[
                { value: 'active', label: t`Active` },
                { value: 'archived', label: t`Archived` },
                { value: 'all', label: t`All` },
              ]}
            />
          </TableToolbar>
        }
        pager={
          <Pager
            label={t`Project list pages`}
            page={page + 1}
            hasPrev={page > 0}
            hasNext={typeof result?.nextCursor === 'string'}
            busy={loading || error !== null}
            onPrev={() => setPage((p) => Math.max(0, p - 1))}
            onNext={() => {
              const next = result?.nextCursor ?? null;
              if (next === null) return;
              setCursors((stack) => [...stack.slice(0, page + 1), next]);
              setPage((p) => p + 1);
            }}
          />
        }
        state={{
          error,
          onRetry: retry,
          empty,
          ...(search !== '' || status !== 'active'
            ? {
                onClear: () => {
                  setSearchText('');
                  setSearch('');
                  setStatus('active');
                },
              }
            : {}),
          loadingLabel: t`Loading projects…`,
        }}
      />
    </>
  );
}
