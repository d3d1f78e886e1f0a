import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { bytesFrame, FakeEventSource, FakeSocket, fakeFetch, json, ptyFrame } from '../test/fakeBridge';

type Ipc = typeof import('./ipc');

const TOKEN = 'a3'.repeat(32);
const SWITCH_EVENT = 'orvanta-ipc://switch';

// The module keeps its bridge, socket and event stream for the page's life: every test gets a
// fresh one, with the socket's code in (as once the page has subscribed; the first subscription
// fetches it, see below), so its socket opens in the same turn as the subscription.
async function freshIpc({ linkLoaded = true } = {}): Promise<Ipc> {
  window.history.replaceState(null, '', `/#token=${TOKEN}`);
  vi.resetModules();
  const ipc = await import('./ipc');
  if (linkLoaded) await ipc.loadBrowserLink();
  return ipc;
}

type Answer = [status: number, body: unknown] | Uint8Array | undefined;

// Plays the desktop on an open socket: each frame is answered from `answers` (nothing when it
// gives nothing), event registrations with ids from 70.
function serve(socket: FakeSocket, answers: (cmd: string) => Answer = () => [200, null]) {
  let nextEventId = 70;
  socket.answer = (frame) =>
    queueMicrotask(() => {
      if (frame.cmd === 'plugin:event|listen') return socket.reply(frame.id, 200, nextEventId++);
      const answer = answers(frame.cmd);
      if (answer instanceof Uint8Array) socket.binary(bytesFrame(frame.id, answer));
      else if (answer !== undefined) socket.reply(frame.id, answer[0], answer[1]);
    });
}

// A page whose socket opened at its first subscription, listening to `event`; POST isn't used.
async function onSocket(event = 'e', answers?: (cmd: string) => Answer) {
  const ipc = await freshIpc();
  const posted = fakeFetch(() => Promise.reject(new TypeError('Failed to fetch')));
  const seen: unknown[] = [];
  const listening = ipc.listen(event, (e) => seen.push(e.payload));
  const socket = FakeSocket.last();
  serve(socket, answers);
  socket.accept();
  await listening;
  return { ipc, socket, seen, posted };
}

type Outcome = { resolved: unknown } | { rejected: unknown };

// What a call ends with, comparable across transports: bytes as a list, Errors by their text.
async function outcome(call: Promise<unknown>): Promise<Outcome> {
  try {
    const value = await call;
    return { resolved: value instanceof ArrayBuffer ? { bytes: [...new Uint8Array(value)] } : value };
  } catch (e) {
    return { rejected: e instanceof Error ? { error: e.message } : e };
  }
}

// Timers are the test's own, so the reconnects of earlier tests' pages stop with their test.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  window.sessionStorage.clear();
  FakeSocket.reset();
  FakeEventSource.made = [];
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('EventSource', FakeEventSource);
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  window.history.replaceState(null, '', '/');
});

