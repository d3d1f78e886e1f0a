// One way for a component to load something: a new key starts a new load, which aborts the one
// before; only the answer of the latest load is kept; an abort is no error.
import { useCallback, useEffect, useEffectEvent, useState } from 'react';

import { isAbortError } from './abort';

export interface RequestState<T> {
  /** The answer of the latest finished load (kept while a newer one runs when `keep` is set). */
  data: T | undefined;
  /** The latest load's failure, or null. */
  error: unknown;
  /** True from a new key until its load has settled. */
  loading: boolean;
  /** Loads again with the same key. */
  reload: () => void;
}

interface Shown<T> {
  key: string | null;
  data: T | undefined;
  error: unknown;
  done: boolean;
  /** Set while the key is null: the next key loads afresh even when it is the one before. */
  held: boolean;
}

/**
 * Runs `load` whenever `key` changes, or `reload` is called. A null key (paused) loads nothing
 * and leaves what is shown as it is; the next key loads again. `load` may change between
 * renders: the latest one runs.
 */
export function useRequest<T>(
  key: string | null,
  load: (signal: AbortSignal) => Promise<T>,
  { keep = false }: { keep?: boolean } = {},
): RequestState<T> {
  const [round, setRound] = useState(0);
  const fullKey = key === null ? null : `${round}\u0000${key}`;
  const [shown, setShown] = useState<Shown<T>>({ key: null, data: undefined, error: null, done: false, held: false });
  // A new key forgets the last answer at once, in the same render, so nothing pairs the new key
  // with the old key's answer.
  let current = shown;
  if (fullKey === null) {
    if (!shown.held) {
      current = { ...shown, held: true };
      setShown(current);
    }
  } else if (shown.key !== fullKey || shown.held) {
    current = { key: fullKey, data: keep ? shown.data : undefined, error: null, done: false, held: false };
    setShown(current);
  }
  const start = useEffectEvent((signal: AbortSignal) => load(signal));

  useEffect(() => {
    if (fullKey === null) return;
    const controller = new AbortController();
    const settle = (change: Partial<Shown<T>>) =>
      setShown((was) => (was.key === fullKey ? { ...was, ...change, done: true } : was));
    start(controller.signal).then(
      (data) => {
        if (!controller.signal.aborted) settle({ data, error: null });
      },
      (e: unknown) => {
        if (!controller.signal.aborted && !isAbortError(e)) settle({ error: e });
      },
    );
    return () => controller.abort();
  }, [fullKey]);

  const reload = useCallback(() => setRound((n) => n + 1), []);
  return {
    data: current.data,
    error: current.error,
    loading: current.key !== null && !current.done,
    reload,
  };
}
