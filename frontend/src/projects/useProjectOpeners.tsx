// How screens open the project panels: the editor (one at a time, for the draft held), the
// comparison of a refused save, and the lifecycle confirmations.
import type { MessageDescriptor } from '@lingui/core';
import { msg } from '@lingui/core/macro';
import { useLingui } from '@lingui/react';
import { useCallback } from 'react';

import { COMPARE_WIDTH, NARROW_WIDTH, STANDARD_WIDTH, useProjectPanels } from '../panels/ProjectPanels';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import type { ProjectDraft, ProjectRecord } from '../workspace/projectErrors';
import { ProjectCompare } from './ProjectCompare';
import { ProjectEditor } from './ProjectEditor';
import { ProjectLifecycleConfirm, type LifecycleAction } from './ProjectLifecycleConfirm';

const EDITOR_KEY = 'project-editor';

const NOTICES: Record<string, MessageDescriptor> = {
  otherDraft: msg`Save or explicitly discard your unsaved draft before editing another project.`,
  archived: msg`Archived projects are read-only. Restore the project before editing.`,
  lifecycleDraft: msg`Save or discard your unsaved draft before changing a project’s lifecycle.`,
};

const TITLES = {
  editProject: msg`Edit project`,
  newProject: msg`New project`,
  compare: msg`Compare saved and local versions`,
  delete: msg`Delete project`,
  archive: msg`Archive project`,
  restore: msg`Restore project`,
};

export function newDraft(project?: ProjectRecord): ProjectDraft {
  return {
    key: crypto.randomUUID(),
    projectId: project?.id,
    name: project?.name ?? '',
    description: project?.description ?? '',
    audience: project?.audience ?? '',
    voice: project?.voice ?? '',
    website: project?.website ?? '',
    version: project?.version ?? 0,
    error: '',
    fields: {},
    unavailable: false,
    busy: false,
  };
}

export interface ProjectOpeners {
  openEditor: (project?: ProjectRecord, parentId?: string) => void;
  openConflict: (parentId?: string) => void;
  openLifecycle: (project: ProjectRecord, action: LifecycleAction, parentId?: string) => void;
}

export function useProjectOpeners(): ProjectOpeners {
  const { i18n } = useLingui();
  const { openPanel, raise, busy } = useProjectPanels();
  const { draftRef, setDraft, setNotice } = useProjectWorkspace();

  const openEditor = useCallback<ProjectOpeners['openEditor']>(
    (project, parentId) => {
      if (busy()) return;
      const held = draftRef.current;
      if (held !== null) {
        if (held.projectId !== project?.id) {
          setNotice(i18n._(NOTICES.otherDraft!));
          return;
        }
      } else {
        if (project?.archived === true) {
          setNotice(i18n._(NOTICES.archived!));
          return;
        }
        setDraft(newDraft(project));
      }
      if (raise(EDITOR_KEY)) return;
      openPanel(
        () => i18n._(project === undefined ? TITLES.newProject : TITLES.editProject),
        (id) => <ProjectEditor panelId={id} />,
        parentId,
        STANDARD_WIDTH,
        EDITOR_KEY,
      );
    },
    [busy, draftRef, setDraft, setNotice, i18n, raise, openPanel],
  );

  const openConflict = useCallback<ProjectOpeners['openConflict']>(
    (parentId) => {
      openPanel(() => i18n._(TITLES.compare), (id) => <ProjectCompare panelId={id} />, parentId, COMPARE_WIDTH, 'project-compare');
    },
    [openPanel, i18n],
  );

  const openLifecycle = useCallback<ProjectOpeners['openLifecycle']>(
    (project, action, parentId) => {
      if (draftRef.current !== null) {
        setNotice(i18n._(NOTICES.lifecycleDraft!));
        return;
      }
      openPanel(
        () => i18n._(TITLES[action]),
        (id) => <ProjectLifecycleConfirm panelId={id} parentId={parentId} project={project} action={action} />,
        parentId,
        NARROW_WIDTH,
        `project-lifecycle:${project.id}:${action}`,
      );
    },
    [openPanel, draftRef, setNotice, i18n],
  );

  return { openEditor, openConflict, openLifecycle };
}
