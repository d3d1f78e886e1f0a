// How a screen opens a session of the current project (asset views link to the session that
// made an asset): the shell registers the one handler, which switches to the Studio.
type OpenSessionHandler = (sessionId: string) => void;

let handler: OpenSessionHandler | null = null;

export const openSessionHandlers = {
  /** Makes `next` the handler until the returned function is called. */
  register(next: OpenSessionHandler): () => void {
    handler = next;
    return () => {
      if (handler === next) handler = null;
    };
  },
  /** Opens the session through the registered handler; false when none is registered. */
  open(sessionId: string): boolean {
    if (handler === null) return false;
    handler(sessionId);
    return true;
  },
};
