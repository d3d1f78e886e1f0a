import { describe, expect, it } from 'vitest';

import { ApiError, ChannelsError, ChannelsUnreachableError, sessionRequired } from '../../account/api';
import type { PlatformSettings, YouTubeSettings } from '../rules/settings';
import { laneBody, laneStatus, LANES, sentText, syncAltText, type LaneFacts } from './lanes';
import { authorizationProblem, classifySendError, readPreflight, type PreflightAnswer } from './preflight';
import { answersChanged } from './usePublishLane';

function answer(fields: Record<string, unknown> = {}): PreflightAnswer {
  const read = readPreflight({
    eligible: true,
    blockers: [],
    dependencyToken: 'dep-1',
    destination: { id: 'd1', name: 'Tea Page' },
    format: 'text',
    copy: { body: 'Fresh leaves', media: [] },
    media: [],
    variantKey: 'shared',
    submission: { consentTextVersion: 'facebook-page-post-2026-11-27', scheduling: { available: true, windowMs: { min: 600_000, max: 2_592_000_000 } } },
    ...fields,
  });
  if (read === undefined) throw new Error('not an answer');
  return read;
}

const FB = { format: 'text', message: 'Fresh leaves' } as PlatformSettings;

function facts(fields: Partial<LaneFacts> = {}): LaneFacts {
  const definition = fields.definition ?? LANES.facebook;
  const settings = fields.settings === undefined ? FB : fields.settings;
  return {
    definition,
    waiting: false,
    authorize: false,
    failure: '',
    accounts: [{ id: 'd1', name: 'Tea Page' }],
    answers: new Map([['d1', answer()]]),
    settings,
    checkedWith: sentText(definition, settings),
    running: false,
    files: [],
    when: { scheduled: false, problem: '', at: '' },
    ...fields,
  };
}

describe('where a lane stands', () => {
  it.each<[string, Partial<LaneFacts>, string, string[]]>([
    ['checked and eligible', {}, 'ready', []],
    ['uploads still going come first, even before a failure', { waiting: true, failure: 'Down' }, 'waiting', []],
    ['authorization before a failure', { authorize: true, failure: 'Down' }, 'authorize', []],
    ['a failed check', { failure: 'The service is down.' }, 'blocked', ['The service is down.']],
    ['an account without an answer', { accounts: [{ id: 'd1', name: 'A' }, { id: 'd2', name: 'B' }] }, 'checking', []],
    [
      'a general blocker, named by account when several are ticked',
      {
        accounts: [{ id: 'd1', name: 'A' }, { id: 'd2', name: 'B' }],
        answers: new Map([
          ['d1', answer()],
          ['d2', answer({ eligible: false, blockers: [{ code: 'content_archived', message: 'Archived.' }] })],
        ]),
      },
      'blocked',
      ['B: Archived.'],
    ],
    ['no format and nothing running', { answers: new Map([['d1', answer({ format: null })]]), settings: null, checkedWith: '' }, 'blocked', ['This post can’t be published here.']],
    ['no format while a check runs', { answers: new Map([['d1', answer({ format: null })]]), settings: null, running: true }, 'checking', []],
    ['a page-side issue', { settings: { format: 'text', message: '' } as PlatformSettings }, 'settings', ['Write a message or add a link. An empty post cannot be published.']],
    ['settings edited since the check', { checkedWith: '' }, 'checking', []],
    ['a time with a problem', { when: { scheduled: true, problem: 'Choose a date and time.', at: '' } }, 'settings', ['Choose a date and time.']],
    [
      'other consent wording than this page’s',
      { answers: new Map([['d1', answer({ submission: { consentTextVersion: 'facebook-page-post-2099-01-01' } })]]) },
      'blocked',
      ['This app shows outdated consent wording. Update orvanta before posting. Nothing was sent.'],
    ],
    ['a field blocker of the checked settings', { answers: new Map([['d1', answer({ eligible: false, blockers: [{ code: 'settings_invalid', message: 'Too long.', field: 'message' }] })]]) }, 'blocked', ['Too long.']],
    ['not eligible without a reason', { answers: new Map([['d1', answer({ eligible: false })]]) }, 'blocked', ['This account can’t take this post right now.']],
  ])('%s', (_name, fields, phase, problems) => {
    const status = laneStatus(facts(fields));
    expect(status.phase).toBe(phase);
    expect(status.problems).toEqual(problems);
  });

  it('offers a media fix when a file’s type is not taken', () => {
    const status = laneStatus(facts({ answers: new Map([['d1', answer({ eligible: false, blockers: [{ code: 'media_type_unsupported', message: 'Facebook can’t post a.gif (GIF).' }] })]]) }));
    expect(status).toMatchObject({ phase: 'blocked', fix: 'media' });
  });

  it('carries the time of a scheduled lane that is ready', () => {
    expect(laneStatus(facts({ when: { scheduled: true, problem: '', at: 'Fri 18 Dec, 09:00' } })).schedule).toEqual({ at: 'Fri 18 Dec, 09:00' });
  });

  const youtube: YouTubeSettings = {
    format: 'video',
    title: 'Tea',
    description: '',
    privacyStatus: null,
    madeForKids: null,
    syntheticMedia: null,
    notifySubscribers: false,
  };
  const ytFacts = (settings: YouTubeSettings, scheduled = false) =>
    facts({
      definition: LANES.youtube,
      settings,
      checkedWith: sentText(LANES.youtube, settings),
      answers: new Map([['d1', answer({ format: 'video', submission: { consentTextVersion: 'youtube-upload-2026-11-27', scheduling: true } })]]),
      when: { scheduled, problem: '', at: scheduled ? 'Fri 09:00' : '' },
    });

  it.each<[string, Partial<YouTubeSettings>, string]>([
    ['nothing chosen', {}, 'Choose YouTube visibility'],
    ['visibility chosen', { privacyStatus: 'public' }, 'Say whether the video is made for kids'],
    ['audience chosen', { privacyStatus: 'public', madeForKids: false }, 'Answer YouTube’s altered-content question'],
  ])('YouTube’s next step with %s', (_name, chosen, next) => {
    expect(laneStatus(ytFacts({ ...youtube, ...chosen }))).toMatchObject({ phase: 'settings', next });
  });

  it('keeps a scheduled YouTube upload that is not public in settings, and lets it go once public', () => {
    const unlisted = { ...youtube, privacyStatus: 'unlisted' as const, madeForKids: false, syntheticMedia: false };
    expect(laneStatus(ytFacts(unlisted, true))).toMatchObject({
      phase: 'settings',
      problems: ['YouTube makes a scheduled video public at its time. Choose Public to schedule it, or upload now.'],
    });
    expect(laneStatus(ytFacts(unlisted, false)).phase).toBe('ready');
    expect(laneStatus(ytFacts({ ...unlisted, privacyStatus: 'public' }, true)).phase).toBe('ready');
  });
});

