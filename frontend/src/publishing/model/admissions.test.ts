import { describe, expect, it, vi } from 'vitest';

import { AdmissionStore, postKeyOf, publicationRequestBody, sendAdmissions, type SendFailure } from './admissions';
import type { Platform } from './platforms';
import { EMPTY_SELECTION, publishSelectionReduce, type PerPlatform, type PublishSelection } from './selection';
import { accountsOf, linkedSelection } from './selectionFixtures';

const POST = postKeyOf('c1', 'r1');
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const STILL_UNKNOWN =
  'It still isn’t known whether TikTok got this post: this try was turned away before the first request could be looked up. Try TikTok again in a minute (sign in first if asked); it resends the same request.';

/** The selection a sheet opened afresh shows: linked accounts, then the store's attempts. */
function reopened(store: AdmissionStore, counts: PerPlatform<number>): PublishSelection {
  const accounts = (Object.entries(counts) as [Platform, number][]).flatMap(([p, n]) => accountsOf(p, n));
  const linked = publishSelectionReduce(EMPTY_SELECTION, { type: 'linked', accounts });
  return publishSelectionReduce(linked, { type: 'attempts', ...store.attempts(POST) });
}

const published = (platform: Platform) => Promise.resolve({ id: `job-${platform}`, title: `Post on ${platform}` });
const noAnswer = (): SendFailure => ({ definite: false, message: 'No answer came back.' });

describe('sendAdmissions', () => {
  it('sends each confirmed platform once, under its own key, and tells subscribers', async () => {
    const store = new AdmissionStore();
    const heard = vi.fn();
    store.subscribe(heard);
    const state = linkedSelection({ tiktok: 2, youtube: 1, facebook: 1 }, { consent: ['tiktok', 'facebook'] });
    const send = vi.fn((platform: Platform, _body: string, _key: string) => published(platform));
    const outcomes = await sendAdmissions(state, POST, store, (p) => `{"for":"${p}"}`, send, noAnswer);
    expect(outcomes).toEqual([
      { provider: 'tiktok', admission: { state: 'sent', jobId: 'job-tiktok', title: 'Post on tiktok' } },
      { provider: 'facebook', admission: { state: 'sent', jobId: 'job-facebook', title: 'Post on facebook' } },
    ]);
    expect(send.mock.calls.map(([p, body]) => [p, body])).toEqual([
      ['tiktok', '{"for":"tiktok"}'],
      ['facebook', '{"for":"facebook"}'],
    ]);
    const keys = send.mock.calls.map(([, , key]) => key);
    expect(keys.every((key) => UUID.test(key))).toBe(true);
    expect(new Set(keys).size).toBe(2);
    expect(store.attempts(POST).sentTo).toEqual({ tiktok: ['tiktok1', 'tiktok2'], facebook: ['facebook1'] });
    expect(store.attempts(POST)).toBe(store.attempts(POST));
    expect(heard.mock.calls.length).toBeGreaterThanOrEqual(4);

    // Sent platforms are never sent again from this revision, also from a sheet opened afresh.
    const again = reopened(store, { tiktok: 2, facebook: 1 });
    expect(await sendAdmissions(again, POST, store, (p) => p, send, noAnswer)).toEqual([]);
    expect(send).toHaveBeenCalledTimes(2);
  });

  it('skips a platform already sending when pressed again', async () => {
    const store = new AdmissionStore();
    const state = linkedSelection({ threads: 1 }, { consent: ['threads'] });
    let finish: (job: { id: string }) => void = () => undefined;
    const send = vi.fn(() => new Promise<{ id: string }>((resolve) => (finish = resolve)));
    const first = sendAdmissions(state, POST, store, () => '{}', send, noAnswer);
    expect(store.attempts(POST).admissions).toEqual({ threads: { state: 'sending' } });
    expect(await sendAdmissions(state, POST, store, () => '{}', send, noAnswer)).toEqual([]);
    finish({ id: 'job' });
    expect(await first).toEqual([{ provider: 'threads', admission: { state: 'sent', jobId: 'job' } }]);
    expect(send).toHaveBeenCalledTimes(1);
  });

  it('resends an unknown outcome with the same body and key, after settings changed and without consent', async () => {
    const store = new AdmissionStore();
    const send = vi.fn<(platform: Platform, body: string, key: string) => Promise<{ id: string }>>().mockRejectedValueOnce(new TypeError('Failed to fetch'));
    const state = linkedSelection({ tiktok: 1 }, { consent: ['tiktok'] });
    expect(await sendAdmissions(state, POST, store, () => '{"caption":"first"}', send, noAnswer)).toEqual([
      { provider: 'tiktok', admission: { state: 'unknown', message: 'No answer came back.' } },
    ]);

    // The sheet was closed and opened again; the lane's settings now make another body.
    const again = reopened(store, { tiktok: 1 });
    expect(again.consent).toEqual({});
    const bodyFor = vi.fn(() => '{"caption":"edited"}');
    send.mockResolvedValueOnce({ id: 'job-1' });
    expect(await sendAdmissions(again, POST, store, bodyFor, send, noAnswer)).toEqual([{ provider: 'tiktok', admission: { state: 'sent', jobId: 'job-1' } }]);
    expect(bodyFor).not.toHaveBeenCalled();
    expect(send).toHaveBeenCalledTimes(2);
    expect(send.mock.calls[1]).toEqual(send.mock.calls[0]);
    expect(send.mock.calls[0]![1]).toBe('{"caption":"first"}');
  });

  // How a failed send ends, on a first try and on a retry of an unknown outcome.
  it.each([
    ['first try, refused', false, { definite: true, status: 429, message: 'Too many.' }, { state: 'failed', message: 'Too many.' }],
    ['first try, no answer', false, { definite: false, message: 'No answer.' }, { state: 'unknown', message: 'No answer.' }],
    ['retry, 429', true, { definite: true, status: 429, message: 'Too many.' }, { state: 'unknown', message: STILL_UNKNOWN }],
    ['retry, 401', true, { definite: true, status: 401, message: 'Sign in.' }, { state: 'unknown', message: STILL_UNKNOWN }],
    ['retry, 403', true, { definite: true, status: 403, message: 'No.' }, { state: 'unknown', message: STILL_UNKNOWN }],
    ['retry, 408', true, { definite: true, status: 408, message: 'Slow.' }, { state: 'unknown', message: STILL_UNKNOWN }],
    ['retry, refused without a status', true, { definite: true, message: 'Sign in again to publish. Nothing was sent.' }, { state: 'unknown', message: STILL_UNKNOWN }],
    ['retry, 400', true, { definite: true, status: 400, message: 'Bad request.' }, { state: 'failed', message: 'Bad request.' }],
    ['retry, 409', true, { definite: true, status: 409, message: 'Changed.' }, { state: 'failed', message: 'Changed.' }],
    ['retry, no answer again', true, { definite: false, message: 'Still nothing.' }, { state: 'unknown', message: 'Still nothing.' }],
  ] as const)('%s', async (_, retry, failure, expected) => {
    const store = new AdmissionStore();
    const send = vi.fn((): Promise<{ id: string }> => Promise.reject(new Error('refused')));
    const classify = vi.fn((): SendFailure => ({ ...failure }));
    if (retry) await sendAdmissions(linkedSelection({ tiktok: 1 }, { consent: ['tiktok'] }), POST, store, () => '{}', send, noAnswer);
    const state = retry ? reopened(store, { tiktok: 1 }) : linkedSelection({ tiktok: 1 }, { consent: ['tiktok'] });
    expect(await sendAdmissions(state, POST, store, () => '{}', send, classify)).toEqual([{ provider: 'tiktok', admission: expected }]);
    expect(classify).toHaveBeenCalledWith('tiktok', new Error('refused'));
    expect(store.attempts(POST).admissions.tiktok).toEqual(expected);
  });

  it('fails only the platform whose body cannot be built, and builds a new one on the next press', async () => {
    const store = new AdmissionStore();
    const state = linkedSelection({ tiktok: 1, facebook: 1, threads: 1 }, { consent: ['tiktok', 'facebook', 'threads'] });
    const broken = (platform: Platform): string => {
      if (platform === 'tiktok') throw new Error('');
      if (platform === 'threads') throw new Error('Threads isn’t checked yet. Nothing was sent.');
      return '{"page":true}';
    };
    const send = vi.fn((platform: Platform, _body: string, _key: string) => published(platform));
    expect(await sendAdmissions(state, POST, store, broken, send, noAnswer)).toEqual([
      { provider: 'tiktok', admission: { state: 'failed', message: 'This channel isn’t ready. Nothing was sent.' } },
      { provider: 'facebook', admission: { state: 'sent', jobId: 'job-facebook', title: 'Post on facebook' } },
      { provider: 'threads', admission: { state: 'failed', message: 'Threads isn’t checked yet. Nothing was sent.' } },
    ]);
    expect(send.mock.calls.map(([p]) => p)).toEqual(['facebook']);

    const failedKey = store.record(POST, 'tiktok')?.key;
    const next = publishSelectionReduce(state, { type: 'attempts', ...store.attempts(POST) });
    await sendAdmissions(next, POST, store, (p) => `{"now":"${p}"}`, send, noAnswer);
    expect(send.mock.calls.slice(1).map(([p, body]) => [p, body])).toEqual([
      ['tiktok', '{"now":"tiktok"}'],
      ['threads', '{"now":"threads"}'],
    ]);
    expect(send.mock.calls[1]![2]).not.toBe(failedKey);
  });
});

