// One finding: what it is, where the audit saw it, and the one thing to do about it now.
import { Trans, useLingui } from '@lingui/react/macro';
import { useMemo, type ReactNode } from 'react';

import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { errorText } from '../../lib/errorText';
import { isDesktop } from '../../lib/ipc';
import { useAction } from '../../lib/useAction';
import { SheetFooter } from '../../panels/PanelFooters';
import { useProjectPanels } from '../../panels/ProjectPanels';
import { openSessionHandlers } from '../../workspace/openSession';
import type { ProjectRecord } from '../../workspace/projectErrors';
import { visibilityCommands } from '../bridge';
import { shortenHome } from '../paths';
import { useOpenAuditSettings } from '../setup/AuditSettingsSheet';
import { useOpenVisibilitySetup } from '../setup/openSetup';
import { useOpenReviewSheet } from '../review/ReviewSheet';
import { reviewStateLoad } from '../stores';
import { showVisibilityToast } from '../toast';
import { useAuditData } from './data';
import { dayOf, impactLabel } from './labels';
import { addressWithoutScheme, findingRows, type FindingRow } from './model';

interface Plan {
  title: string;
  body?: ReactNode;
  action?: ReactNode;
  tone?: 'info' | 'ok' | 'warn' | 'neutral';
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-1">
      <h3 className="text-xs font-semibold tracking-wide text-faint uppercase">{title}</h3>
      {children}
    </section>
  );
}

// Agents write these texts: they are shown as text, line breaks kept, never as markup.
const Plain = ({ text }: { text: string }) => <p className="text-sm whitespace-pre-wrap text-text">{text}</p>;

function useFindingActions(project: ProjectRecord, row: FindingRow | undefined, panelId: string) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const undo = useAction(async () => {
    const match = row?.change;
    if (match === undefined) return;
    await visibilityCommands.undo(project.id, match.proposal.snapshotId, match.change.id);
    await reviewStateLoad(project.id);
    const file = match.change.file ?? '–';
    showVisibilityToast(t`Change undone · ${file} is as it was`);
  });
  const dismiss = useAction(async () => {
    if (row === undefined) return;
    await visibilityCommands.dismiss(project.id, row.key);
    await reviewStateLoad(project.id);
    close(panelId);
    showVisibilityToast(t`Suggestion dismissed`);
  });
  const copyBranch = async (branch: string) => {
    try {
      if (navigator.clipboard === undefined) throw new Error('no clipboard');
      await navigator.clipboard.writeText(branch);
      showVisibilityToast(t`Branch name copied`);
    } catch {
      showVisibilityToast(branch);
    }
  };
  return { undo, dismiss, copyBranch };
}

function usePlan(project: ProjectRecord, row: FindingRow | undefined, panelId: string, hasAutomation: boolean): { plan: Plan | undefined; failure: unknown } {
  const { t } = useLingui();
  const openReview = useOpenReviewSheet(project);
  const openSettings = useOpenAuditSettings(project);
  const openSetup = useOpenVisibilitySetup(project);
  const { undo, dismiss, copyBranch } = useFindingActions(project, row, panelId);
  const failure = undo.error ?? dismiss.error;
  if (row === undefined) return { plan: undefined, failure };
  const day = dayOf(row.at) ?? '–';
  const match = row.change;
  const folder = shortenHome(match?.proposal.siteFolder ?? '–');
  const desktop = isDesktop();
  switch (row.status) {
    case 'review':
      return {
        failure,
        plan: {
          tone: 'info',
          title: t`A fix is ready for you`,
          body: desktop ? undefined : t`Accepting changes needs the desktop app.`,
          action: (
            <Button size="small" disabled={!desktop} onClick={() => openReview(match?.proposal.snapshotId)}>
              {t`Review fix`}
            </Button>
          ),
        },
      };
    case 'fixable':
      return {
        failure,
        plan: {
          tone: 'info',
          title: t`Fixable with your site folder`,
          body: t`With your site’s folder, the next audit prepares this fix for you to accept.`,
          action: (
            <Button size="small" type="outlined" onClick={() => (hasAutomation ? openSettings() : openSetup('visibility'))}>
              {t`Add folder`}
            </Button>
          ),
        },
      };
    case 'accepted': {
      const applied = match?.change.applied;
      const committed = applied?.kind === 'commit' || (applied?.kind === undefined && match?.proposal.git === true);
      if (committed) {
        const branch = applied?.branch ?? match?.proposal.branch ?? '–';
        return {
          failure,
          plan: {
            tone: 'ok',
            title: t`Accepted · not live yet`,
            body: (
              <Trans>
                You accepted the fix on {day}. It is on the branch <code className="font-mono text-[13px]">{branch}</code> in {folder}. Merge and deploy it when you’re ready; the next audit checks it.
              </Trans>
            ),
            action: (
              <Button size="small" type="outlined" onClick={() => void copyBranch(branch)}>
                {t`Copy branch name`}
              </Button>
            ),
          },
        };
      }
      const undoable = match?.change.undoable === true;
      const why = match?.change.undoMessage;
      return {
        failure,
        plan: {
          tone: 'ok',
          title: t`Accepted · not live yet`,
          body: (
            <>
              {t`You accepted the fix on ${day}. It was written into ${folder}. It goes live when you upload your site; the next audit checks it.`}
              {!undoable && why !== undefined && <span className="mt-1 block">{why}</span>}
            </>
          ),
          action: undoable ? (
            <Button size="small" type="outlined" loading={undo.busy} onClick={() => void undo.run()}>
              {t`Undo`}
            </Button>
          ) : undefined,
        },
      };
    }
    case 'declined':
      return { failure, plan: { tone: 'neutral', title: t`You declined this fix`, body: t`You declined it on ${day}, so it isn’t proposed again while this check fails.` } };
    case 'suggest':
      return {
        failure,
        plan: {
          tone: 'info',
          title: t`A suggestion for you`,
          body: t`orvanta doesn’t submit, post or email anything for you. Do it when it suits you; the audit doesn’t check it.`,
          action: (
            <Button size="small" type="outlined" loading={dismiss.busy} onClick={() => void dismiss.run()}>
              {t`Dismiss suggestion`}
            </Button>
          ),
        },
      };
    case 'resolved':
      return {
        failure,
        plan: {
          tone: 'ok',
          title: t`Resolved`,
          body: row.note === 'fixed' && row.at !== undefined ? t`Fixed by your change accepted on ${day}. The latest audit passes this check.` : t`The latest audit passes this check.`,
        },
      };
    case 'open':
      if (row.note === 'opinion') return { failure, plan: { tone: 'neutral', title: t`The agent’s opinion, not a check` } };
      if (row.note === 'waits')
        return {
          failure,
          plan: {
            tone: 'warn',
            title: t`Fix waits for the site folder`,
            body: t`A fix is ready, but the site folder isn’t there. Choose it again to review the fix.`,
            action: (
              <Button size="small" type="outlined" onClick={openSettings}>
                {t`Audit settings`}
              </Button>
            ),
          },
        };
      return { failure, plan: undefined };
  }
}