describe('a lane’s request', () => {
  const input = (fields: Partial<LaneFacts> = {}) => ({
    facts: facts(fields),
    contentId: 'c1',
    revisionId: 'r1',
    variantKey: 'shared',
    when: { mode: 'now' as const, timeZone: 'Europe/Berlin' },
  });

  it('carries each account with its own token, the settings as sent and the lane’s consent wording', () => {
    const body = JSON.parse(
      laneBody({
        ...input({
          accounts: [{ id: 'd1', name: 'A' }, { id: 'd2', name: 'B' }],
          answers: new Map([
            ['d1', answer()],
            ['d2', answer({ dependencyToken: 'dep-2' })],
          ]),
          settings: { format: 'text', message: 'Hi', link: '  https://tea.example  ' } as PlatformSettings,
          checkedWith: sentText(LANES.facebook, { format: 'text', message: 'Hi', link: '  https://tea.example  ' } as PlatformSettings),
        }),
      }),
    ) as Record<string, unknown>;
    expect(body).toEqual({
      contentId: 'c1',
      revisionId: 'r1',
      variantKey: 'shared',
      mode: 'now',
      timeZone: 'Europe/Berlin',
      targets: [
        { destinationId: 'd1', settings: { format: 'text', message: 'Hi', link: 'https://tea.example' }, dependencyToken: 'dep-1' },
        { destinationId: 'd2', settings: { format: 'text', message: 'Hi', link: 'https://tea.example' }, dependencyToken: 'dep-2' },
      ],
      consent: { textVersion: 'facebook-page-post-2026-11-27', accepted: true },
    });
  });

  it('carries the chosen wall time of a scheduled lane', () => {
    const body = JSON.parse(laneBody({ ...input(), when: { mode: 'scheduled', wallTime: '2026-12-20T09:00', timeZone: 'Asia/Ho_Chi_Minh' } })) as Record<string, unknown>;
    expect(body).toMatchObject({ mode: 'scheduled', wallTime: '2026-12-20T09:00', timeZone: 'Asia/Ho_Chi_Minh' });
  });

  it.each<[string, Partial<LaneFacts>]>([
    ['settings edited since the check', { checkedWith: '' }],
    ['a check still running', { running: true }],
    ['an account not answered', { accounts: [{ id: 'd1', name: 'A' }, { id: 'd9', name: 'B' }] }],
    ['no settings', { settings: null }],
  ])('is refused with %s', (_name, fields) => {
    expect(() => laneBody(input(fields))).toThrow('Facebook isn’t checked yet. Nothing was sent.');
  });
});

