// The page state the skills screens share: single-flight loads, invalidation after a change,
// the configuration loader and the slot that tells whether the main sheet is open.
import { useCallback, useEffect, useState } from 'react';

import { ExternalStore } from '../lib/externalStore';
import { isDesktop, listen } from '../lib/ipc';
import { skillsApi, type SkillsConfig } from './api';

const running = new Map<string, Promise<unknown>>();

/** Runs `call` unless one with the same key is running; then its pending result is shared. */
export function singleFlight<T>(key: string, call: () => Promise<T>): Promise<T> {
  const found = running.get(key);
  if (found !== undefined) return found as Promise<T>;
  const started = call().finally(() => {
    if (running.get(key) === started) running.delete(key);
  });
  running.set(key, started);
  return started;
}

export const configKey = (userId: string, projectId: string) => `config\n${userId}\n${projectId}`;

// Every mounted loader, told to load again when its project (or every project) is invalidated.
const loaders = new Set<{ projectId: string; reload: () => void }>();

/** Drops the running calls of the project (all for null) and has its loaders load again. */
export function invalidateSkills(projectId: string | null): void {
  for (const key of [...running.keys()]) if (projectId === null || key.endsWith(`\n${projectId}`)) running.delete(key);
  for (const loader of [...loaders]) if (projectId === null || loader.projectId === projectId) loader.reload();
}

// One listener to the panel events while any loader is mounted: a skill view changed means a
// proposal came or went.
let unlistenPanel: Promise<() => Promise<void>> | null = null;

function panelEventIsSkill(payload: unknown): boolean {
  if (typeof payload !== 'object' || payload === null) return false;
  const view = (payload as { view?: unknown }).view;
  return typeof view === 'object' && view !== null && (view as { kind?: unknown }).kind === 'skill';
}

function watchPanel() {
  if (unlistenPanel !== null) return;
  unlistenPanel = listen('session://panel', (e) => {
    if (panelEventIsSkill(e.payload)) invalidateSkills(null);
  }).catch(() => async () => {});
}

function unwatchPanel() {
  if (loaders.size > 0 || unlistenPanel === null) return;
  const was = unlistenPanel;
  unlistenPanel = null;
  void was.then((stop) => stop());
}

export interface ConfigState {
  config: SkillsConfig | null;
  error: unknown;
  loading: boolean;
  reload: () => void;
}

/** The project's configuration, loaded when enabled in the desktop application; a failed reload keeps the last one. */
export function useSkillsConfig(userId: string, projectId: string, enabled = true): ConfigState {
  const [round, setRound] = useState(0);
  // The latest settled load: its key and round, the configuration shown and the failure.
  const [settled, setSettled] = useState<{ key: string; round: number; config: SkillsConfig | null; error: unknown }>({ key: '', round: -1, config: null, error: null });
  const active = enabled && isDesktop() && projectId !== '';
  const key = configKey(userId, projectId);

  useEffect(() => {
    if (!active) return;
    const loader = { projectId, reload: () => setRound((n) => n + 1) };
    loaders.add(loader);
    watchPanel();
    return () => {
      loaders.delete(loader);
      unwatchPanel();
    };
  }, [active, projectId]);

  useEffect(() => {
    if (!active) return;
    // A reply that comes after a newer load began is dropped.
    let current = true;
    singleFlight(key, () => skillsApi.config(userId, projectId)).then(
      (config) => current && setSettled({ key, round, config, error: null }),
      (error: unknown) => current && setSettled((was) => ({ key, round, config: was.key === key ? was.config : null, error })),
    );
    return () => {
      current = false;
    };
  }, [active, key, userId, projectId, round]);

  const mine = settled.key === key;
  const reload = useCallback(() => setRound((n) => n + 1), []);
  return {
    config: mine ? settled.config : null,
    error: mine ? settled.error : null,
    loading: active && (!mine || settled.round !== round),
    reload,
  };
}

/** What an export or an import puts into the main sheet's result notice. */
export interface TransferResult {
  tone: 'ok' | 'bad';
  title: string;
  body: string | null;
  /** The file that "Show in folder" reveals. */
  path: string | null;
}

/**
 * The main sheet's result notice, kept here rather than in the sheet: a narrow window folds the
 * sheet to a strip while the export or import sheet is open above it, and folding unmounts it.
 */
export const transferResult = new ExternalStore<{ projectId: string; result: TransferResult } | null>(null);

/** The panel id of the open main sheet, or null. */
export const mainSheetSlot = new ExternalStore<string | null>(null);

/** Forgets everything between tests. */
export function resetSkillsState(): void {
  running.clear();
  loaders.clear();
  unlistenPanel = null;
  mainSheetSlot.set(null);
  transferResult.set(null);
}
