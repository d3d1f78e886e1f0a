// Aborted work is no failure: every layer of the page makes and recognises the same abort.

export function abortError(message: string): DOMException {
  return new DOMException(message, 'AbortError');
}

export function isAbortError(e: unknown): boolean {
  return typeof e === 'object' && e !== null && (e as { name?: unknown }).name === 'AbortError';
}

/**
 * Keeps what `started` started (a listener, answered as its stop) until `signal` aborts, and
 * stops it then, also when it starts only after the abort. Answers once it has started, so a
 * load can hold a subscription for as long as its key lasts.
 */
export async function holdUntilAborted(started: Promise<() => unknown>, signal: AbortSignal): Promise<void> {
  const stop = await started;
  const end = () => void Promise.resolve(stop()).catch(() => undefined);
  if (signal.aborted) end();
  else signal.addEventListener('abort', end, { once: true });
}
