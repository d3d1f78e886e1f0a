import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { deferred, FakeOffer, FakeUpdater, type Report } from '../test/fakeUpdater';
import { updateErrorText } from './texts';
import {
  CHECK_INTERVAL_MS,
  createUpdateStore,
  FIRST_CHECK_MS,
  pendingUpdateVersion,
  progressText,
  type UpdateState,
  type UpdateStore,
} from './updateStore';

let now = 1_000;
let updater: FakeUpdater;
let store: UpdateStore;

function track(s: UpdateStore): UpdateState[] {
  const seen: UpdateState[] = [];
  s.subscribe(() => seen.push(s.get()));
  return seen;
}

/** A store holding `offer`, found by a check the person asked for. */
async function offered(offer: FakeOffer): Promise<void> {
  const checking = store.check(true);
  await updater.answer(offer);
  await checking;
}

beforeEach(() => {
  vi.useFakeTimers();
  now = 1_000;
  updater = new FakeUpdater();
  store = createUpdateStore(updater, () => now);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the schedule', () => {
  it('checks 10 s after the start and then every 6 hours counted from the start', async () => {
    const stop = store.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS - 1);
    expect(updater.checks).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(updater.checks).toHaveLength(1);
    await updater.answer(null);
    // Not 6 hours after the first check: 6 hours after the start.
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - FIRST_CHECK_MS - 1);
    expect(updater.checks).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(updater.checks).toHaveLength(2);
    await updater.answer(null);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(updater.checks).toHaveLength(3);
    await updater.answer(null);
    stop();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(updater.checks).toHaveLength(3);
  });

  it('stops before the first check when cancelled at once', async () => {
    store.start()();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(updater.checks).toHaveLength(0);
  });

  it('does nothing at all without an updater', async () => {
    const off = createUpdateStore(null);
    const seen = track(off);
    off.start();
    await off.check(true);
    await off.install();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(off.get()).toEqual({ kind: 'off' });
    expect(seen).toEqual([]);
  });
});

describe('checks', () => {
  it.each([
    ['a newer version', new FakeOffer('0.2.0', 'Faster drafts'), { kind: 'available', version: '0.2.0', notes: 'Faster drafts' }],
    ['none', null, { kind: 'current', checkedAt: 5_000 }],
  ])('a check the person asks for shows checking, then what it found: %s', async (_name, offer, after) => {
    const seen = track(store);
    now = 5_000;
    const checking = store.check(true);
    expect(store.get()).toEqual({ kind: 'checking' });
    await updater.answer(offer);
    await checking;
    expect(seen).toEqual([{ kind: 'checking' }, after]);
  });

  it('keeps an automatic check that fails to itself: the time of the last good one stays', async () => {
    now = 5_000;
    void store.check();
    await updater.answer(null);
    now = 9_000;
    const seen = track(store);
    const automatic = store.check();
    await updater.answer(new Error('connection refused'));
    await automatic;
    expect(store.get()).toEqual({ kind: 'current', checkedAt: 5_000 });
    expect(seen).toEqual([]);
  });

  it('shows a failed check the person asked for', async () => {
    const checking = store.check(true);
    await updater.answer(new Error('connection refused'));
    await checking;
    expect(store.get()).toEqual({ kind: 'error', during: 'check', message: 'Could not check for updates. Try again later.', version: null });
  });

  it.each([
    ['succeeds', null, 1, { kind: 'current', checkedAt: 1_000 }],
    ['fails', new Error('timed out'), 2, { kind: 'current', checkedAt: 1_000 }],
  ])('joins a check asked for during an automatic one that %s', async (_name, first, requests, after) => {
    const automatic = store.check();
    const manual = store.check(true);
    let joined = false;
    void manual.then(() => (joined = true));
    expect(store.get()).toEqual({ kind: 'checking' });
    expect(updater.checks).toHaveLength(1);
    await updater.answer(first);
    await automatic;
    // After a failure the person's own check follows, as one more request.
    expect(updater.checks).toHaveLength(requests);
    if (requests === 2) {
      expect(joined).toBe(false);
      expect(store.get()).toEqual({ kind: 'checking' });
      await updater.answer(null);
    }
    await manual;
    expect(store.get()).toEqual(after);
  });

  it.each([
    ['an automatic check joins a manual one', true, false],
    ['a manual check joins a manual one', true, true],
    ['an automatic check joins an automatic one', false, false],
  ])('%s without a second request', async (_name, firstManual, secondManual) => {
    const first = store.check(firstManual);
    const second = store.check(secondManual);
    await updater.answer(new Error('refused'));
    await Promise.all([first, second]);
    expect(updater.checks).toHaveLength(1);
  });

  it('shows no checking while a version is pending, and replaces an older offer by a newer one', async () => {
    const older = new FakeOffer('0.2.0');
    await offered(older);
    const seen = track(store);
    const newer = new FakeOffer('0.3.0');
    const checking = store.check(true);
    await updater.answer(newer);
    await checking;
    expect(seen).toEqual([{ kind: 'available', version: '0.3.0', notes: null }]);
    expect(older.closed).toBe(1);
    expect(newer.closed).toBe(0);
  });

  it('closes the held offer when a check finds nothing newer any more', async () => {
    const offer = new FakeOffer('0.2.0');
    await offered(offer);
    const checking = store.check();
    await updater.answer(null);
    await checking;
    expect(store.get().kind).toBe('current');
    expect(offer.closed).toBe(1);
    await store.install();
    expect(offer.downloads).toBe(0);
  });

  it('refuses checks while an install runs, and leaves alone an offer found meanwhile', async () => {
    const offer = new FakeOffer('0.2.0');
    await offered(offer);
    const started = store.check();
    const fetching = deferred<void>();
    offer.fetch = () => fetching.promise;
    const installing = store.install();
    // The check asked before the install answers now with a newer version: the install goes on.
    const newer = new FakeOffer('0.3.0');
    await updater.answer(newer);
    await started;
    expect(newer.closed).toBe(1);
    expect(store.get()).toMatchObject({ kind: 'downloading', version: '0.2.0' });
    await store.check(true);
    expect(updater.checks).toHaveLength(2);
    fetching.resolve();
    await installing;
    expect(offer.installs).toBe(1);
    expect(store.get()).toEqual({ kind: 'restarting', version: '0.2.0' });
  });
});