describe('answers that take consent back', () => {
  it.each<[string, [string, PreflightAnswer][], [string, PreflightAnswer][], boolean]>([
    ['the first answers', [], [['d1', answer()]], false],
    ['the same token and format', [['d1', answer()]], [['d1', answer()]], false],
    ['a new token', [['d1', answer()]], [['d1', answer({ dependencyToken: 'dep-9' })]], true],
    ['a new format', [['d1', answer()]], [['d1', answer({ format: 'photo' })]], true],
  ])('%s', (_name, was, now, changed) => {
    expect(answersChanged(new Map(was), new Map(now))).toBe(changed);
  });

  it('takes the checked copy’s alternative texts into the Threads settings', () => {
    const settings = { format: 'photos', text: 'x', replyControl: 'everyone', altText: ['old', null] } as PlatformSettings;
    const synced = syncAltText(settings, answer({ copy: { body: 'x', media: [{ altText: ' Green tea ' }, { altText: '' }] } }));
    expect(synced).toEqual({ ...settings, altText: ['Green tea', null] });
    expect(syncAltText(synced, answer({ copy: { body: 'x', media: [{ altText: 'Green tea' }, {}] } }))).toBe(synced);
  });
});

describe('reading a preflight answer', () => {
  it.each([
    ['no object', 'ok'],
    ['no dependency token', { eligible: true }],
    ['an empty token', { dependencyToken: '' }],
  ])('refuses %s', (_name, value) => {
    expect(readPreflight(value)).toBeUndefined();
  });

  it('keeps what it can read of odd fields', () => {
    const read = readPreflight({
      dependencyToken: 't',
      eligible: 'yes',
      blockers: [null, { code: 'x', message: 'Y', field: 4 }],
      media: [{ mediaId: 'm1', accessible: true, version: 'v2' }, 5],
      creator: { privacyOptions: ['SELF_ONLY', 3], nickname: 'Tea' },
      facts: { quota: { remaining: 3, total: 250 }, categories: [{ id: '22', title: 'People' }, { id: 1 }] },
    });
    expect(read).toMatchObject({
      eligible: false,
      blockers: [{ code: 'x', message: 'Y' }],
      media: [{ mediaId: 'm1', accessible: true, version: null }],
      creator: { privacyOptions: ['SELF_ONLY'], nickname: 'Tea' },
      quota: { remaining: 3, total: 250 },
      categories: [{ id: '22', title: 'People' }],
      format: null,
    });
    expect(read?.blockers[0]).not.toHaveProperty('field');
  });
});

describe('judging a failed send', () => {
  it.each<[string, unknown, boolean, string]>([
    ['a refusal of the backend', new ApiError(409, { error: 'publication_changed', message: 'Changed' }), true, ''],
    ['an ended session', sessionRequired(), true, 'Sign in again to publish. Nothing was sent.'],
    ['a broker refusal', new ChannelsError('channel_store_unavailable', 'The keyring is locked.'), true, 'The keyring is locked. Nothing was sent.'],
    ['a broker that failed midway', new ChannelsError('channels_failed', 'Broken'), false, 'No answer came back'],
    ['an unreadable broker answer', new ChannelsError('channels_bad_answer', 'Odd'), false, 'No answer came back'],
    ['a server failure', new ApiError(502, null), false, 'No answer came back'],
    ['an unreachable service', new ChannelsUnreachableError('down'), false, 'No answer came back'],
    ['a lost connection', new TypeError('Failed to fetch'), false, 'No answer came back'],
  ])('%s', (_name, error, definite, text) => {
    const failure = classifySendError('threads', error);
    expect(failure.definite).toBe(definite);
    expect(failure.message).toContain(text);
  });

  it('says the platform’s name in an unknown outcome', () => {
    expect(classifySendError('threads', new TypeError('x')).message).toBe(
      'No answer came back, so it isn’t known yet whether Threads got this post. Try Threads again to find out: it resends the same request. Until then Threads stays as it was sent.',
    );
  });

  it('reads the accounts to authorize from either form of the details', () => {
    expect(authorizationProblem(new ApiError(403, { error: 'channel_authorization_required', details: { connectionId: 'k1', destinationIds: ['d1'] } }))).toEqual({
      connectionIds: ['k1'],
      destinationIds: ['d1'],
    });
    expect(authorizationProblem(new ApiError(403, { error: 'channel_authorization_lost', details: { connectionIds: ['k1', 'k2'] } }))).toEqual({ connectionIds: ['k1', 'k2'], destinationIds: [] });
    expect(authorizationProblem(new ApiError(409, { error: 'publication_changed' }))).toBeNull();
  });
});
