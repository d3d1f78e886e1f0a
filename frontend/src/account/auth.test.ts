import { createHash } from 'node:crypto';

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { deferred, FakeService, json } from '../test/fakeService';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { freshPage, sessionFor } from '../test/reset';
import {
  AuthError,
  authRequest,
  codeChallenge,
  randomToken,
  resetPassword,
  retryAfterSeconds,
  signInWithGoogle,
  signInWithPassword,
  signOut,
  SignOutError,
} from './auth';
import { CALLBACK_LIMIT_MS } from './deepLinks';
import { beginSignIn, loadSession, sessionReplacer, sessionRevision } from './session';

let orvanta: FakeOrvanta;
let service: FakeService;

const ANSWER = { accessToken: 'at', refreshToken: 'rt', expiresIn: 900, user: { id: 'u1', email: 'a@b.co', name: 'A' } };

beforeEach(() => {
  orvanta = freshPage();
  service = new FakeService().install();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('account requests', () => {
  const NOW = Date.parse('2026-05-01T10:00:00Z');

  it.each([
    ['401 without a reason', json(401, {}), 'invalid_credentials', 0],
    ['400 with code weak_password', json(400, { code: 'weak_password' }), 'weak_password', 0],
    ['409 with error email_in_use', json(409, { error: 'email_in_use', message: 'x' }), 'email_in_use', 0],
    ['400 with error invalid_or_expired_token', json(400, { error: 'invalid_or_expired_token' }), 'invalid_or_expired_token', 0],
    ['400 with another reason', json(400, { error: 'validation_failed' }), 'invalid_input', 0],
    ['500', new Response('oops', { status: 500 }), 'generic', 0],
    ['429 with Retry-After 30', json(429, {}, { 'Retry-After': '30' }), 'rate_limited', 30],
    ['429 with a date 10.2 s ahead', json(429, {}, { 'Retry-After': new Date(NOW + 10_200).toUTCString() }), 'rate_limited', 10],
    ['429 with the body’s retryAfter', json(429, { retryAfter: 7 }), 'rate_limited', 7],
    ['429 without any wait', json(429, {}), 'rate_limited', 60],
    ['429 with a past date', json(429, {}, { 'Retry-After': new Date(NOW - 60_000).toUTCString() }), 'rate_limited', 1],
    ['200 that is not JSON', new Response('<html>', { status: 200 }), 'generic', 0],
  ])('%s', async (_, answer, code, wait) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    service.on('POST', '/auth/native/password', () => answer);
    const failure = await authRequest('password', { email: 'a@b.co', password: 'x' }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(AuthError);
    expect(failure).toMatchObject({ code, message: code });
    // HTTP dates have whole seconds: 10.2 s ahead is sent as 10 s.
    expect((failure as AuthError).retryAfter).toBe(wait);
  });

  it.each([
    ['30', undefined, 30],
    [null, '12', 12],
    [null, undefined, 60],
    ['soon', undefined, 60],
    [new Date(10_200).toUTCString(), undefined, 10],
    [null, new Date(-5_000).toISOString(), 1],
    ['0', undefined, 1],
  ])('Retry-After %s / body %s → %i s', (header, body, seconds) => {
    expect(retryAfterSeconds(header, body, 0)).toBe(seconds);
  });

  it('rounds a wait up to whole seconds', () => {
    expect(retryAfterSeconds(new Date(10_200).toISOString(), undefined, 0)).toBe(11);
  });

  it('a request that cannot go out fails with network; it carries no credentials', async () => {
    service.on('POST', '/auth/native/register', () => Promise.reject(new TypeError('Failed to fetch')));
    await expect(authRequest('register', {})).rejects.toMatchObject({ code: 'network' });
    const seen: RequestInit[] = [];
    vi.stubGlobal('fetch', async (_: string, init: RequestInit) => {
      seen.push(init);
      return json(200, {});
    });
    await authRequest('forgot-password', { email: 'a@b.co' });
    expect(seen[0]).toMatchObject({ method: 'POST', credentials: 'omit', body: '{"email":"a@b.co"}' });
  });
});

describe('sign-in and the stored session', () => {
  it('stores the session of a password sign-in in session.json', async () => {
    service.on('POST', '/auth/native/password', () => json(200, ANSWER));
    const before = Date.now();
    const session = await signInWithPassword('a@b.co', 'secret');
    expect(session.user).toEqual(ANSWER.user);
    expect(session.expiresAt).toBeGreaterThanOrEqual(before + 900_000);
    expect(orvanta.file('session.json')).toEqual({ session });
    expect(service.calls[0]!.body).toEqual({ email: 'a@b.co', password: 'secret' });
  });

  it('an accepted answer without tokens is a bad answer and stores nothing', async () => {
    service.on('POST', '/auth/native/password', () => json(200, { user: { id: 'u' } }));
    await expect(signInWithPassword('a@b.co', 'secret')).rejects.toMatchObject({ code: 'generic' });
    expect(await loadSession()).toBeNull();
  });

  it('of two sign-ins begun one after the other, only the second stores its session', async () => {
    const first = deferred<Response>();
    service.on('POST', '/auth/native/password', (call) =>
      (call.body as { email: string }).email === 'first@b.co' ? first.promise : json(200, { ...ANSWER, accessToken: 'second' }),
    );
    const one = signInWithPassword('first@b.co', 'x');
    await vi.waitFor(() => expect(service.calls).toHaveLength(1));
    await signInWithPassword('second@b.co', 'x');
    first.resolve(json(200, { ...ANSWER, accessToken: 'first' }));
    await expect(one).rejects.toMatchObject({ name: 'AbortError', message: 'Sign-in superseded' });
    expect(await loadSession()).toMatchObject({ accessToken: 'second' });
  });

  it('a sign-out while a sign-in waits for its answer keeps the sign-in from storing', async () => {
    const answer = deferred<Response>();
    service.on('POST', '/auth/native/password', () => answer.promise);
    service.on('POST', '/auth/native/logout', () => json(200, {}));
    const pending = signInWithPassword('a@b.co', 'x');
    await vi.waitFor(() => expect(service.calls).toHaveLength(1));
    await signOut();
    answer.resolve(json(200, ANSWER));
    await expect(pending).rejects.toMatchObject({ message: 'Sign-in superseded' });
    expect(await loadSession()).toBeNull();
  });

  it('replace after a sign-out answers false and writes nothing', async () => {
    orvanta.seed('session.json', { session: sessionFor('u1') });
    const replacer = sessionReplacer(sessionFor('u1'));
    await signOut();
    await expect(replacer.replace(sessionFor('u1', 'a2', 'r2'))).resolves.toBe(false);
    expect(await loadSession()).toBeNull();
  });

  it('a failed write puts the previous session back', async () => {
    orvanta.seed('session.json', { session: sessionFor('old') });
    const attempt = beginSignIn();
    orvanta.failing.set('plugin:store|save', 'disk full');
    await expect(attempt.save(sessionFor('new'))).rejects.toBe('disk full');
    orvanta.failing.delete('plugin:store|save');
    expect(await loadSession()).toEqual(sessionFor('old'));
  });

  it('a password reset forgets this device’s session', async () => {
    orvanta.seed('session.json', { session: sessionFor('u1') });
    service.on('POST', '/auth/native/reset-password', () => json(200, { ok: true }));
    const revision = sessionRevision();
    await expect(resetPassword('t'.repeat(40), 'new password')).resolves.toEqual({ ok: true });
    expect(service.calls[0]!.body).toEqual({ token: 't'.repeat(40), newPassword: 'new password' });
    expect(await loadSession()).toBeNull();
    expect(sessionRevision()).toBe(revision + 1);
  });
});

describe('sign-out', () => {
  beforeEach(() => {
    service.on('POST', '/auth/native/logout', () => json(200, {}));
  });

  it('removes the stored session and revokes it at the service', async () => {
    orvanta.seed('session.json', { session: sessionFor('u1') });
    await signOut();
    expect(orvanta.file('session.json')).toEqual({});
    await vi.waitFor(() => expect(service.callsTo('/auth/native/logout')).toHaveLength(1));
    expect(service.callsTo('/auth/native/logout')[0]!.body).toEqual({ refreshToken: 'refresh-u1' });
  });

  it('a failed removal still revokes; the retry with the error succeeds when nothing changed', async () => {
    orvanta.seed('session.json', { session: sessionFor('u1') });
    orvanta.failing.set('plugin:store|save', 'disk full');
    const failure = await signOut().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SignOutError);
    expect(failure).toMatchObject({
      message: 'Could not remove the saved session from this device.',
      session: sessionFor('u1'),
      revision: sessionRevision(),
      removalCause: 'disk full',
    });
    await vi.waitFor(() => expect(service.callsTo('/auth/native/logout')).toHaveLength(1));
    orvanta.failing.delete('plugin:store|save');
    await signOut(failure as SignOutError);
    expect(orvanta.file('session.json')).toEqual({});
  });

  it('a retry after a revision change fails with the same error', async () => {
    orvanta.seed('session.json', { session: sessionFor('u1') });
    orvanta.failing.set('plugin:store|save', 'disk full');
    const failure = (await signOut().catch((e: unknown) => e)) as SignOutError;
    beginSignIn();
    await expect(signOut(failure)).rejects.toBe(failure);
  });
});

describe('Google sign-in', () => {
  it('makes PKCE texts of the right lengths', async () => {
    const verifier = randomToken(64);
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{86}$/);
    expect(randomToken(16)).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(await codeChallenge(verifier)).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(await codeChallenge(verifier)).toBe(createHash('sha256').update(verifier).digest('base64url'));
  });

  async function opened(): Promise<URL> {
    await vi.waitFor(() => expect(orvanta.callsOf('plugin:opener|open_url')).toHaveLength(1));
    return new URL(String(orvanta.callsOf('plugin:opener|open_url')[0]!.args.url));
  }

  it('signs in through the loopback receiver and exchanges the code with the verifier', async () => {
    service.on('POST', '/auth/native/token', () => json(200, ANSWER));
    const pending = signInWithGoogle();
    const start = await opened();
    expect(start.origin + start.pathname).toBe('http://127.0.0.1:8780/auth/native/google');
    expect([...start.searchParams.keys()]).toEqual(['code_challenge', 'state', 'loopback_port']);
    expect(start.searchParams.get('loopback_port')).toBe('40123');
    const state = start.searchParams.get('state')!;
    expect(orvanta.callsOf('auth_loopback_start')[0]!.args).toEqual({ state });

    // Another port, another host name and a trailing slash are ignored.
    orvanta.emit('auth-loopback', `http://127.0.0.1:40124/callback?state=${state}&code=C`);
    orvanta.emit('auth-loopback', `http://localhost:40123/callback?state=${state}&code=C`);
    orvanta.emit('auth-loopback', `http://127.0.0.1:40123/callback/?state=${state}&code=C`);
    orvanta.emit('auth-loopback', `http://127.0.0.1:40123/callback?state=other&code=C`);
    orvanta.emit('auth-loopback', `http://127.0.0.1:40123/callback?state=${state}&code=THE-CODE`);

    const session = await pending;
    expect(session.user.id).toBe('u1');
    const exchange = service.callsTo('/auth/native/token')[0]!.body as { code: string; code_verifier: string };
    expect(exchange.code).toBe('THE-CODE');
    expect(await codeChallenge(exchange.code_verifier)).toBe(start.searchParams.get('code_challenge'));
    expect(orvanta.callsOf('auth_loopback_stop')[0]!.args).toEqual({ port: 40123 });
    expect(orvanta.listening('auth-loopback')).toBe(0);
    expect(await loadSession()).toEqual(session);
  });

  it('takes the callback as an application link when the receiver cannot start', async () => {
    orvanta.failing.set('auth_loopback_start', 'no port free');
    service.on('POST', '/auth/native/token', () => json(200, ANSWER));
    const pending = signInWithGoogle();
    const start = await opened();
    expect(start.searchParams.has('loopback_port')).toBe(false);
    orvanta.emit('deep-link://new-url', [`orvanta://auth/callback?state=${start.searchParams.get('state')}&code=C2`]);
    await expect(pending).resolves.toMatchObject({ accessToken: 'at' });
  });

  it('a callback with an error fails with google_sign_in_rejected', async () => {
    const pending = signInWithGoogle();
    const start = await opened();
    orvanta.emit('auth-loopback', `http://127.0.0.1:40123/callback?state=${start.searchParams.get('state')}&error=access_denied`);
    await expect(pending).rejects.toThrow('google_sign_in_rejected');
  });

  it('without any callback it ends with sign_in_cancelled after 5 minutes and stops its receiver', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const pending = signInWithGoogle();
    const failure = pending.catch((e: unknown) => e);
    // (vi.waitFor would move the fake clock on.) Bounded by real time: a busy machine is slow.
    for (const until = Date.now() + 20_000; Date.now() < until && orvanta.callsOf('plugin:opener|open_url').length === 0; ) {
      await new Promise((resolve) => setImmediate(resolve));
    }
    expect(orvanta.callsOf('plugin:opener|open_url')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(CALLBACK_LIMIT_MS - 1);
    expect(orvanta.callsOf('auth_loopback_stop')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(await failure).toMatchObject({ message: 'sign_in_cancelled' });
    expect(orvanta.callsOf('auth_loopback_stop')).toHaveLength(1);
  });

  it('an abort ends the wait and stops the receiver', async () => {
    const controller = new AbortController();
    const pending = signInWithGoogle(controller.signal);
    await opened();
    controller.abort();
    await expect(pending).rejects.toThrow('sign_in_cancelled');
    expect(orvanta.callsOf('auth_loopback_stop')).toHaveLength(1);
  });

  it('neither the receiver nor links: fails with deep_links_unavailable', async () => {
    orvanta.failing.set('auth_loopback_start', 'no');
    orvanta.failing.set('plugin:deep-link|get_current', 'broken');
    await expect(signInWithGoogle()).rejects.toThrow('deep_links_unavailable');
    expect(orvanta.callsOf('plugin:opener|open_url')).toHaveLength(0);
  });

  it('outside orvanta it fails at once', async () => {
    orvanta.desktop = false;
    await expect(signInWithGoogle()).rejects.toThrow('google_sign_in_requires_desktop');
  });
});
