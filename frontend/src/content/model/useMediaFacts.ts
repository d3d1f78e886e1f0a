// The facts of a post's files that its type and channel fit read: photo or video, and a video's
// sides and length. The service tells them when it knows them; what it doesn't know of a video
// comes from the file kept on this computer, when there is one.
import { useExternalStore } from '../../lib/externalStore';
import { useRequest } from '../../lib/useRequest';
import { mediaDetailsOf, type MediaDetails } from '../../media/mediaRecord';
import { readRememberedOriginal } from '../../media/originals';
import { useUploadRegistry, type UploadEntry } from '../../media/uploads';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { mediaKind, type MediaFact } from './postTypes';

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

type Measures = Pick<MediaFact, 'width' | 'height' | 'durationMs'>;

export type FactsProbe = (record: MediaDetails) => Promise<Measures>;

const MEASURES = ['width', 'height', 'durationMs'] as const;
const known = (value: number | undefined): value is number => value !== undefined && Number.isFinite(value) && value > 0;

/** Reads the facts of each id; a medium that can't be read is left out (it counts as other). */
export async function loadMediaFacts(ids: readonly string[], read: (id: string) => Promise<MediaDetails>, probe: FactsProbe): Promise<Map<string, MediaFact>> {
  const out = new Map<string, MediaFact>();
  await Promise.all(
    [...new Set(ids)].map(async (id) => {
      let record: MediaDetails;
      try {
        record = await read(id);
      } catch {
        return;
      }
      const fact: MediaFact = { kind: mediaKind(record.mimeType) };
      if (fact.kind !== 'video') return void out.set(id, fact);
      for (const measure of MEASURES) if (known(record[measure])) fact[measure] = record[measure];
      if (MEASURES.some((measure) => !known(fact[measure]))) {
        const probed = await probe(record).catch((): Measures => ({}));
        // The service's own facts stand; the file only fills what it didn't tell.
        for (const measure of MEASURES) if (!known(fact[measure]) && known(probed[measure])) fact[measure] = probed[measure];
      }
      out.set(id, fact);
    }),
  );
  return out;
}

/**
 * The local file of a media to measure: the one this page keeps (chosen or added here), else the
 * original remembered on this computer.
 */
export async function localFileOf(
  record: MediaDetails,
  kept: (mediaId: string) => File | undefined,
  remembered: (media: MediaDetails) => Promise<{ file?: File }>,
): Promise<File | undefined> {
  return kept(record.id) ?? (await remembered(record)).file;
}

/** Which of the ids have finished uploading: a change means an upload completed since. */
export function uploadsDone(entries: ReadonlyMap<string, UploadEntry>, ids: readonly string[]): string {
  return ids.filter((id) => entries.get(id)?.state === 'done').join(',');
}

/**
 * The facts of the given media, read again when one of their uploads completes; `revision`
 * makes them read again too. `settled` once the read of these ids has ended.
 */
export function useMediaFacts(mediaIds: readonly string[], revision = 0): { facts: ReadonlyMap<string, MediaFact>; settled: boolean } {
  const { request, paused, session } = useProjectWorkspace();
  const registry = useUploadRegistry();
  const userId = session.user.id;
  const ids = [...new Set(mediaIds)].sort();
  const idList = ids.join(',');
  const done = useExternalStore(registry.storeOf(), (entries) => uploadsDone(entries, idList === '' ? [] : idList.split(',')));
  const key = paused ? null : `${revision}\u0000${done}\u0000${idList}`;
  const state = useRequest(
    key,
    (signal) =>
      loadMediaFacts(
        ids,
        async (id) => mediaDetailsOf(await request(`/media/${encodeURIComponent(id)}`, { signal })),
        async (record) => {
          const file = await localFileOf(record, (id) => registry.keptFile(id), (media) => readRememberedOriginal(userId, media));
          return file === undefined ? {} : videoMetadata(file);
        },
      ),
    { keep: true },
  );
  return { facts: state.data ?? EMPTY, settled: ids.length === 0 || (!state.loading && key !== null) };
}

const EMPTY: ReadonlyMap<string, MediaFact> = new Map();
