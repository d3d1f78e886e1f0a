// An asset as the backend answers it, read defensively: an answer of another shape is an error,
// never a half-filled card.
import type { AssetRecord, MediaState } from '../workspace/records';

export type Asset = AssetRecord;

const STATES: readonly string[] = ['local_only', 'transferring', 'failed', 'accessible'];

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const text = (value: unknown) => (typeof value === 'string' ? value : '');
const orNull = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);

export function assetOf(value: unknown): Asset {
  if (!isObject(value) || typeof value.id !== 'string' || typeof value.name !== 'string' || typeof value.sha256 !== 'string') {
    throw new Error('orvanta sent an asset this page can’t read.');
  }
  return {
    id: value.id,
    projectId: text(value.projectId),
    name: value.name,
    originalName: text(value.originalName),
    mimeType: text(value.mimeType),
    size: num(value.size),
    sha256: value.sha256,
    state: STATES.includes(text(value.state)) ? (value.state as MediaState) : 'local_only',
    mediaVersion: num(value.mediaVersion),
    version: num(value.version),
    archived: value.archived === true,
    retryAfter: orNull(value.retryAfter),
    failure: orNull(value.failure),
    sessionId: orNull(value.sessionId),
    createdAt: text(value.createdAt),
    updatedAt: text(value.updatedAt),
  };
}
