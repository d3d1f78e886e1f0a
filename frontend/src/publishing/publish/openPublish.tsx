// Opening the Publish sheet: the project panels' way, and the opener content screens call through
// the workspace without importing publishing.
import { useLingui } from '@lingui/react/macro';
import { useCallback, useEffect } from 'react';

import { useProjectPanels } from '../../panels/ProjectPanels';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { registerPublishOpener, type PublishTarget } from '../../workspace/publishOpener';
import { PublishSheet } from './PublishSheet';

export const PUBLISH_WIDTH = 520;

export function publishKey(contentId: string): string {
  return `publish:${contentId}`;
}

/** `openPublish` opens the sheet for the post's current revision, or raises the one open. */
export function useOpenPublish(): (target: PublishTarget) => void {
  const { t } = useLingui();
  const { openPanel, raise } = useProjectPanels();
  const { session } = useProjectWorkspace();
  const userId = session.user.id;
  return useCallback(
    ({ contentId, projectId, parentPanel, fromPost }: PublishTarget) => {
      if (raise(publishKey(contentId))) return;
      openPanel(
        () => t`Publish`,
        (id) => <PublishSheet panelId={id} contentId={contentId} projectId={projectId} userId={userId} fromPost={fromPost === true} />,
        parentPanel,
        PUBLISH_WIDTH,
        publishKey(contentId),
      );
    },
    [openPanel, raise, t, userId],
  );
}

/** Lets the content screens open the Publish sheet while the workspace's panels are there. */
export function PublishSheetHost() {
  const open = useOpenPublish();
  useEffect(() => registerPublishOpener(open), [open]);
  return null;
}
