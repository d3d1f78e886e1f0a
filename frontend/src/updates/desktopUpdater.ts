// The desktop's updater behind the page's bridge: checking, downloading with progress events,
// installing and restarting. The desktop holds the offer and the downloaded bytes; the page
// refers to them by resource id.
import { invoke, listen } from '../lib/ipc';
import type { UpdateAdapter, UpdateOffer } from './updateStore';

/**
 * The event a download's progress comes by, `{event, data}`: the page names it in the download
 * call, one name per download, so a late event of an earlier download can't count towards this one.
 */
export const DOWNLOAD_EVENT = 'updater://download';

let downloadsStarted = 0;

const UNREADABLE = 'orvanta sent an update answer this page can’t read.';

// The session calls are the workspace's script; the updater fetches them when it installs.
const sessionsClient = () => import('../sessions/client');

interface DownloadEvent {
  event?: unknown;
  data?: { contentLength?: unknown; chunkLength?: unknown } | null;
}

const whole = (value: unknown): number | null =>
  typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : null;

function closeResource(rid: number): Promise<void> {
  return invoke('plugin:resources|close', { rid }).then(
    () => undefined,
    () => undefined,
  );
}

function offerOf(rid: number, version: string, body: unknown): UpdateOffer {
  let bytesRid: number | null = null;
  return {
    version,
    notes: typeof body === 'string' ? body : null,
    async download(onProgress) {
      let received = 0;
      let total: number | null = null;
      downloadsStarted += 1;
      const onEvent = `${DOWNLOAD_EVENT}/${rid}-${downloadsStarted}`;
      const unlisten = await listen<DownloadEvent>(onEvent, ({ payload }) => {
        if (typeof payload !== 'object' || payload === null) return;
        if (payload.event === 'Started') total = whole(payload.data?.contentLength) || null;
        else if (payload.event === 'Progress') received += whole(payload.data?.chunkLength) ?? 0;
        else if (payload.event !== 'Finished') return;
        onProgress(received, total);
      });
      try {
        const answer = await invoke<unknown>('plugin:updater|download', { rid, onEvent });
        const bytes = whole(answer);
        if (bytes === null) throw new Error(UNREADABLE);
        if (bytesRid !== null) void closeResource(bytesRid);
        bytesRid = bytes;
      } finally {
        void unlisten();
      }
    },
    async install() {
      if (bytesRid === null) throw new Error('The update is not downloaded yet.');
      // The desktop closes the sessions again itself and installs only once that worked; closing
      // them here first lets the page's session calls wait for it and sweeps the agents' sign-ins.
      const { sessionsCloseAll } = await sessionsClient();
      await sessionsCloseAll();
      await invoke('plugin:updater|install', { updateRid: rid, bytesRid });
    },
    async close() {
      if (bytesRid !== null) await closeResource(bytesRid);
      bytesRid = null;
      await closeResource(rid);
    },
  };
}

export const desktopUpdater: UpdateAdapter = {
  async check() {
    const answer = await invoke<unknown>('plugin:updater|check');
    if (answer === null || answer === undefined) return null;
    const meta = answer as { rid?: unknown; version?: unknown; body?: unknown };
    const rid = whole(meta.rid);
    if (rid === null || typeof meta.version !== 'string' || meta.version === '') throw new Error(UNREADABLE);
    return offerOf(rid, meta.version, meta.body);
  },
  async relaunch() {
    await invoke('plugin:process|restart');
  },
};
