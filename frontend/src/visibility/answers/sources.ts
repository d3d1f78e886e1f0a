// Where the answers section's data comes from: the saved checks and settings of the account,
// the running ask, the assistants chosen on this computer, and the answers automation with its
// runs. Also the section's own reloads: after a run or an ask ends, and every minute while one
// is under way.
import { useCallback, useEffect, useMemo, useRef } from 'react';

import { isActive, type AutomationRun, type Schedule } from '../../automations/model';
import { useAutomations } from '../../automations/store';
import { useLatest } from '../../lib/useLatest';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { RUNNING_RELOAD_MS } from '../actions';
import { answersLoad, useAnswers, useAsking, useReviewState } from '../stores';
import { type AskingLike, type CheckItem, type CheckQuestion, type FullCheck, type MissedRunLike } from './model';

export interface AnswersProject {
  id: string;
  name: string;
  website?: string | undefined;
}

export interface AnswersEntryLike {
  status: 'loading' | 'ready' | 'error';
  items: readonly CheckItem[];
  latest: FullCheck | null;
  previous: FullCheck | null;
  settings: { version?: number | undefined; questions?: readonly CheckQuestion[] | undefined } | null;
}

export interface AnswersData extends AnswersEntryLike {
  asking: AskingLike | null;
  /** The assistants chosen on this computer. */
  chosen: readonly string[];
  /** The answers automation's runs, newest first. */
  runs: readonly MissedRunLike[];
  /** The weekly check's schedule while it is on (not paused). */
  schedule: Schedule | null;
  /** Reads the saved checks again; `forced` queues a fresh read behind one under way. */
  reload: (forced?: boolean) => void;
}

interface RefreshInputs {
  /** When the answers automation's latest run ended. */
  runEnd: number | null;
  /** The running ask's id and state. */
  askKey: string;
  askRunning: boolean;
  /** A run or an ask is under way. */
  running: boolean;
  reload: (forced: boolean) => void;
}

/** Reads the checks again when a run or an ask ends, and every minute while one runs. */
export function useAnswersRefresh({ runEnd, askKey, askRunning, running, reload }: RefreshInputs): void {
  const reloadRef = useLatest(reload);
  const seenEnd = useRef(runEnd);
  useEffect(() => {
    if (seenEnd.current === runEnd) return;
    seenEnd.current = runEnd;
    reloadRef.current(true);
  }, [runEnd, reloadRef]);
  const seenAsk = useRef(askKey);
  useEffect(() => {
    if (seenAsk.current === askKey) return;
    seenAsk.current = askKey;
    if (!askRunning) reloadRef.current(true);
  }, [askKey, askRunning, reloadRef]);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => reloadRef.current(false), RUNNING_RELOAD_MS);
    return () => clearInterval(timer);
  }, [running, reloadRef]);
}

export function useAnswersData(project: AnswersProject): AnswersData {
  const { session, request } = useProjectWorkspace();
  const entry = useAnswers(project.id, request);
  const asking = useAsking(project.id);
  const config = useReviewState(project.id).state?.config ?? null;
  const requestRef = useLatest(request);
  const reload = useCallback(
    (forced: boolean) => void answersLoad(project.id, requestRef.current, forced),
    [project.id, requestRef],
  );
  const automations = useAutomations(session.user.id);
  const automationId = config?.answersAutomationId ?? null;
  const automation = automationId === null ? undefined : automations.file.automations.find((a) => a.id === automationId);
  const runs = useMemo<AutomationRun[]>(
    () =>
      automationId === null
        ? []
        : automations.file.runs.filter((r) => r.automationId === automationId).sort((a, b) => b.createdAt - a.createdAt),
    [automations.file.runs, automationId],
  );
  const latestRun = runs[0];
  const askRunning = asking?.state === 'running';
  useAnswersRefresh({
    runEnd: latestRun?.endedAt ?? null,
    askKey: `${asking?.askId ?? ''}:${asking?.state ?? ''}`,
    askRunning,
    running: askRunning || (latestRun !== undefined && isActive(latestRun)),
    reload,
  });
  const schedule = automation === undefined || automation.paused ? null : automation.schedule;
  const chosen = config?.assistants;
  const { status, items, latest, previous, settings } = entry;
  return useMemo(
    () => ({ status, items, latest, previous, settings, asking, chosen: chosen ?? [], runs, schedule, reload: (forced = true) => reload(forced) }),
    [status, items, latest, previous, settings, asking, chosen, runs, schedule, reload],
  );
}
