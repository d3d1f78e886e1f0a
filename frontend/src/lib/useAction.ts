// One way for a component to write something: it is busy while the write runs, a second start
// meanwhile is ignored, and it ends done or with the failure. An abort is no failure.
import { useCallback, useRef, useState } from 'react';

import { isAbortError } from './abort';
import { useLatest } from './useLatest';

export interface ActionState<A extends unknown[]> {
  /** Starts the action unless one is running; true once it has succeeded. Never rejects. */
  run: (...args: A) => Promise<boolean>;
  /** True from a start until that run has settled. */
  busy: boolean;
  /** The latest run's failure, or null (also after an abort). */
  error: unknown;
  /** True once the latest run has succeeded. */
  done: boolean;
  /** Forgets the failure and the success of the runs before. */
  reset: () => void;
}

interface Shown {
  busy: boolean;
  error: unknown;
  done: boolean;
}

const IDLE: Shown = { busy: false, error: null, done: false };

/** `action` may change between renders: a run calls the latest one. */
export function useAction<A extends unknown[]>(action: (...args: A) => Promise<unknown>): ActionState<A> {
  const [shown, setShown] = useState<Shown>(IDLE);
  const latest = useLatest(action);
  // The state shows a run a render late; a second click in the same moment must see it at once.
  const running = useRef(false);

  const run = useCallback(
    async (...args: A): Promise<boolean> => {
      if (running.current) return false;
      running.current = true;
      setShown({ busy: true, error: null, done: false });
      try {
        await latest.current(...args);
        setShown({ busy: false, error: null, done: true });
        return true;
      } catch (e) {
        setShown({ busy: false, error: isAbortError(e) ? null : e, done: false });
        return false;
      } finally {
        running.current = false;
      }
    },
    [latest],
  );

  const reset = useCallback(() => {
    if (!running.current) setShown(IDLE);
  }, []);

  return { ...shown, run, reset };
}
