// The Publishing section: every publication of the current project as a list, a month calendar
// or their performance, with the agents' requests waiting above and checks of posts past their
// time running while it is open.
import { useLingui } from '@lingui/react/macro';
import { Send } from 'lucide-react';
import { startTransition, useCallback, useOptimistic, useState } from 'react';

import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { PageHeader } from '../../components/ui/PageHeader';
import { SegmentedSwitch } from '../../components/ui/SegmentedSwitch';
import type { Publication } from '../../content/model/placements';
import { STANDARD_WIDTH, useProjectPanels } from '../../panels/ProjectPanels';
import { useAllPages } from '../../workspace/loaders';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../../workspace/projectErrors';
import { useAuthorizeOpener } from '../../workspace/publishOpener';
import type { DestinationPair } from '../../workspace/records';
import { PublicationOpenerRegistration } from '../detail/openPublication';
import { RequestsBanner } from '../requests/RequestsBanner';
import { PerformanceView } from '../stats/PerformanceView';
import { useRequestOpeners } from '../requests/RequestSheets';
import { useAwaitingCount } from '../requests/useAwaitingCount';
import type { PublicationFilter } from '../states';
import { CalendarView } from './CalendarView';
import { JobsList, useJobsList } from './JobsList';
import { usePublicationOpener } from './publicationOpener';
import { readPublishingView, savePublishingView, type PublishingView } from './publishingModel';
import { PublishPostSheet } from './PublishPostSheet';
import { useOverdueState } from './useOverdueChecks';

export interface PublishingSectionProps {
  project: ProjectRecord | undefined;
  /** Shows the Content section. */
  onOpenContent?: (() => void) | undefined;
}

export function PublishingSection({ project, onOpenContent }: PublishingSectionProps) {
  const { t } = useLingui();
  if (project === undefined) {
    return (
      <>
        <PageHeader headingId="publishing-heading" crumbs={[t`Choose a project`]} title={t`Publishing`} />
        <Notice>{t`Choose a project to see its scheduled, sending and finished posts.`}</Notice>
      </>
    );
  }
  return <ProjectPublishing key={project.id} project={project} onOpenContent={onOpenContent} />;
}

/** The authorize prompt while checks of posts past their time are stopped. */
function BlockedNotice({ accounts }: { accounts: readonly DestinationPair[] | undefined }) {
  const { t } = useLingui();
  const { blocked } = useOverdueState();
  const openAuthorize = useAuthorizeOpener();
  if (blocked === null) return null;
  const pair = accounts?.find((p) => p.destination?.id === blocked.destinationId && p.destination.connectionId === blocked.connectionId) ?? null;
  const connection = pair?.connection ?? null;
  return (
    <Notice
      tone="warn"
      data-testid="checks-blocked"
      action={
        connection !== null && openAuthorize !== null ? (
          <Button size="small" type="outlined" onClick={() => openAuthorize(connection, pair?.destination ?? null)}>
            {t`Authorize on this computer`}
          </Button>
        ) : undefined
      }
    >
      {t`orvanta can’t check what became of posts past their time until you authorize the account on this computer.`}
    </Notice>
  );
}

/**
 * The view switch. The chosen view shows on the switch at once; the view itself is drawn in a
 * render that gives way to frames, so that leaving a long list for a month's calendar (one view
 * taken down, another built) never holds a frame up.
 */
function ViewSwitch({ view, onChange }: { view: PublishingView; onChange: (next: PublishingView) => void }) {
  const { t } = useLingui();
  const [shown, setShown] = useOptimistic(view);
  return (
    <SegmentedSwitch<PublishingView>
      aria-label={t`View`}
      value={shown}
      onChange={(next) =>
        startTransition(() => {
          setShown(next);
          onChange(next);
        })
      }
      options={[
        { value: 'jobs', label: t`List` },
        { value: 'month', label: t`Calendar` },
        { value: 'performance', label: t`Performance` },
      ]}
    />
  );
}

function ProjectPublishing({ project, onOpenContent }: { project: ProjectRecord; onOpenContent: (() => void) | undefined }) {
  const { t } = useLingui();
  const { paused } = useProjectWorkspace();
  const { openPanel } = useProjectPanels();
  const [view, setViewState] = useState<PublishingView>(() => readPublishingView(project.id));
  const [filter, setFilter] = useState<PublicationFilter>('all');
  const accountsRead = useAllPages<DestinationPair>(`/social/destinations?projectId=${encodeURIComponent(project.id)}`);
  const accounts = accountsRead.data?.items;
  const awaiting = useAwaitingCount(paused);
  const requests = useRequestOpeners(project.id, project.name);
  const openPublication = usePublicationOpener();
  const list = useJobsList(project.id, filter, view === 'jobs');

  const setView = (next: PublishingView) => {
    setViewState(next);
    savePublishingView(project.id, next);
  };
  const toList = (attention: boolean) => {
    if (attention) setFilter('attention');
    setView('jobs');
  };
  const open = useCallback((job: Publication) => openPublication?.(job.id), [openPublication]);
  const publish = () =>
    openPanel(() => t`Publish a post`, (id) => <PublishPostSheet panelId={id} project={project} />, undefined, STANDARD_WIDTH, `publish-a-post\n${project.id}`);

  const listEmpty = view === 'jobs' && filter === 'all' && list.page === 0 && list.read.data?.items.length === 0;
  const publishButton = (
    <Button icon={<Send aria-hidden className="size-4" />} disabled={project.archived || paused} onClick={publish}>
      {t`Publish a post`}
    </Button>
  );
  const emptyAction = project.archived ? (
    onOpenContent !== undefined && (
      <Button type="outlined" onClick={onOpenContent}>
        {t`Open Content`}
      </Button>
    )
  ) : (
    publishButton
  );

  return (
    <>
      <PageHeader
        headingId="publishing-heading"
        crumbs={[project.name]}
        title={t`Publishing`}
        description={
          view === 'performance'
            ? t`What each platform last reported for your published posts.`
            : t`Every post you sent or scheduled from this project. Scheduled posts wait on YouTube or Facebook; orvanta doesn’t need to be open for them to go out.`
        }
        actions={
          <>
            <ViewSwitch view={view} onChange={setView} />
            {!listEmpty && publishButton}
          </>
        }
      />
      <PublicationOpenerRegistration />
      <div className="flex flex-col gap-3">
        <RequestsBanner awaiting={awaiting} onReview={() => requests.openList()} />
        <BlockedNotice accounts={accounts} />
        {view === 'jobs' && (
          <JobsList list={list} projectName={project.name} filter={filter} onFilter={setFilter} accounts={accounts} emptyAction={emptyAction} onOpen={open} />
        )}
        {view === 'month' && <CalendarView projectId={project.id} accounts={accounts} onOpen={open} onList={toList} />}
        {view === 'performance' && <PerformanceView project={project} onOpenList={() => setView('jobs')} />}
      </div>
    </>
  );
}
