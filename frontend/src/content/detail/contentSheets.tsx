// The content screens' sheets, opened through the panel stack: a post's detail, and from it the
// lifecycle, history, version and check sheets.
import { msg } from '@lingui/core/macro';
import { useLingui } from '@lingui/react';
import { useCallback, useMemo } from 'react';

import { NARROW_WIDTH, STANDARD_WIDTH, useProjectPanels } from '../../panels/ProjectPanels';
import type { ProjectRecord } from '../../workspace/projectErrors';
import type { ContentRecord } from '../../workspace/records';
import { EarlierVersions } from '../history/EarlierVersions';
import { VersionView } from '../history/VersionView';
import { useContentEditorOpener } from '../list/standIn';
import { CheckPost } from './CheckPost';
import { ContentDetail } from './ContentDetail';
import { ContentLifecycle, type ContentAction } from './ContentLifecycle';

const TITLES = {
  detail: msg`Post`,
  history: msg`Earlier versions`,
  check: msg`Check this post`,
  archive: msg`Archive`,
  restore: msg`Restore`,
  delete: msg`Delete`,
};

export function detailKey(contentId: string): string {
  return `content:${contentId}`;
}

export interface ContentSheets {
  openDetail: (contentId: string, project: ProjectRecord, userId: string) => void;
  openLifecycle: (item: ContentRecord, action: ContentAction, parentId: string) => void;
  openHistory: (item: ContentRecord, project: ProjectRecord, parentId: string) => void;
  openCheck: (item: ContentRecord, revisionId: string, variantKey: string, parentId: string) => void;
}

export function useContentSheets(): ContentSheets {
  const { i18n } = useLingui();
  const { openPanel, raise } = useProjectPanels();
  const editor = useContentEditorOpener();

  const openCheck = useCallback<ContentSheets['openCheck']>(
    (item, revisionId, variantKey, parentId) => {
      openPanel(
        () => i18n._(TITLES.check),
        (id) => <CheckPost panelId={id} item={item} revisionId={revisionId} variantKey={variantKey} />,
        parentId,
        STANDARD_WIDTH,
        `content-check:${item.id}:${revisionId}:${variantKey}`,
      );
    },
    [openPanel, i18n],
  );

  const openHistory = useCallback<ContentSheets['openHistory']>(
    (item, project, parentId) => {
      const onView = (historyId: string, revisionId: string, number: number) =>
        openPanel(
          () => i18n._(msg`Version ${number}`),
          (id) => (
            <VersionView
              contentId={item.id}
              revisionId={revisionId}
              projectArchived={project.archived}
              onCheck={(rev, key) => openCheck(item, rev, key, id)}
              onRestore={(revision, latest) => editor.open({ projectId: project.id, item: latest, revision, parentId: id })}
            />
          ),
          historyId,
          STANDARD_WIDTH,
          `content-version:${item.id}:${revisionId}`,
        );
      openPanel(
        () => i18n._(TITLES.history),
        (id) => <EarlierVersions contentId={item.id} onView={(row) => onView(id, row.id, row.number)} />,
        parentId,
        STANDARD_WIDTH,
        `content-history:${item.id}`,
      );
    },
    [openPanel, i18n, openCheck, editor],
  );

  const openLifecycle = useCallback<ContentSheets['openLifecycle']>(
    (item, action, parentId) => {
      openPanel(() => i18n._(TITLES[action]), (id) => <ContentLifecycle panelId={id} item={item} action={action} />, parentId, NARROW_WIDTH, `content-life:${item.id}`);
    },
    [openPanel, i18n],
  );

  const openDetail = useCallback<ContentSheets['openDetail']>(
    (contentId, project, userId) => {
      if (raise(detailKey(contentId))) return;
      openPanel(
        () => i18n._(TITLES.detail),
        (id) => <ContentDetail panelId={id} contentId={contentId} project={project} userId={userId} />,
        undefined,
        STANDARD_WIDTH,
        detailKey(contentId),
      );
    },
    [openPanel, raise, i18n],
  );

  return useMemo(() => ({ openDetail, openLifecycle, openHistory, openCheck }), [openDetail, openLifecycle, openHistory, openCheck]);
}
