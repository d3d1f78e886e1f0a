// Temporary: the content context and record types until the shared ones are merged in.
import { useCallback, useMemo, useState } from 'react';

import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';

export interface ContentVariant {
  body?: string;
  media?: Array<{ mediaId: string; altText?: string }>;
  publicTitle?: string;
  linkUrl?: string;
}

export interface ContentRevision {
  id: string;
  number: number;
  internalTitle: string;
  variants: Record<string, ContentVariant>;
}

export interface ContentRecord {
  id: string;
  projectId: string;
  version: number;
  contentType?: 'post' | 'short_video' | 'video';
  contentTypeSource?: 'chosen' | 'inferred';
  labels: string[];
  currentRevisionId?: string;
  currentRevision?: ContentRevision;
  reviews?: Array<{ variantKey: string; revisionId?: string; reviewedAt?: string }>;
  archivedAt: string | null;
  updatedAt: string;
  sessionId?: string | null;
}

export function useContentWorkspace() {
  const project = useProjectWorkspace();
  const [records, setRecords] = useState<ReadonlyMap<string, ContentRecord>>(() => new Map());
  const [refresh, setRefresh] = useState(0);
  const [labelsRefresh, setLabelsRefresh] = useState(0);
  const remember = useCallback((record: ContentRecord) => setRecords((m) => new Map(m).set(record.id, record)), []);
  const remove = useCallback((id: string) => {
    setRecords((m) => {
      const next = new Map(m);
      next.delete(id);
      return next;
    });
    setRefresh((n) => n + 1);
  }, []);
  const invalidate = useCallback(() => setRefresh((n) => n + 1), []);
  const labelsChanged = useCallback(() => setLabelsRefresh((n) => n + 1), []);
  return useMemo(
    () => ({ draft: null as unknown, records, refresh, labelsRefresh, remember, remove, invalidate, labelsChanged, request: project.request }),
    [records, refresh, labelsRefresh, remember, remove, invalidate, labelsChanged, project.request],
  );
}

export function contentSaveErrorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
