// The settings a review sheet (or one lane of the Publish sheet) holds while the person reviews
// them, with the consent given to exactly these settings. Any change takes the consent back.
import { useSyncExternalStore } from 'react';

import { ExternalStore } from '../../lib/externalStore';

export interface ReviewSettingsState<S> {
  /** Null until the first preflight has given the settings to start from. */
  settings: S | null;
  consent: boolean;
  /** The person changed the settings since they were set. */
  changed: boolean;
  /** Raised by every commit: the sheet checks these settings again when it changes. */
  commit: number;
}

export type SettingsChange<S> = Partial<S> | ((old: S) => S);

export class ReviewSettingsStore<S extends object> {
  private readonly store: ExternalStore<ReviewSettingsState<S>>;

  constructor(settings: S | null = null) {
    this.store = new ExternalStore<ReviewSettingsState<S>>({ settings, consent: false, changed: false, commit: 0 });
  }

  get = (): ReviewSettingsState<S> => this.store.get();

  subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  /** New settings to start from: consent off, unchanged; the commit count stays. */
  reset = (settings: S | null): void => {
    this.store.update((s) => ({ ...s, settings, consent: false, changed: false }));
  };

  /** Applies a change to the settings there are; any change takes the consent back. */
  update = (change: SettingsChange<S>): void => {
    const { settings } = this.store.get();
    if (settings === null) return;
    const next = typeof change === 'function' ? change(settings) : ({ ...settings, ...change } as S);
    this.store.update((s) => ({ ...s, settings: next, consent: false, changed: true }));
  };

  consent = (on: boolean): void => {
    this.store.update((s) => ({ ...s, consent: on }));
  };

  /** These settings are to be checked again: consent is taken back and the commit count raised. */
  commit = (): void => {
    this.store.update((s) => ({ ...s, consent: false, commit: s.commit + 1 }));
  };
}

export function useReviewSettings<S extends object>(store: ReviewSettingsStore<S>): ReviewSettingsState<S> {
  return useSyncExternalStore(store.subscribe, store.get);
}
