// The visibility data of the page, kept once for every screen that shows it: the desktop's
// review state of each project, the account's saved audits and AI-answers checks, and the live
// desktop facts (the running ask, the assistants, the ask limits). Loads are shared, refreshed by
// orvanta's events, window focus and timers, and a failed reload keeps the last good data.
import { useCallback, useEffect, useMemo } from 'react';

import type { ApiRequestOptions } from '../account/api';
import { ExternalStore, useExternalStore } from '../lib/externalStore';
import { isDesktop } from '../lib/ipc';
import { useLatest } from '../lib/useLatest';
import { onVisibilityAsking, onVisibilityChanged, visibilityCommands } from './bridge';
import {
  readAnswersCheck,
  readAnswersSettings,
  readAskBounds,
  readAskingRecord,
  readAssistants,
  readAuditSnapshot,
  readReviewState,
  readSnapshotList,
  type AnswersCheck,
  type AnswersSettings,
  type AskBounds,
  type AskingRecord,
  type AuditSnapshot,
  type ReviewState,
  type SnapshotSummary,
  type VisibilityAssistant,
} from './types';

/** The page's call to the backend service (the workspace's `request`). */
export type VisibilityApi = (path: string, options?: ApiRequestOptions) => Promise<unknown>;

/** The list entry (or its id) a comparison is made against, or none. */
export type ComparisonChooser = (items: SnapshotSummary[]) => SnapshotSummary | string | null | undefined;

export interface ReviewStateEntry {
  status: 'loading' | 'ready' | 'error' | 'browser';
  state: ReviewState | null;
  error: unknown;
}

export interface AuditSnapshotsEntry {
  status: 'loading' | 'ready' | 'error';
  /** Newest first. */
  items: SnapshotSummary[];
  latest: AuditSnapshot | null;
  previous: AuditSnapshot | null;
  error: unknown;
}

export interface AnswersEntry {
  status: 'loading' | 'ready' | 'error';
  settings: AnswersSettings | null;
  /** Newest first. */
  items: SnapshotSummary[];
  latest: AnswersCheck | null;
  previous: AnswersCheck | null;
  error: unknown;
}

export interface AssistantsEntry {
  status: 'loading' | 'ready' | 'error' | 'browser';
  list: VisibilityAssistant[];
  error: unknown;
}

// ---- keyed stores and shared loads --------------------------------------------------------

/** Entries by key; every replaced entry tells all subscribers. */
export class KeyedStore<E> {
  readonly store = new ExternalStore<ReadonlyMap<string, E>>(new Map());

  /** `fallback` must answer the same object each time (React compares snapshots by identity). */
  constructor(readonly fallback: () => E) {}

  has(key: string): boolean {
    return this.store.get().has(key);
  }

  /** The entry, or the default one while there is none. */
  read(key: string): E {
    return this.store.get().get(key) ?? this.fallback();
  }

  put(key: string, entry: E): void {
    this.store.update((entries) => new Map(entries).set(key, entry));
  }

  reset(): void {
    this.store.set(new Map());
  }
}

function useEntry<E>(keyed: KeyedStore<E>, key: string | null): E {
  const select = useCallback(
    (entries: ReadonlyMap<string, E>) => (key === null ? keyed.fallback() : (entries.get(key) ?? keyed.fallback())),
    [keyed, key],
  );
  return useExternalStore(keyed.store, select);
}

/** At most one load per key, with at most one follow-up queued behind it. */
class Flights {
  private readonly running = new Map<string, Promise<void>>();
  private readonly queued = new Map<string, Promise<void>>();

  busy(key: string): boolean {
    return this.running.has(key);
  }

  /**
   * Starts `work` when nothing runs for the key. Otherwise answers the running load, or with
   * `follow` the one load queued to start when it ends (shared by everyone who asks meanwhile).
   */
  run(key: string, work: () => Promise<void>, follow: boolean): Promise<void> {
    const current = this.running.get(key);
    if (current === undefined) return this.start(key, work);
    if (!follow) return current;
    let next = this.queued.get(key);
    if (next === undefined) {
      next = current.then(() => {
        this.queued.delete(key);
        return this.start(key, work);
      });
      this.queued.set(key, next);
    }
    return next;
  }

  private start(key: string, work: () => Promise<void>): Promise<void> {
    const load: Promise<void> = work()
      .catch(() => undefined)
      .finally(() => {
        if (this.running.get(key) === load) this.running.delete(key);
      });
    this.running.set(key, load);
    return load;
  }

  clear(): void {
    this.running.clear();
    this.queued.clear();
  }
}

