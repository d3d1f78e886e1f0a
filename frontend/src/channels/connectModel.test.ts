import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ApiError, ChannelsError, ChannelsUnreachableError } from '../account/api';
import {
  AttemptPoller,
  attemptOf,
  candidateOf,
  confirmBody,
  connectionFailureText,
  handoffReason,
  MAX_POLLS,
  preselect,
  signInAddressAllowed,
  type Attempt,
  type ConnectDraft,
  type PollEvents,
} from './connectModel';

describe('signInAddressAllowed', () => {
  const loopback = 'http://127.0.0.1:8780';
  const cases: [string, string, boolean][] = [
    ['https://www.tiktok.com/v2/auth/authorize?client_key=a', loopback, true],
    ['https://accounts.google.com/o/oauth2/v2/auth?x=1', loopback, true],
    ['https://www.facebook.com/v19.0/dialog/oauth', loopback, true],
    ['https://threads.net/oauth/authorize', loopback, true],
    ['https://x.com/i/oauth2/authorize', loopback, true],
    // A platform host over plain HTTP, a look-alike host, another port or credentials in the address.
    ['http://www.tiktok.com/v2/auth/authorize', loopback, false],
    ['https://www.tiktok.com.evil.example/v2/auth', loopback, false],
    ['https://evil.example/?www.tiktok.com', loopback, false],
    ['https://accounts.google.com:8443/o/oauth2', loopback, false],
    ['https://user:pw@accounts.google.com/o/oauth2', loopback, false],
    // The backend's own consent pages: its exact origin and path, plain HTTP only on loopback.
    ['http://127.0.0.1:8780/social/consent/abc?state=s', loopback, true],
    ['http://127.0.0.1:8781/social/consent/abc?state=s', loopback, false],
    ['http://127.0.0.1:8780/auth/native/google', loopback, false],
    ['http://localhost:9000/social/consent/abc', 'http://localhost:9000', true],
    ['http://api.orvanta.example/social/consent/abc', 'http://api.orvanta.example', false],
    ['https://api.orvanta.example/social/consent/abc', 'https://api.orvanta.example', true],
    ['javascript:alert(1)', loopback, false],
    ['not an address', loopback, false],
    ['file:///etc/passwd', loopback, false],
  ];
  it.each(cases)('%s (backend %s) → %s', (address, origin, allowed) => {
    expect(signInAddressAllowed(address, origin)).toBe(allowed);
  });
});

describe('connectionFailureText', () => {
  it('looks in the partner table first for a brokered connection, then the platform and general tables', () => {
    expect(connectionFailureText('facebook', 'authorization_denied', true).text).toMatch(/^Facebook did not grant access/);
    expect(connectionFailureText('facebook', 'authorization_denied', false).text).toBe('Access wasn’t granted. Nothing was connected.');
    expect(connectionFailureText('youtube', 'missing_scopes', false).text).toMatch(/^Both YouTube permissions/);
    expect(connectionFailureText('threads', 'missing_scopes', false).text).toMatch(/^Some permissions weren’t granted/);
    expect(connectionFailureText('facebook', 'missing_page_task', true).text).toMatch(/^Your role on this Page/);
  });

  it('names the platform in general texts and keeps an unknown code as the tooltip', () => {
    expect(connectionFailureText('threads', 'provider_authorization_lost', false).text).toBe('Threads signed orvanta out. Reconnect to post again.');
    expect(connectionFailureText('tiktok', 'brand_new_code', false)).toEqual({ text: 'Something went wrong with this account.', tooltip: 'brand_new_code' });
    // A code that names an Object member is no text of a table.
    expect(connectionFailureText('tiktok', 'constructor', false).tooltip).toBe('constructor');
  });
});

describe('handoffReason', () => {
  it.each([
    [new ApiError(409, { error: 'handoff_expired' }), 'expired'],
    [new ApiError(409, { error: 'attempt_changed' }), 'other'],
    [new ChannelsError('channel_store_unavailable', 'locked'), 'store'],
    [new ChannelsUnreachableError('gone'), 'other'],
    [new TypeError('fetch failed'), 'other'],
  ])('%s → %s', (error, reason) => {
    expect(handoffReason(error)).toBe(reason);
  });
});

describe('candidates and the confirm body', () => {
  const c = (remoteId: string, permission = 'observed', existingConnectionId: string | null = null) =>
    candidateOf({ remoteId, name: remoteId, permission, existingConnectionId, existingId: existingConnectionId && `d-${remoteId}`, expectedVersion: existingConnectionId ? 3 : 0 });

  it('chooses the one candidate that can be posted to, never one that can’t', () => {
    expect(Object.keys(preselect([c('a')], 1, undefined, false))).toEqual(['a']);
    expect(preselect([c('a', 'missing_page_task')], 1, undefined, false)).toEqual({});
    expect(preselect([c('a'), c('b')], 20, undefined, false)).toEqual({});
  });

  it('preselects the Pages already tied to the connection being authorized, up to the maximum', () => {
    const list = [c('a', 'observed', 'k1'), c('b', 'observed', 'k2'), c('c', 'observed', 'k1'), c('d', 'missing_scopes', 'k1'), c('e', 'observed', 'k1')];
    expect(Object.keys(preselect(list, 2, 'k1', true))).toEqual(['a', 'c']);
    expect(preselect(list, 20, 'k1', false)).toEqual({});
  });

  const draft = (over: Partial<ConnectDraft> = {}): ConnectDraft => ({
    key: 'k',
    kind: 'connect',
    linkProject: true,
    projectId: 'p1',
    selected: { a: c('a', 'observed', 'k9') },
    rebind: { a: true },
    busy: false,
    error: '',
    ...over,
  });

  it('sends the project only when linking, and never with a reconnection', () => {
    expect(confirmBody(draft(), 7)).toEqual({ expectedVersion: 7, selected: [{ remoteId: 'a', expectedVersion: 3, rebind: true }], projectId: 'p1' });
    expect(confirmBody(draft({ linkProject: false }), 7)).not.toHaveProperty('projectId');
    expect(confirmBody(draft({ reconnect: { id: 'k1', provider: 'facebook', name: 'n', version: 1, broker: false, failure: null } }), 7)).not.toHaveProperty('projectId');
    expect(confirmBody(draft({ projectId: undefined }), 7)).not.toHaveProperty('projectId');
  });
});

