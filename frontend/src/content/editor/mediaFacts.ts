// What the editor knows of each attached medium: its kind, sides and length, and its name.
import { useEffect, useRef, useState } from 'react';

import { isAbortError } from '../../lib/abort';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';

export interface MediaFact {
  kind: 'image' | 'video' | 'other';
  name: string;
  inLibrary: boolean;
  state?: string;
  width?: number;
  height?: number;
  durationMs?: number;
}

export function factOf(record: unknown): MediaFact | undefined {
  if (typeof record !== 'object' || record === null) return undefined;
  const r = record as Record<string, unknown>;
  const mime = typeof r.mimeType === 'string' ? r.mimeType : '';
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined);
  const width = num(r.width);
  const height = num(r.height);
  const durationMs = num(r.durationMs);
  return {
    kind: mime.startsWith('image/') ? 'image' : mime.startsWith('video/') ? 'video' : 'other',
    name: typeof r.originalName === 'string' ? r.originalName : '',
    inLibrary: r.inLibrary === true,
    ...(typeof r.state === 'string' ? { state: r.state } : {}),
    ...(width === undefined ? {} : { width }),
    ...(height === undefined ? {} : { height }),
    ...(durationMs === undefined ? {} : { durationMs }),
  };
}

/** Facts of the given media, read once per id; `settled` once every id has an answer. */
export function useMediaFacts(ids: readonly string[], known: ReadonlyMap<string, MediaFact>): { facts: ReadonlyMap<string, MediaFact>; settled: boolean } {
  const { request } = useProjectWorkspace();
  const [read, setRead] = useState<ReadonlyMap<string, MediaFact | null>>(() => new Map());
  const asked = useRef(new Set<string>());
  const key = [...new Set(ids)].sort().join(',');
  useEffect(() => {
    const wanted = key === '' ? [] : key.split(',');
    const missing = wanted.filter((id) => !asked.current.has(id) && !known.has(id));
    if (missing.length === 0) return;
    for (const id of missing) {
      asked.current.add(id);
      request<unknown>(`/media/${encodeURIComponent(id)}`)
        .then((record) => setRead((map) => new Map(map).set(id, factOf(record) ?? null)))
        .catch((e: unknown) => {
          if (isAbortError(e)) asked.current.delete(id);
          else setRead((map) => new Map(map).set(id, null));
        });
    }
  }, [key, known, request]);
  const facts = new Map<string, MediaFact>();
  let settled = true;
  for (const id of ids) {
    const fact = known.get(id) ?? read.get(id);
    if (fact === undefined) settled = false;
    else if (fact !== null) facts.set(id, fact);
  }
  return { facts, settled };
}
