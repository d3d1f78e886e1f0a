// The project editor sheet: the five profile fields of the held draft, saved with a version
// check so that a save never overwrites a newer one unseen.
import { useLingui } from '@lingui/react/macro';
import { useRef } from 'react';

import { Input, Textarea } from '../components/form/Input';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { usePanelGuard, useProjectPanels } from '../panels/ProjectPanels';
import { PanelFooter } from '../panels/PanelFooters';
import { PanelSaveError } from '../panels/PanelSaveError';
import { isAbortError } from '../lib/abort';
import { ApiError } from '../account/api';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import {
  latestProjectFromError,
  PROJECT_FIELD_TEXTS,
  PROJECT_FIELDS,
  projectDraftUnchanged,
  projectErrorText,
  projectFieldIssues,
  type ProjectDraft,
  type ProjectField,
  type ProjectRecord,
} from '../workspace/projectErrors';
import { addChip, checkDraft, chipAdded, firstErrorField, VOICE_CHIPS } from './projectForm';
import { useProjectOpeners } from './useProjectOpeners';

export const fieldId = (field: ProjectField) => `project-field-${field}`;

function focusField(field: ProjectField | undefined) {
  if (field === undefined) return;
  requestAnimationFrame(() => {
    const element = document.getElementById(fieldId(field));
    element?.scrollIntoView?.({ block: 'nearest' });
    element?.focus();
  });
}

/** The five fields of a draft, shared by the editor and the comparison. */
export function ProjectFields({ draft, withChips = false }: { draft: ProjectDraft; withChips?: boolean }) {
  const { t, i18n } = useLingui();
  const { setDraft } = useProjectWorkspace();
  const update = (field: ProjectField, value: string) =>
    setDraft((held) => (held === null || held.key !== draft.key ? held : { ...held, [field]: value }));
  const readOnly = draft.busy || draft.unavailable;
  return (
    <div className="flex flex-col gap-4">
      {PROJECT_FIELDS.map((field) => {
        const texts = PROJECT_FIELD_TEXTS[field];
        const common = {
          id: fieldId(field),
          label: i18n._(texts.label),
          error: draft.fields[field],
          value: draft[field],
          readOnly,
        };
        return (
          <div key={field} className="flex flex-col gap-2">
            {texts.multiline ? (
              <Textarea {...common} onChange={(e) => update(field, e.target.value)} />
            ) : (
              <Input {...common} type={field === 'website' ? 'url' : 'text'} onChange={(e) => update(field, e.target.value)} />
            )}
            {withChips && field === 'voice' && (
              <div className="flex flex-wrap gap-1.5" role="group" aria-label={t`Voice suggestions`}>
                {VOICE_CHIPS.map((descriptor) => {
                  const chip = i18n._(descriptor);
                  const added = chipAdded(draft.voice, chip);
                  return (
                    <Button
                      key={chip}
                      type="outlined"
                      size="small"
                      shape="round"
                      disabled={added || readOnly}
                      aria-label={added ? t`${chip} (already added)` : chip}
                      onClick={() => {
                        const next = addChip(draft.voice, chip);
                        if (next !== undefined) update('voice', next);
                      }}
                    >
                      {chip}
                    </Button>
                  );
                })}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}

export function ProjectEditor({ panelId }: { panelId: string }) {
  const { t } = useLingui();
  const { draft, draftRef, setDraft, records, remember, invalidate, setNotice, request, paused } = useProjectWorkspace();
  const { close } = useProjectPanels();
  const { openConflict } = useProjectOpeners();
  const saved = draft?.projectId === undefined ? undefined : records.get(draft.projectId);
  const savedRef = useRef(saved);
  savedRef.current = saved;

  usePanelGuard(panelId, () => {
    const held = draftRef.current;
    return held !== null && !projectDraftUnchanged(held, savedRef.current);
  });

  if (draft === null) {
    return (
      <div className="flex flex-col items-start gap-3 p-5" data-project-editor>
        <p data-panel-focus tabIndex={-1} className="outline-none">
          {t`This draft was saved or discarded.`}
        </p>
        <Button type="outlined" onClick={() => close(panelId)}>
          {t`Back`}
        </Button>
      </div>
    );
  }

  const save = async () => {
    const held = draftRef.current;
    if (held === null || held.busy || held.latest !== undefined || held.unavailable || paused) return;
    const { website, fields } = checkDraft(held);
    const checked: ProjectDraft = { ...held, website };
    if (Object.keys(fields).length > 0) {
      setDraft({ ...checked, fields, error: t`Check the highlighted fields.` });
      focusField(firstErrorField(fields));
      return;
    }
    const attempt = crypto.randomUUID();
    setDraft({ ...checked, fields: {}, error: '', busy: true, saveAttempt: attempt });
    const body: Record<string, unknown> = {
      name: checked.name.trim(),
      description: checked.description,
      audience: checked.audience,
      voice: checked.voice,
      website: checked.website,
    };
    const editing = checked.projectId !== undefined;
    if (editing) body.version = checked.version;
    const current = () => draftRef.current?.key === checked.key && draftRef.current.saveAttempt === attempt;
    try {
      const record = await request<ProjectRecord>(
        editing ? `/projects/${encodeURIComponent(checked.projectId!)}` : '/projects',
        { method: editing ? 'PUT' : 'POST', body: JSON.stringify(body) },
      );
      if (!current()) return;
      remember(record);
      invalidate();
      setDraft(null);
      const projectName = record.name;
      setNotice(t`Saved “${projectName}”.`);
      if (!editing) window.dispatchEvent(new CustomEvent('project-created', { detail: record }));
      close(panelId);
    } catch (e) {
      if (isAbortError(e) || !current()) return;
      const latest = latestProjectFromError(e);
      if (latest !== undefined) {
        remember(latest);
        if (latest.version > checked.version) invalidate();
      }
      const issues = projectFieldIssues(e);
      const gone = (e instanceof ApiError && e.status === 404) || latest?.archived === true;
      setDraft((now) =>
        now === null || now.key !== checked.key
          ? now
          : {
              ...now,
              busy: false,
              saveAttempt: undefined,
              fields: issues,
              error: projectErrorText(e),
              latest,
              unavailable: gone || now.unavailable,
            },
      );
      focusField(firstErrorField(issues));
      if (latest !== undefined) setTimeout(() => openConflict(panelId), 0);
    }
  };

  const creating = draft.projectId === undefined;
  return (
    <form
      data-project-editor
      className="flex min-h-full flex-col"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <div className="flex flex-col gap-4 p-5">
        {draft.latest !== undefined && (
          <Notice
            tone="warn"
            action={
              <Button type="outlined" size="small" onClick={() => openConflict(panelId)}>
                {t`Compare latest version`}
              </Button>
            }
          >
            {t`The latest saved version must be reviewed explicitly. Your editable local fields remain intact.`}
          </Notice>
        )}
        {draft.unavailable && (
          <Notice tone="warn">
            {t`This project is archived or deleted. Your draft is retained, but it cannot overwrite the saved project. Discard it when you no longer need these entries.`}
          </Notice>
        )}
        <PanelSaveError>{draft.error}</PanelSaveError>
        <ProjectFields draft={draft} withChips />
      </div>
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        primary={
          <Button
            htmlType="submit"
            loading={draft.busy}
            disabled={draft.latest !== undefined || draft.unavailable || paused}
          >
            {creating ? t`Create project` : t`Save project`}
          </Button>
        }
      />
    </form>
  );
}
