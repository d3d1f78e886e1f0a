// The worker's side of the socket relay (socketRelay.ts): it holds the sockets the page asks
// for. The page posts it what to do; everything a socket says goes back on the page's broadcast
// channel, in the order it happened, tagged with the socket's number.
import type { RelayCommand, RelayReport } from './socketRelay';

/** What the relay needs of the worker it runs in (a test passes its own). */
export interface RelayScope {
  addEventListener(type: 'message', listener: (event: MessageEvent<RelayCommand>) => void): void;
}

export function serveRelay(scope: RelayScope): void {
  const sockets = new Map<number, WebSocket>();
  let channel: BroadcastChannel | null = null;
  const report = (message: RelayReport) => channel?.postMessage(message);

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
