// Browser mode's WebSocket, held by a worker where the browser can have one.
//
// After a key press Chromium holds most of a page's tasks back until its next frame has been
// drawn, a socket's messages among them: a keystroke's echo from orvanta, back well before that
// frame, was handled only after it and drawn a whole frame later. Broadcast-channel messages
// aren't held back, so the socket lives in a worker and what it says comes to the page on a
// channel of the page's own (a random name, so another tab of the page never hears it). A
// channel copies each message through the browser, so large ones (streaming terminal output,
// where a frame's wait doesn't matter) come as the worker's own messages instead, their bytes
// handed over without a copy; numbered, the two ways are put back in order here. Where there is
// no worker (or it fails to start) the page holds the socket itself, as before.

export type RelayCommand =
  | { op: 'channel'; name: string }
  | { op: 'open'; id: number; url: string }
  | { op: 'send'; id: number; data: string }
  | { op: 'close'; id: number };

/** What the worker reports, numbered from 0 in the order it happened. */
export type RelayReport = { seq: number; id: number } & ({ t: 'open' } | { t: 'message'; data: unknown } | { t: 'close' });

/** Messages up to this size come on the broadcast channel; larger ones as the worker's own. */
export const RELAY_CHANNEL_BYTES = 16 * 1024;

/** The part of a WebSocket the page's link uses; binary messages arrive as ArrayBuffers. */
export interface PageSocket {
  onopen: (() => void) | null;
  onmessage: ((message: { data: unknown }) => void) | null;
  onclose: (() => void) | null;
  send(text: string): void;
  close(): void;
}

class DirectSocket implements PageSocket {
  onopen: (() => void) | null = null;
  onmessage: ((message: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  private readonly socket: WebSocket;

  constructor(url: string) {
    this.socket = new WebSocket(url);
    this.socket.binaryType = 'arraybuffer';
    this.socket.onopen = () => this.onopen?.();
    this.socket.onmessage = (message: MessageEvent<unknown>) => this.onmessage?.(message);
    this.socket.onclose = () => this.onclose?.();
  }

  send(text: string): void {
    this.socket.send(text);
  }

  close(): void {
    this.socket.close();
  }
}

class RelayedSocket implements PageSocket {
  onopen: (() => void) | null = null;
  onmessage: ((message: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  private state: 'connecting' | 'open' | 'closed' = 'connecting';

  constructor(
    private readonly relay: Relay,
    readonly id: number,
  ) {}

  send(text: string): void {
    if (this.state !== 'open') throw new Error('the socket is not open');
    this.relay.post({ op: 'send', id: this.id, data: text });
  }

  close(): void {
    if (this.state !== 'closed') this.relay.post({ op: 'close', id: this.id });
  }

  report(message: RelayReport): void {
    if (this.state === 'closed') return;
    switch (message.t) {
      case 'open':
        this.state = 'open';
        this.onopen?.();
        return;
      case 'message':
        if (this.state === 'open') this.onmessage?.({ data: message.data });
        return;
      case 'close':
        this.closed();
        return;
    }
  }

  closed(): void {
    if (this.state === 'closed') return;
    this.state = 'closed';
    this.relay.forget(this.id);
    this.onclose?.();
  }
}

const isReport = (v: unknown): v is RelayReport =>
  typeof v === 'object' &&
  v !== null &&
  typeof (v as { id?: unknown }).id === 'number' &&
  typeof (v as { seq?: unknown }).seq === 'number';

class Relay {
  private nextId = 1;
  private readonly sockets = new Map<number, RelayedSocket>();
  // The number of the next report in order, and the ones that came before their turn.
  private nextSeq = 0;
  private readonly early = new Map<number, RelayReport>();
  failed = false;

  constructor(
    private readonly worker: Worker,
    channel: BroadcastChannel,
    name: string,
  ) {
    const arrived = (event: MessageEvent<unknown>) => {
      if (isReport(event.data)) this.arrived(event.data);
    };
    channel.onmessage = arrived;
    worker.onmessage = arrived;
    // A worker that can't run (its script refused or gone): its sockets close, and the page
    // holds its sockets itself from then on.
    worker.onerror = (event) => {
      event.preventDefault();
      this.fail('its worker failed');
    };
    this.post({ op: 'channel', name });
  }

  open(url: string): RelayedSocket {
    const socket = new RelayedSocket(this, this.nextId++);
    this.sockets.set(socket.id, socket);
    this.post({ op: 'open', id: socket.id, url });
    return socket;
  }

  post(command: RelayCommand): void {
    if (this.failed) return;
    try {
      this.worker.postMessage(command);
    } catch (e) {
      this.fail(e instanceof Error ? e.message : String(e));
    }
  }

  private arrived(report: RelayReport): void {
    if (this.failed || report.seq < this.nextSeq) return;
    this.early.set(report.seq, report);
    for (let next = this.early.get(this.nextSeq); next !== undefined; next = this.early.get(this.nextSeq)) {
      this.early.delete(this.nextSeq);
      this.nextSeq++;
      this.sockets.get(next.id)?.report(next);
    }
  }

  forget(id: number): void {
    this.sockets.delete(id);
  }

  private fail(why: string): void {
    if (this.failed) return;
    this.failed = true;
    console.error(`orvanta's socket relay stopped: ${why}`);
    this.worker.terminate();
    this.early.clear();
    for (const socket of [...this.sockets.values()]) socket.closed();
  }
}

let relay: Relay | null | undefined;

function relayGet(): Relay | null {
  if (relay === undefined) {
    relay = null;
    if (typeof Worker === 'function' && typeof BroadcastChannel === 'function') {
      try {
        const name = `orvanta-socket-${crypto.randomUUID()}`;
        relay = new Relay(
          new Worker(new URL('./socketWorker.ts', import.meta.url), { type: 'module', name: 'orvanta socket' }),
          new BroadcastChannel(name),
          name,
        );
      } catch (e) {
        console.error(`orvanta's socket stays in the page: ${e instanceof Error ? e.message : String(e)}`);
      }
    }
  }
  return relay !== null && !relay.failed ? relay : null;
}

/** Opens a WebSocket to `url` (absolute), in the relay's worker when there is one. */
export function openPageSocket(url: string): PageSocket {
  const current = relayGet();
  return current !== null ? current.open(url) : new DirectSocket(url);
}

/** Forgets the relay (tests start each case afresh). */
export function resetSocketRelayForTests(): void {
  relay = undefined;
}
