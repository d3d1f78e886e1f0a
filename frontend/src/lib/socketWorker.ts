// The worker that holds browser mode's sockets for the page (socketRelay.ts).
import { type RelayScope, serveRelay } from './socketRelayWorker';

// The page's types describe a window; this script runs as a dedicated worker.
serveRelay(self as unknown as RelayScope);
