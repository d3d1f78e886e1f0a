// The Visibility section of a project: how easily people find it in search engines (the weekly
// site audit) and in AI assistants (the weekly AI-answers check), where each job stands, and the
// one action that fixes what went wrong.
import { t } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';

import { AutomationEditor } from '../automations/AutomationEditor';
import type { Automation, AutomationRun } from '../automations/model';
import { nextSlot } from '../automations/schedule';
import { automationsStore } from '../automations/store';
import { outcomeLabel } from '../automations/texts';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { PageHeader } from '../components/ui/PageHeader';
import { Skeleton } from '../components/ui/Skeleton';
import { dateTimeShort } from '../i18n/time';
import { useAction } from '../lib/useAction';
import { useProjectPanels } from '../panels/ProjectPanels';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../workspace/projectErrors';
import { askNow, chooseSiteFolder, openAiProviders, openSession, resumeJob, runAuditNow, useJobRefresh } from './actions';
import { answersNotices, askBlockedReason, auditNotice, runBlockedReason, STATUS_LABELS, statusTone, type NoticeAction, type NoticeActionId, type NoticeContent } from './notices';
import { usePageData, type PageData } from './pageData';
import { AnswersIntro, NoticeList, StartButton, StatusBadge, SummaryTiles, VisibilityIntro, type Tile } from './PageParts';
import { AuditOverview } from './audit/AuditOverview';
import { shortenHome } from './paths';
import { AnswersSection } from './answers/AnswersSection';
import { useOpenAnswersSettings } from './editor/AnswersSettingsSheet';
import { useOpenAuditSettings } from './setup/AuditSettingsSheet';
import { useOpenVisibilitySetup } from './setup/openSetup';
import { useOpenReviewSheet } from './review/ReviewSheet';
import { auditSnapshotsLoad, reviewStateLoad } from './stores';
import { chooseComparisons } from './comparisons';
import { websiteHost } from './website';

chooseComparisons();

export interface VisibilityPageProps {
  project: ProjectRecord;
  userId: string;
  /** Shows the runs of an automation in the Automations section. */
  onViewRuns: (automationId?: string) => void;
}

type Job = 'audit' | 'answers';

/** The notice actions that start the job, off while the job's own button is. */
const START_ACTIONS: readonly NoticeActionId[] = ['run', 'run_again'];

/** The site the audit reads, as the intro names it: its host, else the address as written. */
function siteName(website: unknown): string {
  if (typeof website !== 'string' || website.trim() === '') return t`your site`;
  return websiteHost(website) || website;
}

const lastRunEnd = (run: AutomationRun | undefined, runsRead: boolean) => (runsRead ? (run?.endedAt ?? null) : undefined);

/** The actions of the page, each ending in its toast. */
function usePageActions(project: ProjectRecord, userId: string, data: PageData, onViewRuns: (automationId?: string) => void) {
  const { t } = useLingui();
  const { openPanel, close } = useProjectPanels();
  const openSetup = useOpenVisibilitySetup(project);
  const openReview = useOpenReviewSheet(project);
  const runAudit = useAction(() => (data.auditAutomation === undefined ? Promise.resolve() : runAuditNow(userId, data.auditAutomation.id)));
  const ask = useAction(() => askNow({ userId, project, config: data.config }));

  const openAutomation = (automation: Automation) => {
    openPanel(
      () => t`Edit automation`,
      (panelId) => (
        <div className="flex flex-col gap-3">
          <div>
            <Button
              type="text"
              size="small"
              onClick={() => {
                close(panelId);
                onViewRuns(automation.id);
              }}
            >
              {t`View runs`}
            </Button>
          </div>
          <AutomationEditor userId={userId} project={project} automation={automation} onDone={() => undefined} onClose={() => close(panelId)} />
        </div>
      ),
      undefined,
      undefined,
      `automation-edit-${automation.id}`,
    );
  };

  const onAction = (job: Job, action: NoticeAction) => {
    const automation = job === 'audit' ? data.auditAutomation : data.answersAutomation;
    switch (action.id) {
      case 'run':
      case 'run_again':
        void (job === 'audit' ? runAudit.run() : ask.run());
        return;
      case 'open_session':
        if (action.sessionId !== undefined) openSession(action.sessionId);
        return;
      case 'edit_automation':
        if (automation !== undefined) openAutomation(automation);
        return;
      case 'resume':
        if (automation !== undefined) void resumeJob(userId, automation.id, job === 'audit' ? 'audit' : 'check');
        return;
      case 'turn_on':
      case 'set_up':
        openSetup(job === 'audit' ? 'visibility' : 'answers');
        return;
      case 'retry_automations':
        void automationsStore.load(userId, true);
        return;
      case 'choose_folder':
        void chooseSiteFolder(project.id, data.config?.automationId ?? null);
        return;
      case 'review':
        openReview(action.snapshotId);
        return;
      case 'open_providers':
      case 'sign_in':
        openAiProviders();
        return;
    }
  };
  return { runAudit, ask, onAction, openSetup };
}

