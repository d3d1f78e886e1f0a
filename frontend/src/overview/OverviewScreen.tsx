// The first screen of a project: how far it is from brand context to published posts, what
// needs the person now and what comes next. It only reads; every item leads to the section
// that acts on it.
import { useLingui } from '@lingui/react/macro';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { PageHeader } from '../components/ui/PageHeader';
import { useProjectOpeners } from '../projects/useProjectOpeners';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../workspace/projectErrors';
import { ComingUpList, NeedsList } from './OverviewLists';
import { ReadinessSteps } from './ReadinessSteps';
import { comingUp, needsYou, readiness, type Section } from './overviewModel';
import { useOverviewData } from './useOverviewData';

export interface OverviewScreenProps {
  project: ProjectRecord;
  /** Goes to a section of the project; false when the shell kept the person where they are. */
  onSection: (section: Section | 'brand') => boolean;
}

export function OverviewScreen({ project, onSection }: OverviewScreenProps) {
  const { t } = useLingui();
  const { draft } = useProjectWorkspace();
  const { openEditor, openLifecycle } = useProjectOpeners();
  const view = useOverviewData(project);
  const { data, failure, loading } = view;
  const projectName = project.name;

  const steps = readiness(project, data?.destinations.length ?? 0, data?.content.length ?? 0);
  const needs =
    data === undefined
      ? []
      : needsYou({
          sitePending: view.sitePending,
          siteFrom: view.siteFrom,
          destinations: data.destinations,
          local: view.local,
          content: data.content,
          placements: view.placements,
          attention: data.attention,
        });
  const coming = data === undefined ? [] : comingUp(data.upcoming, data.readAt);

  return (
    <div data-testid="overview" className="flex flex-col gap-6">
      <PageHeader
        headingId="section-heading"
        crumbs={[projectName]}
        title={t`Overview`}
        description={t`How ${projectName} gets from brand context to published posts. Work left to right; each step feeds the next.`}
        className="mb-0"
      />
      {project.archived && (
        <Notice
          tone="warn"
          title={t`This project is archived`}
          action={
            <Button type="outlined" size="small" disabled={draft !== null} onClick={() => openLifecycle(project, 'restore')}>
              {t`Restore project`}
            </Button>
          }
        >
          {t`Content, media and history stay readable. Restore the project before saving, uploading, linking channels or publishing.`}
        </Notice>
      )}
      {failure !== '' && (
        <Notice
          tone="bad"
          title={t`Could not load this project’s status`}
          action={
            <Button type="outlined" size="small" onClick={view.retry}>
              {t`Retry`}
            </Button>
          }
        >
          {t`${failure} Nothing was changed.`}
        </Notice>
      )}
      <ReadinessSteps
        steps={steps}
        state={failure !== '' ? 'failed' : loading ? 'loading' : 'ready'}
        disabled={project.archived}
        onEditBrand={() => openEditor(project)}
        onSection={onSection}
      />
      {failure === '' && (
        <div className="grid gap-6 min-[1000px]:grid-cols-[3fr_2fr]">
          <NeedsList items={needs} loading={loading} onSection={onSection} />
          <ComingUpList items={coming} loading={loading} onSection={onSection} />
        </div>
      )}
    </div>
  );
}
