// Starting agents again: a running agent is stopped first and given up to five seconds to end,
// because a start of an agent that still runs is refused.

export const STOP_WAIT_MS = 5000;
export const STOP_POLL_MS = 100;

export interface RestartSteps<A> {
  stop: () => Promise<unknown>;
  /** Whether the agent still runs, as the latest agent event says. */
  running: () => boolean;
  start: () => Promise<A>;
  /** Waits a while (a timer; tests pass their own). */
  sleep?: (ms: number) => Promise<void>;
}

const timer = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Stops the agent when it runs, waits (checking every 100 ms, 5 s at most) until it doesn't,
 * then starts it. A process that won't end in time is started again all the same: the backend
 * then answers whether it can.
 */
export async function restartAgent<A>({ stop, running, start, sleep = timer }: RestartSteps<A>): Promise<A> {
  if (running()) {
    await stop();
    for (let waited = 0; running() && waited < STOP_WAIT_MS; waited += STOP_POLL_MS) await sleep(STOP_POLL_MS);
  }
  return start();
}
