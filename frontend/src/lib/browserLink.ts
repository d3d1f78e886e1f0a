// Browser mode's link to orvanta: one WebSocket for calls and events, POST and the event stream
// beside it. A script of its own (ipc.ts fetches it at the first subscription): the boot's calls
// go by POST and never need it.
//
// A fetch costs several milliseconds in the browser, a message on an open socket a fraction of
// one, and terminal output comes over the socket as raw bytes instead of Base64 inside JSON. The
// socket is opened at the first subscription: the boot's calls, before the first screen, go by
// POST, and the socket (with its worker) is set up after that screen instead of in its way.
// While it isn't open (connecting, refused, closed) calls are POSTs and events come from the
// Server-Sent-Events stream, as they always could; orvanta sends every event down every stream,
// so exactly one of the two is read at a time. When the socket opens while the stream is being
// read, a marker event is emitted that both carry in their order: the stream's events before it
// and the socket's after it are delivered, each event once.

import {
  BROWSER_EVENTS_URL,
  deliver,
  dispatch,
  errorMessage,
  RECONNECT_FIRST_MS,
  RECONNECT_MAX_MS,
  SOCKET_OPEN_WAIT_MS,
  statusError,
  SWITCH_WAIT_MS,
  unreachable,
} from './ipc';
import { openPageSocket, type PageSocket } from './socketRelay';

const BROWSER_SOCKET_URL = '/ipc/socket';
// The event that marks the switch from the stream to the socket; its payload is this page's own.
const SWITCH_EVENT = 'orvanta-ipc://switch';

const FRAME_BYTES = 0x01;
const FRAME_PTY = 0x02;
const PTY_EVENT = 'session://pty';
const MAX_CALL_ID = 0xffffffff;
// EventSource.OPEN
const SOURCE_OPEN = 1;

interface PendingCall {
  cmd: string;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

// What becomes of the socket's events: `off` while the stream is read without a switch under
// way, `skip` until the switch's marker comes by, `hold` after it until the stream has given
// its own marker, `live` once the socket alone carries them.
type SocketEvents = 'off' | 'skip' | 'hold' | 'live';

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

export class BrowserLink {
  private socket: PageSocket | null = null;
  private open = false;
  private started = false;
  private attempts = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | undefined;
  private nextCallId = 1;
  private readonly calls = new Map<number, PendingCall>();

  // Settles once the first socket has opened or failed (or took too long): subscribing waits
  // for it, so a page whose socket works never reads the stream at all.
  private firstSettle: (() => void) | null = null;
  private firstAttempt: Promise<void> = Promise.resolve();

  private source: EventSource | null = null;
  private sourceReady: Promise<void> | null = null;
  private sourceSettle: (() => void) | null = null;
  private readonly sourceNames = new Set<string>();
  private readonly wanted = new Set<string>();

  private socketEvents: SocketEvents = 'off';
  private marker: string | null = null;
  private held: Array<[string, unknown]> = [];
  private switchTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly token: string) {}

  /** Whether calls go over the socket now. */
  connected(): boolean {
    return this.open;
  }

