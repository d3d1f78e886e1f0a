import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import type { FakeOrvanta } from '../test/fakeOrvanta';
import { freshPage } from '../test/reset';
import {
  dismissDeepLink,
  handleDeepLinks,
  parseCallback,
  parseDeepLink,
  parseLoopbackUrl,
  pendingDeepLink,
  pendingDeepLinks,
  startDeepLinks,
  waitForCallback,
} from './deepLinks';

let orvanta: FakeOrvanta;
beforeEach(() => {
  orvanta = freshPage();
});

const TOKEN32 = 'a'.repeat(32);

describe('parseDeepLink', () => {
  it.each([
    [`orvanta://auth/reset-password?token=${TOKEN32}`, { kind: 'reset-password', token: TOKEN32 }],
    [`orvanta://auth/reset-password?token=${'a'.repeat(31)}`, { kind: 'invalid' }],
    [`orvanta://auth/reset-password?token=${'b'.repeat(513)}`, { kind: 'invalid' }],
    [`orvanta://auth/reset-password?token=${TOKEN32}&x=1`, { kind: 'invalid' }],
    [`orvanta://auth/reset-password?token=${TOKEN32}#frag`, { kind: 'invalid' }],
    [`orvanta://auth/reset-password?token=${'a'.repeat(31)}!`, { kind: 'invalid' }],
    ['orvanta://auth/reset-password', { kind: 'invalid' }],
    ['orvanta://auth/callback?state=S&code=C', { kind: 'callback', state: 'S', code: 'C' }],
    ['orvanta://auth/callback?state=S&error=access_denied', { kind: 'callback', state: 'S', error: 'access_denied' }],
    ['orvanta://auth/callback?code=C&state=S+T', { kind: 'callback', state: 'S T', code: 'C' }],
    ['orvanta://auth/callback?state=S&code=C&x=1', null],
    ['orvanta://auth/callback?state=S&code=C&error=E', null],
    ['orvanta://auth/callback?state=S&code=C#f', null],
    ['orvanta://auth/callback?state=&code=C', null],
    ['orvanta://auth/callback?state=S&code=', null],
    [`orvanta://auth/callback?state=S&code=${'c'.repeat(4097)}`, null],
    [`orvanta://auth/callback?state=${'s'.repeat(513)}&code=C`, null],
    ['ORVANTA://auth/callback?state=S&code=C', null],
    ['orvanta://AUTH/callback?state=S&code=C', null],
    ['orvanta://auth:80/callback?state=S&code=C', null],
    ['orvanta://user@auth/callback?state=S&code=C', null],
    ['orvanta://auth/other?state=S&code=C', null],
    ['https://auth/callback?state=S&code=C', null],
    [`orvanta://auth/callback?state=S&code=${'c'.repeat(8200)}`, null],
    ['not a link', null],
  ])('%s', (text, expected) => {
    expect(parseDeepLink(text)).toEqual(expected);
  });

  it('keeps the fields of a callback in a fixed order', () => {
    expect(Object.keys(parseCallback(new URLSearchParams('code=C&state=S'))!)).toEqual(['kind', 'state', 'code']);
  });

  it.each([
    ['http://127.0.0.1:5000/callback?state=S&code=C', { kind: 'callback', state: 'S', code: 'C' }],
    ['http://127.0.0.1:5001/callback?state=S&code=C', null],
    ['http://localhost:5000/callback?state=S&code=C', null],
    ['http://127.0.0.1:5000/callback/?state=S&code=C', null],
    ['http://127.0.0.1:5000/callback?state=S&code=C#x', null],
    ['http://u:p@127.0.0.1:5000/callback?state=S&code=C', null],
    ['https://127.0.0.1:5000/callback?state=S&code=C', null],
  ])('loopback %s', (text, expected) => {
    expect(parseLoopbackUrl(text, 5000)).toEqual(expected);
  });
});

describe('pending links', () => {
  it('the same link delivered twice, at start and by a second launch, is handled once', async () => {
    const link = `orvanta://auth/reset-password?token=${TOKEN32}`;
    orvanta.handlers.set('plugin:deep-link|get_current', () => [link]);
    const seen: unknown[] = [];
    pendingDeepLinks.subscribe(() => seen.push(pendingDeepLink()));
    await startDeepLinks();
    expect(pendingDeepLink()).toEqual({ kind: 'reset-password', token: TOKEN32 });
    orvanta.emit('deep-link://new-url', [link]);
    await handleDeepLinks([]);
    expect(seen).toHaveLength(1);
  });

  it('a dismissed reset link opened again becomes pending again', async () => {
    const link = `orvanta://auth/reset-password?token=${TOKEN32}`;
    await handleDeepLinks([link]);
    const first = pendingDeepLink();
    dismissDeepLink(first);
    expect(pendingDeepLink()).toBeNull();
    await handleDeepLinks([link]);
    expect(pendingDeepLink()).toEqual(first);
  });

  it('a newer link replaces the pending one, which may then come again', async () => {
    const a = `orvanta://auth/reset-password?token=${TOKEN32}`;
    const b = `orvanta://auth/reset-password?token=${'b'.repeat(40)}`;
    await handleDeepLinks([a]);
    await handleDeepLinks([b]);
    expect(pendingDeepLink()).toEqual({ kind: 'reset-password', token: 'b'.repeat(40) });
    await handleDeepLinks([a]);
    expect(pendingDeepLink()).toEqual({ kind: 'reset-password', token: TOKEN32 });
  });

  it('dismissing a link that is no longer pending does nothing', async () => {
    await handleDeepLinks([`orvanta://auth/reset-password?token=${TOKEN32}`]);
    dismissDeepLink({ kind: 'invalid' });
    expect(pendingDeepLink()).not.toBeNull();
  });

  it('a failing deep-link facility makes the pending link "unavailable" and every start fail', async () => {
    orvanta.failing.set('plugin:deep-link|get_current', 'broken');
    await expect(startDeepLinks()).rejects.toThrow('deep_links_unavailable');
    await expect(startDeepLinks()).rejects.toThrow('deep_links_unavailable');
    expect(pendingDeepLink()).toEqual({ kind: 'unavailable' });
  });

  it('a callback reaches the waiter with its state only, once', async () => {
    const controller = new AbortController();
    const waiting = waitForCallback('S', controller.signal);
    await handleDeepLinks(['orvanta://auth/callback?state=T&code=C']);
    await handleDeepLinks(['orvanta://auth/callback?state=S&code=C']);
    await expect(waiting).resolves.toEqual({ kind: 'callback', state: 'S', code: 'C' });
    expect(pendingDeepLink()).toBeNull();
    // Handled once: a second waiter for S doesn't get the same link again.
    const again = waitForCallback('S', controller.signal);
    await handleDeepLinks(['orvanta://auth/callback?state=S&code=C']);
    controller.abort();
    await expect(again).rejects.toThrow('sign_in_cancelled');
  });
});
