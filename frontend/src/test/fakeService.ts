// A stand-in for the backend service answering the page's fetches in unit tests.
import { vi } from 'vitest';

import { API_ORIGIN } from '../lib/config';

export interface ServiceCall {
  method: string;
  path: string;
  headers: Headers;
  body: unknown;
  signal: AbortSignal | undefined;
}

type Reply = Response | Promise<Response>;
type Route = { method: string; path: string; reply: (call: ServiceCall) => Reply };

export function json(status: number, body?: unknown, headers: Record<string, string> = {}): Response {
  return new Response(body === undefined ? null : JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json', ...headers },
  });
}

export class FakeService {
  readonly calls: ServiceCall[] = [];
  private routes: Route[] = [];

  on(method: string, path: string, reply: (call: ServiceCall) => Reply): this {
    this.routes.unshift({ method, path, reply });
    return this;
  }

  callsTo(path: string): ServiceCall[] {
    return this.calls.filter((c) => c.path === path);
  }

  install(): this {
    vi.stubGlobal('fetch', async (input: string | URL | Request, init: RequestInit = {}) => {
      const url = String(input);
      if (!url.startsWith(API_ORIGIN)) throw new TypeError(`unexpected fetch of ${url}`);
      const path = url.slice(API_ORIGIN.length);
      const text = typeof init.body === 'string' ? init.body : undefined;
      const call: ServiceCall = {
        method: (init.method ?? 'GET').toUpperCase(),
        path,
        headers: new Headers(init.headers),
        body: text === undefined ? init.body : (JSON.parse(text) as unknown),
        signal: init.signal ?? undefined,
      };
      this.calls.push(call);
      if (init.signal?.aborted === true) throw init.signal.reason;
      const route = this.routes.find((r) => r.method === call.method && (r.path === path || r.path === path.split('?')[0]));
      if (route === undefined) return json(404, { error: 'not_found', message: `No route for ${call.method} ${path}` });
      return route.reply(call);
    });
    return this;
  }
}

/** A promise with its settling functions, for answers that arrive when the test says so. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
