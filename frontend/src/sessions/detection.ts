// Which agent programs this computer has: one page-wide store filled by `sessions_detect`, with
// the programs reported one by one while it runs; the program the person last started; and the
// texts that describe an agent's state.
import { t } from '@lingui/core/macro';
import { useEffect } from 'react';

import { formattingLocale } from '../i18n';
import { ExternalStore, useExternalStore } from '../lib/externalStore';
import { isDesktop, listen as ipcListen } from '../lib/ipc';
import { uiStateGet, uiStateSet } from '../state/uiState';
import { clockTime, sessionsClient, type AgentEntry, type DetectResult, type DetectedCli } from './client';

export interface DetectionState {
  /** The last answer of a detection. */
  result: DetectResult | null;
  /** When that answer arrived (ms since the epoch). */
  checkedAt: number | null;
  scanning: boolean;
  /** Programs reported so far by the running (or last) detection, one per id. */
  seen: DetectedCli[];
  /** How many programs a detection checks. */
  total: number | null;
  /** Why the last detection failed; empty when it didn't. */
  error: string;
}

const INITIAL: DetectionState = { result: null, checkedAt: null, scanning: false, seen: [], total: null, error: '' };

const store = new ExternalStore<DetectionState>(INITIAL);

function update(patch: Partial<DetectionState>): void {
  store.update((state) => ({ ...state, ...patch }));
}

export function detectionState(): DetectionState {
  return store.get();
}

function isDetected(value: unknown): value is DetectedCli {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.id === 'string' && typeof v.name === 'string' && typeof v.mono === 'string' && typeof v.found === 'boolean';
}

function progress(payload: unknown): void {
  const state = store.get();
  if (!state.scanning || !isDetected(payload)) return;
  const { total, ...cli } = payload as DetectedCli & { total?: unknown };
  update({
    seen: [...state.seen.filter((s) => s.id !== cli.id), cli],
    total: typeof total === 'number' ? total : state.total,
  });
}

function isResult(value: unknown): value is DetectResult {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return Array.isArray(v.clis) && typeof v.shell === 'string';
}

/**
 * Looks for the agent programs; `refresh` probes the person's PATH again. Does nothing while a
 * detection runs or without orvanta.
 */
export async function startDetection(refresh: boolean): Promise<void> {
  if (store.get().scanning || !isDesktop()) return;
  update({ scanning: true, seen: [], error: '' });
  let unlisten: (() => Promise<void>) | null = null;
  try {
    unlisten = await ipcListen('session://detect', (e) => progress(e.payload));
  } catch {
    // Without progress the answer still comes.
  }
  try {
    const answer = await sessionsClient.detect(refresh);
    if (!isResult(answer)) throw new Error('unreadable answer');
    const clis = answer.clis.filter(isDetected);
    update({ result: { clis, shell: answer.shell }, checkedAt: Date.now(), scanning: false, total: clis.length });
  } catch {
    update({ scanning: false, error: t`Couldn’t check this computer for agent CLIs. Try Rescan.` });
  } finally {
    void unlisten?.();
  }
}

export interface Detection extends DetectionState {
  /** Detects again, with the person's PATH probed afresh. */
  rescan: () => void;
  /** The programs of the last answer that were found. */
  found: DetectedCli[];
}

const rescan = () => void startDetection(true);
const NONE: DetectedCli[] = [];
let foundOf: { result: DetectResult | null; found: DetectedCli[] } = { result: null, found: NONE };

function foundIn(result: DetectResult | null): DetectedCli[] {
  if (foundOf.result !== result) foundOf = { result, found: result === null ? NONE : result.clis.filter((c) => c.found) };
  return foundOf.found;
}

/** The detection store; mounting starts a detection when there is neither an answer nor one running. */
export function useDetection(): Detection {
  const current = useExternalStore(store);
  useEffect(() => {
    const state = store.get();
    if (state.result === null && !state.scanning) void startDetection(false);
  }, []);
  return { ...current, rescan, found: foundIn(current.result) };
}

// ---- the program last started --------------------------------------------------------------

const LAST_CLI_KEY = 'orvanta.sessions.lastCli';

const isText = (value: unknown): value is string => typeof value === 'string';

/** The id of the agent program the person last started, or null. */
export function readLastCli(): string | null {
  return uiStateGet(LAST_CLI_KEY, isText) ?? null;
}

export function writeLastCli(id: string): void {
  uiStateSet(LAST_CLI_KEY, id);
}

// ---- texts -----------------------------------------------------------------------------------

/** "a, b and c" in the page's language. */
export function formatList(items: readonly string[]): string {
  return new Intl.ListFormat(formattingLocale(), { style: 'long', type: 'conjunction' }).format(items);
}

/** What an agent is doing since when, or how it ended. */
export function agentStatusLine(agent: Pick<AgentEntry, 'running' | 'startedAt' | 'exit' | 'status' | 'canResume'>): string {
  if (agent.running) {
    if (typeof agent.startedAt !== 'number') return '';
    const time = clockTime(agent.startedAt);
    return t`since ${time}`;
  }
  const exit = agent.exit;
  if (exit === null || exit === undefined) {
    if (agent.status !== 'stopped') return '';
    return agent.canResume ? t`Can resume its conversation` : t`Start it again to continue`;
  }
  const time = clockTime(exit.at);
  if (exit.byApp) return t`Stopped · ${time}`;
  if (typeof exit.code === 'number') {
    const code = exit.code;
    return t`Exited with code ${code} · ${time}`;
  }
  return t`Ended by a signal · ${time}`;
}

/** Back to a fresh page (tests). */
export function resetDetectionForTests(): void {
  store.set(INITIAL);
  foundOf = { result: null, found: NONE };
}
