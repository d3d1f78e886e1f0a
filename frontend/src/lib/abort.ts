// Aborted work is no failure: every layer of the page makes and recognises the same abort.

export function abortError(message: string): DOMException {
  return new DOMException(message, 'AbortError');
}

export function isAbortError(e: unknown): boolean {
  return typeof e === 'object' && e !== null && (e as { name?: unknown }).name === 'AbortError';
}