describe('calls over the socket', () => {
  const BYTES = new Uint8Array([0, 255, 0x7b, 0x80, 10, 0xfe]);
  it.each<[string, Answer | { status: unknown }, () => Response, Outcome]>([
    ['a JSON value', [200, { items: [1, 2], next: null }], () => json({ items: [1, 2], next: null }), { resolved: { items: [1, 2], next: null } }],
    ['a JSON text', [200, '0.4.1'], () => json('0.4.1'), { resolved: '0.4.1' }],
    ['null', [200, null], () => json(null), { resolved: null }],
    ['raw bytes', BYTES, () => new Response(BYTES, { headers: { 'Content-Type': 'application/octet-stream' } }), { resolved: { bytes: [...BYTES] } }],
    ['a routing failure', [400, 'Command nope not found'], () => json('Command nope not found', 400), { rejected: 'Command nope not found' }],
    ['a command failure', [400, { kind: 'not_found', message: 'No session “x”.' }], () => json({ kind: 'not_found', message: 'No session “x”.' }, 400), { rejected: { kind: 'not_found', message: 'No session “x”.' } }],
    ['a bare number', [400, 42], () => json(42, 400), { rejected: 42 }],
    ['a refused token', [401, null], () => json('unauthorized', 401), { rejected: { error: expect.stringMatching(/refused this page’s token \(cmd\)/) } }],
    ['a desktop too busy', [503, null], () => new Response('', { status: 503 }), { rejected: { error: 'orvanta answered cmd with HTTP 503' } }],
    ['an unreadable answer', { status: 'ok' }, () => new Response('{oops', { status: 200 }), { rejected: { error: 'orvanta sent an unreadable answer to cmd' } }],
  ])('end as POST ends them: %s', async (_, socketAnswer, postAnswer, expected) => {
    FakeSocket.refuse = true;
    const byPost = await freshIpc();
    const posted = fakeFetch(postAnswer);
    const overPost = await outcome(byPost.invoke('cmd', { n: 1 }));
    expect(posted).toHaveLength(1);
    vi.clearAllTimers();

    FakeSocket.reset();
    const { ipc, socket, posted: postedNow } = await onSocket('e', () => undefined);
    const call = ipc.invoke('cmd', { n: 1 });
    const frame = socket.framesOf('cmd')[0]!;
    expect(frame).toEqual({ id: expect.any(Number), cmd: 'cmd', args: { n: 1 } });
    if (socketAnswer instanceof Uint8Array) socket.binary(bytesFrame(frame.id, socketAnswer));
    else if (Array.isArray(socketAnswer)) socket.reply(frame.id, socketAnswer[0], socketAnswer[1]);
    else socket.text({ id: frame.id, ...socketAnswer });
    const overSocket = await outcome(call);

    expect(overSocket).toEqual(expected);
    expect(overSocket).toEqual(overPost);
    expect(postedNow).toHaveLength(0);
  });

  it('go to the page’s own address with the token, and match answers to calls by id in any order', async () => {
    const { ipc, socket } = await onSocket('e', () => undefined);
    expect(socket.url).toBe(`ws://${window.location.host}/ipc/socket?token=${TOKEN}`);
    expect(socket.binaryType).toBe('arraybuffer');

    const first = ipc.invoke('first', { n: 1 });
    const second = ipc.invoke('second', { n: 2 });
    const third = ipc.invoke<ArrayBuffer>('third');
    const [a, b, c] = ['first', 'second', 'third'].map((cmd) => socket.framesOf(cmd)[0]!);
    const ids = [a!.id, b!.id, c!.id];
    expect(new Set(ids).size).toBe(3);
    for (const id of ids) expect(Number.isInteger(id) && id > 0).toBe(true);
    expect(b!.args).toEqual({ n: 2 });

    socket.binary(bytesFrame(c!.id, new Uint8Array([7, 8])));
    socket.reply(9999, 200, 'nobody asked');
    socket.reply(b!.id, 400, { message: 'No.' });
    socket.reply(b!.id, 200, 'answered twice');
    socket.reply(a!.id, 200, 'one');

    await expect(first).resolves.toBe('one');
    await expect(second).rejects.toEqual({ message: 'No.' });
    expect([...new Uint8Array(await third)]).toEqual([7, 8]);
  });
});