export function VisibilityPage({ project, userId, onViewRuns }: VisibilityPageProps) {
  const { t } = useLingui();
  const { request } = useProjectWorkspace();
  const data = usePageData(project, userId, request);
  const actions = usePageActions(project, userId, data, onViewRuns);
  const { audit, answersModel, review } = data;
  const runsRead = data.automationsRead === 'ready';
  const auditRunning = audit.audit === 'running';

  useJobRefresh(lastRunEnd(audit.run as AutomationRun | undefined, runsRead), auditRunning, () => void auditSnapshotsLoad(project.id, request, true), data.audits.reload);

  const name = project.name;
  const projectName = name;
  const header = (
    <PageHeader headingId="section-heading" crumbs={[name]} title={t`Visibility`} description={t`How easily people find ${projectName}, in search engines and in AI assistants.`} />
  );
  const unreadable = data.desktop && review.status === 'error' && review.state == null;

  let body;
  if (unreadable) {
    body = (
      <Notice
        tone="bad"
        title={t`Visibility couldn’t be read from this computer`}
        action={
          <Button type="outlined" size="small" onClick={() => void reviewStateLoad(project.id)}>
            {t`Retry`}
          </Button>
        }
      />
    );
  } else if (audit.phase === 'loading') {
    body = <PageSkeleton />;
  } else if (audit.phase === 'intro' && answersModel.phase !== 'section') {
    body = (
      <>
        <NoticeList notices={audit.notices.map((kind) => auditNotice(kind, {}))} onAction={(a) => actions.onAction('audit', a)} />
        <VisibilityIntro name={name} site={siteName(project.website)} onSetUp={() => actions.openSetup('visibility')} />
      </>
    );
  } else {
    body = (
      <>
        <AuditPart project={project} data={data} actions={actions} />
        <AnswersPart project={project} data={data} actions={actions} />
      </>
    );
  }
  return (
    <>
      {header}
      {body}
    </>
  );
}

function PageSkeleton() {
  return (
    <div aria-busy className="flex flex-col gap-3" data-loading="visibility">
      <Skeleton className="h-20 w-full" />
      <Skeleton className="h-40 w-full" />
    </div>
  );
}

type Actions = ReturnType<typeof usePageActions>;

function nextRunText(automation: Automation | undefined, paused: string): string {
  if (automation === undefined) return '–';
  if (automation.paused) return paused;
  const next = nextSlot(automation.schedule, Date.now());
  return next === null ? '–' : dateTimeShort(next);
}

function lastRunTile(label: string, run: AutomationRun | undefined, latestAt: unknown): Tile {
  const at = run?.endedAt ?? run?.startedAt ?? run?.createdAt;
  if (run !== undefined) return { label, value: outcomeLabel(run.outcome), hint: typeof at === 'number' ? dateTimeShort(at) : undefined };
  const saved = typeof latestAt === 'string' ? Date.parse(latestAt) : NaN;
  return { label, value: Number.isNaN(saved) ? '–' : dateTimeShort(saved) };
}

function agentTile(label: string, automation: Automation | undefined): Tile {
  if (automation === undefined) return { label, value: '–' };
  return { label, value: automation.agent.name, hint: automation.sessionMode === 'reuse' ? t`The same session each week` : t`A new session each week` };
}

