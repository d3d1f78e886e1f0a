// What the page remembers between runs (ui-state.json): where the person was, table layouts,
// remembered choices. One map in memory, filled once at boot and written through.
import { isDesktop } from '../lib/ipc';
import { openStore, readStore, type KvStore } from '../lib/store';

export const UI_STATE_FILE = 'ui-state.json';
const BROWSER_KEY = 'orvanta.ui-state';
const SAVE_DELAY_MS = 200;

type Json = unknown;

const map = new Map<string, Json>();
let writes: Promise<void> = Promise.resolve();
let saveTimer: ReturnType<typeof setTimeout> | undefined;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Boot step: fills the map; never fails (anything unreadable gives an empty map). */
export async function loadUiState(): Promise<void> {
  map.clear();
  try {
    if (isDesktop()) {
      for (const [key, value] of await readStore(UI_STATE_FILE)) map.set(key, value);
    } else {
      const text = window.localStorage.getItem(BROWSER_KEY);
      if (text === null) return;
      const parsed: unknown = JSON.parse(text);
      if (isPlainObject(parsed)) for (const [key, value] of Object.entries(parsed)) map.set(key, value);
    }
  } catch {
    map.clear();
  }
}

/** The stored value when `accept` takes it; otherwise undefined. */
export function uiStateGet<T>(key: string, accept: (value: unknown) => value is T): T | undefined {
  const value = map.get(key);
  return value !== undefined && accept(value) ? value : undefined;
}

/** Stores a value (undefined deletes the key) and persists it in the background. */
export function uiStateSet(key: string, value: Json | undefined): void {
  if (value === undefined) map.delete(key);
  else map.set(key, value);

  if (!isDesktop()) {
    try {
      window.localStorage.setItem(BROWSER_KEY, JSON.stringify(Object.fromEntries(map)));
    } catch {
      // The in-memory value stays for this run.
    }
    return;
  }
  // Writes reach the store in the order issued; one save follows a quiet spell.
  writes = writes.then(async () => {
    try {
      const store: KvStore = await openStore(UI_STATE_FILE);
      if (value === undefined) await store.delete(key);
      else await store.set(key, value);
      scheduleSave();
    } catch {
      // Kept in memory for the rest of the run.
    }
  });
}

function scheduleSave(): void {
  if (saveTimer !== undefined) clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = undefined;
    writes = writes.then(async () => {
      try {
        await (await openStore(UI_STATE_FILE)).save();
      } catch {
        // Dropped; the next write schedules another save.
      }
    });
  }, SAVE_DELAY_MS);
}

/** Every key that starts with the prefix. */
export function uiStateKeys(prefix: string): string[] {
  return [...map.keys()].filter((key) => key.startsWith(prefix));
}

/** Resolves once every write issued so far has reached the store (tests). */
export function uiStateSettled(): Promise<void> {
  return writes;
}

// ---- place -------------------------------------------------------------------------------

export interface Place {
  projectId: string | null;
  section: string;
  postId?: string;
  publish?: boolean;
}

export function isPlace(value: unknown): value is Place {
  if (!isPlainObject(value)) return false;
  const { projectId, section, postId, publish } = value;
  return (
    (projectId === null || typeof projectId === 'string') &&
    typeof section === 'string' &&
    (postId === undefined || typeof postId === 'string') &&
    (publish === undefined || typeof publish === 'boolean')
  );
}

export function getPlace(userId: string): Place | undefined {
  return uiStateGet(`place:${userId}`, isPlace);
}

/** Merges the patch over the stored place; without a post, the publish marker goes too. */
export interface PlacePatch {
  projectId?: string | null;
  section?: string;
  postId?: string | undefined;
  publish?: boolean | undefined;
}

export function updatePlace(userId: string, patch: PlacePatch): void {
  const base: Place = getPlace(userId) ?? { projectId: null, section: 'projects' };
  const merged = { ...base, ...patch } as Place;
  if (merged.postId === undefined) {
    delete merged.postId;
    delete merged.publish;
  }
  uiStateSet(`place:${userId}`, merged);
}

// ---- ticks -------------------------------------------------------------------------------

export interface Ticks {
  ticked: string[];
  known: string[];
}

function isTextList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((item) => typeof item === 'string');
}

export function isTicks(value: unknown): value is Ticks {
  return isPlainObject(value) && isTextList(value.ticked) && isTextList(value.known);
}

export function getTicks(
  userId: string,
  projectId: string,
  contentType: string,
): { current: Ticks | undefined; older: Ticks | undefined } {
  return {
    current: uiStateGet(`ticks:${userId}:${projectId}:${contentType}`, isTicks),
    older: uiStateGet(`ticks:${userId}:${projectId}`, isTicks),
  };
}

export function setTicks(userId: string, projectId: string, contentType: string, value: Ticks): void {
  uiStateSet(`ticks:${userId}:${projectId}:${contentType}`, value);
}

// ---- lanes -------------------------------------------------------------------------------

function isObject(value: unknown): value is Record<string, unknown> {
  return isPlainObject(value);
}

export function getLane(
  userId: string,
  contentId: string,
  revisionId: string,
  provider: string,
): Record<string, unknown> | undefined {
  return uiStateGet(`lane:${userId}:${contentId}:${revisionId}:${provider}`, isObject);
}

/** Keeps only the lanes of one revision of a content item, then writes this one. */
export function setLane(
  userId: string,
  contentId: string,
  revisionId: string,
  provider: string,
  value: Record<string, unknown>,
): void {
  const item = `lane:${userId}:${contentId}:`;
  const revision = `${item}${revisionId}:`;
  for (const key of uiStateKeys(item)) if (!key.startsWith(revision)) uiStateSet(key, undefined);
  uiStateSet(`${revision}${provider}`, value);
}

export function clearLane(userId: string, contentId: string, revisionId: string, provider: string): void {
  uiStateSet(`lane:${userId}:${contentId}:${revisionId}:${provider}`, undefined);
}

/** Forgets every lane of a content item, and the item itself as the place's post. */
export function forgetContentLanes(userId: string, contentId: string): void {
  for (const key of uiStateKeys(`lane:${userId}:${contentId}:`)) uiStateSet(key, undefined);
  if (getPlace(userId)?.postId === contentId) updatePlace(userId, { postId: undefined });
}
