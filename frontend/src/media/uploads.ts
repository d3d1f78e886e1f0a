// The page-wide registry of publishing uploads of one signed-in account: which media are being
// checked or uploaded as private publishing copies, the files the person chose for them, and how
// each ended. Screens read it through `useUploadRegistry` and its entries through
// `useUploadEntry`; a new account starts an empty registry.
import { t } from '@lingui/core/macro';
import { useMemo } from 'react';

import { isAbortError } from '../lib/abort';
import { ExternalStore, useExternalStore } from '../lib/externalStore';
import { isDesktop } from '../lib/ipc';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { apiErrorCode, assetErrorText } from './assetErrorText';
import { mediaDetailsOf, type MediaDetails, type MediaState } from './mediaRecord';
import { lookupOriginal, readRememberedOriginal, verifyOriginal } from './originals';

export type UploadState = 'checking' | 'uploading' | 'done' | 'failed' | 'needs_file';

export interface UploadEntry {
  state: UploadState;
  name: string;
  message?: string;
}

export type Requester = <T = unknown>(path: string, options?: { method?: string; body?: BodyInit | null; headers?: HeadersInit }) => Promise<T>;

export interface RegistryDeps {
  request: Requester;
  desktop?: boolean;
  /** The remembered original of a media on this computer (desktop). */
  readRemembered?: (accountId: string, media: MediaDetails) => Promise<{ file?: File; issue?: string }>;
  /** The path this computer remembers for a media's original, if any. */
  rememberedPath?: (accountId: string, media: MediaDetails) => Promise<string | undefined>;
  /** Waits between polls of a transfer running elsewhere. */
  wait?: (ms: number) => Promise<void>;
}

export const POLL_LIMIT = 90;
export const POLL_MS = 2000;

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class UploadRegistry {
  readonly accountId: string;
  private readonly store = new ExternalStore<ReadonlyMap<string, UploadEntry>>(new Map());
  private readonly chosen = new Map<string, File>();
  private readonly working = new Set<string>();
  private closed = false;
  private deps: Required<RegistryDeps>;

  constructor(accountId: string, deps: RegistryDeps) {
    this.accountId = accountId;
    this.deps = {
      desktop: isDesktop(),
      readRemembered: (account, media) => readRememberedOriginal(account, media),
      rememberedPath: (account, media) => lookupOriginal(account, media.projectId, media.id),
      wait: pause,
      ...deps,
    };
  }

  /** The latest request function of the account (the workspace makes a new one on a pause). */
  useRequest(request: Requester): void {
    this.deps = { ...this.deps, request };
  }

  /** The account signed out or changed: every later result is dropped. */
  close(): void {
    this.closed = true;
  }

  get isClosed(): boolean {
    return this.closed;
  }

  /** The entries as a store components subscribe to. */
  storeOf(): ExternalStore<ReadonlyMap<string, UploadEntry>> {
    return this.store;
  }

  uploadEntries(): ReadonlyMap<string, UploadEntry> {
    return this.store.get();
  }

  uploadEntry(mediaId: string): UploadEntry | undefined {
    return this.store.get().get(mediaId);
  }

  doneCount(): number {
    let done = 0;
    for (const entry of this.store.get().values()) if (entry.state === 'done') done += 1;
    return done;
  }

  keptFile(mediaId: string): File | undefined {
    return this.chosen.get(mediaId);
  }

  keepChosenFile(accountId: string, mediaId: string, file: File): void {
    if (this.closed || accountId !== this.accountId) return;
    this.chosen.set(mediaId, file);
  }

  markNeedsFile(mediaId: string, message?: string): void {
    this.set(mediaId, 'needs_file', message);
  }

  private set(mediaId: string, state: UploadState, message?: string, name?: string): void {
    if (this.closed) return;
    this.store.update((entries) => {
      const next = new Map(entries);
      const entry: UploadEntry = { state, name: name ?? entries.get(mediaId)?.name ?? t`Media` };
      if (message !== undefined) entry.message = message;
      next.set(mediaId, entry);
      return next;
    });
  }

  private async fetchMedia(mediaId: string): Promise<MediaDetails> {
    return mediaDetailsOf(await this.deps.request(`/media/${encodeURIComponent(mediaId)}`));
  }

  /** Makes sure the backend holds the media's publishing copy, uploading it when it must. */
  async ensureUploaded(mediaId: string, { verified, quiet = false }: { verified?: File; quiet?: boolean } = {}): Promise<void> {
    if (this.closed || this.working.has(mediaId)) return;
    this.working.add(mediaId);
    try {
      if (!quiet) this.set(mediaId, 'checking');
      let media = await this.fetchMedia(mediaId);
      const name = media.originalName !== '' ? media.originalName : undefined;
      for (let polls = 0; media.state === 'transferring' && polls < POLL_LIMIT; polls++) {
        this.set(mediaId, 'uploading', undefined, name);
        await this.deps.wait(POLL_MS);
        if (this.closed) return;
        media = await this.fetchMedia(mediaId);
      }
      if (media.state === 'accessible') return this.set(mediaId, 'done', undefined, name);
      if (media.state === 'transferring') {
        return this.set(mediaId, 'failed', t`Still uploading from elsewhere. Try again in a moment.`, name);
      }
      const file = verified ?? (await this.bytesOf(media));
      if (this.closed) return;
      if (file === undefined) return this.set(mediaId, 'needs_file', undefined, name);
      this.set(mediaId, 'uploading', undefined, name);
      await this.deps.request(`/media/${encodeURIComponent(mediaId)}/publication-file?version=${media.version}`, {
        method: 'PUT',
        body: file,
        headers: { 'Content-Type': media.mimeType },
      });
      // A file whose path this computer remembers can be read from disk again when needed; one
      // chosen in a browser's file field can't, so the page keeps it.
      if (await this.hasRememberedPath(media)) this.chosen.delete(mediaId);
      else this.chosen.set(mediaId, file);
      this.set(mediaId, 'done', undefined, name);
    } catch (e) {
      if (this.closed || isAbortError(e)) return;
      this.set(mediaId, 'failed', uploadFailureText(e));
    } finally {
      this.working.delete(mediaId);
    }
  }

  private async hasRememberedPath(media: MediaDetails): Promise<boolean> {
    try {
      return (await this.deps.rememberedPath(this.accountId, media)) !== undefined;
    } catch {
      // The local database could not be read: keeping the file loses nothing.
      return false;
    }
  }

  private async bytesOf(media: MediaDetails): Promise<File | undefined> {
    const kept = this.chosen.get(media.id);
    if (kept !== undefined) return verifyOriginal(kept, media);
    if (!this.deps.desktop) return undefined;
    return (await this.deps.readRemembered(this.accountId, media)).file;
  }

  async ensureUploadedAll(ids: readonly string[]): Promise<void> {
    for (const id of ids) {
      if (this.closed) return;
      await this.ensureUploaded(id);
    }
  }

  /** The person chose the original for a media: check it, keep it and upload it. */
  async uploadChosen(mediaId: string, file: File): Promise<void> {
    let verified: File;
    try {
      const media = await this.fetchMedia(mediaId);
      verified = await verifyOriginal(file, media);
    } catch (e) {
      if (!isAbortError(e)) this.markNeedsFile(mediaId, assetErrorText(e));
      return;
    }
    this.keepChosenFile(this.accountId, mediaId, verified);
    await this.ensureUploaded(mediaId, { verified });
  }
}

