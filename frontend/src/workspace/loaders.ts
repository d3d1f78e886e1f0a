// The shared loaders of the content, asset and channel screens: whole lists page by page,
// single records, and a counter that makes lists read again on a period.
import { useEffect, useState } from 'react';

import type { ApiRequestOptions } from '../account/api';
import { useRequest } from '../lib/useRequest';
import { channelErrorText } from './channelErrors';
import { useChannelsWorkspace } from './ChannelsWorkspace';
import { useProjectWorkspace } from './ProjectWorkspace';

export type Requester = <T = unknown>(path: string, options?: ApiRequestOptions) => Promise<T>;

export const PAGE_LIMIT = 100;
export const MAX_PAGES = 20;

export interface AllPages<T> {
  items: T[];
  /** A page beyond the last one read exists. */
  more: boolean;
}

function withParam(path: string, name: string, value: string): string {
  return `${path}${path.includes('?') ? '&' : '?'}${name}=${encodeURIComponent(value)}`;
}

/** Reads up to 20 pages of 100; `cursorParam` is `cursor`, or `after` for the connections list. */
export async function loadAllPages<T>(
  request: Requester,
  path: string,
  cursorParam = 'cursor',
  signal?: AbortSignal,
): Promise<AllPages<T>> {
  const first = withParam(path, 'limit', String(PAGE_LIMIT));
  const items: T[] = [];
  let cursor: string | null = null;
  for (let page = 0; page < MAX_PAGES; page += 1) {
    const answer: { items?: unknown; nextCursor?: unknown } | null = await request(
      cursor === null ? first : withParam(first, cursorParam, cursor),
      { signal: signal ?? null },
    );
    if (Array.isArray(answer?.items)) items.push(...(answer.items as T[]));
    const next: unknown = answer?.nextCursor;
    // A cursor that doesn't move would loop over the same page.
    if (typeof next !== 'string' || next === '' || next === cursor) return { items, more: false };
    cursor = next;
  }
  return { items, more: true };
}

export interface Loaded<T> {
  data: T | undefined;
  error: unknown;
  /** The failure in the channel screens' words, or ''. */
  errorText: string;
  loading: boolean;
  reload: () => void;
}

function loaded<T>(state: ReturnType<typeof useRequest<T>>): Loaded<T> {
  return { ...state, errorText: state.error === null || state.error === undefined ? '' : channelErrorText(state.error) };
}

/** Every page of a list (null: nothing to load); loads again after a channel change or `reload`. */
export function useAllPages<T>(path: string | null, cursorParam = 'cursor'): Loaded<AllPages<T>> {
  const { request, paused } = useProjectWorkspace();
  const { refresh } = useChannelsWorkspace();
  const key = path === null || paused ? null : `${refresh}\u0000${cursorParam}\u0000${path}`;
  return loaded(useRequest(key, (signal) => loadAllPages<T>(request, path ?? '', cursorParam, signal)));
}

/** One record (null: nothing to load), with the same reload rules as the lists. */
export function useRecord<T>(path: string | null): Loaded<T> {
  const { request, paused } = useProjectWorkspace();
  const { refresh } = useChannelsWorkspace();
  const key = path === null || paused ? null : `${refresh}\u0000${path}`;
  return loaded(useRequest(key, (signal) => request<T>(path ?? '', { signal })));
}

function visible(): boolean {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden';
}

/** A counter that rises every `ms` while `enabled` and the page is visible. */
export function useTicker(ms: number, enabled = true): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    if (!enabled || !(ms > 0)) return;
    const timer = window.setInterval(() => {
      if (visible()) setCount((n) => n + 1);
    }, ms);
    return () => window.clearInterval(timer);
  }, [ms, enabled]);
  return count;
}
