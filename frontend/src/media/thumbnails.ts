// Small pictures of media files for lists: an image as it is, a video as a still frame. Three
// loaders work through the ids; each picture lives as long as the view that asked for it.
import { t } from '@lingui/core/macro';
import { useEffect, useState } from 'react';

import { isAbortError } from '../lib/abort';
import { isDesktop } from '../lib/ipc';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { detectMediaType } from './mediaFiles';
import { mediaDetailsOf } from './mediaRecord';
import { readRememberedOriginal } from './originals';
import { useUploadRegistry } from './uploads';

export const STILL_MAX_WIDTH = 480;
export const STILL_QUALITY = 0.8;
export const WAIT_LIMIT_MS = 15_000;
const LOADERS = 3;

export interface Thumbnail {
  /** An address of the picture, released when the view goes. */
  url?: string;
  /** A video's length. */
  durationMs?: number;
  video?: boolean;
  error?: string;
}

/** The size a still is drawn at: at most `max` pixels wide, keeping the ratio. */
export function stillSize(width: number, height: number, max = STILL_MAX_WIDTH): { width: number; height: number } {
  if (!(width > 0) || !(height > 0)) return { width: 0, height: 0 };
  const scale = Math.min(1, max / width);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/** Where a video's still is taken: one second in, or half-way through a shorter video. */
export function stillTime(durationSeconds: number): number {
  return Number.isFinite(durationSeconds) && durationSeconds > 0 ? Math.min(1, durationSeconds / 2) : 0;
}

function within<T>(work: Promise<T>, message: string, ms = WAIT_LIMIT_MS): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

function once(target: EventTarget, ok: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = () => {
      target.removeEventListener(ok, done);
      target.removeEventListener('error', failed);
      resolve();
    };
    const failed = () => {
      target.removeEventListener(ok, done);
      target.removeEventListener('error', failed);
      reject(new Error(t`The video did not load in time.`));
    };
    target.addEventListener(ok, done);
    target.addEventListener('error', failed);
  });
}

/** A still frame of a video as a JPEG, and the video's length. */
export async function videoStill(blob: Blob): Promise<{ still: Blob; durationMs: number }> {
  const url = URL.createObjectURL(blob);
  const video = document.createElement('video');
  video.muted = true;
  video.preload = 'auto';
  video.playsInline = true;
  try {
    const loaded = once(video, 'loadeddata');
    video.src = url;
    await within(loaded, t`The video did not load in time.`);
    const seeked = once(video, 'seeked');
    video.currentTime = stillTime(video.duration);
    await within(seeked, t`The video did not load in time.`);
    const size = stillSize(video.videoWidth, video.videoHeight);
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    canvas.getContext('2d')?.drawImage(video, 0, 0, size.width, size.height);
    const still = await within(
      new Promise<Blob>((resolve, reject) =>
        canvas.toBlob((b) => (b === null ? reject(new Error(t`The video frame could not be encoded.`)) : resolve(b)), 'image/jpeg', STILL_QUALITY),
      ),
      t`The video frame could not be encoded.`,
    );
    return { still, durationMs: Number.isFinite(video.duration) ? Math.round(video.duration * 1000) : 0 };
  } finally {
    video.removeAttribute('src');
    video.load();
    URL.revokeObjectURL(url);
  }
}

async function typeOf(blob: Blob): Promise<string> {
  if (blob.type.startsWith('image/') || blob.type.startsWith('video/')) return blob.type;
  return detectMediaType(new Uint8Array(await blob.slice(0, 4096).arrayBuffer())) ?? '';
}

/** Thumbnails of the media, by id; ids come and go freely, each is loaded once. */
export function useThumbnails(mediaIds: readonly string[]): ReadonlyMap<string, Thumbnail> {
  const { request, session, paused } = useProjectWorkspace();
  const registry = useUploadRegistry();
  const [shown, setShown] = useState<ReadonlyMap<string, Thumbnail>>(() => new Map());
  const wanted = mediaIds.join('\n');
  // What this view loaded (or is loading), kept across changes of the ids and released with it.
  const [cache] = useState(() => ({ started: new Set<string>(), urls: [] as string[] }));

  useEffect(
    () => () => {
      for (const url of cache.urls) URL.revokeObjectURL(url);
      cache.urls = [];
      cache.started.clear();
    },
    [cache],
  );

  useEffect(() => {
    if (paused || wanted === '') return;
    const ids = [...new Set(wanted.split('\n'))].filter((id) => !cache.started.has(id));
    for (const id of ids) cache.started.add(id);
    const controller = new AbortController();
    let next = 0;
    const bytesOf = async (id: string): Promise<Blob | undefined> => {
      const kept = registry.keptFile(id);
      if (kept !== undefined) return kept;
      const path = `/media/${encodeURIComponent(id)}`;
      try {
        return await request<Blob>(`${path}/file`, { responseType: 'blob', signal: controller.signal });
      } catch (e) {
        if (isAbortError(e) || !isDesktop()) throw e;
      }
      const media = mediaDetailsOf(await request(path, { signal: controller.signal }));
      return (await readRememberedOriginal(session.user.id, media)).file;
    };
    const one = async (id: string): Promise<Thumbnail> => {
      const blob = await bytesOf(id);
      if (blob === undefined) return {};
      if (!(await typeOf(blob)).startsWith('video/')) return { url: URL.createObjectURL(blob) };
      const { still, durationMs } = await videoStill(blob);
      return { url: URL.createObjectURL(still), durationMs, video: true };
    };
    const loader = async () => {
      while (!controller.signal.aborted && next < ids.length) {
        const id = ids[next++]!;
        let thumbnail: Thumbnail;
        try {
          thumbnail = await one(id);
        } catch (e) {
          if (controller.signal.aborted) {
            cache.started.delete(id);
            return;
          }
          thumbnail = { error: e instanceof Error ? e.message : String(e) };
        }
        if (controller.signal.aborted) {
          if (thumbnail.url !== undefined) URL.revokeObjectURL(thumbnail.url);
          cache.started.delete(id);
          return;
        }
        if (thumbnail.url !== undefined) cache.urls.push(thumbnail.url);
        setShown((map) => new Map(map).set(id, thumbnail));
      }
    };
    for (let i = 0; i < LOADERS; i++) void loader();
    return () => {
      controller.abort();
      // Ids this round didn't finish are loaded by the next one.
      for (const id of ids.slice(next)) cache.started.delete(id);
    };
  }, [wanted, paused, request, registry, session.user.id, cache]);

  return shown;
}
