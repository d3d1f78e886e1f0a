// One way to keep a value outside React that components read: whoever changes it sets it, and
// every component reading it renders again.
import { useCallback, useSyncExternalStore } from 'react';

export class ExternalStore<T> {
  private value: T;
  private readonly listeners = new Set<() => void>();

  constructor(initial: T) {
    this.value = initial;
  }

  /** The current value; the same value until the next set, as React needs of a snapshot. */
  get = (): T => this.value;

  /** Puts a new value in place and tells every listener, also of the same value again. */
  set(next: T): void {
    this.value = next;
    // A listener that unsubscribes (or subscribes another) while told doesn't disturb the round.
    for (const listener of [...this.listeners]) listener();
  }

  /** Replaces the value with what `change` makes of it. */
  update(change: (value: T) => T): void {
    this.set(change(this.value));
  }

  /** Calls `listener` after every set until the answered function is called. */
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Forgets every listener (a fresh page in tests). */
  clearListeners(): void {
    this.listeners.clear();
  }
}

/**
 * The store's value, or the part `select` takes of it; the component renders again when it
 * changes. `select` must answer the same thing for the same value.
 */
export function useExternalStore<T>(store: ExternalStore<T>): T;
export function useExternalStore<T, S>(store: ExternalStore<T>, select: (value: T) => S): S;
export function useExternalStore<T, S>(store: ExternalStore<T>, select?: (value: T) => S): T | S {
  const read = useCallback(() => (select === undefined ? store.get() : select(store.get())), [store, select]);
  return useSyncExternalStore(store.subscribe, read);
}
