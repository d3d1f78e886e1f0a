// The "Review proposed changes" sheet: the person accepts or declines each change an audit
// proposed for the site folder, and one press sends all decisions at once.
import { msg } from '@lingui/core/macro';
import { useLingui as useLinguiRuntime } from '@lingui/react';
import { Trans, useLingui } from '@lingui/react/macro';
import { useEffect, useRef } from 'react';

import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { Skeleton } from '../../components/ui/Skeleton';
import { errorText } from '../../lib/errorText';
import { PanelFooter } from '../../panels/PanelFooters';
import { usePanelGuard, useProjectPanels } from '../../panels/ProjectPanels';
import { ChangeCard } from './ChangeCard';
import { buttonKind, changeScore, conflictOf, frozenKind, newerProposal, type ReviewProposalView } from './model';
import { shortenHome } from '../paths';
import { reviewStateLoad } from '../stores';
import { useLatestAuditChecks } from './source';
import { buttonText, dayText, frozenTexts, hintText, progressTexts } from './texts';
import { useReview, type ReviewValue } from './useReview';

/** The project a review belongs to. */
export interface ReviewProject {
  id: string;
  name: string;
}

const SHEET_TITLE = msg`Review proposed changes`;
const SHEET_WIDTH = 600;
const CODE = 'font-mono text-[12.5px] break-all';

/** Opens the review, on the given snapshot's changes while they wait, else on the first that wait. */
export function useOpenReviewSheet(project: ReviewProject): (snapshotId?: string) => void {
  const { i18n } = useLinguiRuntime();
  const { openPanel } = useProjectPanels();
  return (snapshotId?: string) => {
    openPanel(
      () => i18n._(SHEET_TITLE),
      (panelId) => <ReviewSheet projectId={project.id} snapshotId={snapshotId} panelId={panelId} />,
      undefined,
      SHEET_WIDTH,
      `visibility-review\n${project.id}`,
    );
  };
}

function Explain({ opened }: { opened: ReviewProposalView }) {
  const folder = shortenHome(opened.siteFolder) || '–';
  const current = opened.branch;
  if (!opened.git) {
    return (
      <Trans>
        <code className={CODE}>{folder}</code> isn’t a git folder, so accepted changes are written straight into it. orvanta keeps each original on this computer, outside the folder, so you can undo a change until the next audit. Nothing goes live until you upload your site.
      </Trans>
    );
  }
  if (current === null) {
    return (
      <Trans>
        Accepted changes are committed to a new branch, <code className={CODE}>orvanta/visibility-…</code>, in <code className={CODE}>{folder}</code>. Your current branch and your live site stay as they are. Merge and deploy when you’re ready.
      </Trans>
    );
  }
  return (
    <Trans>
      Accepted changes are committed to a new branch, <code className={CODE}>orvanta/visibility-…</code>, in <code className={CODE}>{folder}</code>. Your current branch ({current}) and your live site stay as they are. Merge and deploy when you’re ready.
    </Trans>
  );
}

/** Why nothing was written: brought into view, as the button that sent it is pinned below the changes. */
function RefusedNotice({ notice }: { notice: NonNullable<ReviewValue['notice']> }) {
  const { t } = useLingui();
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: 'nearest' });
  }, [notice]);
  return (
    <div ref={ref}>
      <Notice tone="bad" title={t`Nothing was written`} data-review-refused="">
        {notice.kind === 'stale' ? t`Some accepted changes no longer fit their files. Nothing was written; decline them or leave them for the next audit.` : notice.message}
      </Notice>
    </div>
  );
}

function StateNotices({ review }: { review: ReviewValue }) {
  const { t } = useLingui();
  const { opened, frozen, blocked, entry, notice } = review;
  if (opened === null) return null;
  const folder = shortenHome(opened.siteFolder);
  const kind = frozen ? frozenKind(entry.state, opened) : null;
  const texts = kind === null ? null : frozenTexts(kind);
  const again = () => review.reopen(kind === 'newer' ? newerProposal(entry.state, opened) : review.current);
  return (
    <>
      {texts !== null && (
        <Notice tone="warn" title={texts.title} data-review-frozen={kind ?? undefined}>
          <p>{texts.body}</p>
          {texts.action !== null && (
            <Button type="outlined" size="small" onClick={again}>
              {texts.action}
            </Button>
          )}
        </Notice>
      )}
      {!frozen && blocked && (
        <Notice tone="warn" title={t`The site folder changed since this audit`} data-review-blocked="">
          {t`These changes were prepared for ${folder}. Set that folder again in Audit settings, or wait for the next audit to propose them for the folder set now.`}
        </Notice>
      )}
      {notice !== null && <RefusedNotice notice={notice} />}
    </>
  );
}

