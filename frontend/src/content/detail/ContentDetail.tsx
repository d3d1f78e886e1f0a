// A post's detail sheet: where it stands, its labels, its copy, and what can be done with it.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useRef, useState } from 'react';

import { ApiError } from '../../account/api';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { formatFull } from '../../i18n/time';
import { useRequest } from '../../lib/useRequest';
import { SheetFooter } from '../../panels/PanelFooters';
import { useProjectPanels } from '../../panels/ProjectPanels';
import { getPlace, updatePlace } from '../../state/uiState';
import { useContentWorkspace } from '../../workspace/ContentWorkspace';
import { openSessionHandlers } from '../../workspace/openSession';
import { usePublishOpener } from '../../workspace/publishOpener';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../../workspace/projectErrors';
import type { ContentRecord } from '../../workspace/records';
import { LabelEditor } from '../labels/LabelEditor';
import { duplicateName, stageOf } from '../list/listRules';
import { contentSaveErrorText } from '../model/contentErrors';
import { usePlacements } from '../model/placements';
import { DetailType } from '../editor/DetailType';
import { useContentEditorOpener } from '../editor/openEditor';
import { readContentRecord, reviewOf, variantLabel } from './contentParts';
import { useContentSheets } from './contentSheets';
import { CopyPreview, shownVariant, StageStrip } from './DetailParts';

export interface ContentDetailProps {
  panelId: string;
  contentId: string;
  project: ProjectRecord;
  userId: string;
}

/** Keeps the post in the user's remembered place while its sheet is open. */
function useRememberedPost(userId: string, contentId: string) {
  useEffect(() => {
    updatePlace(userId, { postId: contentId });
    return () => {
      if (getPlace(userId)?.postId === contentId) updatePlace(userId, { postId: undefined });
    };
  }, [userId, contentId]);
}

function DetailsList({ item, variant }: { item: ContentRecord; variant: string }) {
  const { t } = useLingui();
  const review = reviewOf(item, variant);
  return (
    <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-[13px]">
      <dt className="text-muted">{t`Version`}</dt>
      <dd>{item.version}</dd>
      <dt className="text-muted">{t`Checked copy`}</dt>
      <dd>{review === undefined ? t`Not checked` : `${variantLabel(review.variantKey)} · ${formatFull(review.reviewedAt)}`}</dd>
      <dt className="text-muted">{t`Post ID`}</dt>
      <dd className="break-all">{item.id}</dd>
    </dl>
  );
}

