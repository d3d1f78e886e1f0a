// The saved brand profile of the current project, with its editor and lifecycle actions.
import { useLingui } from '@lingui/react/macro';
import { Pencil } from 'lucide-react';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { PageHeader } from '../components/ui/PageHeader';
import { SurfaceCard } from '../components/ui/SurfaceCard';
import { SkillsPanel } from '../skills/SkillsPanel';
import { useProjectOpeners } from './useProjectOpeners';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { PROJECT_FIELD_TEXTS, PROJECT_FIELDS, type ProjectRecord } from '../workspace/projectErrors';

export function BrandView({ project }: { project: ProjectRecord }) {
  const { t, i18n } = useLingui();
  const { draft, session } = useProjectWorkspace();
  const { openEditor, openLifecycle } = useProjectOpeners();
  const resuming = draft !== null && draft.projectId === project.id;
  const lifecycleOff = draft !== null;
  return (
    <>
      <PageHeader
        headingId="section-heading"
        crumbs={[project.name]}
        title={t`Brand context`}
        description={t`Write it once. It’s reused when you draft captions and when an agent works on this project.`}
        actions={
          project.archived ? undefined : (
            <Button icon={<Pencil aria-hidden className="size-4" />} onClick={() => openEditor(project)}>
              {resuming ? t`Resume editing` : t`Edit`}
            </Button>
          )
        }
      />
      {project.archived && (
        <Notice
          tone="warn"
          className="mb-4"
          title={t`This project is archived`}
          action={
            <Button type="outlined" size="small" disabled={lifecycleOff} onClick={() => openLifecycle(project, 'restore')}>
              {t`Restore project`}
            </Button>
          }
        >
          {t`It is read-only. Restore it to edit the brand profile.`}
        </Notice>
      )}
      <SurfaceCard className="mb-6 divide-y divide-border">
        {PROJECT_FIELDS.map((field) => (
          <div key={field} className="flex flex-col gap-1 px-5 py-3">
            <h3 className="text-[13px] font-semibold text-muted">{i18n._(PROJECT_FIELD_TEXTS[field].title)}</h3>
            <p data-brand-field={field} className="whitespace-pre-wrap break-words">
              {project[field] === '' ? <span className="text-faint">{t`Not set`}</span> : project[field]}
            </p>
          </div>
        ))}
      </SurfaceCard>
      <SkillsPanel userId={session.user.id} projectId={project.id} projectName={project.name} />
      <section aria-labelledby="project-lifecycle-heading" className="flex flex-col gap-3">
        <h2 id="project-lifecycle-heading" className="text-base font-semibold">
          {t`Project lifecycle`}
        </h2>
        {lifecycleOff && <Notice>{t`Save or explicitly discard your pending draft before lifecycle actions.`}</Notice>}
        {!project.archived && (
          <div className="flex flex-wrap items-center gap-3">
            <Button type="outlined" disabled={lifecycleOff} onClick={() => openLifecycle(project, 'archive')}>
              {t`Archive project`}
            </Button>
            <span className="text-[13px] text-muted">{t`Make the project read-only and hide it from active lists. History is kept.`}</span>
          </div>
        )}
        <div className="flex flex-wrap items-center gap-3">
          <Button type="outlined" danger disabled={lifecycleOff} onClick={() => openLifecycle(project, 'delete')}>
            {t`Delete project`}
          </Button>
          {project.archived && (
            <span className="text-[13px] text-muted">
              {t`Remove the project and its content for good. Posts already published are not affected.`}
            </span>
          )}
        </div>
      </section>
    </>
  );
}