export function FindingSheet({ project, rowKey, panelId }: { project: ProjectRecord; rowKey: string; panelId: string }) {
  const { t, i18n } = useLingui();
  const data = useAuditData(project.id);
  const { latest, previous, review } = data;
  const row = useMemo(
    () => (latest === undefined ? undefined : findingRows(latest, previous, review, i18n.locale).find((r) => r.key === rowKey)),
    [latest, previous, review, i18n.locale, rowKey],
  );
  const { plan, failure } = usePlan(project, row, panelId, review.automationId !== undefined);
  if (row === undefined || latest === undefined) return <div className="px-5 py-4 text-sm text-muted">–</div>;
  const { finding } = row;
  const audit = row.group === 'resolved' ? previous : latest;
  // The score's short name (SEO, AEO) is the same in every language.
  const score = row.score?.toUpperCase();
  const points = row.points ?? '–';
  const impact = impactLabel(i18n, finding.impact);
  const what = row.change?.change.what ?? finding.change;
  const why = row.change?.change.why ?? finding.why;
  const version = audit?.checklistVersion ?? '–';
  const auditAt = dayOf(audit?.auditedAt) ?? '–';
  const address = finding.url === undefined ? undefined : addressWithoutScheme(finding.url);
  const seenWhere = address ?? '–';
  const sessionId = latest.sessionId;
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 px-5 py-4">
        <div className="flex flex-col gap-1">
          <h2 className="text-base font-semibold break-words text-text">{finding.title === '' ? '–' : finding.title}</h2>
          <p className="text-sm text-muted">
            {finding.kind === 'opinion' || score === undefined ? t`Not scored` : t`${score} score · ${points} points`}
            {impact !== undefined && ` · ${impact}`}
          </p>
        </div>
        {plan !== undefined && (
          <Notice tone={plan.tone ?? 'neutral'} title={plan.title} action={plan.action}>
            {plan.body}
          </Notice>
        )}
        {failure !== null && (
          <Notice tone="bad" title={t`That didn’t work`}>
            {errorText(failure)}
          </Notice>
        )}
        {why !== undefined && (
          <Section title={t`Why it matters`}>
            <Plain text={why} />
          </Section>
        )}
        {what !== undefined && (
          <Section title={t`What will change`}>
            <Plain text={what} />
          </Section>
        )}
        <Section title={t`Technical detail`}>
          <dl className="flex flex-col gap-1 text-sm text-muted">
            {finding.checkId !== undefined && (
              <dd>
                <code className="font-mono text-[13px] text-text">{finding.checkId}</code> · {t`checklist v${version}`}
                {row.points !== undefined && ` · ${t`${points} points`}`}
              </dd>
            )}
            <dd className="break-all">
              {address ?? '–'} · {t`Audit of ${auditAt}`}
            </dd>
          </dl>
          {finding.seen !== undefined && (
            <div className="mt-2 flex flex-col gap-1">
              <p className="text-xs text-faint">{t`What the audit saw · ${seenWhere}`}</p>
              <pre className="max-h-48 overflow-auto rounded-md bg-sunk px-3 py-2 font-mono text-[12px] whitespace-pre-wrap text-text">{finding.seen}</pre>
            </div>
          )}
        </Section>
      </div>
      {sessionId !== undefined && (
        <SheetFooter>
          <Button type="outlined" onClick={() => openSessionHandlers.open(sessionId)}>
            {t`Open audit session`}
          </Button>
        </SheetFooter>
      )}
    </div>
  );
}
