// What the session panel needs of a session and its views, and the pure rules it shows them by:
// which address may be framed, which tab is shown, which views are marked saved, and how a
// `session://panel` event changes the session the page holds.
import type { SavedItem, SessionSnapshot, ViewJson } from '../../sessions/client';

export type PanelView = ViewJson;
export type SavedEntry = SavedItem;

/** The part of a session snapshot that the panel reads. */
export type PanelSession = Pick<SessionSnapshot, 'id' | 'viewBase' | 'views' | 'saved'>;

/** The kinds the panel draws itself; every other kind gets the "not available yet" card. */
export type ShownKind = 'page' | 'image' | 'video';

export function shownKind(kind: string): ShownKind | null {
  return kind === 'page' || kind === 'image' || kind === 'video' ? kind : null;
}

/**
 * The address to frame for a page view, or null when it must not be framed. Agents write the
 * pages, so only the session's own view files are framed: the address must begin with
 * `viewBase` as sent, and still do so once the browser has resolved it ("..", "%2e%2e",
 * backslashes, credentials and ports all count), since that resolved form is what the frame
 * would load.
 */
export function framedUrl(url: string | undefined | null, viewBase: string): string | null {
  if (typeof url !== 'string' || viewBase === '' || !url.startsWith(viewBase)) return null;
  let base: URL;
  let target: URL;
  try {
    base = new URL(viewBase);
    target = new URL(url);
  } catch {
    return null;
  }
  if (base.protocol !== 'http:' || base.hostname !== '127.0.0.1' || !base.pathname.endsWith('/')) return null;
  if (base.username !== '' || base.password !== '' || target.username !== '' || target.password !== '') return null;
  if (target.origin !== base.origin) return null;
  const inside = base.origin + base.pathname;
  if (!target.href.startsWith(inside) || target.href.length === inside.length) return null;
  return target.href;
}

/**
 * The view to show. The person's choice holds until an agent shows or changes a view after it
 * was made: then the most recently changed view comes to the front. Null only without views.
 */
export interface TabChoice {
  id: string | null;
  /** The newest `updatedAt` among the views when the choice was made. */
  seen: number;
}

export function newestStamp(views: readonly PanelView[]): number {
  let stamp = -Infinity;
  for (const v of views) if (v.updatedAt > stamp) stamp = v.updatedAt;
  return stamp;
}

function newestView(views: readonly PanelView[]): PanelView | null {
  let best: PanelView | null = null;
  // The later one in record order wins a tie: it was put up last.
  for (const v of views) if (best === null || v.updatedAt >= best.updatedAt) best = v;
  return best;
}

export function shownViewId(views: readonly PanelView[], choice: TabChoice): string | null {
  const newest = newestView(views);
  if (newest === null) return null;
  if (choice.id !== null && newest.updatedAt <= choice.seen && views.some((v) => v.id === choice.id)) {
    return choice.id;
  }
  return newest.id;
}

/** Views saved at least once: by their own mark or by an entry of the saved list. */
export function savedViewIds(session: Pick<PanelSession, 'views' | 'saved'>): Set<string> {
  const ids = new Set<string>();
  for (const s of session.saved) ids.add(s.viewId);
  for (const v of session.views) {
    if (typeof v.savedAssetId === 'string' && v.savedAssetId !== '') ids.add(v.id);
  }
  return ids;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isView(value: unknown): value is PanelView {
  return (
    isRecord(value) &&
    typeof value.id === 'string' &&
    value.id !== '' &&
    typeof value.kind === 'string' &&
    typeof value.title === 'string' &&
    typeof value.updatedAt === 'number'
  );
}

/** The views of a snapshot that the panel can draw; entries of another shape are left out. */
export function panelViewsOf(value: unknown): PanelView[] {
  return Array.isArray(value) ? value.filter(isView) : [];
}

function isSavedEntry(value: unknown): value is SavedEntry {
  return isRecord(value) && typeof value.viewId === 'string' && typeof value.assetId === 'string';
}

/**
 * The session after a `session://panel` event: the view replaces the one with its id or is
 * appended, and a `saved` list in the event replaces the saved list. Events of other sessions
 * and payloads that aren't of this shape leave the session as it was (the same object).
 */
export function applyPanelEvent<S extends PanelSession>(session: S, payload: unknown): S {
  if (!isRecord(payload) || payload.sessionId !== session.id) return session;
  const view = isView(payload.view) ? payload.view : null;
  const saved = Array.isArray(payload.saved) ? payload.saved.filter(isSavedEntry) : null;
  if (view === null && saved === null) return session;
  let views = session.views;
  if (view !== null) {
    const at = views.findIndex((v) => v.id === view.id);
    views = at === -1 ? [...views, view] : views.map((v, i) => (i === at ? view : v));
  }
  return { ...session, views, saved: saved ?? session.saved };
}
