// A stand-in for the desktop's updater behind the update store, and stores brought into each of
// their states through it, for the update screens' tests.


import { createUpdateStore, type UpdateAdapter, type UpdateOffer, type UpdateState, type UpdateStore } from '../updates/updateStore';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export type Report = (received: number, total: number | null) => void;

/** An offer as the desktop's updater makes one; each download and install is played by the test. */
export class FakeOffer implements UpdateOffer {
  downloads = 0;
  installs = 0;
  closed = 0;
  /** What a download does; by default it reports 10 of 10 bytes and ends. */
  fetch: (report: Report) => Promise<void> = async (report) => report(10, 10);
  installFailure: unknown = null;

  constructor(
    readonly version: string,
    readonly notes: string | null = null,
  ) {}

  async download(report: Report) {
    this.downloads += 1;
    await this.fetch(report);
  }

  async install() {
    this.installs += 1;
    if (this.installFailure !== null) throw this.installFailure;
  }

  async close() {
    this.closed += 1;
  }
}

/** The desktop's updater: every check (and, when asked, every restart) waits for the test. */
export class FakeUpdater implements UpdateAdapter {
  readonly checks: Deferred<UpdateOffer | null>[] = [];
  relaunches = 0;
  relaunchFailure: unknown = null;
  /** A restart that never returns, as when orvanta is on its way out. */
  relaunchHangs = false;

  check() {
    const answer = deferred<UpdateOffer | null>();
    this.checks.push(answer);
    return answer.promise;
  }

  async relaunch() {
    this.relaunches += 1;
    if (this.relaunchHangs) await new Promise(() => undefined);
    if (this.relaunchFailure !== null) throw this.relaunchFailure;
  }

  /** Answers the latest check and lets the store take the answer in. */
  async answer(offer: UpdateOffer | null | Error) {
    const pending = this.checks.at(-1)!;
    if (offer instanceof Error) pending.reject(offer);
    else pending.resolve(offer);
    await flush();
  }
}

// A few turns of the page's promises, with or without fake timers.
export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}

export type StateName = UpdateState['kind'] | 'error-check' | 'error-install';

export interface StoreInState {
  store: UpdateStore;
  updater: FakeUpdater | null;
  offer: FakeOffer;
}

/**
 * A real store brought into a state the way orvanta gets there: `downloading` stands at 42 of
 * 100 bytes, `installed` follows a failed restart, `error-install` a failed install.
 */
export async function storeIn(name: StateName, notes: string | null = 'Faster drafts'): Promise<StoreInState> {
  const offer = new FakeOffer('0.2.0', notes);
  if (name === 'off') return { store: createUpdateStore(null), updater: null, offer };
  const updater = new FakeUpdater();
  const store = createUpdateStore(updater, () => Date.now());
  const ask = (manual: boolean) => store.check(manual);
  if (name === 'idle') return { store, updater, offer };
  if (name === 'checking') {
    void ask(true);
    return { store, updater, offer };
  }
  if (name === 'current' || name === 'error-check') {
    const done = ask(true);
    await updater.answer(name === 'current' ? null : new Error('connection refused'));
    await done;
    return { store, updater, offer };
  }
  const done = ask(true);
  await updater.answer(offer);
  await done;
  if (name === 'downloading') {
    offer.fetch = (report) => {
      report(42, 100);
      return new Promise(() => undefined);
    };
  } else if (name === 'restarting') updater.relaunchHangs = true;
  else if (name === 'installed') updater.relaunchFailure = new Error('exec failed');
  else if (name === 'error-install') offer.installFailure = new Error('rename failed');
  if (name !== 'available') {
    void store.install();
    await flush();
  }
  return { store, updater, offer };
}

