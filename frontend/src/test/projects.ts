// A saved project record as the backend service answers it, for tests.
import type { ProjectRecord } from '../workspace/projectErrors';

export function projectRecord(id: string, name: string, archived = false): ProjectRecord {
  return {
    id,
    name,
    description: '',
    audience: '',
    voice: '',
    website: '',
    archived,
    version: 1,
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
  };
}
