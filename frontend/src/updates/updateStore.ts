// The page's one view of orvanta's updates: whether a newer version is offered, its download and
// install, and the person's choices along the way. Checks and installs never overlap.
import { useSyncExternalStore } from 'react';

import { ExternalStore } from '../lib/externalStore';
import { installedText, unsavedAfterDownloadText, updateErrorText } from './texts';

/** A newer version the update service offers, as the desktop hands it over. */
export interface UpdateOffer {
  version: string;
  notes: string | null;
  /** Fetches the package (its signature checked on the way), reporting bytes so far and the total. */
  download(onProgress: (received: number, total: number | null) => void): Promise<void>;
  /** Installs the downloaded package. */
  install(): Promise<void>;
  /** Lets the desktop drop what it holds for this offer; failures don't matter. */
  close(): Promise<void>;
}

/** What does the network, signature and installer work: the desktop's updater. */
export interface UpdateAdapter {
  /** A newer version, or null when the running one is the newest. */
  check(): Promise<UpdateOffer | null>;
  relaunch(): Promise<void>;
}

export type UpdateState =
  | { kind: 'off' }
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'current'; checkedAt: number }
  | { kind: 'available'; version: string; notes: string | null }
  | { kind: 'downloading'; version: string; received: number; total: number | null }
  | { kind: 'restarting'; version: string }
  | { kind: 'installed'; version: string; message: string }
  | { kind: 'error'; during: 'check'; message: string; version: null }
  | { kind: 'error'; during: 'install'; message: string; version: string };

export interface UpdateStore {
  get(): UpdateState;
  subscribe(listener: () => void): () => void;
  /** A check; resolves when it is over and never fails. */
  check(manual?: boolean): Promise<void>;
  /** Downloads (unless done already) and installs the offered version, then restarts orvanta. */
  install(confirm?: () => boolean): Promise<void>;
  /** Schedules automatic checks; answers the function that cancels them. */
  start(firstDelayMs?: number, intervalMs?: number): () => void;
}

export const FIRST_CHECK_MS = 10_000;
export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;

/** The version waiting to be installed, or null when none is. */
export function pendingUpdateVersion(state: UpdateState): string | null {
  switch (state.kind) {
    case 'available':
    case 'downloading':
    case 'restarting':
    case 'installed':
      return state.version;
    case 'error':
      return state.during === 'install' ? state.version : null;
    default:
      return null;
  }
}

/** How far the download is, from 0 to 1, or null while its size isn't known. */
export function updateProgress(state: UpdateState): number | null {
  if (state.kind !== 'downloading' || state.total === null || state.total === 0) return null;
  return Math.min(state.received / state.total, 1);
}

/** " 42%" while the download's progress is known, else nothing. */
export function progressText(state: UpdateState): string {
  const progress = updateProgress(state);
  return progress === null ? '' : ` ${Math.round(progress * 100)}%`;
}

export function updateBusy(state: UpdateState): boolean {
  return state.kind === 'downloading' || state.kind === 'restarting' || state.kind === 'installed';
}

interface CheckInFlight {
  manual: boolean;
  /** Settles with whether the check succeeded, once it is forgotten as the one in flight. */
  done: Promise<boolean>;
}