export function ContentDetail({ panelId, contentId, project, userId }: ContentDetailProps) {
  const { t } = useLingui();
  const { request, paused } = useProjectWorkspace();
  const content = useContentWorkspace();
  const { close } = useProjectPanels();
  const sheets = useContentSheets();
  const editor = useContentEditorOpener();
  const { placements } = usePlacements(project);
  const [chosenVariant, setVariant] = useState('shared');
  const openPublish = usePublishOpener();
  // The remembered place said the Publish sheet was open: it opens again once the post is read.
  const publishAgain = useRef(getPlace(userId)?.postId === contentId && getPlace(userId)?.publish === true);
  useRememberedPost(userId, contentId);

  const path = `/content/${encodeURIComponent(contentId)}`;
  const read = useRequest(paused ? null : `${path}:${content.refresh}`, async (signal) => {
    const record = readContentRecord(await request(path, { signal }));
    if (record === undefined) throw new Error('The content answer is incomplete');
    content.remember(record);
    return record;
  });
  // A post gone (deleted here or in another window) takes its sheet with it.
  const gone = read.error instanceof ApiError && read.error.status === 404;
  useEffect(() => {
    if (gone) close(panelId);
  }, [gone, close, panelId]);

  const item = readContentRecord(content.records.get(contentId)) ?? read.data;
  const canReopen = item !== undefined && item.archivedAt === null && !project.archived && openPublish !== null && !paused;
  useEffect(() => {
    if (!publishAgain.current || !canReopen) return;
    publishAgain.current = false;
    openPublish({ contentId, projectId: project.id, parentPanel: panelId, fromPost: true });
  }, [canReopen, openPublish, contentId, project.id, panelId]);
  if (item === undefined) {
    return (
      <div className="flex flex-col gap-3 p-5">
        {read.error === null ? (
          <p role="status" data-panel-focus tabIndex={-1} className="text-sm text-muted outline-none">
            {t`Loading latest saved content`}
          </p>
        ) : (
          <Notice
            tone="bad"
            title={t`Could not load this item`}
            action={
              <Button type="outlined" size="small" onClick={read.reload}>
                {t`Retry detail`}
              </Button>
            }
          >
            {contentSaveErrorText(read.error)}
          </Notice>
        )}
      </div>
    );
  }

  // The check, its mark and the details follow the copy the preview shows: a post without a shared
  // copy is checked for the variant it has.
  const variant = shownVariant(item, chosenVariant);
  const placement = placements.get(item.id);
  const stage = stageOf(placement?.stage, item.reviewRecorded);
  const archived = item.archivedAt !== null;
  const blocked = archived || project.archived || content.draft !== null || paused;
  const updated = formatFull(item.updatedAt);
  const state = archived ? t`Archived` : stage === 'published' ? t`Published` : stage === 'scheduled' ? t`Scheduled` : t`Not published yet`;
  const checked = reviewOf(item, variant) !== undefined;
  const publishOff = openPublish === null || read.error !== null || archived || project.archived || content.draft !== null || paused;
  const publish = () => openPublish?.({ contentId: item.id, projectId: project.id, parentPanel: panelId, fromPost: true });

  const title = item.currentRevision?.internalTitle ?? item.internalTitle;

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <h3 data-panel-focus tabIndex={-1} className="text-base font-semibold break-words outline-none">
          {title}
        </h3>
        <StageStrip stage={stage} />
        <p className="text-[13px] text-muted">{t`${state} · updated ${updated}`}</p>
        {item.sessionId !== null && item.sessionId !== undefined && (
          <Button size="small" type="text" className="self-start" onClick={() => openSessionHandlers.open(item.sessionId!)}>
            {t`Open the session that made it`}
          </Button>
        )}
        {item.contentType !== null && (
          <DetailType
            contentId={item.id}
            type={item.contentType}
            typeSource={item.contentTypeSource}
            destinations={placement?.destinations ?? []}
            blocked={blocked}
            onChange={() => editor.open({ projectId: project.id, item, parentId: panelId, focus: 'change-type' })}
          />
        )}
        <LabelEditor projectId={project.id} item={item} readOnly={project.archived || archived} />
        {placement?.failed === true && (
          <Notice tone="bad" title={t`A destination needs attention`}>
            {t`Open Publishing to see which publication failed and why. Destinations that already published are never retried.`}
          </Notice>
        )}
        <CopyPreview item={item} variant={variant} onVariant={setVariant} />
        <Button type="outlined" size="small" className="self-start" onClick={() => sheets.openHistory(item, project, panelId)}>
          {t`Earlier versions`}
        </Button>
        <p className="text-[12px] text-muted">{t`See or restore an earlier version of this post`}</p>
        <p className="text-[13px]">{t`Nothing is posted until you confirm it for a channel.`}</p>
        <section className="flex flex-col gap-2">
          <h4 className="text-sm font-semibold">{t`Details`}</h4>
          <Button type="outlined" size="small" className="self-start" onClick={() => sheets.openCheck(item, item.currentRevisionId, variant, panelId)}>
            {t`Check this post`}
          </Button>
          <p className="text-[12px] text-muted">{checked ? t`Checked. Optional; it doesn’t post anything` : t`Optional; it doesn’t post anything`}</p>
          <DetailsList item={item} variant={variant} />
        </section>
      </div>
      <SheetFooter>
        <Button disabled={publishOff} onClick={publish}>
          {t`Publish…`}
        </Button>
        <Button type="outlined" disabled={blocked} onClick={() => editor.open({ projectId: project.id, item, parentId: panelId })}>
          {t`Edit`}
        </Button>
        <Button
          type="outlined"
          disabled={project.archived || content.draft !== null || paused}
          onClick={() =>
            editor.open({
              projectId: project.id,
              item,
              revision: { ...item.currentRevision, internalTitle: duplicateName(title) },
              labels: item.labels,
              duplicate: true,
              parentId: panelId,
            })
          }
        >
          {t`Duplicate`}
        </Button>
        <Button type="outlined" color="neutral" disabled={project.archived} onClick={() => sheets.openLifecycle(item, archived ? 'restore' : 'archive', panelId)}>
          {archived ? t`Restore` : t`Archive`}
        </Button>
        <Button type="outlined" danger onClick={() => sheets.openLifecycle(item, 'delete', panelId)}>
          {t`Delete`}
        </Button>
      </SheetFooter>
    </div>
  );
}
