// A saved post as the content service answers it, for tests: "Green tea" at its current revision,
// `r<version>`, with one shared copy. Fields given replace the record's own.
interface Fixture {
  id?: string;
  title?: string;
  version?: number;
  body?: string;
  /** The revision's type; the record keeps its own `contentType`. */
  type?: string;
}

export function contentRevision({ title = 'Green tea', version = 1, body = 'Fresh leaves', type = 'post' }: Fixture = {}) {
  return {
    id: `r${version}`,
    number: version,
    internalTitle: title,
    contentType: type,
    contentTypeSource: 'chosen',
    variants: { shared: { body, media: [] as unknown[] } },
    createdAt: '2026-03-01T10:00:00Z',
  };
}

export function contentRecord(given: Fixture & Record<string, unknown> = {}): Record<string, unknown> {
  const { title = 'Green tea', body = 'Fresh leaves', type = 'post', ...fields } = given;
  const version = typeof fields.version === 'number' ? fields.version : 1;
  const revision = contentRevision({ title, version, body, type });
  return {
    id: 'c1',
    projectId: 'p1',
    version,
    contentType: 'post',
    contentTypeSource: 'chosen',
    labels: [],
    currentRevisionId: revision.id,
    currentRevision: revision,
    internalTitle: title,
    thumbMediaId: null,
    reviews: [],
    reviewRecorded: false,
    archivedAt: null,
    sessionId: null,
    createdAt: '2026-03-01T09:00:00Z',
    updatedAt: '2026-03-01T10:00:00Z',
    ...fields,
  };
}