describe('the socket’s code', () => {
  // It isn't part of the boot's script: the boot's calls go by POST, and the first subscription
  // fetches it before it opens the socket.
  it('is fetched by the first subscription, which then opens the socket; calls before it go by POST', async () => {
    const ipc = await freshIpc({ linkLoaded: false });
    const posted = fakeFetch(() => json('by POST'));
    await expect(ipc.invoke('boot')).resolves.toBe('by POST');
    expect(FakeSocket.made).toHaveLength(0);

    const seen: unknown[] = [];
    const listening = ipc.listen('e', (e) => seen.push(e.payload));
    await vi.waitFor(() => expect(FakeSocket.made).toHaveLength(1));
    const socket = FakeSocket.last();
    serve(socket, () => [200, 'over the socket']);
    socket.accept();
    await listening;

    await expect(ipc.invoke('cmd')).resolves.toBe('over the socket');
    socket.event('e', 5);
    expect(seen).toEqual([5]);
    expect(posted.map((c) => c.body.cmd)).toEqual(['boot']);
  });

  it('that fails to load fails the subscription plainly, and the next one loads it again', async () => {
    const ipc = await freshIpc({ linkLoaded: false });
    fakeFetch(() => json('by POST'));
    vi.doMock('./browserLink', () => {
      throw new Error('Failed to fetch dynamically imported module');
    });
    try {
      await expect(ipc.listen('e', () => undefined)).rejects.toThrow(/^orvanta's events could not be set up: /);
      expect(FakeSocket.made).toHaveLength(0);
      await expect(ipc.invoke('cmd')).resolves.toBe('by POST');
    } finally {
      vi.doUnmock('./browserLink');
    }
    const listening = ipc.listen('e', () => undefined);
    await vi.waitFor(() => expect(FakeSocket.made).toHaveLength(1));
    serve(FakeSocket.last());
    FakeSocket.last().accept();
    await expect(listening).resolves.toBeTypeOf('function');
  });
});

describe('a socket that isn’t open', () => {
  it.each([
    ['is refused', true],
    ['never answers', false],
  ])('that %s leaves calls to POST and events to the stream', async (_, refused) => {
    const ipc = await freshIpc();
    const { SOCKET_OPEN_WAIT_MS } = ipc;
    let nextEventId = 70;
    const posted = fakeFetch(({ body }) => json(body.cmd === 'plugin:event|listen' ? nextEventId++ : 'by POST'));
    const seen: unknown[] = [];

    const listening = ipc.listen('e', (e) => seen.push(e.payload));
    const socket = FakeSocket.last();
    if (refused) {
      socket.drop();
    } else {
      // Subscribing waits a while for the socket before it reads the stream.
      await vi.advanceTimersByTimeAsync(SOCKET_OPEN_WAIT_MS - 1);
      expect(FakeEventSource.made).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(FakeEventSource.made).toHaveLength(1);
    const source = FakeEventSource.made[0]!;
    source.fire('open');
    await listening;

    await expect(ipc.invoke('cmd')).resolves.toBe('by POST');
    source.fire('e', '1');
    expect(seen).toEqual([1]);
    expect(posted.map((c) => c.body.cmd)).toEqual(['plugin:event|listen', 'cmd']);
    expect(socket.sent).toEqual([]);
  });

  it('is tried again after a wait that doubles up to its limit', async () => {
    FakeSocket.refuse = true;
    const ipc = await freshIpc();
    const { RECONNECT_FIRST_MS, RECONNECT_MAX_MS } = ipc;
    fakeFetch(() => json('by POST'));
    // Calls alone (the boot's) go by POST and open nothing; the first subscription opens it.
    await expect(ipc.invoke('cmd')).resolves.toBe('by POST');
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeSocket.made).toHaveLength(0);
    void ipc.listen('e', () => undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeSocket.made).toHaveLength(1);

    let wait = RECONNECT_FIRST_MS;
    for (let attempt = 2; attempt <= 9; attempt++) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(FakeSocket.made).toHaveLength(attempt - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(FakeSocket.made).toHaveLength(attempt);
      wait = Math.min(wait * 2, RECONNECT_MAX_MS);
    }
    expect(wait).toBe(RECONNECT_MAX_MS);

    // One that opens starts the count again.
    FakeSocket.refuse = false;
    await vi.advanceTimersByTimeAsync(wait);
    FakeSocket.last().accept();
    FakeSocket.last().drop();
    await vi.advanceTimersByTimeAsync(RECONNECT_FIRST_MS);
    expect(FakeSocket.made).toHaveLength(11);
  });
});

describe('a socket that closes', () => {
  it('rejects the calls under way as a failed fetch does, goes on by POST and the stream, and comes back', async () => {
    // What a call whose fetch fails rejects with, on a page of its own.
    FakeSocket.refuse = true;
    const byPost = await freshIpc();
    fakeFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    const failedFetch = await byPost.invoke('slow').catch((e: unknown) => e);
    expect(failedFetch).toBeInstanceOf(Error);
    // That page stops trying its socket again.
    vi.clearAllTimers();
    FakeSocket.reset();

    const { ipc, socket, seen } = await onSocket('e', () => undefined);
    const pending = [ipc.invoke('slow'), ipc.invoke('slower')];
    socket.event('e', 1);
    socket.drop();

    const failures = await Promise.all(pending.map((p) => p.catch((e: unknown) => e)));
    expect(failures).toEqual([
      new Error('orvanta could not be reached (slow): the connection closed'),
      new Error('orvanta could not be reached (slower): the connection closed'),
    ]);
    const [before] = (failedFetch as Error).message.split(':');
    expect((failures[0] as Error).message.split(':')[0]).toBe(before);

    // Calls go by POST and events come from the stream until the socket is back.
    const posted = fakeFetch(({ body }) => json(`${body.cmd} by POST`));
    await expect(ipc.invoke('next')).resolves.toBe('next by POST');
    expect(posted).toHaveLength(1);
    expect(FakeEventSource.made).toHaveLength(1);
    const source = FakeEventSource.made[0]!;
    source.fire('open');
    source.fire('e', '2');
    expect(seen).toEqual([1, 2]);

    // Back: the page switches over to the new socket and its events.
    await vi.advanceTimersByTimeAsync(ipc.RECONNECT_FIRST_MS);
    expect(FakeSocket.made).toHaveLength(2);
    const again = FakeSocket.last();
    serve(again, (cmd) => [200, `${cmd} by socket`]);
    again.accept();
    const marker = await switchMarker(again);
    again.event(SWITCH_EVENT, marker);
    source.fire(SWITCH_EVENT, JSON.stringify(marker));
    expect(source.closed).toBe(true);
    again.event('e', 3);
    expect(seen).toEqual([1, 2, 3]);
    await expect(ipc.invoke('later')).resolves.toBe('later by socket');
    expect(posted).toHaveLength(1);
  });
});

// The marker the page emitted to switch over to this socket.
async function switchMarker(socket: FakeSocket): Promise<string> {
  await vi.waitFor(() => expect(socket.framesOf('plugin:event|emit')).toHaveLength(1));
  const { args } = socket.framesOf('plugin:event|emit')[0]!;
  expect(args).toEqual({ event: SWITCH_EVENT, payload: expect.stringMatching(/^[0-9a-f]{32}$/) });
  return args.payload as string;
}

describe('switching from the stream to the socket', () => {
  // A page that read the stream because its first socket was refused, and whose second socket
  // has just opened; event 1 came by the stream.
  async function switching(emitAnswer: Answer = [200, null]) {
    FakeSocket.refuse = true;
    const ipc = await freshIpc();
    let nextEventId = 70;
    fakeFetch(({ body }) => json(body.cmd === 'plugin:event|listen' ? nextEventId++ : 'by POST'));
    const seen: unknown[] = [];
    const listening = ipc.listen('e', (e) => seen.push(e.payload));
    await vi.advanceTimersByTimeAsync(0);
    const stream = FakeEventSource.made[0]!;
    stream.fire('open');
    await listening;
    stream.fire('e', '1');

    FakeSocket.refuse = false;
    await vi.advanceTimersByTimeAsync(ipc.RECONNECT_FIRST_MS);
    const socket = FakeSocket.last();
    serve(socket, (cmd) => (cmd === 'plugin:event|emit' ? emitAnswer : [200, 'by socket']));
    socket.accept();
    return { ipc, stream, socket, seen };
  }

  type Step = [from: 'socket' | 'stream', what: number | 'marker'];
  // Events 2, 3 and 4 are emitted around the marker: 2 before it, 3 and 4 after. The stream is
  // read up to its marker and the socket after its own, whichever comes first.
  it.each<[string, Step[]]>([
    ['the stream reaches the marker first', [['stream', 2], ['stream', 'marker'], ['socket', 2], ['socket', 'marker'], ['socket', 3], ['socket', 4]]],
    ['the socket reaches the marker first', [['socket', 2], ['socket', 'marker'], ['socket', 3], ['socket', 4], ['stream', 2], ['stream', 'marker']]],
    ['the two interleaved, the socket ahead', [['socket', 2], ['stream', 2], ['socket', 'marker'], ['socket', 3], ['stream', 'marker'], ['socket', 4]]],
    ['the two interleaved, the stream ahead', [['stream', 2], ['socket', 2], ['stream', 'marker'], ['socket', 'marker'], ['socket', 3], ['socket', 4]]],
  ])('delivers every event once when %s', async (_, steps) => {
    const { ipc, stream, socket, seen } = await switching();
    const marker = await switchMarker(socket);
    // Calls go over the socket as soon as it is open.
    await expect(ipc.invoke('cmd')).resolves.toBe('by socket');

    for (const [from, what] of steps) {
      if (from === 'socket') {
        if (what === 'marker') socket.event(SWITCH_EVENT, marker);
        else socket.event('e', what);
      } else {
        // The stream carries markers of other pages too; only this page's own counts.
        if (what === 'marker') stream.fire(SWITCH_EVENT, JSON.stringify('0'.repeat(32)));
        stream.fire(...(what === 'marker' ? [SWITCH_EVENT, JSON.stringify(marker)] : ['e', String(what)]) as [string, string]);
      }
    }

    expect(seen).toEqual([1, 2, 3, 4]);
    expect(stream.closed).toBe(true);
    socket.event('e', 5);
    expect(seen).toEqual([1, 2, 3, 4, 5]);
    expect(FakeEventSource.made).toHaveLength(1);
  });

  it('drops a stream that hasn’t opened yet for a socket that has', async () => {
    const ipc = await freshIpc();
    let nextEventId = 70;
    const posted = fakeFetch(({ body }) => json(body.cmd === 'plugin:event|listen' ? nextEventId++ : 'by POST'));
    const seen: unknown[] = [];
    const listening = ipc.listen('e', (e) => seen.push(e.payload));
    const socket = FakeSocket.last();
    await vi.advanceTimersByTimeAsync(ipc.SOCKET_OPEN_WAIT_MS);
    const stream = FakeEventSource.made[0]!;

    serve(socket);
    socket.accept();
    await listening;
    socket.event('e', 1);

    expect(seen).toEqual([1]);
    expect(stream.closed).toBe(true);
    expect(socket.framesOf('plugin:event|emit')).toEqual([]);
    expect(posted).toEqual([]);
  });

  it('keeps reading the stream when the marker can’t be emitted', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { ipc, stream, socket, seen } = await switching([400, 'event.emit not allowed']);
    await switchMarker(socket);
    await vi.advanceTimersByTimeAsync(0);

    socket.event('e', 2);
    stream.fire('e', '2');
    await vi.advanceTimersByTimeAsync(ipc.SWITCH_WAIT_MS);
    socket.event('e', 3);
    stream.fire('e', '3');

    expect(seen).toEqual([1, 2, 3]);
    expect(stream.closed).toBe(false);
    expect(errors).toHaveBeenCalled();
    await expect(ipc.invoke('cmd')).resolves.toBe('by socket');
  });

  it('settles without a stream that has stalled, delivering what the socket held', async () => {
    const { ipc, stream, socket, seen } = await switching();
    const marker = await switchMarker(socket);
    socket.event('e', 2);
    socket.event(SWITCH_EVENT, marker);
    socket.event('e', 3);
    expect(seen).toEqual([1]);

    await vi.advanceTimersByTimeAsync(ipc.SWITCH_WAIT_MS);
    expect(seen).toEqual([1, 3]);
    expect(stream.closed).toBe(true);
    socket.event('e', 4);
    expect(seen).toEqual([1, 3, 4]);
  });

  it('goes back to the stream when the socket closes during the switch', async () => {
    const { ipc, stream, socket, seen } = await switching();
    const marker = await switchMarker(socket);
    stream.fire('e', '2');
    stream.fire(SWITCH_EVENT, JSON.stringify(marker));
    expect(stream.closed).toBe(true);
    socket.drop();

    // A stream of its own takes over while the socket reconnects.
    expect(FakeEventSource.made).toHaveLength(2);
    const resumed = FakeEventSource.made[1]!;
    resumed.fire('open');
    resumed.fire('e', '3');
    expect(seen).toEqual([1, 2, 3]);
    await expect(ipc.invoke('cmd')).resolves.toBe('by POST');
  });
});