describe('attemptOf', () => {
  it('reads an odd answer as a safe attempt', () => {
    expect(attemptOf(null)).toMatchObject({ id: '', phase: '', maxSelection: 20, result: null, discoveryComplete: true });
    expect(attemptOf({ id: 'a', phase: 'confirmed', maxSelection: 1, result: { connectionId: 'k' }, discoveryComplete: false })).toMatchObject({
      maxSelection: 1,
      result: { connectionId: 'k' },
      discoveryComplete: false,
    });
  });
});

describe('AttemptPoller', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const attempt = (phase: string): Attempt => attemptOf({ id: 'a1', provider: 'threads', phase, version: 1 });

  function follow(answers: (() => Promise<Attempt>)[] | (() => Promise<Attempt>), active: () => boolean = () => true) {
    const seen: string[] = [];
    let calls = 0;
    const load = () => {
      const next = typeof answers === 'function' ? answers : (answers[Math.min(calls, answers.length - 1)] ?? (() => Promise.resolve(attempt('pending'))));
      calls += 1;
      return next();
    };
    const events: PollEvents = {
      onAttempt: (a) => seen.push(a.phase),
      onGone: () => seen.push('gone'),
      onError: () => seen.push('error'),
      onPause: (s) => seen.push(`pause ${s}`),
    };
    const poller = new AttemptPoller(load, events, active);
    return { poller, seen, calls: () => calls };
  }

  it('asks at once, then every 2 seconds, and stops at an ending phase', async () => {
    const f = follow([() => Promise.resolve(attempt('pending')), () => Promise.resolve(attempt('selection')), () => Promise.resolve(attempt('confirmed'))]);
    f.poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(f.calls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(f.calls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(f.calls()).toBe(2);
    await vi.advanceTimersByTimeAsync(2000);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(f.calls()).toBe(3);
    expect(f.seen).toEqual(['pending', 'selection', 'confirmed']);
  });

  it('stops after 300 polls of a pending attempt, and a poll by hand still goes out', async () => {
    const f = follow(() => Promise.resolve(attempt('pending')));
    f.poller.start();
    await vi.advanceTimersByTimeAsync(2000 * 400);
    expect(f.calls()).toBe(MAX_POLLS);
    await f.poller.pollOnce();
    expect(f.calls()).toBe(MAX_POLLS + 1);
  });

  it('never sends a poll while one is still out', async () => {
    let release: (a: Attempt) => void = () => undefined;
    const f = follow(() => new Promise<Attempt>((resolve) => (release = resolve)));
    f.poller.start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(f.calls()).toBe(1);
    await f.poller.pollOnce();
    expect(f.calls()).toBe(1);
    release(attempt('pending'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(f.calls()).toBe(2);
  });

  it('pauses for the seconds a 429 names (60 without), then goes on', async () => {
    const busy = (details?: unknown) => () => Promise.reject(new ApiError(429, { error: 'rate_limited', details }));
    const f = follow([busy({ retryAfter: 30 }), () => Promise.resolve(attempt('pending'))]);
    f.poller.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(f.seen).toEqual(['pause 30']);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(f.calls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(f.calls()).toBe(2);
    expect([...f.seen].sort()).toEqual(['pause 0', 'pause 30', 'pending']);

    const g = follow([busy(), () => Promise.resolve(attempt('pending'))]);
    g.poller.start();
    await vi.advanceTimersByTimeAsync(59_999);
    expect(g.calls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(g.calls()).toBe(2);
  });

  it('stops for an attempt that is gone, and keeps going after other failures', async () => {
    const f = follow([() => Promise.reject(new TypeError('offline')), () => Promise.reject(new ApiError(404, { error: 'attempt_not_found' }))]);
    f.poller.start();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(f.seen).toEqual(['error', 'gone']);
    expect(f.calls()).toBe(2);
  });

  it('polls only while the page is visible and online, without counting the skipped turns', async () => {
    let active = false;
    const f = follow(() => Promise.resolve(attempt('pending')), () => active);
    f.poller.start();
    await vi.advanceTimersByTimeAsync(2000 * 400);
    expect(f.calls()).toBe(0);
    active = true;
    await vi.advanceTimersByTimeAsync(2000);
    expect(f.calls()).toBe(1);
  });

  it('reports nothing once stopped', async () => {
    let release: (a: Attempt) => void = () => undefined;
    const f = follow(() => new Promise<Attempt>((resolve) => (release = resolve)));
    f.poller.start();
    f.poller.stop();
    release(attempt('confirmed'));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(f.seen).toEqual([]);
  });
});
