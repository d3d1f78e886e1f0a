import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { FakeSocket, fakeFetch, ptyFrame } from '../test/fakeBridge';
import type { PageSocket } from './socketRelay';
import { serveRelay } from './socketRelayWorker';

// A broadcast channel within this thread: each message reaches the other channels of its name
// a moment later, copied (bytes included) as a browser copies it into the receiving page.
class FakeChannel {
  static open: FakeChannel[] = [];
  onmessage: ((e: MessageEvent) => void) | null = null;

  constructor(readonly name: string) {
    FakeChannel.open.push(this);
  }

  postMessage(data: unknown) {
    const copy = (v: unknown): unknown => {
      if (v instanceof ArrayBuffer) return v.slice(0);
      if (typeof v === 'object' && v !== null) return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, copy(x)]));
      return v;
    };
    for (const other of FakeChannel.open) {
      if (other === this || other.name !== this.name) continue;
      const data_ = copy(data);
      setTimeout(() => other.onmessage?.(new MessageEvent('message', { data: data_ })), 0);
    }
  }
}

// A worker that runs the relay's real worker side in this thread: what the page posts is
// cloned and handed to it a moment later, as a real worker would get it. The sockets it opens
// are the test's FakeSockets (the global WebSocket); its reports travel on FakeChannels, or as
// its own messages, which take longer here (as when the browser holds them back), so the page
// gets them out of order.
class FakeWorker {
  static made: FakeWorker[] = [];
  onerror: ((e: Event) => void) | null = null;
  onmessage: ((e: MessageEvent) => void) | null = null;
  /** What the worker sent as its own messages, and which bytes it handed over. */
  readonly own: { data: unknown; transferred: number }[] = [];
  terminated = false;
  readonly posted: unknown[] = [];
  private readonly listeners: ((e: MessageEvent) => void)[] = [];

  constructor(
    readonly url: URL | string,
    readonly options?: WorkerOptions,
  ) {
    FakeWorker.made.push(this);
    serveRelay({
      addEventListener: (_type, listener) => this.listeners.push(listener),
      postMessage: (message, transfer) => {
        this.own.push({ data: message, transferred: transfer.length });
        setTimeout(() => this.onmessage?.(new MessageEvent('message', { data: message })), 20);
      },
    });
  }

  postMessage(command: unknown) {
    if (this.terminated) return;
    const copy = structuredClone(command);
    this.posted.push(copy);
    queueMicrotask(() => {
      if (this.terminated) return;
      for (const listener of this.listeners) listener(new MessageEvent('message', { data: copy }));
    });
  }

  terminate() {
    this.terminated = true;
  }

  /** The worker's script fails to load or throws. */
  fail() {
    this.onerror?.(new Event('error', { cancelable: true }));
  }
}

type Relay = typeof import('./socketRelay');

async function freshRelay(): Promise<Relay> {
  vi.resetModules();
  return import('./socketRelay');
}

// What the page's side of one socket saw, in order.
function watch(socket: PageSocket) {
  const seen: unknown[] = [];
  socket.onopen = () => seen.push('open');
  socket.onmessage = (m) => seen.push(m.data instanceof ArrayBuffer ? { bytes: [...new Uint8Array(m.data)] } : m.data);
  socket.onclose = () => seen.push('close');
  return seen;
}