describe('events over the socket', () => {
  it('reach their listeners with their payload as it was sent, from the start', async () => {
    const { ipc, socket, seen, posted } = await onSocket('e');
    const links: unknown[] = [];
    await ipc.listen('auth-loopback', (e) => links.push(e));

    socket.event('e', { id: 's1', status: 'running' });
    socket.event('other', 1);
    // A payload that is itself a text stays that text.
    socket.event('auth-loopback', '"quoted"');
    socket.event('e', null);

    expect(seen).toEqual([{ id: 's1', status: 'running' }, null]);
    expect(links).toEqual([{ event: 'auth-loopback', id: 71, payload: '"quoted"' }]);
    expect(FakeEventSource.made).toHaveLength(0);
    expect(posted).toHaveLength(0);
  });

  it('carries terminal output as raw bytes, a view of the frame', async () => {
    const { ipc, socket } = await onSocket('e');
    const seen: Array<{ payload: Record<string, unknown> }> = [];
    await ipc.listen<Record<string, unknown>>('session://pty', (e) => seen.push(e));
    const output = new Uint8Array([0x1b, 0x5b, 0x33, 0x31, 0x6d, 0xff, 0, 10]);
    const header = { sessionId: 's1', agentId: 'a1', at: 4096 };

    socket.binary(ptyFrame(header, output));
    socket.binary(ptyFrame(header, new Uint8Array()));

    expect(seen.map((e) => ({ ...e.payload, data: [...(e.payload.data as Uint8Array)] }))).toEqual([
      { ...header, data: [...output] },
      { ...header, data: [] },
    ]);
    const data = seen[0]!.payload.data as Uint8Array;
    expect(data).toBeInstanceOf(Uint8Array);
    expect(data.byteOffset).toBe(3 + JSON.stringify(header).length);
    expect(data.buffer.byteLength).toBe(data.byteOffset + output.length);
  });

  it.each<[string, string | Uint8Array | object]>([
    ['text that isn’t JSON', '{oops'],
    ['a JSON array', '[1, 2]'],
    ['a JSON text', '"hello"'],
    ['an answer whose id isn’t a number', { id: '1', status: 200, body: 'x' }],
    ['an event whose name isn’t a text', { event: 5, payload: 1 }],
    ['an empty binary frame', new Uint8Array()],
    ['a binary frame of another kind', new Uint8Array([0x09, 0, 0, 0, 1, 2])],
    ['a bytes answer too short for its id', new Uint8Array([0x01, 0, 0])],
    ['terminal output without its header length', new Uint8Array([0x02, 0])],
    ['terminal output whose header runs past the frame', new Uint8Array([0x02, 0, 50, 0x7b, 0x7d])],
    ['terminal output whose header isn’t JSON', ptyFrame('', new Uint8Array([1])).map((b, i) => (i === 3 ? 0x7b : b))],
    ['terminal output whose header isn’t an object', ptyFrame([1, 2], new Uint8Array([1]))],
  ])('ignore %s and carry on', async (_, frame) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { ipc, socket, seen } = await onSocket('e', () => undefined);
    const pty: unknown[] = [];
    await ipc.listen('session://pty', (e) => pty.push(e.payload));
    const call = ipc.invoke('cmd');
    const { id } = socket.framesOf('cmd')[0]!;

    if (frame instanceof Uint8Array) socket.binary(frame);
    else socket.text(frame);

    expect(seen).toEqual([]);
    expect(pty).toEqual([]);
    socket.event('e', 'still');
    socket.reply(id, 200, 'answered');
    await expect(call).resolves.toBe('answered');
    expect(seen).toEqual(['still']);
  });
});

