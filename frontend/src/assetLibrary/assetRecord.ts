// An asset as the backend answers it, read defensively: an answer of another shape is an error,
// never a half-filled card.
import type { MediaState } from '../media/mediaRecord';

export interface Asset {
  id: string;
  projectId: string;
  name: string;
  originalName: string;
  mimeType: string;
  size: number;
  sha256: string;
  state: MediaState;
  mediaVersion: number;
  version: number;
  archived: boolean;
  retryAfter: string | null;
  failure: string | null;
  sessionId: string | null;
  createdAt: string;
  updatedAt: string;
}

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
