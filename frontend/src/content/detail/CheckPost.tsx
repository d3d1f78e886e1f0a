// "Check this post": the backend says whether one variant of one revision is ready, and the
// person may record that they checked it. Recording never posts anything.
import { Trans, useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Checkbox } from '../../components/form/Checkbox';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { formatFull } from '../../i18n/time';
import { useAction } from '../../lib/useAction';
import { useRequest } from '../../lib/useRequest';
import { SheetFooter } from '../../panels/PanelFooters';
import { useProjectPanels } from '../../panels/ProjectPanels';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { useContentWorkspace } from '../../workspace/ContentWorkspace';
import { usePublishOpener } from '../../workspace/publishOpener';
import type { ContentRecord, ContentVariant } from '../../workspace/records';
import { contentSaveErrorText } from '../model/contentErrors';
import { readBlockers, readVariant, variantLabel, type Blocker } from './contentParts';
import { VariantPreview } from './VariantPreview';

interface Readiness {
  ready: boolean;
  version: number;
  dependencyToken: string;
  internalTitle: string;
  copy: ContentVariant | undefined;
  blockers: Blocker[];
  reviewedAt: string | undefined;
}

function readReadiness(answer: unknown): Readiness {
  const a = (answer ?? {}) as Record<string, unknown>;
  if (typeof a.version !== 'number' || typeof a.dependencyToken !== 'string') throw new Error('The readiness answer is incomplete');
  const review = typeof a.review === 'object' && a.review !== null ? (a.review as { reviewedAt?: unknown }) : undefined;
  return {
    ready: a.ready === true,
    version: a.version,
    dependencyToken: a.dependencyToken,
    internalTitle: typeof a.internalTitle === 'string' ? a.internalTitle : '',
    copy: readVariant(a.copy),
    blockers: readBlockers(a.blockers),
    reviewedAt: typeof review?.reviewedAt === 'string' ? review.reviewedAt : undefined,
  };
}

/** Whether the confirmation can be ticked. */
export function canConfirm(r: Readiness | undefined, busy: boolean, failed: boolean, paused: boolean): boolean {
  return r !== undefined && r.ready && r.blockers.length === 0 && r.reviewedAt === undefined && !busy && !failed && !paused;
}

export interface CheckPostProps {
  panelId: string;
  item: ContentRecord;
  revisionId: string;
  variantKey: string;
}

export function CheckPost({ panelId, item, revisionId, variantKey }: CheckPostProps) {
  const { t } = useLingui();
  const { request, paused, refresh: projectRefresh } = useProjectWorkspace();
  const content = useContentWorkspace();
  const { close } = useProjectPanels();
  const openPublish = usePublishOpener();
  const [ticked, setTicked] = useState(false);
  const [recorded, setRecorded] = useState<string | undefined>(undefined);
  const base = `/content/${encodeURIComponent(item.id)}/revisions/${encodeURIComponent(revisionId)}/variants/${encodeURIComponent(variantKey)}`;
  const read = useRequest(paused ? null : `${base}:${projectRefresh}:${content.refresh}`, async (signal) =>
    readReadiness(await request(`${base}/readiness`, { signal })),
  );
  const readiness = read.data;
  const reviewedAt = recorded ?? readiness?.reviewedAt;
  const channel = variantLabel(variantKey);
  const title = readiness?.internalTitle ?? item.currentRevision?.internalTitle ?? '';

  const mark = useAction(async (r: Readiness) => {
    try {
      const answer = (await request(`${base}/review`, {
        method: 'POST',
        body: JSON.stringify({ version: r.version, dependencyToken: r.dependencyToken, acknowledged: true }),
      })) as { reviewedAt?: unknown } | null;
      setRecorded(typeof answer?.reviewedAt === 'string' ? answer.reviewedAt : new Date().toISOString());
      content.invalidate();
    } catch (e) {
      setTicked(false);
      throw e;
    }
  });
  const loadError = read.error === null ? '' : contentSaveErrorText(read.error);
  const allowed = canConfirm(readiness === undefined ? undefined : { ...readiness, reviewedAt }, mark.busy, loadError !== '', paused);

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <p data-panel-focus tabIndex={-1} className="text-sm outline-none">
          <Trans>
            <strong>{title}</strong> · {channel} copy
          </Trans>
        </p>
        {read.loading && (
          <p role="status" className="text-sm text-muted">
            {t`Checking the copy and media…`}
          </p>
        )}
        {loadError !== '' && <Notice tone="bad">{loadError}</Notice>}
        {readiness !== undefined && <VariantPreview variant={readiness.copy} />}
        {readiness?.blockers.map((b, i) => (
          <Notice key={`${b.code}-${i}`} tone="bad">
            {b.message}
          </Notice>
        ))}
        {readiness?.ready === true && <Notice tone="ok">{t`The copy and media are ready. Each channel still checks its own rules when you publish.`}</Notice>}
        {reviewedAt !== undefined && <p className="text-sm">{t`Checked ${formatFull(reviewedAt)}.`}</p>}
        <Checkbox
          label={t`I checked the ${channel} copy and its media.`}
          checked={ticked || reviewedAt !== undefined}
          disabled={!allowed}
          onCheckedChange={(v) => setTicked(v === true)}
        />
        {mark.error !== null && <Notice tone="bad">{contentSaveErrorText(mark.error)}</Notice>}
        <div className="flex flex-col gap-1">
          <h4 className="text-sm font-semibold">{t`This doesn’t post anything`}</h4>
          <p className="text-sm text-muted">{t`To post, choose Publish… on the post. You confirm each channel there.`}</p>
        </div>
        <div className="flex flex-col gap-1 text-[13px]">
          <h4 className="text-sm font-semibold">{t`Details`}</h4>
          <p>
            {t`Version`}: {readiness?.version ?? item.version}
          </p>
          <p className="break-all">
            {t`Post ID`}: {item.id}
          </p>
          <p className="break-all">
            {t`Version ID`}: {revisionId}
          </p>
          <p>
            {t`Copy`}: {channel}
          </p>
        </div>
      </div>
      <SheetFooter>
        <Button
          disabled={!allowed || !ticked}
          loading={mark.busy}
          onClick={() => readiness !== undefined && void mark.run(readiness)}
        >
          {reviewedAt !== undefined ? t`Checked` : t`Mark as checked`}
        </Button>
        <Button type="outlined" onClick={read.reload}>
          {t`Check again`}
        </Button>
        {revisionId === item.currentRevisionId && (
          <Button
            type="outlined"
            disabled={openPublish === null || readiness === undefined || item.archivedAt !== null}
            onClick={() => openPublish?.({ contentId: item.id, projectId: item.projectId, parentPanel: panelId, fromPost: true })}
          >
            {t`Publish…`}
          </Button>
        )}
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Back to post`}
        </Button>
      </SheetFooter>
    </div>
  );
}
