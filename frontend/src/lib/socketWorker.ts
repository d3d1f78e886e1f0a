// The worker that holds browser mode's sockets for the page (socketRelay.ts).
import { serveRelay } from './socketRelayWorker';

serveRelay(self);
