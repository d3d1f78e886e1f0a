// The Assets section: the project's library of images and videos, with its filters and pages,
// the unfinished import and the way into each asset.
import { useLingui } from '@lingui/react/macro';
import { Film, ImageIcon, Plus, RefreshCw } from 'lucide-react';
import { useState } from 'react';

import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { PageHeader } from '../components/ui/PageHeader';
import { Skeleton } from '../components/ui/Skeleton';
import { FilterSelect, TableSearch } from '../components/table/TableControls';
import { useRequest } from '../lib/useRequest';
import { durationLabel, MEDIA_STATE_TEXTS } from '../media/mediaFacts';
import { useThumbnails, type Thumbnail } from '../media/thumbnails';
import { useAssetWorkspace } from '../workspace/AssetWorkspace';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../workspace/projectErrors';
import { assetErrorText } from '../media/assetErrorText';
import { assetOf, type Asset } from './assetRecord';
import { listedNow } from './assetRules';
import { ImportBanner } from './ImportBanner';
import { useAssetOpeners } from './openAssets';

export type AssetStatus = 'active' | 'archived' | 'all';
export type AssetKind = 'all' | 'image' | 'video';

/** The type switch filters a page on the page: a page can show fewer cards than it holds. */
export function ofKind(assets: readonly Asset[], kind: AssetKind): Asset[] {
  return kind === 'all' ? [...assets] : assets.filter((a) => a.mimeType.startsWith(`${kind}/`));
}

interface Page {
  items: Asset[];
  nextCursor: string | null;
}

export function AssetsSection({ project }: { project: ProjectRecord | undefined }) {
  const { t } = useLingui();
  const { request, paused } = useProjectWorkspace();
  const { refresh, remember, draft, records } = useAssetWorkspace();
  const openers = useAssetOpeners(project);
  const [search, setSearch] = useState('');
  const [status, setStatus] = useState<AssetStatus>('active');
  const [kind, setKind] = useState<AssetKind>('all');
  // Cursors of the pages before the shown one; a change of filter starts at page one.
  const [cursors, setCursors] = useState<(string | null)[]>([null]);
  const [filterKey, setFilterKey] = useState('');
  const projectId = project?.id;
  const key = `${projectId ?? ''}\u0000${status}\u0000${search.trim()}\u0000${refresh}`;
  // The type is chosen within a page, so it isn't asked of the backend, but it too starts at page one.
  const startKey = `${key}\u0000${kind}`;
  if (startKey !== filterKey) {
    setFilterKey(startKey);
    setCursors([null]);
  }
  const cursor = cursors.at(-1) ?? null;

  const page = useRequest<Page>(projectId === undefined || paused ? null : `${key}\u0000${cursor ?? ''}`, async (signal) => {
    const query = new URLSearchParams({ status, search: search.trim(), limit: '25' });
    if (cursor !== null) query.set('cursor', cursor);
    const answer = await request<{ items?: unknown; nextCursor?: unknown }>(`/projects/${encodeURIComponent(projectId!)}/assets?${query}`, { signal });
    const items = Array.isArray(answer?.items) ? answer.items.flatMap((item) => {
      try {
        return [assetOf(item)];
      } catch {
        return [];
      }
    }) : [];
    for (const asset of items) remember(asset);
    return { items, nextCursor: typeof answer?.nextCursor === 'string' && answer.nextCursor !== '' ? answer.nextCursor : null };
  });
  const shown = ofKind(listedNow(page.data?.items ?? [], records, status), kind);
  const thumbs = useThumbnails(shown.filter((a) => a.state === 'accessible').map((a) => a.id));
  const archivedProject = project?.archived === true;
  const canAdd = project !== undefined && !archivedProject && draft === null && !paused;
  const pageNumber = cursors.length;
  const filtered = search.trim() !== '' || kind !== 'all' || status !== 'active';

  const header = (
    <PageHeader
      headingId="assets-heading"
      crumbs={[project?.name ?? t`Choose a project`]}
      title={t`Assets`}
      description={t`Images and videos you reuse across posts. Files stay on this computer until you publish them.`}
      actions={
        <div className="flex flex-wrap gap-2">
          <Button type="outlined" disabled={project === undefined} onClick={openers.openUnlisted} data-open-unlisted="">
            {t`Files not in Assets`}
          </Button>
          <Button color="brand" icon={<Plus aria-hidden className="size-4" />} disabled={!canAdd} onClick={() => openers.startImport()} data-add-asset="">
            {t`Add asset`}
          </Button>
        </div>
      }
    />
  );

  let body;
  if (page.error !== null && page.data === undefined) {
    body = (
      <Notice tone="bad" title={t`Could not load assets`} action={<Button size="small" onClick={page.reload}>{t`Try again`}</Button>}>
        {assetErrorText(page.error)}
      </Notice>
    );
  } else if (page.data === undefined) {
    body = (
      <div className="grid grid-cols-[repeat(auto-fill,minmax(180px,1fr))] gap-3">
        {Array.from({ length: 6 }, (_, i) => <Skeleton key={i} className="aspect-[4/3] w-full" />)}
      </div>
    );
  } else if (shown.length === 0 && !filtered && cursor === null && page.data.nextCursor === null) {
    body = (
      <div className="flex flex-col items-start gap-3 rounded-lg border border-dashed border-border p-8" data-assets-empty="">
        <p className="text-base font-semibold">{t`No files yet`}</p>
        <p className="text-sm text-muted">{t`Add images and videos you want to reuse across posts. Optional: a post can also use a file straight from your computer.`}</p>
        <Button color="brand" disabled={!canAdd} onClick={() => openers.startImport()}>{t`Add asset`}</Button>
      </div>
    );
  } else if (shown.length === 0) {
    body = search.trim() !== '' ? (
      <p className="text-sm text-muted">{t`No files match this search`}</p>
    ) : (
      <div className="flex flex-col gap-1">
        <p className="text-sm font-medium">{t`No files in this view`}</p>
        <p className="text-sm text-muted">{t`Try a shorter search or change the filters.`}</p>
      </div>
    );
  } else {
    body = <AssetCards assets={shown} thumbs={thumbs} onOpen={openers.openAsset} />;
  }

  return (
    <div className="flex flex-col gap-4" data-assets-section="">
      {header}
      {archivedProject && <Notice tone="warn">{t`This project is archived. Files stay readable; restore the project to add or upload files.`}</Notice>}
      {draft !== null && <ImportBanner onResume={openers.resumeImport} />}
      <AssetFilters search={search} onSearch={setSearch} status={status} onStatus={setStatus} kind={kind} onKind={setKind} onRefresh={page.reload} />
      {body}
      {(cursors.length > 1 || page.data?.nextCursor != null) && (
        <nav className="flex items-center gap-2 text-[13px]" aria-label={t`Pages`}>
          <Button size="small" type="outlined" disabled={cursors.length <= 1} onClick={() => setCursors((c) => c.slice(0, -1))}>
            {t`Previous`}
          </Button>
          <span className="text-muted">{t`Page ${pageNumber}`}</span>
          <Button
            size="small"
            type="outlined"
            disabled={page.data?.nextCursor == null}
            onClick={() => {
              const next = page.data?.nextCursor;
              if (next != null) setCursors((c) => [...c, next]);
            }}
          >
            {t`Next`}
          </Button>
        </nav>
      )}
    </div>
  );
}