describe('publicationRequestBody', () => {
  const base = {
    contentId: 'c1',
    revisionId: 'r1',
    variantKey: 'shared',
    timeZone: 'Asia/Ho_Chi_Minh',
    targets: [{ destinationId: 'd1', settings: { privacyStatus: 'public' }, dependencyToken: 'tok', extra: 'dropped' }],
    consentVersion: 'youtube-upload-2026-11-27',
  };
  const tail = '"targets":[{"destinationId":"d1","settings":{"privacyStatus":"public"},"dependencyToken":"tok"}],"consent":{"textVersion":"youtube-upload-2026-11-27","accepted":true}}';

  it.each([
    ['now', null, '"mode":"now","timeZone":"Asia/Ho_Chi_Minh",'],
    ['a "now" choice', { mode: 'now', timeZone: 'Europe/Berlin' }, '"mode":"now","timeZone":"Asia/Ho_Chi_Minh",'],
    ['scheduled', { mode: 'scheduled', wallTime: '2026-12-18T10:15', timeZone: 'Europe/Berlin' }, '"mode":"scheduled","wallTime":"2026-12-18T10:15","timeZone":"Europe/Berlin",'],
    [
      'scheduled at a time that happens twice',
      { wallTime: '2026-10-25T02:30', timeZone: 'Europe/Berlin', occurrence: 'second' },
      '"mode":"scheduled","wallTime":"2026-10-25T02:30","timeZone":"Europe/Berlin","occurrence":"second",',
    ],
  ] as const)('%s', (_, schedule, when) => {
    expect(publicationRequestBody({ ...base, schedule })).toBe(`{"contentId":"c1","revisionId":"r1","variantKey":"shared",${when}${tail}`);
  });
});
