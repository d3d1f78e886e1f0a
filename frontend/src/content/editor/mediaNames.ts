// What the editor shows of each attached medium beside it: its name, whether it is in Assets and
// its upload state, and its file type.
import { useEffect, useRef, useState } from 'react';

import { isAbortError } from '../../lib/abort';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';

export interface MediaName {
  name: string;
  inLibrary: boolean;
  state?: string;
  mimeType?: string;
}

export function nameOf(record: unknown): MediaName | undefined {
  if (typeof record !== 'object' || record === null) return undefined;
  const r = record as Record<string, unknown>;
  return {
    name: typeof r.originalName === 'string' ? r.originalName : '',
    inLibrary: r.inLibrary === true,
    ...(typeof r.state === 'string' ? { state: r.state } : {}),
    ...(typeof r.mimeType === 'string' ? { mimeType: r.mimeType } : {}),
  };
}

/** Facts of the given media, read once per id; `settled` once every id has an answer. */
export function useMediaNames(ids: readonly string[], known: ReadonlyMap<string, MediaName>): ReadonlyMap<string, MediaName> {
  const { request } = useProjectWorkspace();
  const [read, setRead] = useState<ReadonlyMap<string, MediaName | null>>(() => new Map());
  const asked = useRef(new Set<string>());
  const key = [...new Set(ids)].sort().join(',');
  useEffect(() => {
    const wanted = key === '' ? [] : key.split(',');
    const missing = wanted.filter((id) => !asked.current.has(id) && !known.has(id));
    if (missing.length === 0) return;
    for (const id of missing) {
      asked.current.add(id);
      request<unknown>(`/media/${encodeURIComponent(id)}`)
        .then((record) => setRead((map) => new Map(map).set(id, nameOf(record) ?? null)))
        .catch((e: unknown) => {
          if (isAbortError(e)) asked.current.delete(id);
          else setRead((map) => new Map(map).set(id, null));
        });
    }
  }, [key, known, request]);
  const names = new Map<string, MediaName>();
  for (const id of ids) {
    const name = known.get(id) ?? read.get(id);
    if (name !== undefined && name !== null) names.set(id, name);
  }
  return names;
}