function AssetCards({ assets, thumbs, onOpen }: { assets: Asset[]; thumbs: ReadonlyMap<string, Thumbnail>; onOpen: (asset: Asset) => void }) {
  const { t, i18n } = useLingui();
  return (
    <ul className="grid grid-cols-[repeat(auto-fill,minmax(180px,1fr))] gap-3" data-asset-cards="">
      {assets.map((asset) => {
        const thumb = thumbs.get(asset.id);
        const assetName = asset.name;
        const state = MEDIA_STATE_TEXTS[asset.state];
        return (
          <li key={asset.id}>
            <button
              type="button"
              aria-label={t`Open asset ${assetName}`}
              data-asset-card={asset.id}
              onClick={() => onOpen(asset)}
              className="flex w-full flex-col overflow-hidden rounded-lg border border-border bg-surface text-left outline-none hover:border-border-strong focus-visible:ring-[3px] focus-visible:ring-accent-soft"
            >
              <span className="relative flex aspect-[4/3] w-full items-center justify-center bg-sunk">
                {thumb?.url !== undefined ? (
                  <img src={thumb.url} alt="" className="h-full w-full object-cover" />
                ) : asset.mimeType.startsWith('video/') ? (
                  <Film aria-hidden className="size-6 text-faint" />
                ) : (
                  <ImageIcon aria-hidden className="size-6 text-faint" />
                )}
                {thumb?.durationMs !== undefined && (
                  <span className="absolute right-1.5 bottom-1.5 rounded bg-black/70 px-1.5 text-xs text-white">{durationLabel(thumb.durationMs)}</span>
                )}
              </span>
              <span className="flex flex-col gap-1.5 p-2.5">
                <span className="truncate text-[13px] font-medium">{asset.name}</span>
                <span className="flex flex-wrap gap-1">
                  <Badge tone={state.tone}>{i18n._(state.label)}</Badge>
                  {asset.archived && <Badge>{t`Archived`}</Badge>}
                </span>
              </span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function AssetFilters(props: {
  search: string;
  onSearch: (text: string) => void;
  status: AssetStatus;
  onStatus: (status: AssetStatus) => void;
  kind: AssetKind;
  onKind: (kind: AssetKind) => void;
  onRefresh: () => void;
}) {
  const { t } = useLingui();
  const { search, status, kind } = props;
  return (
    <div className="flex flex-wrap items-center gap-2">
      <TableSearch value={search} onChange={props.onSearch} placeholder={t`Search by name`} />
      <FilterSelect
        label={t`Status`}
        value={status}
        defaultValue="active"
        options={[
          { value: 'active', label: t`Active` },
          { value: 'archived', label: t`Archived` },
          { value: 'all', label: t`All assets` },
        ]}
        onChange={(v) => props.onStatus(v as AssetStatus)}
      />
      <div role="group" aria-label={t`Type`} className="flex gap-1">
        {(
          [
            ['all', t`All`],
            ['image', t`Images`],
            ['video', t`Videos`],
          ] as const
        ).map(([value, label]) => (
          <Button key={value} size="small" type={kind === value ? 'outlined' : 'text'} aria-pressed={kind === value} onClick={() => props.onKind(value)}>
            {label}
          </Button>
        ))}
      </div>
      <Button size="small" type="text" icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={props.onRefresh}>
        {t`Refresh`}
      </Button>
    </div>
  );
}