describe('installing', () => {
  it('downloads, installs and restarts', async () => {
    const offer = new FakeOffer('0.2.0');
    await offered(offer);
    const seen = track(store);
    await store.install();
    expect(seen.map((s) => s.kind)).toEqual(['downloading', 'downloading', 'restarting']);
    expect(offer.installs).toBe(1);
    expect(updater.relaunches).toBe(1);
    expect(pendingUpdateVersion(store.get())).toBe('0.2.0');
  });

  it('changes the state at most once per whole percent', async () => {
    const offer = new FakeOffer('0.2.0');
    offer.fetch = async (report) => {
      for (const received of [0, 3, 9, 10, 15, 19, 20, 999, 1000]) report(received, 1000);
    };
    await offered(offer);
    const seen = track(store);
    await store.install(() => false);
    const shown = seen.filter((s) => s.kind === 'downloading').map((s) => [s.received, progressText(s)]);
    expect(shown).toEqual([
      [0, ''],
      [0, ' 0%'],
      [10, ' 1%'],
      [20, ' 2%'],
      [999, ' 100%'],
      [1000, ' 100%'],
    ]);
  });

  it('shows no percentage while the service announces no size', async () => {
    const offer = new FakeOffer('0.2.0');
    offer.fetch = async (report) => {
      for (const received of [0, 4096, 8192, 1 << 20]) report(received, null);
    };
    await offered(offer);
    const seen = track(store);
    await store.install(() => false);
    const downloading = seen.filter((s) => s.kind === 'downloading');
    expect(downloading).toEqual([{ kind: 'downloading', version: '0.2.0', received: 0, total: null }]);
    expect(downloading.map(progressText)).toEqual(['']);
  });

  it('ignores progress reported after the download ended', async () => {
    const offer = new FakeOffer('0.2.0');
    let late: Report = () => undefined;
    offer.fetch = async (report) => {
      late = report;
      throw new Error('connection reset');
    };
    await offered(offer);
    await store.install();
    late(5, 10);
    expect(store.get()).toMatchObject({ kind: 'error', during: 'install' });
  });

  it('keeps the package when the install is refused for unsaved work, and installs it later without downloading again', async () => {
    const offer = new FakeOffer('0.2.0');
    await offered(offer);
    await store.install(() => false);
    expect(store.get()).toEqual({
      kind: 'error',
      during: 'install',
      message: 'The update is downloaded. Finish saving, or save or discard your changes, then install.',
      version: '0.2.0',
    });
    expect(offer.installs).toBe(0);
    const seen = track(store);
    await store.install();
    expect(offer.downloads).toBe(1);
    expect(offer.installs).toBe(1);
    expect(seen[0]).toEqual({ kind: 'downloading', version: '0.2.0', received: 1, total: 1 });
    expect(store.get().kind).toBe('restarting');
  });

  it('keeps the downloaded package when a check finds the same version again', async () => {
    const offer = new FakeOffer('0.2.0');
    await offered(offer);
    await store.install(() => false);
    const again = new FakeOffer('0.2.0');
    const checking = store.check();
    await updater.answer(again);
    await checking;
    expect(again.closed).toBe(1);
    expect(offer.closed).toBe(0);
    await store.install();
    expect(offer.downloads).toBe(1);
    expect(again.downloads).toBe(0);
    expect(offer.installs).toBe(1);
  });

  it('keeps an install error shown when the same version is offered again, and downloads anew after a failed install', async () => {
    const offer = new FakeOffer('0.2.0');
    offer.installFailure = new Error('rename failed: permission denied');
    await offered(offer);
    await store.install();
    const failed = store.get();
    expect(failed).toEqual({
      kind: 'error',
      during: 'install',
      message: 'The update could not be installed. orvanta is unchanged; try again.',
      version: '0.2.0',
    });
    const again = new FakeOffer('0.2.0');
    const checking = store.check(true);
    await updater.answer(again);
    await checking;
    expect(store.get()).toEqual(failed);
    // The failed install forgot its package: the new offer is held and fetched.
    expect(offer.closed).toBe(1);
    await store.install();
    expect(again.downloads).toBe(1);
    expect(store.get().kind).toBe('restarting');
  });

  it.each([
    ['a refused signature', () => Promise.reject(new Error('the Signature of the package does not match')), 'The downloaded update failed its signature check, so it was not installed.'],
    ['a refused signature as text', () => Promise.reject('minisign: SIGNATURE check failed'), 'The downloaded update failed its signature check, so it was not installed.'],
    ['a broken connection', () => Promise.reject(new Error('connection reset')), 'The update could not be installed. orvanta is unchanged; try again.'],
  ])('keeps the offer after a download that fails with %s', async (_name, fetch, message) => {
    const offer = new FakeOffer('0.2.0');
    offer.fetch = fetch;
    await offered(offer);
    await store.install();
    expect(store.get()).toEqual({ kind: 'error', during: 'install', message, version: '0.2.0' });
    expect(offer.installs).toBe(0);
    offer.fetch = async () => undefined;
    await store.install();
    expect(offer.downloads).toBe(2);
    expect(store.get().kind).toBe('restarting');
  });

  it('offers the restart again when restarting failed', async () => {
    const offer = new FakeOffer('0.2.0');
    await offered(offer);
    updater.relaunchFailure = new Error('exec failed');
    await store.install();
    expect(store.get()).toEqual({
      kind: 'installed',
      version: '0.2.0',
      message: 'orvanta 0.2.0 is installed. Quit and reopen orvanta to start it.',
    });
    // Checks wait: the installed version only needs its restart.
    await store.check(true);
    expect(updater.checks).toHaveLength(1);
    updater.relaunchFailure = null;
    await store.install();
    expect(updater.relaunches).toBe(2);
    expect(offer.installs).toBe(1);
    expect(store.get()).toEqual({ kind: 'restarting', version: '0.2.0' });
  });

  it('does nothing without an offer, and nothing a second time while busy', async () => {
    await store.install();
    expect(store.get()).toEqual({ kind: 'idle' });
    const offer = new FakeOffer('0.2.0');
    await offered(offer);
    const fetching = deferred<void>();
    offer.fetch = () => fetching.promise;
    const first = store.install();
    const second = store.install();
    fetching.resolve();
    await Promise.all([first, second]);
    expect(offer.downloads).toBe(1);
    expect(offer.installs).toBe(1);
  });
});

describe('updateErrorText', () => {
  it.each([
    [new Error('Signature mismatch'), 'check', false, 'The downloaded update failed its signature check, so it was not installed.'],
    ['bad SIGNATURE', 'install', true, 'The downloaded update failed its signature check, so it was not installed.'],
    [new Error('timed out'), 'check', true, 'You are offline. Reconnect and try again.'],
    [new Error('timed out'), 'check', false, 'Could not check for updates. Try again later.'],
    [{ code: 'x' }, 'install', false, 'The update could not be installed. orvanta is unchanged; try again.'],
    [null, 'install', false, 'The update could not be installed. orvanta is unchanged; try again.'],
  ] as const)('%j during %s (offline: %s)', (failure, phase, offline, text) => {
    vi.stubGlobal('navigator', { ...navigator, onLine: !offline });
    expect(updateErrorText(failure, phase)).toBe(text);
  });
});
