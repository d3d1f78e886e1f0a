// A media record as the backend answers `GET /media/{id}`, read defensively: an answer of another
// shape is no record.
import type { MediaRecord, MediaState } from '../workspace/records';

export type { MediaState } from '../workspace/records';

/** A media record with the sides and length the service may know of its file. */
export interface MediaDetails extends Omit<MediaRecord, 'createdAt' | 'updatedAt'> {
  width?: number;
  height?: number;
  durationMs?: number;
}

const STATES: readonly string[] = ['local_only', 'transferring', 'failed', 'accessible'];

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);

export function mediaDetailsOf(value: unknown): MediaDetails {
  if (!isObject(value) || typeof value.id !== 'string' || typeof value.sha256 !== 'string') {
    throw new Error('orvanta sent a media record this page can’t read.');
  }
  const state = STATES.includes(text(value.state)) ? (value.state as MediaState) : 'local_only';
  const details: MediaDetails = {
    id: value.id,
    projectId: text(value.projectId),
    originalName: text(value.originalName),
    mimeType: text(value.mimeType),
    size: count(value.size) ?? 0,
    sha256: value.sha256,
    state,
    // An asset answers its media version as `mediaVersion` and its own as `version`.
    version: count(value.mediaVersion) ?? count(value.version) ?? 0,
    inLibrary: value.inLibrary === true || typeof value.name === 'string',
    archived: value.archived === true,
    retryAfter: typeof value.retryAfter === 'string' ? value.retryAfter : null,
    failure: typeof value.failure === 'string' && value.failure !== '' ? value.failure : null,
  };
  const width = count(value.width);
  const height = count(value.height);
  const durationMs = count(value.durationMs);
  if (width !== undefined) details.width = width;
  if (height !== undefined) details.height = height;
  if (durationMs !== undefined) details.durationMs = durationMs;
  return details;
}
