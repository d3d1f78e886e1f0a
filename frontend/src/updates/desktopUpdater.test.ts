import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import type { FakeOrvanta } from '../test/fakeOrvanta';
import { freshPage } from '../test/reset';
import { DOWNLOAD_EVENT, desktopUpdater } from './desktopUpdater';
import { createUpdateStore, progressText, type UpdateState } from './updateStore';

let orvanta: FakeOrvanta;

const META = { rid: 7, currentVersion: '0.1.241', version: '0.2.0', date: '2026-12-01T00:00:00Z', body: 'Faster drafts\nFewer clicks', rawJson: {} };

/** The desktop's download: these events for the offer, then the downloaded bytes' resource id. */
function downloads(events: Array<{ event: string; data?: Record<string, number> }>, rid = 7) {
  orvanta.handlers.set('plugin:updater|download', async (args) => {
    expect(args).toEqual({ rid, onEvent: expect.stringMatching(/^updater:\/\/download\/[\w/:-]+$/) });
    const name = String(args.onEvent);
    expect(orvanta.listening(name)).toBe(1);
    // Events of other names (an earlier download's) are none of this download's business.
    orvanta.emit(DOWNLOAD_EVENT, { event: 'Progress', data: { chunkLength: 999 } });
    for (const e of events) orvanta.emit(name, e);
    return 9;
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  orvanta = freshPage();
  orvanta.handlers.set('plugin:updater|check', () => META);
  orvanta.handlers.set('plugin:updater|install', () => null);
  orvanta.handlers.set('plugin:process|restart', () => null);
  orvanta.handlers.set('plugin:resources|close', () => null);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the desktop updater', () => {
  it('reads the offer of a check, and nothing when the desktop has no newer version', async () => {
    const offer = await desktopUpdater.check();
    expect(offer).toMatchObject({ version: '0.2.0', notes: 'Faster drafts\nFewer clicks' });
    expect(orvanta.callsOf('plugin:updater|check')[0]!.args).toEqual({});
    orvanta.handlers.set('plugin:updater|check', () => null);
    expect(await desktopUpdater.check()).toBeNull();
  });

  it.each([
    ['no resource id', { version: '0.2.0' }],
    ['no version', { rid: 7 }],
    ['a text', 'update'],
  ])('refuses an answer with %s', async (_name, answer) => {
    orvanta.handlers.set('plugin:updater|check', () => answer);
    await expect(desktopUpdater.check()).rejects.toThrow('can’t read');
  });

  it('downloads with progress, closes the sessions, installs and restarts', async () => {
    downloads([{ event: 'Started', data: { contentLength: 200 } }, { event: 'Progress', data: { chunkLength: 50 } }, { event: 'Progress', data: { chunkLength: 150 } }, { event: 'Finished' }]);
    const store = createUpdateStore(desktopUpdater);
    const seen: UpdateState[] = [];
    store.subscribe(() => seen.push(store.get()));
    await store.check(true);
    await store.install();
    expect(seen.filter((s) => s.kind === 'downloading').map(progressText)).toEqual(['', ' 0%', ' 25%', ' 100%']);
    const flow = ['plugin:updater|check', 'plugin:updater|download', 'sessions_close_all', 'plugin:updater|install', 'plugin:process|restart'];
    expect(orvanta.calls.map((c) => c.cmd).filter((c) => flow.includes(c))).toEqual(flow);
    expect(orvanta.callsOf('plugin:updater|install')[0]!.args).toEqual({ updateRid: 7, bytesRid: 9 });
    const { onEvent } = orvanta.callsOf('plugin:updater|download')[0]!.args;
    expect(orvanta.listening(String(onEvent))).toBe(0);
    expect(store.get()).toEqual({ kind: 'restarting', version: '0.2.0' });
  });

  it('installs nothing when the sessions could not be closed', async () => {
    downloads([{ event: 'Started' }, { event: 'Finished' }]);
    // The desktop closes the sessions itself before installing and refuses when that fails.
    orvanta.failing.set('sessions_close_all', 'A session could not be closed.');
    const installed: unknown[] = [];
    orvanta.handlers.set('plugin:updater|install', (args) => {
      throw orvanta.failing.has('sessions_close_all') ? 'The sessions could not be closed, so nothing was installed.' : installed.push(args);
    });
    const store = createUpdateStore(desktopUpdater);
    await store.check(true);
    await store.install();
    expect(installed).toEqual([]);
    expect(orvanta.callsOf('plugin:process|restart')).toEqual([]);
    expect(store.get()).toEqual({
      kind: 'error',
      during: 'install',
      message: 'The update could not be installed. orvanta is unchanged; try again.',
      version: '0.2.0',
    });
  });

  it('shows the signature sentence when the desktop refuses the package', async () => {
    orvanta.handlers.set('plugin:updater|download', () => {
      throw 'The package’s signature does not match the update key.';
    });
    const store = createUpdateStore(desktopUpdater);
    await store.check(true);
    await store.install();
    expect(store.get()).toMatchObject({ kind: 'error', message: 'The downloaded update failed its signature check, so it was not installed.' });
    expect(orvanta.callsOf('plugin:updater|install')).toEqual([]);
  });

  it('lets the desktop drop a replaced offer and its downloaded bytes', async () => {
    downloads([{ event: 'Finished' }]);
    const store = createUpdateStore(desktopUpdater);
    await store.check(true);
    await store.install(() => false);
    orvanta.handlers.set('plugin:updater|check', () => ({ ...META, rid: 8, version: '0.3.0' }));
    await store.check(true);
    expect(orvanta.callsOf('plugin:resources|close').map((c) => c.args)).toEqual([{ rid: 9 }, { rid: 7 }]);
    expect(store.get()).toMatchObject({ kind: 'available', version: '0.3.0' });
  });
});
