import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { FakeOrvanta } from '../test/fakeOrvanta';
import type { FakeService } from '../test/fakeService';

// Each case starts from a page that has not loaded the sign-in code yet (fresh modules, with the
// fake orvanta of that page): the calls below are the first the front passes on, as on a page whose
// first screen has just come up.
let front: typeof import('./front');
let session: typeof import('./session');
let orvanta: FakeOrvanta;
let service: FakeService;
let deferred: typeof import('../test/fakeService').deferred;
let json: typeof import('../test/fakeService').json;
let sessionFor: typeof import('../test/reset').sessionFor;

const ANSWER = { accessToken: 'at', refreshToken: 'rt', expiresIn: 900, user: { id: 'u1', email: 'a@b.co' } };

beforeEach(async () => {
  vi.resetModules();
  vi.doMock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);
  const reset = await import('../test/reset');
  const fakes = await import('../test/fakeService');
  ({ deferred, json } = fakes);
  ({ sessionFor } = reset);
  front = await import('./front');
  session = await import('./session');
  orvanta = reset.freshPage();
  service = new fakes.FakeService().install();
});

describe('account calls made before the sign-in code is in', () => {
  it('keep the order they were made in: of two sign-ins, only the second stores its session', async () => {
    const first = deferred<Response>();
    service.on('POST', '/auth/native/password', (call) =>
      (call.body as { email: string }).email === 'first@b.co' ? first.promise : json(200, { ...ANSWER, accessToken: 'second' }),
    );
    const one = front.signInWithPassword('first@b.co', 'x');
    const two = front.signInWithPassword('second@b.co', 'x');
    await expect(two).resolves.toMatchObject({ accessToken: 'second' });
    first.resolve(json(200, { ...ANSWER, accessToken: 'first' }));
    await expect(one).rejects.toMatchObject({ name: 'AbortError', message: 'Sign-in superseded' });
    expect(service.calls.map((c) => (c.body as { email: string }).email)).toEqual(['first@b.co', 'second@b.co']);
    expect(await session.loadSession()).toMatchObject({ accessToken: 'second' });
  });

  it('a sign-out made right after a sign-in keeps that sign-in from storing', async () => {
    const answer = deferred<Response>();
    service.on('POST', '/auth/native/password', () => answer.promise);
    service.on('POST', '/auth/native/logout', () => json(200, {}));
    const pending = front.signInWithPassword('a@b.co', 'x');
    const out = front.signOut();
    await out;
    answer.resolve(json(200, ANSWER));
    await expect(pending).rejects.toMatchObject({ message: 'Sign-in superseded' });
    expect(await session.loadSession()).toBeNull();
  });
});

describe('failures of the loaded code', () => {
  // The screens tell failures apart by these classes (the sign-in screen's messages, the retry of a
  // sign-out): the loaded code must throw the very ones the first screen's script holds.
  it('a refused sign-in fails with the front’s AuthError', async () => {
    service.on('POST', '/auth/native/password', () => json(429, {}, { 'Retry-After': '30' }));
    const failure = await front.signInWithPassword('a@b.co', 'x').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(front.AuthError);
    expect(failure).toMatchObject({ code: 'rate_limited', retryAfter: 30 });
  });

  it('a failed sign-out fails with the front’s SignOutError, and the retry with it removes the session', async () => {
    service.on('POST', '/auth/native/logout', () => json(200, {}));
    orvanta.seed('session.json', { session: sessionFor('u1') });
    orvanta.failing.set('plugin:store|save', 'disk full');
    const failure = await front.signOut().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(front.SignOutError);
    orvanta.failing.delete('plugin:store|save');
    await front.signOut(failure as InstanceType<typeof front.SignOutError>);
    expect(orvanta.file('session.json')).toEqual({});
  });
});