function useOnFocus(action: () => void): void {
  const latest = useLatest(action);
  useEffect(() => {
    const onFocus = () => latest.current();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [latest]);
}

const noComparison: ComparisonChooser = () => null;
let chooseAuditComparison: ComparisonChooser = noComparison;
let chooseAnswersComparison: ComparisonChooser = noComparison;

/** Sets how `previous` is chosen among the listed audits and AI-answers checks. */
export function setComparisonChoosers(choosers: { audit?: ComparisonChooser; answers?: ComparisonChooser }): void {
  if (choosers.audit !== undefined) chooseAuditComparison = choosers.audit;
  if (choosers.answers !== undefined) chooseAnswersComparison = choosers.answers;
}

function snapshotsPath(projectId: string): string {
  return `/projects/${encodeURIComponent(projectId)}/visibility/snapshots`;
}

/**
 * The full newest snapshot and the full comparison one, fetched in parallel; a snapshot the
 * entry already holds under the same id is used as it is.
 */
async function fullPair<S extends { id?: string | undefined }>(
  items: SnapshotSummary[],
  chosen: ReturnType<ComparisonChooser>,
  held: { latest: S | null; previous: S | null },
  fetchOne: (id: string) => Promise<S>,
): Promise<[S | null, S | null]> {
  const latestId = items[0]?.id;
  const previousId = typeof chosen === 'string' ? chosen : (chosen?.id ?? undefined);
  const fetched = new Map<string, Promise<S>>();
  const get = (id: string | undefined): Promise<S | null> => {
    if (id === undefined || id === '') return Promise.resolve(null);
    const kept = [held.latest, held.previous].find((s) => s !== null && s.id === id);
    if (kept !== undefined && kept !== null) return Promise.resolve(kept);
    let pending = fetched.get(id);
    if (pending === undefined) {
      pending = fetchOne(id).then((s) => (s.id === undefined ? { ...s, id } : s));
      fetched.set(id, pending);
    }
    return pending;
  };
  return Promise.all([get(latestId), get(previousId)]);
}

// ---- review state -------------------------------------------------------------------------

const REVIEW_LOADING: ReviewStateEntry = { status: 'loading', state: null, error: null };
const REVIEW_BROWSER: ReviewStateEntry = { status: 'browser', state: null, error: null };

export const reviewStateStore = new KeyedStore<ReviewStateEntry>(() => (isDesktop() ? REVIEW_LOADING : REVIEW_BROWSER));
const reviewFlights = new Flights();
let stopChangedListener: (() => void) | null = null;
// Proposals' snapshot ids that already made the audit list load again, by project.
const newerAuditsSeen = new Map<string, Set<string>>();

/** Loads the project's review state; during a load, the one follow-up load queued behind it. */
export function reviewStateLoad(projectId: string): Promise<void> {
  if (!isDesktop()) return Promise.resolve();
  return reviewFlights.run(projectId, () => reviewStateFetch(projectId), true);
}

async function reviewStateFetch(projectId: string): Promise<void> {
  let state: ReviewState;
  try {
    state = readReviewState(await visibilityCommands.state(projectId));
  } catch (error) {
    reviewStateStore.put(projectId, { status: 'error', state: reviewStateStore.read(projectId).state, error });
    return;
  }
  reviewStateStore.put(projectId, { status: 'ready', state, error: null });
  auditBehindProposals(projectId, state);
}

// An agent can save an audit while the page is open: its proposal arrives through
// "visibility://changed" before the audit list knows the audit, so the list is read again.
function auditBehindProposals(projectId: string, state: ReviewState): void {
  const audits = auditSnapshotsStore.read(projectId);
  const api = auditApis.get(projectId);
  if (!auditSnapshotsStore.has(projectId) || audits.status !== 'ready' || api === undefined) return;
  const newest = audits.items[0]?.id ?? '';
  let seen = newerAuditsSeen.get(projectId);
  if (seen === undefined) {
    seen = new Set();
    newerAuditsSeen.set(projectId, seen);
  }
  const ahead = state.proposals.map((p) => p.snapshotId).filter((id) => id > newest && !seen.has(id));
  if (ahead.length === 0) return;
  for (const id of ahead) seen.add(id);
  void auditSnapshotsLoad(projectId, api, true);
}

function listenForChanges(): void {
  if (stopChangedListener !== null || !isDesktop()) return;
  stopChangedListener = onVisibilityChanged((projectId) => {
    if (reviewStateStore.has(projectId) || reviewFlights.busy(projectId)) void reviewStateLoad(projectId);
  });
}

/** The project's review state; the first screen to show one loads it. */
export function useReviewState(projectId: string | null): ReviewStateEntry {
  const entry = useEntry(reviewStateStore, projectId);
  useEffect(() => {
    if (!isDesktop()) return;
    listenForChanges();
    if (projectId !== null && !reviewStateStore.has(projectId) && !reviewFlights.busy(projectId)) {
      void reviewStateLoad(projectId);
    }
  }, [projectId]);
  return entry;
}

// ---- saved audits -------------------------------------------------------------------------

const AUDITS_LOADING: AuditSnapshotsEntry = { status: 'loading', items: [], latest: null, previous: null, error: null };

export const auditSnapshotsStore = new KeyedStore<AuditSnapshotsEntry>(() => AUDITS_LOADING);
const auditFlights = new Flights();
// The call each project's audits were last loaded with, for the loads that events start.
const auditApis = new Map<string, VisibilityApi>();
// `${projectId}\n${snapshotId}` of the latest audits whose passing checks were pruned already.
const prunedFor = new Set<string>();

/**
 * Loads the project's audit list and its newest and comparison audits. A load asked for while
 * one runs shares it, or when `forced` waits for the one follow-up load queued behind it.
 */
export function auditSnapshotsLoad(projectId: string, api: VisibilityApi, forced = true): Promise<void> {
  auditApis.set(projectId, api);
  return auditFlights.run(projectId, () => auditSnapshotsFetch(projectId, auditApis.get(projectId) ?? api), forced);
}

async function auditSnapshotsFetch(projectId: string, api: VisibilityApi): Promise<void> {
  const was = auditSnapshotsStore.read(projectId);
  if (was.status === 'error') auditSnapshotsStore.put(projectId, { ...was, status: 'loading' });
  let latest: AuditSnapshot | null;
  try {
    const base = snapshotsPath(projectId);
    const items = readSnapshotList(await api(`${base}?kind=site_audit&limit=26`));
    const pair = await fullPair(items, chooseAuditComparison(items), auditSnapshotsStore.read(projectId), async (id) =>
      readAuditSnapshot(await api(`${base}/${encodeURIComponent(id)}`)),
    );
    latest = pair[0];
    auditSnapshotsStore.put(projectId, { status: 'ready', items, latest, previous: pair[1], error: null });
  } catch (error) {
    auditSnapshotsStore.put(projectId, { ...auditSnapshotsStore.read(projectId), status: 'error', error });
    return;
  }
  await pruneDeclinedFor(projectId, latest);
}

// Declined fixes of checks that now pass are forgotten, so a check that fails again later gets
// its fix proposed again. Once per latest audit; a failed prune is tried at the next load.
async function pruneDeclinedFor(projectId: string, latest: AuditSnapshot | null): Promise<void> {
  if (!isDesktop() || latest === null || latest.id === undefined) return;
  const key = `${projectId}\n${latest.id}`;
  if (prunedFor.has(key)) return;
  prunedFor.add(key);
  const passing: string[] = [];
  for (const check of latest.checks) if (check.result === 'pass' && check.id !== undefined) passing.push(check.id);
  try {
    await visibilityCommands.pruneDeclined(projectId, passing);
  } catch {
    prunedFor.delete(key);
  }
}

/** The project's saved audits, and a reload; mounting loads them (sharing a running load). */
export function useAuditSnapshots(
  projectId: string | null,
  api: VisibilityApi,
): AuditSnapshotsEntry & { reload: () => Promise<void> } {
  const entry = useEntry(auditSnapshotsStore, projectId);
  const apiRef = useLatest(api);
  const reload = useCallback(
    () => (projectId === null ? Promise.resolve() : auditSnapshotsLoad(projectId, apiRef.current, false)),
    [projectId, apiRef],
  );
  useEffect(() => {
    void reload();
  }, [reload]);
  return useMemo(() => ({ ...entry, reload }), [entry, reload]);
}

/**
 * The project's saved audits as held, for screens opened over the page (which has loaded them):
 * only when none are held yet does mounting load them.
 */
export function useHeldAuditSnapshots(projectId: string | null, api: VisibilityApi): AuditSnapshotsEntry {
  const entry = useEntry(auditSnapshotsStore, projectId);
  const apiRef = useLatest(api);
  useEffect(() => {
    if (projectId !== null && !auditSnapshotsStore.has(projectId)) void auditSnapshotsLoad(projectId, apiRef.current, false);
  }, [projectId, apiRef]);
  return entry;
}

// ---- AI answers ---------------------------------------------------------------------------

const ANSWERS_LOADING: AnswersEntry = { status: 'loading', settings: null, items: [], latest: null, previous: null, error: null };

export const answersStore = new KeyedStore<AnswersEntry>(() => ANSWERS_LOADING);
const answersFlights = new Flights();
const answersApis = new Map<string, VisibilityApi>();

/** As `auditSnapshotsLoad`, for the AI-answers settings and checks. */
export function answersLoad(projectId: string, api: VisibilityApi, forced = true): Promise<void> {
  answersApis.set(projectId, api);
  return answersFlights.run(projectId, () => answersFetch(projectId, answersApis.get(projectId) ?? api), forced);
}

async function answersFetch(projectId: string, api: VisibilityApi): Promise<void> {
  const was = answersStore.read(projectId);
  if (was.status === 'error') answersStore.put(projectId, { ...was, status: 'loading' });
  try {
    const base = snapshotsPath(projectId);
    const [settingsAnswer, listAnswer] = await Promise.all([
      api(`/projects/${encodeURIComponent(projectId)}/visibility/answers/settings`),
      api(`${base}?kind=ai_answers&limit=26`),
    ]);
    const items = readSnapshotList(listAnswer);
    const [latest, previous] = await fullPair(items, chooseAnswersComparison(items), answersStore.read(projectId), async (id) =>
      readAnswersCheck(await api(`${base}/${encodeURIComponent(id)}`)),
    );
    // Settings saved while this load ran are newer than the ones it read.
    const fetched = readAnswersSettings(settingsAnswer);
    const held = answersStore.read(projectId).settings;
    const settings = held !== null && held.version > fetched.version ? held : fetched;
    answersStore.put(projectId, { status: 'ready', settings, items, latest, previous, error: null });
  } catch (error) {
    answersStore.put(projectId, { ...answersStore.read(projectId), status: 'error', error });
  }
}

/** Puts the settings just saved in place of the entry's, leaving the rest as it is. */
export function answersSettingsPut(projectId: string, settings: AnswersSettings): void {
  answersStore.put(projectId, { ...answersStore.read(projectId), settings });
}

/** The project's AI-answers settings and checks, and a reload; mounting loads them. */
export function useAnswers(projectId: string | null, api: VisibilityApi): AnswersEntry & { reload: () => Promise<void> } {
  const entry = useEntry(answersStore, projectId);
  const apiRef = useLatest(api);
  const reload = useCallback(
    () => (projectId === null ? Promise.resolve() : answersLoad(projectId, apiRef.current, false)),
    [projectId, apiRef],
  );
  useEffect(() => {
    void reload();
  }, [reload]);
  return useMemo(() => ({ ...entry, reload }), [entry, reload]);
}

// ---- the running ask ----------------------------------------------------------------------

export const askingStore = new KeyedStore<AskingRecord | null>(() => null);
let stopAskingListener: (() => void) | null = null;
// Projects whose running ask was asked for (or is being asked for) in this page's life.
const askingAsked = new Set<string>();
// Events stored per project: an answer that raced an event is older than the event.
const askingEvents = new Map<string, number>();

function listenForAsks(): void {
  if (stopAskingListener !== null || !isDesktop()) return;
  stopAskingListener = onVisibilityAsking((record) => {
    if (record.projectId === undefined) return;
    askingEvents.set(record.projectId, (askingEvents.get(record.projectId) ?? 0) + 1);
    askingStore.put(record.projectId, record);
  });
}

async function askingFetch(projectId: string): Promise<void> {
  askingAsked.add(projectId);
  const events = askingEvents.get(projectId) ?? 0;
  try {
    const record = readAskingRecord(await visibilityCommands.asking(projectId));
    if ((askingEvents.get(projectId) ?? 0) === events) askingStore.put(projectId, record);
  } catch {
    askingAsked.delete(projectId);
  }
}

/** The project's running ask (or the last one this page saw end), or none. */
export function useAsking(projectId: string | null): AskingRecord | null {
  const record = useEntry(askingStore, projectId);
  useEffect(() => {
    if (!isDesktop()) return;
    listenForAsks();
    if (projectId !== null && !askingAsked.has(projectId)) void askingFetch(projectId);
  }, [projectId]);
  return record;
}

// ---- assistants ---------------------------------------------------------------------------

const ASSISTANTS_LOADING: AssistantsEntry = { status: 'loading', list: [], error: null };
const ASSISTANTS_BROWSER: AssistantsEntry = { status: 'browser', list: [], error: null };
const PAGE = 'page';

export const assistantsStore = new KeyedStore<AssistantsEntry>(() => ASSISTANTS_LOADING);
const assistantsFlights = new Flights();

/** Loads the assistants that can be asked; callers during a load share it. */
export function assistantsLoad(): Promise<void> {
  if (!isDesktop()) {
    assistantsStore.put(PAGE, ASSISTANTS_BROWSER);
    return Promise.resolve();
  }
  return assistantsFlights.run(PAGE, assistantsFetch, false);
}

async function assistantsFetch(): Promise<void> {
  try {
    const list = readAssistants(await visibilityCommands.assistants());
    assistantsStore.put(PAGE, { status: 'ready', list, error: null });
  } catch (error) {
    assistantsStore.put(PAGE, { ...assistantsStore.read(PAGE), status: 'error', error });
  }
}

/** The assistants as last loaded. */
export function assistantsNow(): AssistantsEntry {
  return assistantsStore.read(PAGE);
}

/** The assistants, loaded when a screen shows them and again whenever the window gets focus. */
export function useAssistants(): AssistantsEntry {
  const entry = useEntry(assistantsStore, PAGE);
  useEffect(() => {
    void assistantsLoad();
  }, []);
  useOnFocus(() => void assistantsLoad());
  return entry;
}

// ---- ask limits ---------------------------------------------------------------------------

/** The longest a timer may wait (below the 2^31 − 1 ms that timers can hold). */
export const BOUNDS_WAIT_MAX_MS = 2_147_000_000;

export const askBoundsStore = new KeyedStore<AskBounds | null>(() => null);
const boundsFlights = new Flights();

/** Loads the project's ask limits; a failure leaves none. */
export function askBoundsLoad(projectId: string): Promise<void> {
  return boundsLoad(projectId, true);
}

function boundsLoad(projectId: string, follow: boolean): Promise<void> {
  if (!isDesktop()) return Promise.resolve();
  return boundsFlights.run(
    projectId,
    async () => {
      try {
        askBoundsStore.put(projectId, readAskBounds(await visibilityCommands.askBounds(projectId)));
      } catch {
        askBoundsStore.put(projectId, null);
      }
    },
    follow,
  );
}

/**
 * How long until the limits should be read again: one second after the earliest moment a full
 * limit frees up (the day limit when used up or its ledger damaged, any session's used-up
 * limit), at least one second and at most what a timer holds; none when no limit is full.
 */
export function askBoundsDelay(bounds: AskBounds, now: number): number | null {
  const times: number[] = [];
  if (bounds.nextAt !== undefined && ((bounds.left !== undefined && bounds.left <= 0) || bounds.damaged)) {
    times.push(bounds.nextAt);
  }
  for (const session of bounds.sessions) {
    if (session.nextAt !== undefined && session.left !== undefined && session.left <= 0) times.push(session.nextAt);
  }
  if (times.length === 0) return null;
  const wait = Math.min(...times) + 1000 - now;
  return Math.min(Math.max(wait, 1000), BOUNDS_WAIT_MAX_MS);
}

/**
 * The project's ask limits, loaded when shown, on window focus, whenever `key` changes (the
 * running ask's id and state) and again when a full limit frees up.
 */
export function useAskBounds(projectId: string | null, key: string): AskBounds | null {
  const bounds = useEntry(askBoundsStore, projectId);
  useEffect(() => {
    if (projectId !== null) void askBoundsLoad(projectId);
  }, [projectId, key]);
  useOnFocus(() => {
    if (projectId !== null) void boundsLoad(projectId, false);
  });
  useEffect(() => {
    if (projectId === null || bounds === null) return;
    const delay = askBoundsDelay(bounds, Date.now());
    if (delay === null) return;
    const timer = window.setTimeout(() => void askBoundsLoad(projectId), delay);
    return () => window.clearTimeout(timer);
  }, [projectId, bounds]);
  return bounds;
}

// ---- tests --------------------------------------------------------------------------------

/** A fresh page: no entries, loads, listeners or remembered ids (tests). */
export function resetVisibilityStoresForTests(): void {
  for (const keyed of [reviewStateStore, auditSnapshotsStore, answersStore, askingStore, assistantsStore, askBoundsStore]) {
    (keyed as KeyedStore<unknown>).reset();
  }
  for (const flights of [reviewFlights, auditFlights, answersFlights, assistantsFlights, boundsFlights]) flights.clear();
  stopChangedListener?.();
  stopChangedListener = null;
  stopAskingListener?.();
  stopAskingListener = null;
  for (const remembered of [newerAuditsSeen, auditApis, answersApis, askingEvents]) remembered.clear();
  prunedFor.clear();
  askingAsked.clear();
  chooseAuditComparison = noComparison;
  chooseAnswersComparison = noComparison;
}
