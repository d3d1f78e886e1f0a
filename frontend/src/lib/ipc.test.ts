import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { FakeEventSource, FakeSocket, fakeFetch, json } from '../test/fakeBridge';

type Ipc = typeof import('./ipc');

const TOKEN = 'a3'.repeat(32);
const OTHER_TOKEN = '5f'.repeat(32);

// The module keeps its bridge and event stream for the page's life: every test gets a fresh one.
async function freshIpc(address: string): Promise<Ipc> {
  window.history.replaceState(null, '', address);
  vi.resetModules();
  return import('./ipc');
}

// These cases are about POST and the event stream: the desktop refuses the socket, as one
// without it would (the socket's own cases are in ipc.socket.test.ts).
// Timers run on as usual but are the test's own, so the reconnects of earlier tests' pages
// stop with their test.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
  window.sessionStorage.clear();
  FakeEventSource.made = [];
  FakeSocket.reset();
  FakeSocket.refuse = true;
  vi.stubGlobal('WebSocket', FakeSocket);
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  window.history.replaceState(null, '', '/');
});

describe('the browser-mode token', () => {
  it('is taken from the address, removed from the address bar and kept for the tab when asked', async () => {
    const ipc = await freshIpc(`/some/route?x=1#token=${TOKEN}`);

    expect(ipc.bridgeKind()).toBe('browser');
    expect(ipc.isDesktop()).toBe(true);
    expect(window.location.hash).toBe('');
    expect(window.location.pathname + window.location.search).toBe('/some/route?x=1');
    // The tab's storage waits: the boot doesn't need it.
    expect(window.sessionStorage.getItem('orvanta.ipc-token')).toBeNull();
    ipc.keepToken();
    expect(window.sessionStorage.getItem('orvanta.ipc-token')).toBe(TOKEN);
    // Kept once: a later call doesn't write it again.
    window.sessionStorage.clear();
    ipc.keepToken();
    expect(window.sessionStorage.getItem('orvanta.ipc-token')).toBeNull();
    window.sessionStorage.setItem('orvanta.ipc-token', TOKEN);

    // A reload has no fragment any more but still reaches orvanta with the same token.
    const reloaded = await freshIpc('/some/route?x=1');
    const calls = fakeFetch(() => json('1.2.3'));
    await expect(reloaded.invoke('plugin:app|version')).resolves.toBe('1.2.3');
    expect(calls[0]?.headers.Authorization).toBe(`Bearer ${TOKEN}`);
  });

  it('from a new address replaces the kept one', async () => {
    window.sessionStorage.setItem('orvanta.ipc-token', OTHER_TOKEN);
    const ipc = await freshIpc(`/#token=${TOKEN}`);
    const calls = fakeFetch(() => json(null));
    await ipc.invoke('anything');
    expect(calls[0]?.headers.Authorization).toBe(`Bearer ${TOKEN}`);
    ipc.keepToken();
    expect(window.sessionStorage.getItem('orvanta.ipc-token')).toBe(TOKEN);
  });

  it.each([
    ['no fragment', '/'],
    ['a short token', `/#token=${TOKEN.slice(1)}`],
    ['a token that is not hex', `/#token=${'zz'.repeat(32)}`],
    ['another fragment', `/#other=${TOKEN}`],
  ])('is absent with %s, and calls fail without touching the network', async (_, address) => {
    const ipc = await freshIpc(address);
    const calls = fakeFetch(() => json(null));

    expect(ipc.isDesktop()).toBe(false);
    expect(window.sessionStorage.getItem('orvanta.ipc-token')).toBeNull();
    await expect(ipc.invoke('sessions_list')).rejects.toThrow(/not connected to orvanta/);
    await expect(ipc.listen('session://session', () => {})).rejects.toThrow(/not connected/);
    expect(calls).toHaveLength(0);
    expect(FakeEventSource.made).toHaveLength(0);
    expect(FakeSocket.made).toHaveLength(0);
  });
});

