// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';

// jsdom can't host a page of orvanta's own scheme, so each test gives the page a bare window
// with the address it has, and a fresh bridge module to match.
function pageAt(address: string) {
  const url = new URL(address);
  const stored = new Map<string, string>();
  vi.stubGlobal('window', {
    location: url,
    history: { state: null, replaceState: vi.fn() },
    sessionStorage: {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, v),
    },
  });
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (_url: unknown, init?: RequestInit) => {
      const body = JSON.parse(String(init?.body)) as { cmd: string; args: Record<string, unknown> };
      calls.push(body);
      return new Response(body.cmd === 'plugin:event|listen' ? '4' : 'null', { status: 200 });
    }),
  );
  vi.stubGlobal('EventSource', vi.fn());
  vi.resetModules();
  return calls;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('onDragDrop', () => {
  it('hands the window’s drag events to the handler, and nothing it can’t read', async () => {
    const calls = pageAt('orvanta-app://app/');
    const { onDragDrop } = await import('./dragDrop');
    const seen: unknown[] = [];
    const unlisten = await onDragDrop((e) => seen.push(e));
    expect(calls).toEqual([
      { cmd: 'plugin:event|listen', args: { event: 'window://drag-drop', target: { kind: 'Any' }, handler: 1 } },
    ]);

    const sent: Array<[unknown, unknown]> = [
      [{ type: 'enter', paths: ['/home/a/clip one.mp4'], position: { x: 10, y: 20.5 } }, 'as sent'],
      [{ type: 'over', paths: ['/home/a/clip one.mp4'], position: { x: 11, y: 20.5 } }, 'as sent'],
      [{ type: 'leave', paths: [] }, 'as sent'],
      [{ type: 'drop', paths: ['/a', '/b'], position: { x: 'far', y: 1 } }, { type: 'drop', paths: ['/a', '/b'] }],
      [{ type: 'drag', paths: [] }, null],
      [{ type: 'drop', paths: ['/a', 7] }, null],
      [{ type: 'drop' }, null],
      [['drop', ['/a']], null],
      ['drop', null],
      [null, null],
    ];
    for (const [payload] of sent) window.__orvantaEvent?.('window://drag-drop', JSON.stringify(payload));
    window.__orvantaEvent?.('window://drag-drop', '{not json');
    window.__orvantaEvent?.('deep-link://new-url', JSON.stringify({ type: 'drop', paths: ['/x'] }));
    const expected = sent.filter(([, e]) => e !== null).map(([p, e]) => (e === 'as sent' ? p : e));
    expect(seen).toEqual(expected);

    await unlisten();
    window.__orvantaEvent?.('window://drag-drop', JSON.stringify({ type: 'drop', paths: ['/late'] }));
    expect(seen).toHaveLength(expected.length);
    expect(calls.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'window://drag-drop', eventId: 4 } });
  });

  it.each([
    ['browser mode', `http://127.0.0.1:4000/#token=${'ab'.repeat(32)}`],
    ['a plain browser', 'http://localhost:1420/'],
  ])('in %s listens for nothing and unlistens without a call', async (_, address) => {
    const calls = pageAt(address);
    const { onDragDrop } = await import('./dragDrop');
    const handler = vi.fn();
    const unlisten = await onDragDrop(handler);
    await unlisten();
    expect(calls).toEqual([]);
    expect(EventSource).not.toHaveBeenCalled();
    expect(handler).not.toHaveBeenCalled();
  });
});