  /** A call over the open socket; the answer comes back with its id. */
  call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const socket = this.socket;
    const frame = { id: this.nextCallId, cmd, args };
    this.nextCallId = this.nextCallId >= MAX_CALL_ID ? 1 : this.nextCallId + 1;
    return new Promise((resolve, reject) => {
      let text: string;
      try {
        text = JSON.stringify(frame);
      } catch (e) {
        reject(unreachable(cmd, errorMessage(e)));
        return;
      }
      if (socket === null || !this.open) {
        reject(unreachable(cmd, 'the connection closed'));
        return;
      }
      this.calls.set(frame.id, { cmd, resolve, reject });
      try {
        socket.send(text);
      } catch (e) {
        this.calls.delete(frame.id);
        reject(unreachable(cmd, errorMessage(e)));
      }
    });
  }

  /** Makes sure events of this name reach the page, from the socket or from the stream. */
  async eventsReady(event: string): Promise<void> {
    this.wanted.add(event);
    this.sourceListen(event);
    this.start();
    await this.firstAttempt;
    // The socket carries them, or a switch is under way and one of the two does.
    if (this.socketEvents === 'live' || this.marker !== null) return;
    this.openSource();
    await this.sourceReady;
  }

  private start(): void {
    if (this.started) return;
    this.started = true;
    this.firstAttempt = new Promise<void>((resolve) => {
      this.firstSettle = resolve;
    });
    const waited = setTimeout(() => this.settleFirst(), SOCKET_OPEN_WAIT_MS);
    void this.firstAttempt.then(() => clearTimeout(waited));
    this.connect();
  }

  private settleFirst(): void {
    const settle = this.firstSettle;
    this.firstSettle = null;
    settle?.();
  }

  private connect(): void {
    this.reconnectTimer = undefined;
    if (typeof WebSocket !== 'function') {
      // Nothing to connect with: the page keeps to POST and the stream.
      this.settleFirst();
      return;
    }
    const address = new URL(`${BROWSER_SOCKET_URL}?token=${encodeURIComponent(this.token)}`, window.location.href);
    address.protocol = address.protocol === 'https:' ? 'wss:' : 'ws:';
    let socket: PageSocket;
    try {
      socket = openPageSocket(address.href);
    } catch (e) {
      console.error(`orvanta's socket could not be opened: ${errorMessage(e)}`);
      this.settleFirst();
      this.reconnectLater();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket === socket) this.opened();
    };
    socket.onmessage = (message) => {
      if (this.socket === socket) this.receive(message.data);
    };
    socket.onclose = () => {
      if (this.socket === socket) this.closed();
    };
  }

  private reconnectLater(): void {
    const delay = Math.min(RECONNECT_MAX_MS, RECONNECT_FIRST_MS * 2 ** this.attempts);
    this.attempts = Math.min(this.attempts + 1, 16);
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = setTimeout(() => this.connect(), delay);
  }

  private opened(): void {
    this.open = true;
    this.attempts = 0;
    if (this.source === null) {
      // Nothing read the stream (or it was never needed): the socket carries events at once.
      this.socketEvents = 'live';
    } else if (this.source.readyState !== SOURCE_OPEN) {
      // A stream that is still connecting has delivered nothing since it last was open.
      this.closeSource();
      this.socketEvents = 'live';
    } else {
      this.beginSwitch();
    }
    this.settleFirst();
  }

  private closed(): void {
    this.socket = null;
    this.open = false;
    const calls = [...this.calls.values()];
    this.calls.clear();
    for (const call of calls) call.reject(unreachable(call.cmd, 'the connection closed'));
    this.endSwitch();
    this.socketEvents = 'off';
    this.held = [];
    // Events resume on the stream until the socket is back.
    if (this.wanted.size > 0) this.openSource();
    this.settleFirst();
    this.reconnectLater();
  }

  private beginSwitch(): void {
    const marker = randomMarker();
    this.marker = marker;
    this.socketEvents = 'skip';
    this.held = [];
    this.sourceListen(SWITCH_EVENT);
    this.switchTimer = setTimeout(() => this.switchTimedOut(), SWITCH_WAIT_MS);
    this.call('plugin:event|emit', { event: SWITCH_EVENT, payload: marker }).catch((e: unknown) => {
      if (this.marker !== marker) return;
      // Without the marker there is no switching safely: the stream goes on carrying events.
      console.error(`orvanta's socket stays for calls only: ${errorMessage(e)}`);
      this.endSwitch();
      this.socketEvents = 'off';
    });
  }

  private endSwitch(): void {
    clearTimeout(this.switchTimer);
    this.switchTimer = undefined;
    this.marker = null;
  }

  // The socket's copy of the marker: what it carries from here on comes after the stream's part.
  private socketMarker(): void {
    if (this.source === null) this.goLive();
    else this.socketEvents = 'hold';
  }

  // The stream's copy of the marker: everything before it has been delivered.
  private sourceMarker(): void {
    this.closeSource();
    if (this.socketEvents === 'hold') this.goLive();
  }

  private goLive(): void {
    this.endSwitch();
    this.socketEvents = 'live';
    const held = this.held;
    this.held = [];
    for (const [event, payload] of held) dispatch(event, payload);
  }

  private switchTimedOut(): void {
    if (this.socketEvents === 'hold') {
      // The stream's marker never came: the stream has stalled, and the socket has the rest.
      this.closeSource();
      this.goLive();
    } else if (this.source !== null) {
      // The socket's never came: the stream, still open, carries on alone.
      this.endSwitch();
      this.socketEvents = 'off';
    } else {
      // The stream has ended its part but the socket never caught up: a socket that is stuck
      // is dropped, and its close brings the stream back while it reconnects.
      this.endSwitch();
      this.socket?.close();
      if (this.socket !== null) this.closed();
    }
  }

  private socketEvent(event: string, payload: unknown): void {
    if (event === SWITCH_EVENT) {
      if (this.marker !== null && payload === this.marker && this.socketEvents === 'skip') this.socketMarker();
      return;
    }
    switch (this.socketEvents) {
      case 'live':
        dispatch(event, payload);
        return;
      case 'hold':
        this.held.push([event, payload]);
        return;
      default:
        // The stream delivers these.
        return;
    }
  }

  private receive(data: unknown): void {
    if (typeof data === 'string') {
      let message: unknown;
      try {
        message = JSON.parse(data) as unknown;
      } catch {
        console.error('orvanta sent an unreadable message on its socket');
        return;
      }
      if (!isRecord(message)) return;
      if (typeof message.event === 'string') {
        this.socketEvent(message.event, message.payload ?? null);
      } else if (typeof message.id === 'number') {
        this.answer(message.id, message);
      }
      return;
    }
    if (!(data instanceof ArrayBuffer) || data.byteLength < 1) return;
    const view = new DataView(data);
    const kind = view.getUint8(0);
    if (kind === FRAME_BYTES && data.byteLength >= 5) {
      const call = this.take(view.getUint32(1));
      call?.resolve(data.slice(5));
    } else if (kind === FRAME_PTY && data.byteLength >= 3) {
      const headerEnd = 3 + view.getUint16(1);
      if (headerEnd > data.byteLength) return;
      let header: unknown;
      try {
        header = JSON.parse(new TextDecoder().decode(new Uint8Array(data, 3, headerEnd - 3))) as unknown;
      } catch {
        console.error('orvanta sent unreadable terminal output on its socket');
        return;
      }
      if (!isRecord(header)) return;
      // A view of the frame's bytes: terminal output isn't copied on its way to the terminal.
      this.socketEvent(PTY_EVENT, { ...header, data: new Uint8Array(data, headerEnd) });
    }
  }

  private take(id: number): PendingCall | undefined {
    const call = this.calls.get(id);
    this.calls.delete(id);
    return call;
  }

  private answer(id: number, message: Record<string, unknown>): void {
    const call = this.take(id);
    if (call === undefined) return;
    const { status } = message;
    const body = message.body ?? null;
    if (status === 200) call.resolve(body);
    else if (status === 400) call.reject(body);
    else if (typeof status === 'number') call.reject(statusError(status, call.cmd));
    else call.reject(new Error(`orvanta sent an unreadable answer to ${call.cmd}`));
  }

  // ---- the Server-Sent-Events stream

  private openSource(): void {
    if (this.source !== null) return;
    const source = new EventSource(`${BROWSER_EVENTS_URL}?token=${encodeURIComponent(this.token)}`);
    this.source = source;
    this.sourceNames.clear();
    // Events sent before the stream is open would be lost, so subscribing waits for it; a
    // failed connection doesn't hold it up (EventSource keeps retrying by itself).
    this.sourceReady = new Promise<void>((resolve) => {
      const settle = () => {
        source.removeEventListener('open', settle);
        source.removeEventListener('error', settle);
        this.sourceSettle = null;
        resolve();
      };
      // Closed before it opened (the socket took over): nothing waits for it any longer.
      this.sourceSettle = settle;
      source.addEventListener('open', settle);
      source.addEventListener('error', settle);
    });
    for (const event of this.wanted) this.sourceListen(event);
    if (this.marker !== null) this.sourceListen(SWITCH_EVENT);
  }

  private sourceListen(event: string): void {
    const source = this.source;
    if (source === null || this.sourceNames.has(event)) return;
    this.sourceNames.add(event);
    source.addEventListener(event, (message) => {
      if (this.source !== source) return;
      const data = (message as MessageEvent<string>).data;
      if (event !== SWITCH_EVENT) {
        deliver(event, data);
      } else if (this.marker !== null && data === JSON.stringify(this.marker)) {
        this.sourceMarker();
      }
    });
  }

  private closeSource(): void {
    this.source?.close();
    this.source = null;
    this.sourceReady = null;
    this.sourceNames.clear();
    this.sourceSettle?.();
  }
}

function randomMarker(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
