// Stand-ins for what the page's bridge talks to in browser mode, for the ipc module's own tests:
// orvanta's POST /ipc (a fetch), its event stream (an EventSource) and its socket (a WebSocket).
// The desktop side is played by the test: it opens or refuses sockets, answers frames and sends
// events, in whatever order the test needs.
import { vi } from 'vitest';

export interface FetchCall {
  url: string;
  headers: Record<string, string>;
  body: { cmd: string; args: Record<string, unknown> };
}

/** A fetch standing in for orvanta's /ipc: records each call and answers from `answer`. */
export function fakeFetch(answer: (call: FetchCall) => Response | Promise<Response>): FetchCall[] {
  const calls: FetchCall[] = [];
  const fetchMock = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    const call: FetchCall = {
      url: String(url),
      headers: { ...(init?.headers as Record<string, string>) },
      body: JSON.parse(String(init?.body)) as FetchCall['body'],
    };
    calls.push(call);
    return answer(call);
  });
  vi.stubGlobal('fetch', fetchMock);
  return calls;
}

export const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });

export class FakeEventSource {
  static made: FakeEventSource[] = [];
  readonly listeners = new Map<string, Set<(e: Event) => void>>();
  readyState = 0;

  constructor(readonly url: string) {
    FakeEventSource.made.push(this);
  }

  addEventListener(name: string, fn: (e: Event) => void) {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name)!.add(fn);
  }

  removeEventListener(name: string, fn: (e: Event) => void) {
    this.listeners.get(name)?.delete(fn);
  }

  close() {
    this.readyState = 2;
  }

  get closed() {
    return this.readyState === 2;
  }

  /** Dispatches as the browser would: nothing once the page has closed the stream. */
  fire(name: string, data?: string) {
    if (this.closed) return;
    if (name === 'open') this.readyState = 1;
    const event = data === undefined ? new Event(name) : new MessageEvent(name, { data });
    for (const fn of [...(this.listeners.get(name) ?? [])]) fn(event);
  }
}

export interface SocketFrame {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeSocket {
  static made: FakeSocket[] = [];
  /** Whether each new socket is refused at once, as by a desktop without the socket. */
  static refuse = false;

  readyState = 0;
  binaryType = 'blob';
  readonly sent: SocketFrame[] = [];
  /** Answers each frame as it is sent, when set. */
  answer: ((frame: SocketFrame) => void) | null = null;
  onopen: ((e: Event) => void) | null = null;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onclose: ((e: CloseEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;

  constructor(readonly url: string) {
    FakeSocket.made.push(this);
    if (FakeSocket.refuse) queueMicrotask(() => this.drop());
  }

  static reset() {
    FakeSocket.made = [];
    FakeSocket.refuse = false;
  }

  static last(): FakeSocket {
    const socket = FakeSocket.made.at(-1);
    if (socket === undefined) throw new Error('no socket was made');
    return socket;
  }

  send(text: string) {
    if (this.readyState !== 1) throw new DOMException('The socket is not open.', 'InvalidStateError');
    const frame = JSON.parse(text) as SocketFrame;
    this.sent.push(frame);
    this.answer?.(frame);
  }

  close() {
    if (this.readyState >= 2) return;
    this.readyState = 2;
    queueMicrotask(() => {
      this.readyState = 3;
      this.onclose?.(new CloseEvent('close', { code: 1005 }));
    });
  }

  // ---- the desktop's side

  accept() {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }

  /** The connection fails or is lost: an error, then the close. */
  drop() {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onerror?.(new Event('error'));
    this.onclose?.(new CloseEvent('close', { code: 1006 }));
  }

  text(value: unknown) {
    const data = typeof value === 'string' ? value : JSON.stringify(value);
    this.onmessage?.(new MessageEvent('message', { data }));
  }

  binary(bytes: Uint8Array) {
    this.onmessage?.(new MessageEvent('message', { data: bytes.slice().buffer }));
  }

  reply(id: number, status: number, body: unknown) {
    this.text({ id, status, body });
  }

  event(name: string, payload: unknown) {
    this.text({ event: name, payload });
  }

  /** The frames of calls of this command. */
  framesOf(cmd: string): SocketFrame[] {
    return this.sent.filter((f) => f.cmd === cmd);
  }
}

/** A raw-bytes answer: 0x01, the id (32 bits, big-endian), the bytes. */
export function bytesFrame(id: number, bytes: Uint8Array): Uint8Array {
  const frame = new Uint8Array(5 + bytes.length);
  frame[0] = 0x01;
  new DataView(frame.buffer).setUint32(1, id);
  frame.set(bytes, 5);
  return frame;
}

/** Terminal output: 0x02, the header's length (16 bits, big-endian), the header's JSON, the bytes. */
export function ptyFrame(header: unknown, bytes: Uint8Array): Uint8Array {
  const head = new TextEncoder().encode(JSON.stringify(header));
  const frame = new Uint8Array(3 + head.length + bytes.length);
  frame[0] = 0x02;
  new DataView(frame.buffer).setUint16(1, head.length);
  frame.set(head, 3);
  frame.set(bytes, 3 + head.length);
  return frame;
}
