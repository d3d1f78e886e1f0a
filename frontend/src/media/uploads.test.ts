import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ApiError } from '../account/api';
import type { MediaDetails } from './mediaRecord';
import { POLL_LIMIT, POLL_MS, uploadLabel, UploadRegistry, type Requester, type UploadEntry } from './uploads';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4]);
const SHA = 'f'.repeat(64);

async function sha256(bytes: Uint8Array) {
  const digest = await crypto.subtle.digest('SHA-256', bytes as BufferSource);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

function record(change: Partial<MediaDetails> = {}): MediaDetails {
  return {
    id: 'm1', projectId: 'p1', originalName: 'photo.png', mimeType: 'image/png', size: PNG.length, sha256: SHA,
    state: 'local_only', version: 3, inLibrary: false, archived: false, retryAfter: null, failure: null, ...change,
  };
}

/** The media routes: `states` are answered one per read, the last one over and over. */
function mediaServer(states: MediaDetails[], put?: () => void) {
  const calls: string[] = [];
  let reads = 0;
  const request: Requester = async <T,>(path: string, options: { method?: string } = {}) => {
    const method = options.method ?? 'GET';
    calls.push(`${method} ${path}`);
    if (method === 'GET') return states[Math.min(reads++, states.length - 1)] as T;
    put?.();
    return null as T;
  };
  return { request, calls };
}

describe('ensureUploaded', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('gives up after 90 polls of a transfer running elsewhere', async () => {
    const server = mediaServer([record({ state: 'transferring' })]);
    const registry = new UploadRegistry('u1', { request: server.request, desktop: false });
    const seen: UploadEntry[] = [];
    registry.storeOf().subscribe(() => seen.push(registry.uploadEntry('m1')!));
    const done = registry.ensureUploaded('m1');
    await vi.advanceTimersByTimeAsync(POLL_LIMIT * POLL_MS);
    await done;
    expect(server.calls.filter((c) => c.startsWith('GET'))).toHaveLength(POLL_LIMIT + 1);
    expect(server.calls.some((c) => c.startsWith('PUT'))).toBe(false);
    expect(registry.uploadEntry('m1')).toEqual({ state: 'failed', name: 'photo.png', message: 'Still uploading from elsewhere. Try again in a moment.' });
    expect(seen[0]!.state).toBe('checking');
  });

  it('ends done once the transfer elsewhere finishes, without sending bytes', async () => {
    const server = mediaServer([record({ state: 'transferring' }), record({ state: 'transferring' }), record({ state: 'accessible' })]);
    const registry = new UploadRegistry('u1', { request: server.request, desktop: false });
    const done = registry.ensureUploaded('m1');
    await vi.advanceTimersByTimeAsync(2 * POLL_MS);
    await done;
    expect(registry.uploadEntry('m1')?.state).toBe('done');
    expect(server.calls).toEqual(['GET /media/m1', 'GET /media/m1', 'GET /media/m1']);
  });

  it('drops every result once the account is gone', async () => {
    const server = mediaServer([record({ state: 'transferring' }), record({ state: 'accessible' })]);
    const registry = new UploadRegistry('u1', { request: server.request, desktop: false });
    const done = registry.ensureUploaded('m1');
    await vi.advanceTimersByTimeAsync(0);
    registry.close();
    await vi.advanceTimersByTimeAsync(POLL_MS);
    await done;
    expect(registry.uploadEntry('m1')?.state).toBe('uploading');
  });
});