describe('terminal output in the sessions client', () => {
  // Both ways, the client hands its subscribers the same output.
  it('is the same from a binary frame as from a Base64 event', async () => {
    const output = new Uint8Array([0x68, 0x69, 0xff, 0x00, 0x1b, 0x5b, 0x4b, 0x0d, 0x0a]);
    const events: Array<[Record<string, unknown>, Uint8Array]> = [
      [{ sessionId: 's1', agentId: 'a1', at: 12 }, output],
      [{ sessionId: 's2', agentId: 'a1', at: 0 }, new Uint8Array([1])],
      [{ sessionId: 's1', agentId: 'a1', at: 'later' }, new Uint8Array([2])],
      [{ sessionId: 's1', agentId: 'a1', at: 21 }, new Uint8Array()],
    ];
    const read = (list: Array<{ at: number; data: Uint8Array }>) => list.map((o) => ({ at: o.at, data: [...o.data] }));

    // Through the stream, as Base64 inside the JSON payload.
    FakeSocket.refuse = true;
    await freshIpc();
    let nextEventId = 70;
    fakeFetch(({ body }) => json(body.cmd === 'plugin:event|listen' ? nextEventId++ : null));
    const fromStream: Array<{ at: number; data: Uint8Array }> = [];
    const client = await import('../sessions/client');
    const subscribed = client.subscribeTerminalOutput('s1', 'a1', (o) => fromStream.push(o));
    await vi.waitFor(() => expect(FakeEventSource.made).toHaveLength(1));
    FakeEventSource.made[0]!.fire('open');
    await subscribed;
    for (const [header, bytes] of events) {
      FakeEventSource.made[0]!.fire('session://pty', JSON.stringify({ ...header, data: btoa(String.fromCharCode(...bytes)) }));
    }

    // Through the socket, as raw bytes.
    vi.clearAllTimers();
    FakeSocket.reset();
    FakeEventSource.made = [];
    await freshIpc();
    fakeFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    const fromSocket: Array<{ at: number; data: Uint8Array }> = [];
    const socketClient = await import('../sessions/client');
    const listening = socketClient.subscribeTerminalOutput('s1', 'a1', (o) => fromSocket.push(o));
    const socket = FakeSocket.last();
    serve(socket);
    socket.accept();
    await listening;
    for (const [header, bytes] of events) socket.binary(ptyFrame(header, bytes));

    expect(read(fromStream)).toEqual([
      { at: 12, data: [...output] },
      { at: 21, data: [] },
    ]);
    expect(read(fromSocket)).toEqual(read(fromStream));
    expect(FakeEventSource.made).toHaveLength(0);
  });
});
