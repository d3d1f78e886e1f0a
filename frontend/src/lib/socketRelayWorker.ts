// The worker's side of the socket relay (socketRelay.ts): it holds the sockets the page asks
// for. The page posts it what to do; everything a socket says goes back to the page numbered in
// the order it happened and tagged with the socket's number: on the page's broadcast channel, or
// for a large message as the worker's own message with its bytes handed over.
import { RELAY_CHANNEL_BYTES, type RelayCommand, type RelayReport } from './socketRelay';

/** What the relay needs of the worker it runs in (a test passes its own). */
export interface RelayScope {
  addEventListener(type: 'message', listener: (event: MessageEvent<RelayCommand>) => void): void;
  postMessage(message: RelayReport, transfer: Transferable[]): void;
}

// A report before it is numbered.
type Unnumbered<R> = R extends RelayReport ? Omit<R, 'seq'> : never;
type Report = Unnumbered<RelayReport>;

const sizeOf = (data: unknown) =>
  data instanceof ArrayBuffer ? data.byteLength : typeof data === 'string' ? data.length : 0;

export function serveRelay(scope: RelayScope): void {
  const sockets = new Map<number, WebSocket>();
  let channel: BroadcastChannel | null = null;
  let seq = 0;
  const report = (message: Report) => {
    const numbered = { ...message, seq: seq++ } as RelayReport;
    const data = message.t === 'message' ? message.data : undefined;
    if (sizeOf(data) <= RELAY_CHANNEL_BYTES) channel?.postMessage(numbered);
    else scope.postMessage(numbered, data instanceof ArrayBuffer ? [data] : []);
  };

  const open = (id: number, url: string) => {
    let socket: WebSocket;
    try {
      socket = new WebSocket(url);
    } catch {
      report({ id, t: 'close' });
      return;
    }
    socket.binaryType = 'arraybuffer';
    sockets.set(id, socket);
    socket.onopen = () => report({ id, t: 'open' });
    socket.onmessage = (message: MessageEvent<unknown>) => report({ id, t: 'message', data: message.data });
    socket.onclose = () => {
      sockets.delete(id);
      report({ id, t: 'close' });
    };
  };

  scope.addEventListener('message', (event) => {
    const command = event.data;
    switch (command.op) {
      case 'channel':
        channel ??= new BroadcastChannel(command.name);
        return;
      case 'open':
        open(command.id, command.url);
        return;
      case 'send': {
        const socket = sockets.get(command.id);
        try {
          socket?.send(command.data);
        } catch {
          // A socket that can't take it is closing; its close is reported.
          socket?.close();
        }
        return;
      }
      case 'close':
        sockets.get(command.id)?.close();
        return;
    }
  });
}
