// The Content section: a project's posts as a board by stage or as a table, with search and
// filters, each post opening in its detail sheet.
import { useLingui } from '@lingui/react/macro';
import { Plus } from 'lucide-react';
import { startTransition, useEffect, useMemo, useState } from 'react';

import { Pager, TableToolbar } from '../../components/table/DataTable';
import { FilterSelect, TableSearch } from '../../components/table/TableControls';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { PageHeader } from '../../components/ui/PageHeader';
import { Tabs } from '../../components/ui/Tabs';
import { useThumbnails } from '../../media/thumbnails';
import { getPlace } from '../../state/uiState';
import { useContentWorkspace } from '../../workspace/ContentWorkspace';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../../workspace/projectErrors';
import { useContentSheets } from '../detail/contentSheets';
import { ChosenLabels, LabelFilter } from '../labels/LabelFilter';
import { useProjectLabels } from '../labels/useProjectLabels';
import { ContentBoard } from './ContentBoard';
import { ContentEmpty } from './ContentEmpty';
import { STAGE_LABELS, TYPE_LABELS, toRows } from './contentRows';
import { ContentTable } from './ContentTable';
import { PostThumbnails } from './PostThumb';
import { takePlaceRestore } from './placeRestore';
import { readContentView, saveContentView, shownRows, stageTabs, type ContentView, type ListStatus, type Stage } from './listRules';
import { contentSaveErrorText } from '../model/contentErrors';
import { usePlacements } from '../model/placements';
import { useContentEditorOpener } from '../editor/openEditor';
import { useContentList } from './useContentList';

const isStatus = (v: string): v is ListStatus => v === 'active' || v === 'archived' || v === 'all';