describe('invoke', () => {
  it('posts the command and its arguments with the token', async () => {
    const ipc = await freshIpc(`/#token=${TOKEN}`);
    const calls = fakeFetch(() => json({ ok: true }));

    await ipc.invoke('sessions_list', { userId: 'u1', limit: 2 });
    await ipc.invoke('plugin:app|version');

    expect(calls).toEqual([
      {
        url: '/ipc',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${TOKEN}` },
        body: { cmd: 'sessions_list', args: { userId: 'u1', limit: 2 } },
      },
      expect.objectContaining({ body: { cmd: 'plugin:app|version', args: {} } }),
    ]);
  });

  it.each<[string, () => Response, unknown]>([
    ['a JSON value', () => json({ items: [1, 2], next: null }), { items: [1, 2], next: null }],
    ['a JSON string', () => json('0.4.1'), '0.4.1'],
    ['JSON null', () => json(null), null],
    ['an empty body', () => new Response('', { status: 200 }), null],
  ])('resolves %s', async (_, answer, expected) => {
    const ipc = await freshIpc(`/#token=${TOKEN}`);
    fakeFetch(answer);
    await expect(ipc.invoke('cmd')).resolves.toEqual(expected);
  });

  it('resolves raw bytes as they came', async () => {
    const ipc = await freshIpc(`/#token=${TOKEN}`);
    // Bytes that are not valid UTF-8 nor JSON: any text decoding would damage them.
    const bytes = new Uint8Array([0, 255, 0x7b, 0x80, 10, 0xfe]);
    fakeFetch(
      () => new Response(bytes, { status: 200, headers: { 'Content-Type': 'application/octet-stream' } }),
    );
    const answer = await ipc.invoke<ArrayBuffer>('plugin:fs|read_file', { path: 'x' });
    expect(answer).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(answer)]).toEqual([...bytes]);
  });

  it.each<[string, unknown]>([
    ['a routing failure (a string)', 'Command nope not found'],
    ['a command failure (an error object)', { kind: 'not_found', message: 'No session “x”.', detail: { id: 'x' } }],
    ['a bare number', 42],
  ])('rejects with %s exactly as received', async (_, rejection) => {
    const ipc = await freshIpc(`/#token=${TOKEN}`);
    fakeFetch(() => json(rejection, 400));
    const failure = await ipc.invoke('nope').then(
      () => 'resolved',
      (e: unknown) => e,
    );
    expect(failure).toEqual(rejection);
    expect(failure).not.toBeInstanceOf(Error);
  });

  it.each<[string, () => Response | Promise<Response>, RegExp]>([
    ['a refused token', () => json('unauthorized', 401), /refused this page’s token/],
    ['a server failure', () => new Response('boom', { status: 500 }), /HTTP 500/],
    ['a misdirected request', () => new Response('', { status: 421 }), /HTTP 421/],
    ['an unreadable answer', () => new Response('{oops', { status: 200 }), /unreadable answer/],
    ['an unreadable rejection', () => new Response('<html>', { status: 400 }), /unreadable rejection/],
    ['no connection', () => Promise.reject(new TypeError('Failed to fetch')), /could not be reached.*Failed to fetch/],
  ])('rejects with an Error on %s', async (_, answer, message) => {
    const ipc = await freshIpc(`/#token=${TOKEN}`);
    fakeFetch(answer);
    const failure = await ipc.invoke('cmd').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toMatch(message);
  });
});

describe('listen', () => {
  async function browserWithEvents() {
    vi.stubGlobal('EventSource', FakeEventSource);
    const ipc = await freshIpc(`/#token=${TOKEN}`);
    let nextEventId = 70;
    const calls = fakeFetch(({ body }) => json(body.cmd === 'plugin:event|listen' ? nextEventId++ : null));
    return { ipc, calls };
  }

  // listen waits until the stream is open, so the test opens it once the source exists.
  async function listenOpen<T>(ipc: Ipc, event: string, handler: (e: unknown) => void) {
    const pending = ipc.listen<T>(event, handler);
    await vi.waitFor(() => expect(FakeEventSource.made.length).toBeGreaterThan(0));
    // Nothing is registered before the stream can carry the events.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(vi.mocked(fetch)).not.toHaveBeenCalled();
    FakeEventSource.made[0]!.fire('open');
    return pending;
  }

  it('shares one event stream, registers each subscription and delivers its events', async () => {
    const { ipc, calls } = await browserWithEvents();
    const seenA: unknown[] = [];
    const seenB: unknown[] = [];
    const seenOther: unknown[] = [];

    await listenOpen(ipc, 'session://session', (e) => seenA.push(e));
    await ipc.listen('session://session', (e) => seenB.push(e));
    await ipc.listen('visibility://account', (e) => seenOther.push(e));

    expect(FakeEventSource.made.map((s) => s.url)).toEqual([`/ipc/events?token=${TOKEN}`]);
    const registrations = calls.map((c) => c.body);
    expect(registrations).toEqual([
      { cmd: 'plugin:event|listen', args: { event: 'session://session', target: { kind: 'Any' }, handler: expect.any(Number) } },
      { cmd: 'plugin:event|listen', args: { event: 'session://session', target: { kind: 'Any' }, handler: expect.any(Number) } },
      { cmd: 'plugin:event|listen', args: { event: 'visibility://account', target: { kind: 'Any' }, handler: expect.any(Number) } },
    ]);
    const handlerIds = registrations.map((r) => r.args.handler);
    expect(new Set(handlerIds).size).toBe(3);

    const source = FakeEventSource.made[0]!;
    source.fire('session://session', '{"id":"s1","status":"running"}');
    source.fire('unrelated', '{"x":1}');

    expect(seenA).toEqual([{ event: 'session://session', id: 70, payload: { id: 's1', status: 'running' } }]);
    expect(seenB).toEqual([{ event: 'session://session', id: 71, payload: { id: 's1', status: 'running' } }]);
    expect(seenOther).toEqual([]);
  });

  it('unlisten stops delivery to that handler only and tells orvanta once', async () => {
    const { ipc, calls } = await browserWithEvents();
    const seenA: unknown[] = [];
    const seenB: unknown[] = [];
    const unlistenA = await listenOpen(ipc, 'e', (e) => seenA.push((e as { payload: unknown }).payload));
    await ipc.listen('e', (e) => seenB.push((e as { payload: unknown }).payload));
    const source = FakeEventSource.made[0]!;

    source.fire('e', '1');
    await unlistenA();
    await unlistenA();
    source.fire('e', '2');

    expect(seenA).toEqual([1]);
    expect(seenB).toEqual([1, 2]);
    expect(calls.filter((c) => c.body.cmd === 'plugin:event|unlisten').map((c) => c.body.args)).toEqual([
      { event: 'e', eventId: 70 },
    ]);
  });

  it('keeps delivering when a handler throws or a payload is unreadable', async () => {
    const { ipc } = await browserWithEvents();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    await listenOpen(ipc, 'e', () => {
      throw new Error('handler bug');
    });
    await ipc.listen('e', (e) => seen.push((e as { payload: unknown }).payload));
    const source = FakeEventSource.made[0]!;

    source.fire('e', '{not json');
    source.fire('e', '"after"');

    expect(seen).toEqual(['after']);
    expect(errors).toHaveBeenCalled();
  });

  it('a failed registration rejects and leaves nothing subscribed', async () => {
    vi.stubGlobal('EventSource', FakeEventSource);
    const ipc = await freshIpc(`/#token=${TOKEN}`);
    fakeFetch(() => json('event.listen not allowed', 400));
    const seen: unknown[] = [];

    const pending = ipc.listen('e', (e) => seen.push(e));
    await vi.waitFor(() => expect(FakeEventSource.made).toHaveLength(1));
    FakeEventSource.made[0]!.fire('error');

    await expect(pending).rejects.toBe('event.listen not allowed');
    FakeEventSource.made[0]!.fire('e', '1');
    expect(seen).toEqual([]);
  });
});

describe('errorMessage', () => {
  it.each<[unknown, string]>([
    ['Command nope not found', 'Command nope not found'],
    [{ kind: 'invalid_input', message: 'The name is empty.' }, 'The name is empty.'],
    [new Error('lost connection'), 'lost connection'],
    [{ kind: 'odd' }, '{"kind":"odd"}'],
    [null, 'Unknown error'],
  ])('of %j is %j', async (value, expected) => {
    const ipc = await freshIpc('/');
    expect(ipc.errorMessage(value)).toBe(expected);
  });
});
