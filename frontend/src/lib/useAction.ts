// One way for a component to write something: it is busy while the write runs, a second start
// meanwhile is ignored (unless the writes may overlap), and it ends done or with the failure. An
// abort is no failure.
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
  /** Forgets the failure and the success of the runs before (not while one runs, unless overlapping). */
  reset: () => void;
  /**
   * Lets go of the runs under way at once: idle again, a new start runs, and how those runs end
   * shows nothing. Their work is theirs to stop (a sign-in called off aborts its own signal).
   */
  cancel: () => void;
}

interface Shown {
  busy: boolean;
  error: unknown;
  done: boolean;
}

const IDLE: Shown = { busy: false, error: null, done: false };

/**
 * `action` may change between renders: a run calls the latest one.
 *
 * With `overlap`, for writes that go out side by side (a chat's stop while its message is on the
 * way): every start runs, busy lasts while any run does, and a failure stays until `reset` or
 * the next failure, as a later success says nothing about it.
 */
export function useAction<A extends unknown[]>(action: (...args: A) => Promise<unknown>, { overlap = false }: { overlap?: boolean } = {}): ActionState<A> {
  const [shown, setShown] = useState<Shown>(IDLE);
  const latest = useLatest(action);
  // The state shows a run a render late; a second click in the same moment must see it at once.
  const running = useRef(0);
  // Counts the cancels: a run started before the latest one is let go and answers false.
  const round = useRef(0);

  const run = useCallback(
    async (...args: A): Promise<boolean> => {
      if (running.current > 0 && !overlap) return false;
      const mine = round.current;
      running.current += 1;
      setShown((was) => ({ busy: true, error: overlap ? was.error : null, done: false }));
      try {
        await latest.current(...args);
        if (round.current !== mine) return false;
        running.current -= 1;
        setShown((was) => ({ busy: running.current > 0, error: overlap ? was.error : null, done: true }));
        return true;
      } catch (e) {
        if (round.current !== mine) return false;
        running.current -= 1;
        const failure = isAbortError(e) ? null : e;
        setShown((was) => ({ busy: running.current > 0, error: overlap && failure === null ? was.error : failure, done: false }));
        return false;
      }
    },
    [latest, overlap],
  );

  const reset = useCallback(() => {
    if (overlap) setShown((was) => ({ ...was, error: null, done: false }));
    else if (running.current === 0) setShown(IDLE);
  }, [overlap]);

  const cancel = useCallback(() => {
    round.current += 1;
    running.current = 0;
    setShown(IDLE);
  }, []);

  return { ...shown, run, reset, cancel };
}