export function ContentSection({ project, userId }: { project: ProjectRecord; userId: string }) {
  const { t, i18n } = useLingui();
  const workspace = useProjectWorkspace();
  const content = useContentWorkspace();
  const sheets = useContentSheets();
  const editor = useContentEditorOpener();
  const [view, setViewState] = useState<ContentView>(() => readContentView(project.id));
  const [type, setType] = useState('all');
  const [stage, setStage] = useState<Stage | 'all'>('all');
  const list = useContentList(project.id);
  const projectLabels = useProjectLabels(project.id, list.status);
  const placements = usePlacements(project);

  useEffect(() => {
    if (!takePlaceRestore()) return;
    const place = getPlace(userId);
    if (place?.projectId === project.id && place.postId !== undefined) sheets.openDetail(place.postId, project, userId);
  }, [userId, project, sheets]);

  const setView = (next: ContentView) => {
    // The other view is drawn in a render that gives way to frames meanwhile.
    startTransition(() => setViewState(next));
    saveContentView(project.id, next);
  };

  const loaded = useMemo(() => toRows(list.read.data?.items ?? [], placements.placements), [list.read.data, placements.placements]);
  const thumbs = useThumbnails(loaded.flatMap((r) => (r.thumbMediaId === null ? [] : [r.thumbMediaId])));
  const filters = { type, stage, view, hasMore: list.hasNext, search: list.search, labels: list.labels, status: list.status };
  const shown = shownRows(loaded, filters);
  const tabs = stageTabs(loaded.map((r) => r.stage));
  const canAdd = !project.archived && content.draft === null && workspace.draft === null && !workspace.paused;
  const add = () => editor.open({ projectId: project.id });
  const open = (row: { id: string }) => sheets.openDetail(row.id, project, userId);
  const loadError = list.read.error === null ? null : contentSaveErrorText(list.read.error);
  const counted = shown.rows.length;

  const toolbar = (
    <TableToolbar count={list.read.loading || loadError !== null ? '' : t`${counted} on this page`} onRefresh={list.read.reload}>
      <TableSearch id="content-search" placeholder={t`Search titles`} label={t`Search titles`} value={list.searchText} onChange={list.setSearchText} />
      <FilterSelect
        label={t`Status`}
        value={list.status}
        defaultValue="active"
        onChange={(v) => list.setStatus(isStatus(v) ? v : 'active')}
        options={[
          { value: 'active', label: t`Active` },
          { value: 'archived', label: t`Archived` },
          { value: 'all', label: t`All` },
        ]}
      />
      <LabelFilter chosen={list.labels} onChange={list.setLabels} projectLabels={projectLabels} />
      {view === 'list' && (
        <FilterSelect
          label={t`Type`}
          value={type}
          defaultValue="all"
          onChange={setType}
          options={[{ value: 'all', label: t`All` }, ...(['post', 'short_video', 'video'] as const).map((v) => ({ value: v, label: i18n._(TYPE_LABELS[v]) }))]}
        />
      )}
    </TableToolbar>
  );
  const pager = (
    <Pager label={t`Content pages`} page={list.page + 1} hasPrev={list.hasPrev} hasNext={list.hasNext} busy={list.read.loading} onPrev={list.prev} onNext={list.next} />
  );
  const empty = (
    <ContentEmpty
      reason={shown.empty}
      labels={list.labels.length}
      filteredType={type === 'all' ? '' : i18n._(TYPE_LABELS[type as 'post'])}
      onAdd={canAdd ? add : undefined}
      onClearLabels={() => list.setLabels([])}
    />
  );

  return (
    <>
      <PageHeader
        headingId="content-heading"
        crumbs={[project.name]}
        title={t`Content`}
        description={t`Each post moves left to right: draft it, publish it to your channels, then see it published.`}
        actions={
          <>
            <div role="group" aria-label={t`View`} className="inline-flex rounded-md border border-border-strong p-0.5">
              {(['board', 'list'] as const).map((v) => (
                <Button key={v} size="small" type={view === v ? 'default' : 'text'} aria-pressed={view === v} onClick={() => setView(v)}>
                  {v === 'board' ? t`Board` : t`List`}
                </Button>
              ))}
            </div>
            <Button icon={<Plus aria-hidden className="size-4" />} disabled={!canAdd} onClick={add}>
              {t`Add content`}
            </Button>
          </>
        }
      />
      <PostThumbnails.Provider value={thumbs}>
        <div className="flex flex-col gap-3">
          {project.archived && <Notice tone="warn">{t`This project is archived. Posts stay readable; restore the project to edit or publish them.`}</Notice>}
          {placements.failed && <Notice tone="warn">{t`Publishing state could not be loaded, so posts are shown as drafts or checked only.`}</Notice>}
          <ChosenLabels chosen={list.labels} onChange={list.setLabels} />
          {loaded.length > 0 && (
            <Tabs
              aria-label={t`Stages`}
              value={stage}
              onChange={setStage}
              tabs={tabs.map((tab) => ({
                value: tab.stage,
                label: tab.stage === 'all' ? t`All` : tab.stage === 'draft' ? t`Drafts` : i18n._(STAGE_LABELS[tab.stage]),
                count: tab.count,
              }))}
            />
          )}
          {/* One place for both views, so a switch keeps the search and filters as they are. */}
          {toolbar}
          {view === 'list' ? (
            <ContentTable
              rows={shown.rows}
              loading={list.read.loading}
              onOpen={open}
              pager={pager}
              state={{ error: loadError, onRetry: list.read.reload, empty, loadingLabel: t`Loading content…` }}
            />
          ) : (
            <>
              {loadError !== null && (
                <Notice tone="bad" title={t`Could not load content`} action={<Button type="outlined" size="small" onClick={list.read.reload}>{t`Retry content`}</Button>}>
                  {list.read.data !== undefined ? t`Existing rows are not a successful refresh.` : loadError}
                </Notice>
              )}
              {!list.read.loading && loadError === null && shown.empty !== 'none' ? empty : <ContentBoard rows={shown.rows} onOpen={open} />}
              {pager}
            </>
          )}
        </div>
      </PostThumbnails.Provider>
    </>
  );
}