function Changes({ review, projectId }: { review: ReviewValue; projectId: string }) {
  const checks = useLatestAuditChecks(projectId);
  const rules = { frozen: review.frozen, blocked: review.blocked, desktop: review.desktop };
  return (
    <ul className="flex flex-col gap-3">
      {review.listed.map((change) => (
        <ChangeCard
          key={change.id}
          change={change}
          choice={review.choices[change.id]}
          conflict={conflictOf(change, review.conflicts)}
          rules={rules}
          diff={review.diffs[change.id]}
          expanded={review.expanded.has(change.id)}
          score={changeScore(change, checks)}
          onChoose={(choice) => review.choose(change.id, choice)}
          onToggle={() => review.toggle(change)}
        />
      ))}
    </ul>
  );
}

function Footer({ review, panelId }: { review: ReviewValue; panelId: string }) {
  const { close } = useProjectPanels();
  const opened = review.opened!;
  const progress = progressTexts(review.tally);
  const button = buttonKind(review.tally, opened.git);
  return (
    <>
      <div className="flex flex-col gap-1 px-5 pb-3 text-[13px] text-muted">
        <p data-review-hint="">{hintText(review.tally, opened.git, shortenHome(opened.siteFolder))}</p>
        {review.tally.left > 0 && <p data-review-left="">{progress.left}</p>}
      </div>
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        primary={
          <Button data-review-send="" loading={review.busy} disabled={!review.sendable} onClick={() => void review.send()}>
            {buttonText(button)}
          </Button>
        }
      />
    </>
  );
}

function Waiting({ review, projectId, panelId }: { review: ReviewValue; projectId: string; panelId: string }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { entry } = review;
  if (entry.status === 'browser') return <Notice tone="info">{t`Only the desktop app can do this.`}</Notice>;
  if (entry.status === 'error' && entry.state === undefined) {
    return (
      <Notice tone="bad" title={t`Couldn’t read the proposed changes`}>
        <p>{errorText(entry.error)}</p>
        <Button type="outlined" size="small" onClick={() => void reviewStateLoad(projectId)}>
          {t`Try again`}
        </Button>
      </Notice>
    );
  }
  if (review.pinned === null) return <Skeleton className="h-24 w-full" />;
  return (
    <div data-review-empty="" className="flex flex-col items-start gap-3">
      <Notice tone="ok" title={t`Nothing waits for you`}>
        {t`Every proposed change has been decided. The next audit proposes new ones if it finds something to fix.`}
      </Notice>
      <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
        {t`Close`}
      </Button>
    </div>
  );
}

export interface ReviewSheetProps {
  projectId: string;
  snapshotId: string | undefined;
  panelId: string;
}

export function ReviewSheet({ projectId, snapshotId, panelId }: ReviewSheetProps) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const review = useReview(projectId, snapshotId, () => close(panelId));
  usePanelGuard(panelId, review.unsaved);
  const { opened } = review;
  if (opened === null) {
    return (
      <div className="flex flex-col gap-4 px-5 py-4">
        <Waiting review={review} projectId={projectId} panelId={panelId} />
      </div>
    );
  }
  const day = dayText(opened.proposedAt);
  const progress = progressTexts(review.tally);
  return (
    <div data-review-sheet={opened.snapshotId} className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 px-5 py-4">
        <div className="flex flex-col gap-1.5">
          <h3 tabIndex={-1} data-panel-focus className="text-[15px] font-semibold outline-none">
            {t`Audit · ${day}`}
          </h3>
          <p className="text-[13px] text-muted">
            <Explain opened={opened} />
          </p>
        </div>
        <StateNotices review={review} />
        <p data-review-progress="" className="flex flex-wrap gap-x-3 text-[13px]">
          <span className="font-medium">{progress.decided}</span>
          <span className="text-muted">{progress.split}</span>
        </p>
        <Changes review={review} projectId={projectId} />
      </div>
      <div className="sticky bottom-0 z-10 mt-auto border-t border-border bg-surface/95 pt-3 backdrop-blur-sm">
        <Footer review={review} panelId={panelId} />
      </div>
    </div>
  );
}
