// Opening the Publish sheet: the project panels' way, and the opener content screens call through
// the workspace without importing publishing.
import { useLingui } from '@lingui/react/macro';
import { useCallback, useEffect } from 'react';

import { STANDARD_WIDTH, useProjectPanels } from '../../panels/ProjectPanels';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { registerPublishOpener, type PublishTarget } from '../../workspace/publishOpener';
import { platformName } from '../model';
import { registerReviewOpener, type ReviewTarget } from '../requests/reviewOpener';
import { PublishSheet } from './PublishSheet';
import { ReviewSheet } from './ReviewSheet';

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

/** Opens the review sheet of one platform for a post's revision. */
export function useOpenReview(): (target: ReviewTarget) => void {
  const { t } = useLingui();
  const { openPanel } = useProjectPanels();
  return useCallback(
    ({ platform, projectId, contentId, revisionId, variant, request, parentPanel }: ReviewTarget) => {
      const name = platformName(platform);
      openPanel(
        () => t`Publish to ${name}`,
        (id) => <ReviewSheet panelId={id} platform={platform} projectId={projectId} contentId={contentId} revisionId={revisionId} variant={variant} request={request} />,
        parentPanel,
        STANDARD_WIDTH,
        `review:${platform}:${contentId}:${request?.requestId ?? ''}`,
      );
    },
    [openPanel, t],
  );
}

/** Lets the content screens and the requests open the publishing sheets while the workspace's panels are there. */
export function PublishSheetHost() {
  const open = useOpenPublish();
  const openReview = useOpenReview();
  useEffect(() => registerPublishOpener(open), [open]);
  useEffect(() => registerReviewOpener(openReview), [openReview]);
  return null;
}
