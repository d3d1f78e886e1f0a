// The facts of a post's files that its type and channel fit read: photo or video, and a video's
// sides and length. The service keeps no sides or length, so for a video they come from the
// original kept on this computer, when there is one.
import { findMediaOriginal } from '../../media/mediaFiles';
import { useRequest } from '../../lib/useRequest';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { mediaKind, type MediaFact } from './postTypes';
import type { MediaRecord } from './records';

/** How long a video's metadata may take before its sides and length count as unknown. */
const METADATA_LIMIT_MS = 15_000;

/** Sides in pixels and length in whole ms of a video file, from its metadata alone. */
export function videoMetadata(file: Blob): Promise<Pick<MediaFact, 'width' | 'height' | 'durationMs'>> {
  return new Promise((resolve) => {
    const video = document.createElement('video');
    const url = URL.createObjectURL(file);
    let timer = 0;
    const done = (facts: Pick<MediaFact, 'width' | 'height' | 'durationMs'>) => {
      window.clearTimeout(timer);
      video.removeAttribute('src');
      video.load();
      URL.revokeObjectURL(url);
      resolve(facts);
    };
    timer = window.setTimeout(() => done({}), METADATA_LIMIT_MS);
    video.preload = 'metadata';
    video.muted = true;
    video.onloadedmetadata = () => {
      const facts: Pick<MediaFact, 'width' | 'height' | 'durationMs'> = {};
      if (video.videoWidth > 0 && video.videoHeight > 0) {
        facts.width = video.videoWidth;
        facts.height = video.videoHeight;
      }
      if (Number.isFinite(video.duration) && video.duration > 0) facts.durationMs = Math.round(video.duration * 1000);
      done(facts);
    };
    video.onerror = () => done({});
    video.src = url;
  });
}

export type FactsProbe = (record: MediaRecord) => Promise<Pick<MediaFact, 'width' | 'height' | 'durationMs'>>;

/** Reads the facts of each id; a medium that can't be read is left out (it counts as other). */
export async function loadMediaFacts(
  ids: readonly string[],
  read: (id: string) => Promise<MediaRecord>,
  probe: FactsProbe,
): Promise<Map<string, MediaFact>> {
  const out = new Map<string, MediaFact>();
  await Promise.all(
    [...new Set(ids)].map(async (id) => {
      let record: MediaRecord;
      try {
        record = await read(id);
      } catch {
        return;
      }
      const fact: MediaFact = { kind: mediaKind(typeof record.mimeType === 'string' ? record.mimeType : '') };
      if (fact.kind === 'video') {
        const probed = await probe(record).catch(() => ({}) as Pick<MediaFact, 'width' | 'height' | 'durationMs'>);
        Object.assign(fact, probed);
      }
      out.set(id, fact);
    }),
  );
  return out;
}

/**
 * The facts of the given media; `revision` (an upload finishing, say) makes them read again.
 * `settled` once the read of these ids has ended.
 */
export function useMediaFacts(mediaIds: readonly string[], revision = 0): { facts: ReadonlyMap<string, MediaFact>; settled: boolean } {
  const { request, paused, session } = useProjectWorkspace();
  const userId = session.user.id;
  const ids = [...new Set(mediaIds)].sort();
  const key = paused ? null : `${revision}\u0000${ids.join(',')}`;
  const state = useRequest(
    key,
    (signal) =>
      loadMediaFacts(
        ids,
        (id) => request<MediaRecord>(`/media/${encodeURIComponent(id)}`, { signal }),
        async (record) => {
          const original = await findMediaOriginal(userId, record);
          return original.file === undefined ? {} : videoMetadata(original.file);
        },
      ),
    { keep: true },
  );
  return { facts: state.data ?? EMPTY, settled: ids.length === 0 || (!state.loading && key !== null) };
}

const EMPTY: ReadonlyMap<string, MediaFact> = new Map();
