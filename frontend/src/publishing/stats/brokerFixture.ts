// Tests: the broker command answers as orvanta-backend does, by passing the call on to the page's
// stand-in service, so a test sees a token-bearing call in the service's calls like any other.
import { API_ORIGIN } from '../../lib/config';
import type { FakeOrvanta } from '../../test/fakeOrvanta';

export function brokerThroughService(orvanta: FakeOrvanta): void {
  orvanta.handlers.set('channels_call', async (args) => {
    const request = (args.request ?? {}) as { method?: string; path?: string; body?: unknown };
    const response = await fetch(`${API_ORIGIN}${request.path ?? ''}`, {
      method: request.method ?? 'POST',
      ...(request.body === null || request.body === undefined ? {} : { body: JSON.stringify(request.body) }),
    });
    const text = await response.text();
    return { status: response.status, body: text === '' ? null : (JSON.parse(text) as unknown) };
  });
}

/** The needs each broker call carried, in order. */
export function brokerNeeds(orvanta: FakeOrvanta): unknown[] {
  return orvanta.callsOf('channels_call').map((call) => (call.args.request as { needs?: unknown }).needs);
}
