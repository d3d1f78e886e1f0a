// A saved project's details, as a list of labelled values.
import { useLingui } from '@lingui/react/macro';

import { TimeStamp } from '../components/TimeStamp';
import { PROJECT_FIELD_TEXTS, PROJECT_FIELDS, type ProjectRecord } from '../workspace/projectErrors';

export function ProjectDetails({ project }: { project: ProjectRecord }) {
  const { t, i18n } = useLingui();
  const row = 'grid grid-cols-[minmax(0,9rem)_minmax(0,1fr)] gap-3 py-1.5 text-sm';
  return (
    <dl className="divide-y divide-border">
      <div className={row}>
        <dt className="text-muted">{t`Project ID`}</dt>
        <dd className="break-all font-mono text-[13px]">{project.id}</dd>
      </div>
      {PROJECT_FIELDS.map((field) => (
        <div key={field} className={row}>
          <dt className="text-muted">{i18n._(PROJECT_FIELD_TEXTS[field].title)}</dt>
          <dd className="whitespace-pre-wrap break-words">
            {project[field] === '' ? <span className="text-faint">{t`Not set`}</span> : project[field]}
          </dd>
        </div>
      ))}
      <div className={row}>
        <dt className="text-muted">{t`Status`}</dt>
        <dd>{project.archived ? t`Archived · read-only` : t`Active`}</dd>
      </div>
      <div className={row}>
        <dt className="text-muted">{t`Version`}</dt>
        <dd>{project.version}</dd>
      </div>
      <div className={row}>
        <dt className="text-muted">{t`Created`}</dt>
        <dd>
          <TimeStamp value={project.createdAt} />
        </dd>
      </div>
      <div className={row}>
        <dt className="text-muted">{t`Last saved`}</dt>
        <dd>
          <TimeStamp value={project.updatedAt} />
        </dd>
      </div>
    </dl>
  );
}