describe('uploads with a kept file', () => {
  // Whether the page may let go of the file after the upload depends on a remembered path, not
  // on the mode: browser mode talks to the desktop host, yet its file field leaves no path.
  it.each([
    ['a file whose path this computer remembers is dropped (it is read from disk again)', true, async (): Promise<string | undefined> => '/media/photo.png', false],
    ['a file chosen without a remembered path is kept, also where the host answers', true, async (): Promise<string | undefined> => undefined, true],
    ['a plain browser keeps it', false, async (): Promise<string | undefined> => undefined, true],
    ['a local database that can’t be read keeps it', true, async (): Promise<string | undefined> => Promise.reject(new Error('locked')), true],
  ] as const)('%s', async (_case, desktop, rememberedPath, kept) => {
    const sha = await sha256(PNG);
    const server = mediaServer([record({ sha256: sha })]);
    const asked: string[] = [];
    const registry = new UploadRegistry('u1', {
      request: server.request,
      desktop,
      readRemembered: async () => ({}),
      rememberedPath: (account, media) => {
        asked.push(`${account}/${media.projectId}/${media.id}`);
        return rememberedPath();
      },
    });
    registry.keepChosenFile('u1', 'm1', new File([PNG], 'photo.png', { type: 'image/png' }));
    await registry.ensureUploaded('m1');
    expect(server.calls).toEqual(['GET /media/m1', 'PUT /media/m1/publication-file?version=3']);
    expect(registry.uploadEntry('m1')?.state).toBe('done');
    expect(asked).toEqual(['u1/p1/m1']);
    expect(registry.keptFile('m1') !== undefined).toBe(kept);
    expect(registry.doneCount()).toBe(1);
  });

  it('keeps a file chosen in the file field after its upload, so the next one needs no choosing', async () => {
    const sha = await sha256(PNG);
    const server = mediaServer([record({ sha256: sha })]);
    const readRemembered = vi.fn(async () => ({ issue: 'not_saved' }));
    const registry = new UploadRegistry('u1', { request: server.request, desktop: true, readRemembered, rememberedPath: async () => undefined });
    await registry.uploadChosen('m1', new File([PNG], 'photo.png', { type: 'image/png' }));
    expect(registry.uploadEntry('m1')?.state).toBe('done');
    await registry.ensureUploaded('m1');
    expect(server.calls.filter((c) => c.startsWith('PUT'))).toHaveLength(2);
    expect(readRemembered).not.toHaveBeenCalled();
  });

  it('needs the original when nothing holds the bytes', async () => {
    const registry = new UploadRegistry('u1', { request: mediaServer([record()]).request, desktop: true, readRemembered: async () => ({ issue: 'unavailable' }) });
    await registry.ensureUploaded('m1');
    expect(registry.uploadEntry('m1')?.state).toBe('needs_file');
  });

  it('refuses a chosen file of other bytes and sends nothing', async () => {
    const server = mediaServer([record({ sha256: SHA })]);
    const registry = new UploadRegistry('u1', { request: server.request, desktop: false });
    await registry.uploadChosen('m1', new File([PNG], 'other.png', { type: 'image/png' }));
    expect(registry.uploadEntry('m1')).toMatchObject({ state: 'needs_file', message: expect.stringContaining('different file') });
    expect(registry.keptFile('m1')).toBeUndefined();
    expect(server.calls.some((c) => c.startsWith('PUT'))).toBe(false);
  });

  it('says which media may be uploaded for publishing', async () => {
    const sha = await sha256(PNG);
    const server = mediaServer([record({ sha256: sha })], () => {
      throw new ApiError(409, { error: 'media_not_in_content', message: 'raw' });
    });
    const registry = new UploadRegistry('u1', { request: server.request, desktop: false });
    await registry.uploadChosen('m1', new File([PNG], 'photo.png', { type: 'image/png' }));
    expect(registry.uploadEntry('m1')).toMatchObject({ state: 'failed', message: 'Only media used by saved content can be uploaded for publishing.' });
  });
});

describe('uploadLabel', () => {
  const entry = (state: UploadEntry['state']): UploadEntry => ({ state, name: 'x' });
  it.each([
    ['local_only', entry('checking'), 'draft', 'Uploading…'],
    ['local_only', entry('uploading'), 'saved', 'Uploading…'],
    ['transferring', undefined, 'saved', 'Uploading…'],
    ['failed', entry('done'), 'saved', 'Uploaded'],
    ['accessible', undefined, 'draft', 'Uploaded'],
    ['accessible', entry('failed'), 'saved', 'Uploaded'],
    ['local_only', entry('failed'), 'saved', 'Upload failed'],
    ['failed', undefined, 'draft', 'Upload failed'],
    ['local_only', entry('needs_file'), 'saved', 'Needs the original file'],
    ['local_only', undefined, 'draft', 'Uploads when you save the post'],
    [undefined, undefined, 'saved', 'Not uploaded yet'],
  ] as const)('media %s with entry %o in a %s context reads “%s”', (state, e, context, text) => {
    expect(uploadLabel(state, e, context)).toBe(text);
  });
});
