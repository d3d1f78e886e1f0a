// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';

// Inside the window the page is served from orvanta's own scheme: no token, no event stream.
// jsdom can't host a page of that scheme, so the window is a bare object with its address.
describe('the window transport', () => {
  it('posts calls to the scheme and receives events through the window’s function', async () => {
    vi.stubGlobal('window', { location: new URL('orvanta-app://app/') });
    const { bridgeKind, invoke, isDesktop, listen } = await import('./ipc');
    const eventSource = vi.fn();
    vi.stubGlobal('EventSource', eventSource);
    const webSocket = vi.fn();
    vi.stubGlobal('WebSocket', webSocket);
    const bodies: unknown[] = [];
    const fetchMock = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
      const body = JSON.parse(String(init?.body)) as { cmd: string };
      bodies.push(body);
      expect(String(url)).toBe('orvanta-app://app/ipc');
      expect(init?.headers).not.toHaveProperty('Authorization');
      if (body.cmd === 'plugin:event|listen') return new Response('9', { status: 200 });
      if (body.cmd === 'sessions_list') return new Response('{"message":"No account."}', { status: 400 });
      if (body.cmd === 'view_file')
        return new Response(new Uint8Array([0, 255, 10]), { status: 200, headers: { 'Content-Type': 'application/octet-stream' } });
      return new Response('"2.0.0"', { status: 200, headers: { 'Content-Type': 'application/json' } });
    });
    vi.stubGlobal('fetch', fetchMock);

    expect(bridgeKind()).toBe('window');
    expect(isDesktop()).toBe(true);
    await expect(invoke('plugin:app|version')).resolves.toBe('2.0.0');
    await expect(invoke('sessions_list', { userId: 'u' })).rejects.toEqual({ message: 'No account.' });
    const bytes = await invoke<ArrayBuffer>('view_file', { sessionId: 's', viewId: 'v' });
    expect([...new Uint8Array(bytes)]).toEqual([0, 255, 10]);

    const seen: unknown[] = [];
    const unlisten = await listen('session://session', (e) => seen.push(e));
    window.__orvantaEvent?.('session://session', '{"id":"s1"}');
    window.__orvantaEvent?.('other', '{"id":"s2"}');
    await unlisten();
    window.__orvantaEvent?.('session://session', '{"id":"s3"}');

    expect(seen).toEqual([{ event: 'session://session', id: 9, payload: { id: 's1' } }]);

    // The window hands over each payload as its JSON text, read exactly once: a payload that is
    // itself a text stays that text.
    const links: unknown[] = [];
    await listen('auth-loopback', (e) => links.push(e.payload));
    window.__orvantaEvent?.('auth-loopback', JSON.stringify('http://127.0.0.1:5/callback?state="x"'));
    expect(links).toEqual(['http://127.0.0.1:5/callback?state="x"']);
    expect(bodies).toContainEqual({ cmd: 'plugin:event|unlisten', args: { event: 'session://session', eventId: 9 } });
    expect(eventSource).not.toHaveBeenCalled();
    expect(webSocket).not.toHaveBeenCalled();
  });
});
