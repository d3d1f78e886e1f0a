// What the Visibility page's buttons do: run the audit now, ask now, resume a paused job,
// choose the site folder, open a session or the AI providers. Each ends in the Visibility toast.
import { t } from '@lingui/core/macro';
import { useCallback, useEffect, useRef } from 'react';

import { requestAccountTab } from '../account/settings/accountTab';
import type { Automation, AutomationRun } from '../automations/model';
import { nextSlot } from '../automations/schedule';
import { automationRunNow } from '../automations/scheduler';
import { automationsStore, useAutomations } from '../automations/store';
import { reasonText } from '../automations/texts';
import { dateTimeShort } from '../i18n/time';
import { errorText } from '../lib/errorText';
import { useLatest } from '../lib/useLatest';
import { openSessionHandlers } from '../workspace/openSession';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../workspace/projectErrors';
import { refusalText } from './notices';
import { visibilityCommands } from './bridge';
import { shortenHome } from './paths';
import { pickSiteFolder, type SiteFolderPick } from './setup/siteFolder';
import { askBoundsLoad, askBoundsStore, assistantsLoad, assistantsNow, reviewStateLoad, useReviewState } from './stores';
import { askRefusal, type ConfigFacts } from './status';
import { showVisibilityToast, type ToastButton } from './toast';

// ---- opening ------------------------------------------------------------------------------------

export function openSession(sessionId: string): void {
  openSessionHandlers.open(sessionId);
}

export function openAiProviders(): void {
  requestAccountTab('providers');
}

const sessionButton = (sessionId: string | null | undefined): ToastButton | undefined =>
  typeof sessionId === 'string' && sessionId !== '' ? { label: t`Open session`, run: () => openSession(sessionId) } : undefined;

/** The run's failure in words, when the run came back failed. */
const failure = (run: AutomationRun): string | null => (run.outcome === 'failed' ? (reasonText(run) ?? '') : null);

// ---- running ------------------------------------------------------------------------------------

export async function runAuditNow(userId: string, automationId: string): Promise<void> {
  let run: AutomationRun;
  try {
    run = await automationRunNow(userId, automationId);
  } catch (e) {
    showVisibilityToast(errorText(e));
    return;
  }
  const failed = failure(run);
  if (failed !== null) showVisibilityToast(failed === '' ? t`The audit couldn’t start.` : failed);
  else showVisibilityToast(t`Audit started in a new session`, sessionButton(run.sessionId));
}

export interface AskNowInput {
  userId: string;
  project: Pick<ProjectRecord, 'id' | 'name' | 'website'>;
  config: ConfigFacts | null | undefined;
}

/**
 * Asks now through the answers automation, after the same tests the desktop makes before an ask
 * starts, on fresh limits and a fresh assistants list: a refusal is told and runs nothing, so no
 * session is made for an ask that can't happen.
 */
export async function askNow({ userId, project, config }: AskNowInput): Promise<void> {
  try {
    await automationsStore.load(userId);
    const id = config?.answersAutomationId;
    const automation = automationsStore.state(userId).file.automations.find((a) => a.id === id);
    if (typeof id !== 'string' || automation === undefined) {
      showVisibilityToast(t`Turn the weekly check on first.`);
      return;
    }
    await Promise.all([askBoundsLoad(project.id), assistantsLoad()]);
    const bounds = askBoundsStore.read(project.id);
    const entry = assistantsNow();
    const assistants = entry.status === 'ready' ? entry.list : null;
    const refusal = askRefusal({ bounds, chosen: config?.assistants, assistants, website: project.website, automation });
    if (refusal !== null) {
      showVisibilityToast(refusalText(refusal, project.name));
      return;
    }
    const run = await automationRunNow(userId, automation.id);
    const failed = failure(run);
    if (failed !== null) showVisibilityToast(failed === '' ? t`The check couldn’t start.` : failed);
    else showVisibilityToast(t`AI answers check started in a new session`, sessionButton(run.sessionId));
  } catch (e) {
    showVisibilityToast(errorText(e));
  }
}

/** Ask now for a project, as the page and the AI answers settings offer it. */
export function useAskNow(project: ProjectRecord): () => Promise<void> {
  const { session } = useProjectWorkspace();
  const userId = session.user.id;
  const review = useReviewState(project.id);
  const config = review.state?.config ?? null;
  return useCallback(() => askNow({ userId, project, config }), [userId, project, config]);
}

export async function resumeJob(userId: string, automationId: string, job: 'audit' | 'check'): Promise<void> {
  let automation: Automation;
  try {
    automation = await automationsStore.resume(userId, automationId);
  } catch (e) {
    showVisibilityToast(errorText(e));
    return;
  }
  const next = nextSlot(automation.schedule, Date.now());
  const when = next === null ? null : dateTimeShort(next);
  if (job === 'audit') showVisibilityToast(when === null ? t`Weekly audit resumed` : t`Weekly audit resumed · next audit ${when}`);
  else showVisibilityToast(when === null ? t`AI answers resumed` : t`AI answers resumed · next check ${when}`);
}

/** Picks the site folder and saves it beside the audit automation, which stays as it is. */
export async function chooseSiteFolder(projectId: string, automationId: string | null, pick: () => Promise<SiteFolderPick | null> = pickSiteFolder): Promise<void> {
  try {
    const picked = await pick();
    if (picked === null) return;
    if (typeof picked.path !== 'string' || picked.path === '') {
      showVisibilityToast(typeof picked.error === 'string' && picked.error !== '' ? picked.error : t`That folder can’t be used.`);
      return;
    }
    await visibilityCommands.configSet(projectId, automationId, picked.path);
    void reviewStateLoad(projectId);
    const folder = shortenHome(picked.path);
    const why = picked.info?.gitError;
    showVisibilityToast(typeof why === 'string' && why !== '' ? t`Site folder set to ${folder}, but git couldn’t read it: ${why}` : t`Site folder set to ${folder}`);
  } catch (e) {
    showVisibilityToast(errorText(e));
  }
}

// ---- refreshing -----------------------------------------------------------------------------------

export const RUNNING_RELOAD_MS = 60_000;

/**
 * Reloads a job's snapshots when its latest run ends (`endedAt` is undefined while the runs
 * aren't read, so reading them is no change) and every minute while the job runs.
 */
export function useJobRefresh(endedAt: number | null | undefined, running: boolean, onEnded: () => void, onTick: () => void): void {
  const seen = useRef(endedAt);
  const ended = useLatest(onEnded);
  const tick = useLatest(onTick);
  useEffect(() => {
    const before = seen.current;
    seen.current = endedAt;
    if (before !== undefined && endedAt !== undefined && endedAt !== null && endedAt !== before) ended.current();
  }, [endedAt, ended]);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => tick.current(), RUNNING_RELOAD_MS);
    return () => clearInterval(timer);
  }, [running, tick]);
}

/** The automations of this computer for one account, loaded on first use. */
export function useAccountAutomations(userId: string) {
  useEffect(() => {
    void automationsStore.load(userId);
  }, [userId]);
  return useAutomations(userId);
}