beforeEach(() => {
  FakeSocket.reset();
  FakeWorker.made = [];
  FakeChannel.open = [];
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('BroadcastChannel', FakeChannel);
  vi.stubGlobal('Worker', FakeWorker);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('the socket relay', () => {
  it('carries a socket through the worker: open, text and bytes in order, sends, close', async () => {
    const relay = await freshRelay();
    const socket = relay.openPageSocket('ws://127.0.0.1:9/ipc/socket?token=t');
    const seen = watch(socket);
    expect(() => socket.send('{}')).toThrow();

    await vi.waitFor(() => expect(FakeSocket.made).toHaveLength(1));
    const real = FakeSocket.last();
    expect(real.url).toBe('ws://127.0.0.1:9/ipc/socket?token=t');
    expect(real.binaryType).toBe('arraybuffer');
    expect(FakeWorker.made).toHaveLength(1);
    expect(FakeWorker.made[0]!.options?.type).toBe('module');

    real.accept();
    real.onmessage?.(new MessageEvent('message', { data: '{"event":"e","payload":1}' }));
    real.onmessage?.(new MessageEvent('message', { data: new Uint8Array([2, 0, 0, 7]).buffer }));
    await vi.waitFor(() => expect(seen).toHaveLength(3));
    expect(seen).toEqual(['open', '{"event":"e","payload":1}', { bytes: [2, 0, 0, 7] }]);

    socket.send(JSON.stringify({ id: 4, cmd: 'agent_write', args: { data: 'a' } }));
    await vi.waitFor(() => expect(real.sent).toHaveLength(1));
    expect(real.sent[0]).toEqual({ id: 4, cmd: 'agent_write', args: { data: 'a' } });

    socket.close();
    await vi.waitFor(() => expect(seen.at(-1)).toBe('close'));
    expect(real.readyState).toBe(3);
    // Closed is closed: nothing more reaches the page, and sending throws.
    expect(() => socket.send('{}')).toThrow();
    expect(seen.filter((s) => s === 'close')).toHaveLength(1);
  });

  it('sends large messages as the worker\'s own, bytes handed over, and keeps every message in order', async () => {
    const relay = await freshRelay();
    const socket = relay.openPageSocket('ws://127.0.0.1:9/ipc/socket');
    const seen = watch(socket);
    await vi.waitFor(() => expect(FakeSocket.made).toHaveLength(1));
    const real = FakeSocket.last();
    real.accept();
    const large = new Uint8Array(relay.RELAY_CHANNEL_BYTES + 1).fill(9);
    const text = 'x'.repeat(relay.RELAY_CHANNEL_BYTES + 1);
    real.onmessage?.(new MessageEvent('message', { data: 'small one' }));
    real.onmessage?.(new MessageEvent('message', { data: large.buffer }));
    real.onmessage?.(new MessageEvent('message', { data: 'small two' }));
    real.onmessage?.(new MessageEvent('message', { data: text }));
    real.onmessage?.(new MessageEvent('message', { data: new Uint8Array([1, 2]).buffer }));
    real.close();
    await vi.waitFor(() => expect(seen.at(-1)).toBe('close'));

    const worker = FakeWorker.made[0]!;
    expect(worker.own.map((m) => m.transferred)).toEqual([1, 0]);
    expect(seen).toHaveLength(7);
    expect(seen.slice(0, 2)).toEqual(['open', 'small one']);
    expect((seen[2] as { bytes: number[] }).bytes).toHaveLength(relay.RELAY_CHANNEL_BYTES + 1);
    expect(seen.slice(3)).toEqual(['small two', text, { bytes: [1, 2] }, 'close']);
  });

  it('keeps sockets apart: a refused one closes, the next one of the same worker opens', async () => {
    const relay = await freshRelay();
    FakeSocket.refuse = true;
    const first = relay.openPageSocket('ws://127.0.0.1:9/a');
    const firstSeen = watch(first);
    await vi.waitFor(() => expect(firstSeen).toEqual(['close']));

    FakeSocket.refuse = false;
    const second = relay.openPageSocket('ws://127.0.0.1:9/b');
    const secondSeen = watch(second);
    await vi.waitFor(() => expect(FakeSocket.made).toHaveLength(2));
    FakeSocket.last().accept();
    await vi.waitFor(() => expect(secondSeen).toEqual(['open']));
    expect(firstSeen).toEqual(['close']);
    expect(FakeWorker.made).toHaveLength(1);
  });

  it('falls back to a socket of the page when the worker fails, or when there is no worker', async () => {
    const relay = await freshRelay();
    const relayed = relay.openPageSocket('ws://127.0.0.1:9/a');
    const seen = watch(relayed);
    await vi.waitFor(() => expect(FakeSocket.made).toHaveLength(1));
    FakeSocket.last().accept();
    await vi.waitFor(() => expect(seen).toEqual(['open']));

    FakeWorker.made[0]!.fail();
    expect(seen).toEqual(['open', 'close']);
    expect(FakeWorker.made[0]!.terminated).toBe(true);

    // The next socket is the page's own: made at once, in this thread.
    const direct = relay.openPageSocket('ws://127.0.0.1:9/b');
    const directSeen = watch(direct);
    expect(FakeSocket.made).toHaveLength(2);
    FakeSocket.last().accept();
    expect(directSeen).toEqual(['open']);

    vi.stubGlobal('Worker', undefined);
    const without = await freshRelay();
    without.openPageSocket('ws://127.0.0.1:9/c');
    expect(FakeSocket.made).toHaveLength(3);
    expect(FakeWorker.made).toHaveLength(1);
  });
});

describe('the page link over the relay', () => {
  it('answers calls and delivers events and terminal bytes from the worker-held socket', async () => {
    window.history.replaceState(null, '', `/#token=${'a3'.repeat(32)}`);
    vi.resetModules();
    const ipc = await import('./ipc');
    fakeFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    const events: unknown[] = [];
    const listening = ipc.listen('session://pty', (e) => events.push(e.payload));
    await vi.waitFor(() => expect(FakeSocket.made).toHaveLength(1));
    const real = FakeSocket.last();
    real.answer = (frame) =>
      queueMicrotask(() => real.onmessage?.(new MessageEvent('message', { data: JSON.stringify({ id: frame.id, status: 200, body: frame.cmd === 'plugin:event|listen' ? 70 : 'ok' }) })));
    real.accept();
    await listening;

    await expect(ipc.invoke('agent_write', { data: 'x' })).resolves.toBe('ok');
    real.onmessage?.(new MessageEvent('message', { data: ptyFrame({ sessionId: 's', agentId: 'a', at: 0 }, new Uint8Array([104, 105])).buffer }));
    await vi.waitFor(() => expect(events).toHaveLength(1));
    const payload = events[0] as { sessionId: string; data: Uint8Array };
    expect(payload.sessionId).toBe('s');
    expect([...payload.data]).toEqual([104, 105]);
  });
});
