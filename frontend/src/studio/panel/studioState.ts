// The session's Studio (its HyperFrames preview) as the panel holds it: the status replies and
// `session://studio` events read leniently into one shape, and the one address it may frame.

/** "closed" from an event reads as "off", as the status commands say it. */
export type StudioStatus =
  | { state: 'off' }
  | { state: 'starting' }
  | { state: 'running'; url: string }
  | { state: 'failed'; error: string }
  | { state: 'exited'; code: number | null; at: number };

export interface StudioInfo {
  status: StudioStatus;
  /** From the last status reply: HyperFrames was found, and `work/video/index.html` exists. */
  installed: boolean;
  project: boolean;
}

const OFF: StudioStatus = { state: 'off' };

function record(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

/** A status reply's or event's state; anything of another shape reads as "off". */
export function studioStatusOf(value: unknown): StudioStatus {
  const o = record(value);
  if (o === null) return OFF;
  switch (o.state) {
    case 'starting':
      return { state: 'starting' };
    case 'running':
      return typeof o.url === 'string' ? { state: 'running', url: o.url } : OFF;
    case 'failed':
      return { state: 'failed', error: typeof o.error === 'string' ? o.error : '' };
    case 'exited':
      return {
        state: 'exited',
        code: typeof o.code === 'number' ? o.code : null,
        at: typeof o.at === 'number' ? o.at : 0,
      };
    default:
      return OFF;
  }
}

/** A status reply: the state plus `installed` and `project` (false unless true). */
export function studioInfoOf(value: unknown): StudioInfo {
  const o = record(value);
  return { status: studioStatusOf(value), installed: o?.installed === true, project: o?.project === true };
}

/** The event's session id, so another session's Studio is never taken for this one's. */
export function studioEventSession(value: unknown): string | null {
  const id = record(value)?.sessionId;
  return typeof id === 'string' ? id : null;
}

/**
 * The address to frame, or null: only a Studio on this computer's loopback address, the form
 * the backend accepts ("http://127.0.0.1:<port>/..."), once the browser has read it.
 */
export function studioFrameUrl(status: StudioStatus): string | null {
  if (status.state !== 'running') return null;
  let url: URL;
  try {
    url = new URL(status.url);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' || url.hostname !== '127.0.0.1' || url.port === '') return null;
  if (url.username !== '' || url.password !== '') return null;
  return url.href;
}