export function uploadFailureText(failure: unknown): string {
  if (apiErrorCode(failure) === 'media_not_in_content') return t`Only media used by saved content can be uploaded for publishing.`;
  return assetErrorText(failure);
}

/** What a media's upload reads as, from its record's state and the registry's entry. */
export function uploadLabel(mediaState: MediaState | undefined, entry: UploadEntry | undefined, context: 'draft' | 'saved'): string {
  const state = entry?.state;
  if (state === 'checking' || state === 'uploading' || mediaState === 'transferring') return t`Uploading…`;
  if (state === 'done' || mediaState === 'accessible') return t`Uploaded`;
  if (state === 'failed' || mediaState === 'failed') return t`Upload failed`;
  if (state === 'needs_file') return t`Needs the original file`;
  return context === 'draft' ? t`Uploads when you save the post` : t`Not uploaded yet`;
}

let current: UploadRegistry | null = null;

/** The registry of the account; another account's registry is closed and replaced by an empty one. */
export function registryFor(accountId: string, request: Requester): UploadRegistry {
  if (current === null || current.accountId !== accountId || current.isClosed) {
    current?.close();
    current = new UploadRegistry(accountId, { request });
  } else {
    current.useRequest(request);
  }
  return current;
}

/** Back to a fresh page (tests). */
export function resetUploadsForTests(): void {
  current?.close();
  current = null;
}

export function useUploadRegistry(): UploadRegistry {
  const { session, request } = useProjectWorkspace();
  return useMemo(() => registryFor(session.user.id, request as Requester), [session.user.id, request]);
}

export function useUploadEntry(mediaId: string): UploadEntry | undefined {
  const registry = useUploadRegistry();
  return useExternalStore(registry.storeOf(), (entries) => entries.get(mediaId));
}