export function createUpdateStore(adapter: UpdateAdapter | null, now: () => number = Date.now): UpdateStore {
  const box = new ExternalStore<UpdateState>(adapter === null ? { kind: 'off' } : { kind: 'idle' });
  let held: UpdateOffer | null = null;
  // The offer whose package is downloaded: none, or the held one.
  let downloaded: UpdateOffer | null = null;
  let inFlight: CheckInFlight | null = null;

  const state = () => box.get();
  const set = (next: UpdateState) => box.set(next);
  const busy = () => updateBusy(state());
  const closeQuietly = (offer: UpdateOffer) => void offer.close().catch(() => undefined);

  async function runCheck(updater: UpdateAdapter, manual: boolean): Promise<boolean> {
    if (manual && pendingUpdateVersion(state()) === null) set({ kind: 'checking' });
    let offer: UpdateOffer | null;
    try {
      offer = await updater.check();
    } catch (e) {
      // Only the person's own checks show that they failed.
      if (manual) set({ kind: 'error', during: 'check', message: updateErrorText(e, 'check'), version: null });
      return false;
    }
    if (busy()) {
      // An install began meanwhile: it goes on with the offer it has.
      if (offer !== null && offer !== held) closeQuietly(offer);
      return true;
    }
    const sameVersion = offer !== null && held !== null && offer.version === held.version;
    if (sameVersion && downloaded === held) {
      // The package already fetched stays, so installing doesn't fetch it again.
      if (offer !== held) closeQuietly(offer!);
    } else if (offer !== held) {
      if (held !== null) closeQuietly(held);
      held = offer;
      downloaded = null;
    }
    const current = state();
    // A failed install of this same version stays shown until the person acts on it.
    if (!(sameVersion && current.kind === 'error' && current.during === 'install')) {
      set(held === null ? { kind: 'current', checkedAt: now() } : { kind: 'available', version: held.version, notes: held.notes });
    }
    return true;
  }

  async function check(manual = false): Promise<void> {
    if (adapter === null || busy()) return;
    const running = inFlight;
    if (running !== null) {
      if (!manual || running.manual) {
        await running.done;
        return;
      }
      // The person asked while an automatic check runs: theirs joins it, and runs again only
      // when that one failed.
      if (pendingUpdateVersion(state()) === null) set({ kind: 'checking' });
      if (!(await running.done)) await check(true);
      return;
    }
    const entry: CheckInFlight = { manual, done: Promise.resolve(true) };
    inFlight = entry;
    entry.done = runCheck(adapter, manual).then((ok) => {
      if (inFlight === entry) inFlight = null;
      return ok;
    });
    await entry.done;
  }

  async function relaunch(updater: UpdateAdapter, version: string): Promise<void> {
    set({ kind: 'restarting', version });
    try {
      await updater.relaunch();
    } catch {
      set({ kind: 'installed', version, message: installedText(version) });
    }
  }

  async function download(offer: UpdateOffer): Promise<boolean> {
    const { version } = offer;
    let lastPercent = -1;
    let open = true;
    try {
      await offer.download((received, total) => {
        // Reports that come in after the download ended change nothing.
        if (!open) return;
        const percent = total !== null && total > 0 ? Math.floor((received / total) * 100) : -1;
        if (percent === lastPercent) return;
        lastPercent = percent;
        set({ kind: 'downloading', version, received, total });
      });
    } catch (e) {
      set({ kind: 'error', during: 'install', message: updateErrorText(e, 'install'), version });
      return false;
    } finally {
      open = false;
    }
    downloaded = offer;
    return true;
  }

  async function install(confirm: () => boolean = () => true): Promise<void> {
    if (adapter === null) return;
    const current = state();
    if (current.kind === 'installed') {
      await relaunch(adapter, current.version);
      return;
    }
    const offer = held;
    if (offer === null || busy()) return;
    const { version } = offer;
    const fetched = downloaded === offer;
    set({ kind: 'downloading', version, received: fetched ? 1 : 0, total: fetched ? 1 : null });
    if (!fetched && !(await download(offer))) return;
    if (!confirm()) {
      // The package stays downloaded: the next install goes straight to installing.
      set({ kind: 'error', during: 'install', message: unsavedAfterDownloadText(), version });
      return;
    }
    try {
      await offer.install();
    } catch (e) {
      downloaded = null;
      set({ kind: 'error', during: 'install', message: updateErrorText(e, 'install'), version });
      return;
    }
    held = null;
    downloaded = null;
    await relaunch(adapter, version);
  }

  function start(firstDelayMs = FIRST_CHECK_MS, intervalMs = CHECK_INTERVAL_MS): () => void {
    if (adapter === null) return () => undefined;
    // Both count from now: the checks come 10 s, 6 h, 12 h… after the start, whenever the
    // first one ended.
    const first = setTimeout(() => void check(), firstDelayMs);
    const every = setInterval(() => void check(), intervalMs);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }

  return { get: box.get, subscribe: box.subscribe, check, install, start };
}

/** The store's state; the component renders again at every change. */
export function useUpdateState(store: UpdateStore): UpdateState {
  return useSyncExternalStore(store.subscribe, store.get);
}