function AuditPart({ project, data, actions }: { project: ProjectRecord; data: PageData; actions: Actions }) {
  const { t, i18n } = useLingui();
  const openSettings = useOpenAuditSettings(project);
  const { audit, auditAutomation: automation } = data;
  const run = audit.run as AutomationRun | undefined;
  const folder = data.config?.siteFolder;
  const notices: NoticeContent[] = audit.notices.map((kind) =>
    auditNotice(kind, {
      run,
      graceMinutes: automation?.graceMinutes,
      folder,
      pending: audit.pending,
      needsAt: data.needs.at,
      needsSnapshotId: data.needs.snapshotId,
    }),
  );
  const tiles: Tile[] = [
    lastRunTile(t`Last audit`, run, data.audits.items[0]?.auditedAt),
    { label: t`Next audit`, value: nextRunText(automation, t`Paused`) },
    audit.reportOnly || typeof folder !== 'string'
      ? { label: t`Fixes`, value: t`Report only`, hint: t`Add your site folder to get fixes prepared too.` }
      : { label: t`Fixes`, value: t`Prepared for you`, hint: shortenHome(folder) },
    agentTile(t`Agent`, automation),
  ];
  const blocked = audit.runBlocked === null ? null : runBlockedReason(audit.runBlocked, audit.audit);
  if (audit.phase === 'intro') {
    const site = siteName(project.website);
    return (
      <section className="mb-10">
        <NoticeList notices={notices} onAction={(a) => actions.onAction('audit', a)} />
        <VisibilityIntro name={project.name} site={site} onSetUp={() => actions.openSetup('visibility')} />
      </section>
    );
  }
  return (
    <section aria-labelledby="visibility-audit" className="mb-10">
      <div className="mb-3 flex flex-wrap items-start justify-between gap-3">
        <div className="flex items-center gap-2">
          <h2 id="visibility-audit" className="text-lg font-semibold">
            {t`Site audit`}
          </h2>
          <StatusBadge label={i18n._(STATUS_LABELS[audit.audit])} tone={statusTone(audit.audit)} />
        </div>
        <div className="flex flex-wrap items-start gap-2">
          {data.desktop && (
            <Button type="text" onClick={openSettings}>
              {t`Audit settings`}
            </Button>
          )}
          <StartButton label={t`Run audit now`} primary={audit.runPrimary} blockedReason={blocked} busy={actions.runAudit.busy} onClick={() => void actions.runAudit.run()} />
        </div>
      </div>
      <NoticeList notices={notices} onAction={(a) => actions.onAction('audit', a)} blocked={{ ids: START_ACTIONS, reason: blocked }} />
      {data.audits.status === 'error' && (
        <Notice
          className="mb-4"
          tone="bad"
          title={t`Couldn’t load scores.`}
          action={
            <Button type="outlined" size="small" onClick={() => void data.audits.reload()}>
              {t`Retry`}
            </Button>
          }
        >
          {t`Your audits are safe; this is a reading problem.`}
        </Notice>
      )}
      {audit.phase === 'page' && <SummaryTiles label={t`Site audit`} tiles={tiles} />}
      {audit.empty === 'running' && <Notice tone="info">{t`The first audit is running. Scores show here when it saves them.`}</Notice>}
      {audit.empty === 'pending' && <Notice>{t`Scores show here after the first audit.`}</Notice>}
      {data.audits.items.length > 0 && <AuditOverview project={project} />}
    </section>
  );
}

function AnswersPart({ project, data, actions }: { project: ProjectRecord; data: PageData; actions: Actions }) {
  const { t, i18n } = useLingui();
  const openSettings = useOpenAnswersSettings(project);
  const { answersModel: model, answersAutomation: automation } = data;
  const run = model.run as AutomationRun | undefined;
  const name = project.name;
  if (model.phase === 'loading') return <PageSkeleton />;
  if (model.phase === 'intro') {
    return (
      <section aria-labelledby="visibility-answers">
        <h2 id="visibility-answers" className="mb-3 text-lg font-semibold">
          {t`AI answers`}
        </h2>
        <AnswersIntro product={name} onSetUp={() => actions.openSetup('answers')} />
      </section>
    );
  }
  const notices = answersNotices(model, { run, graceMinutes: automation?.graceMinutes, latest: data.answers.latest ?? null });
  const blocked = model.askBlocked === null ? null : askBlockedReason(model.askBlocked, data.refusal, name);
  const tiles: Tile[] = [
    lastRunTile(t`Last check`, run, data.answers.items[0]?.auditedAt),
    { label: t`Next check`, value: nextRunText(automation, t`Paused`) },
    agentTile(t`Agent`, automation),
  ];
  return (
    <section aria-labelledby="visibility-answers">
      <div className="mb-3 flex flex-wrap items-start justify-between gap-3">
        <div className="flex items-center gap-2">
          <h2 id="visibility-answers" className="text-lg font-semibold">
            {t`AI answers`}
          </h2>
          <StatusBadge label={i18n._(STATUS_LABELS[model.status])} tone={statusTone(model.status)} />
        </div>
        <div className="flex flex-wrap items-start gap-2">
          <Button type="text" onClick={openSettings}>
            {t`AI answers settings`}
          </Button>
          {!model.askInNotice && <StartButton label={t`Ask now`} primary={model.askPrimary} blockedReason={blocked} busy={actions.ask.busy} onClick={() => void actions.ask.run()} />}
        </div>
      </div>
      <NoticeList notices={notices} onAction={(a) => actions.onAction('answers', a)} blocked={{ ids: START_ACTIONS, reason: blocked }} />
      {data.answers.status === 'error' && (
        <Notice
          className="mb-4"
          tone="bad"
          title={t`Couldn’t load answers.`}
          action={
            <Button type="outlined" size="small" onClick={() => void data.answers.reload()}>
              {t`Retry`}
            </Button>
          }
        />
      )}
      <SummaryTiles label={t`AI answers`} tiles={tiles} />
      {model.empty === 'running' && <Notice tone="info">{t`The first check is running. Answers show here when it saves them.`}</Notice>}
      {model.empty === 'pending' && <Notice>{t`Answers show here after the first check.`}</Notice>}
      <AnswersSection project={project} />
    </section>
  );
}
