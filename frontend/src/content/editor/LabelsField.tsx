// The labels of the post in the editor: a new post's go out with its first save, a saved post's
// are saved at once.
import { useLingui } from '@lingui/react/macro';

import { useContentWorkspace } from '../../workspace/ContentWorkspace';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { LabelEditor } from '../labels/LabelEditor';
import { changeDraft, type ContentDraft } from './draft';
import { fieldDomId } from './useSaveDraft';
import { useEditorWorkspace } from './workspace';

export function LabelsField({ draft }: { draft: ContentDraft }) {
  const { t } = useLingui();
  const { setDraft } = useEditorWorkspace();
  const { records } = useContentWorkspace();
  const archived = useProjectWorkspace().records.get(draft.projectId)?.archived === true;
  const item = draft.id === undefined ? undefined : records.get(draft.id);
  const invalid = draft.invalid.labels !== undefined;
  return (
    <section className="flex flex-col gap-2" id={fieldDomId('labels')} tabIndex={-1} aria-label={t`Labels`}>
      {draft.id === undefined ? (
        <LabelEditor
          projectId={draft.projectId}
          readOnly={archived || draft.busy}
          labels={draft.labels}
          onChange={(labels) => setDraft((held) => (held === null || held.key !== draft.key ? held : changeDraft(held, { labels: [...labels] })))}
        />
      ) : (
        item !== undefined && <LabelEditor projectId={draft.projectId} readOnly={archived} item={item} />
      )}
      {invalid && (
        <p role="alert" className="text-sm text-bad">
          {t`Check the labels: use letters, digits, - _ and . with at most one : between two parts.`}
        </p>
      )}
    </section>
  );
}
