// Where the answers section's data comes from: the saved checks and settings of the account,
// the running ask, the assistants chosen on this computer, and the answers automation with its
// runs. Also the section's own reloads: after a run or an ask ends, and every minute while one
// is under way.
import { useEffect, useMemo, useRef } from 'react';

import { isActive, type AutomationRun, type Schedule } from '../../automations/model';
import { useAutomations } from '../../automations/store';
import { useLatest } from '../../lib/useLatest';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { AskingLike, CheckItem, CheckQuestion, FullCheck, MissedRunLike } from './model';

export const RUNNING_RELOAD_MS = 60_000;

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

interface StoreReads {
  entry: AnswersEntryLike;
  asking: (AskingLike & { askId?: string | null | undefined }) | null;
  config: { answersAutomationId?: string | null | undefined; assistants?: readonly string[] | null | undefined } | null;
  reload: (forced: boolean) => void;
}

const LOADING: AnswersEntryLike = { status: 'loading', items: [], latest: null, previous: null, settings: null };

// The page's shared visibility stores answer these once they are in place.
function useStoreReads(_projectId: string): StoreReads {
  return useMemo(() => ({ entry: LOADING, asking: null, config: null, reload: () => undefined }), []);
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
  const { session } = useProjectWorkspace();
  const { entry, asking, config, reload } = useStoreReads(project.id);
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
  return useMemo(
    () => ({ ...entry, asking, chosen: chosen ?? [], runs, schedule, reload: (forced = true) => reload(forced) }),
    [entry, asking, chosen, runs, schedule, reload],
  );
}
