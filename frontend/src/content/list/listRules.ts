// The Content list's rules that need no screen: the remembered view, the list read's address,
// the duplicate's name, and what the type and stage filters leave of a loaded page.
export type ContentView = 'board' | 'list';

const VIEW_KEY = 'orvanta.content-view.';

/** The project's remembered view; anything else stored, or a storage that fails, reads board. */
export function readContentView(projectId: string): ContentView {
  try {
    return window.localStorage.getItem(VIEW_KEY + projectId) === 'list' ? 'list' : 'board';
  } catch {
    return 'board';
  }
}

export function saveContentView(projectId: string, view: ContentView): void {
  try {
    window.localStorage.setItem(VIEW_KEY + projectId, view);
  } catch {
    // The choice holds for this page only.
  }
}

export type ListStatus = 'active' | 'archived' | 'all';

/** The read of one page of a project's posts; labels go one parameter each, sorted and unique. */
export function contentListPath(projectId: string, status: ListStatus, search: string, labels: readonly string[], cursor?: string): string {
  const query = new URLSearchParams({ status, search: search.trim(), limit: '25' });
  for (const label of [...new Set(labels)].sort()) query.append('label', label);
  if (cursor !== undefined && cursor !== '') query.set('cursor', cursor);
  return `/projects/${encodeURIComponent(projectId)}/content?${query.toString()}`;
}

export const NAME_MOST = 120;
export const COPY_SUFFIX = ' — copy';

/** The name a duplicate starts with: the original's, cut so the whole stays within 120 characters. */
export function duplicateName(name: string): string {
  const room = NAME_MOST - [...COPY_SUFFIX].length;
  const points = [...name];
  const kept = points.length > room ? points.slice(0, room).join('').trimEnd() : name;
  return kept + COPY_SUFFIX;
}

export const STAGE_ORDER = ['draft', 'review', 'scheduled', 'published'] as const;
export type Stage = (typeof STAGE_ORDER)[number];

export function asStage(value: unknown): Stage {
  return STAGE_ORDER.includes(value as Stage) ? (value as Stage) : 'draft';
}

/** A post's stage: its placement's, else checked, else draft. */
export function stageOf(placementStage: string | undefined, reviewRecorded: boolean): Stage {
  if (placementStage !== undefined) return asStage(placementStage);
  return reviewRecorded ? 'review' : 'draft';
}

export interface StageTab {
  stage: Stage | 'all';
  count: number;
}

/** The stage tabs of a loaded page: All, then each stage with its count; scheduled only when a row is. */
export function stageTabs(stages: readonly Stage[]): StageTab[] {
  const count = (stage: Stage) => stages.filter((s) => s === stage).length;
  const tabs: StageTab[] = [{ stage: 'all', count: stages.length }];
  for (const stage of STAGE_ORDER) {
    if (stage === 'scheduled' && count(stage) === 0) continue;
    tabs.push({ stage, count: count(stage) });
  }
  return tabs;
}

export type EmptyReason = 'none' | 'no-content' | 'labels' | 'search' | 'view' | 'type-page' | 'type-here' | 'stage';

export interface ShownRows<R> {
  rows: R[];
  empty: EmptyReason;
}

export interface RowFilters {
  type: string;
  stage: Stage | 'all';
  /** Whether the board or the list is shown: the type filter is the list's only. */
  view: ContentView;
  hasMore: boolean;
  search: string;
  labels: readonly string[];
  status: ListStatus;
}

/** What the type and stage filters leave of a loaded page, and why nothing is left when so. */
export function shownRows<R extends { contentType?: string | null; stage: Stage }>(loaded: readonly R[], f: RowFilters): ShownRows<R> {
  if (loaded.length === 0) {
    if (f.labels.length > 0) return { rows: [], empty: 'labels' };
    if (f.search.trim() !== '') return { rows: [], empty: 'search' };
    return { rows: [], empty: f.status === 'active' ? 'no-content' : 'view' };
  }
  const typed = f.view === 'list' && f.type !== 'all' ? loaded.filter((r) => r.contentType === f.type) : [...loaded];
  if (typed.length === 0) return { rows: [], empty: f.hasMore ? 'type-page' : 'type-here' };
  const staged = f.stage === 'all' ? typed : typed.filter((r) => r.stage === f.stage);
  if (staged.length === 0) return { rows: [], empty: 'stage' };
  return { rows: staged, empty: 'none' };
}
