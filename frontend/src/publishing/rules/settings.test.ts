import { describe, expect, it, vi } from 'vitest';

import { consentOutdated, consentText, publishConsent, presetConsent, agentPublishingConsent, rescheduleConsent, type Consent } from './consent';
import { ReviewSettingsStore } from './reviewSettings';
import { defaultSettings, normaliseFacebook, settingsToSend, type YouTubeSettings } from './settings';
import { settingsSummary } from './summary';

const copy = { body: 'Body text', publicTitle: 'Public title', linkUrl: 'https://a.example', media: [{ altText: '  a cat ' }, { altText: ' ' }] };

describe('defaults from the saved copy', () => {
  const tiktokOff = { privacyLevel: null, allowComment: false, commercial: null, aiGenerated: false };
  it.each([
    ['Facebook text post with a link', 'facebook', 'text', copy, { format: 'text', message: 'Body text', link: 'https://a.example' }],
    ['Facebook video takes the public title', 'facebook', 'video', copy, { format: 'video', message: 'Body text', link: 'https://a.example', title: 'Public title' }],
    ['Facebook without link or title leaves both out', 'facebook', 'photo', { body: 'B', linkUrl: '  ' }, { format: 'photo', message: 'B' }],
    [
      'TikTok video',
      'tiktok',
      'video',
      copy,
      { format: 'video', caption: 'Body text', allowDuet: false, allowStitch: false, ...tiktokOff },
    ],
    [
      'TikTok photos',
      'tiktok',
      'photos',
      copy,
      { format: 'photos', title: 'Public title', description: 'Body text', autoAddMusic: false, coverIndex: 0, ...tiktokOff },
    ],
    [
      'TikTok photos without a public title',
      'tiktok',
      'photos',
      { body: 'B' },
      { format: 'photos', title: '', description: 'B', autoAddMusic: false, coverIndex: 0, ...tiktokOff },
    ],
    ['Threads photos carry trimmed alt texts, or null', 'threads', 'photos', copy, { format: 'photos', text: 'Body text', replyControl: 'everyone', altText: ['a cat', null] }],
    ['a Threads text post has no alt texts', 'threads', 'text', copy, { format: 'text', text: 'Body text', replyControl: 'everyone', altText: [] }],
    [
      'YouTube takes the public title',
      'youtube',
      'video',
      copy,
      { format: 'video', title: 'Public title', description: 'Body text', privacyStatus: null, madeForKids: null, syntheticMedia: null, notifySubscribers: false },
    ],
  ] as const)('%s', (_name, platform, format, source, expected) => {
    expect(defaultSettings(platform, { format, copy: source, internalTitle: 'Internal' })).toEqual(expected);
  });

  it('YouTube falls back to the internal title when the public one is blank', () => {
    expect(defaultSettings('youtube', { format: 'video', copy: { body: '', publicTitle: ' ' }, internalTitle: 'Internal' }).title).toBe('Internal');
  });
});

describe('what is sent', () => {
  it.each([
    ['trims the link and the title', { format: 'video', message: ' m ', link: ' https://a.b ', title: ' T ' }, { format: 'video', message: ' m ', link: 'https://a.b', title: 'T' }],
    ['leaves out a blank link and title', { format: 'text', message: 'm', link: '  ', title: '' }, { format: 'text', message: 'm' }],
  ] as const)('Facebook %s', (_name, settings, expected) => {
    expect(normaliseFacebook(settings)).toEqual(expected);
    expect(settingsToSend('facebook', settings)).toEqual(expected);
  });

  it('YouTube settings go without their format', () => {
    const settings: YouTubeSettings = { ...defaultSettings('youtube', { format: 'video', copy }), categoryId: '22' };
    const sent = settingsToSend('youtube', settings);
    expect(sent).not.toHaveProperty('format');
    expect(sent).toMatchObject({ title: 'Public title', categoryId: '22', madeForKids: null });
  });
});

describe('consent sentences and their wording versions', () => {
  const MUSIC = 'Music Usage Confirmation';
  it.each<[string, Consent, string, string]>([
    [
      'TikTok, one account, now',
      publishConsent('tiktok', ['Ana'], 'now'),
      'I reviewed this content, account and settings and consent to orvanta sending this media to TikTok now. By posting, I agree to TikTok’s Music Usage Confirmation.',
      'tiktok-direct-post-2026-10-14',
    ],
    [
      'TikTok, two accounts, later, branded',
      publishConsent('tiktok', ['Ana', 'Bo'], 'later', true),
      'I reviewed this content, these accounts and settings and consent to orvanta sending this media to TikTok at the time above on Ana, Bo. By posting, I agree to TikTok’s Music Usage Confirmation and Branded Content Policy.',
      'tiktok-direct-post-2026-10-14',
    ],
    ['Facebook now', publishConsent('facebook', ['Page A', 'Page B'], 'now'), 'I consent to orvanta publishing this to Page A, Page B on Facebook now.', 'facebook-page-post-2026-11-27'],
    [
      'Facebook scheduled',
      publishConsent('facebook', ['Page A'], 'later'),
      'I consent to orvanta sending this to Page A on Facebook now, for Facebook to publish at the time above.',
      'facebook-page-post-2026-11-27',
    ],
    ['Threads now', publishConsent('threads', ['me'], 'now'), 'I consent to orvanta publishing this to me on Threads now.', 'threads-post-2026-10-16'],
    ['Threads later', publishConsent('threads', ['me'], 'later'), 'I consent to orvanta publishing this to me on Threads at the time above.', 'threads-post-2026-10-16'],
    [
      'YouTube now',
      publishConsent('youtube', ['Chan'], 'now'),
      'I consent to orvanta uploading this video to Chan on YouTube now with these settings. By uploading, I agree to YouTube’s Terms of Service.',
      'youtube-upload-2026-11-27',
    ],
    [
      'YouTube scheduled',
      publishConsent('youtube', ['Chan'], 'later'),
      'I consent to orvanta uploading this video to Chan on YouTube now, for YouTube to publish at the time above, with these settings. By uploading, I agree to YouTube’s Terms of Service.',
      'youtube-upload-2026-11-27',
    ],
    [
      'YouTube preset',
      presetConsent('youtube', 'Chan'),
      'I let agents upload videos to Chan on YouTube with these settings, without asking me each time, until I revoke this. By uploading, I agree to YouTube’s Terms of Service.',
      'consent-preset-2026-11-18',
    ],
    [
      'TikTok preset, branded',
      presetConsent('tiktok', 'Ana', true),
      'I let agents post to Ana on TikTok with these settings, without asking me each time, until I revoke this. By posting, I agree to TikTok’s Music Usage Confirmation and Branded Content Policy.',
      'consent-preset-2026-11-18',
    ],
    [
      'letting agents publish',
      agentPublishingConsent('Page A', 'facebook'),
      'I let agents publish to Page A on Facebook without my review of each post.',
      'agent-publishing-2026-10-25',
    ],
    ['Facebook reschedule', rescheduleConsent('facebook'), 'I consent to Facebook publishing this approved post at the new time instead.', 'facebook-page-post-2026-11-27'],
    ['YouTube reschedule', rescheduleConsent('youtube'), 'I consent to YouTube publishing this approved post at the new time instead.', 'youtube-upload-2026-11-27'],
  ])('%s', (_name, consent, text, version) => {
    expect(consentText(consent)).toBe(text);
    expect(consent.textVersion).toBe(version);
  });

  it('policy names are links, the rest plain text', () => {
    const links = publishConsent('tiktok', ['Ana'], 'now', true).parts.filter((p) => typeof p !== 'string');
    expect(links).toEqual([
      { policy: 'tiktokMusic', text: MUSIC },
      { policy: 'tiktokBrandedContent', text: 'Branded Content Policy' },
    ]);
    expect(publishConsent('facebook', ['A'], 'now').parts.every((p) => typeof p === 'string')).toBe(true);
  });

  it.each([
    ['the same version', 'threads-post-2026-10-16', false],
    ['another version', 'threads-post-2027-01-01', true],
    ['no version reported', undefined, false],
  ])('a preflight reporting %s', (_name, reported, outdated) => {
    expect(consentOutdated('threads', reported)).toBe(outdated);
  });
});

describe('settings summaries', () => {
  const tiktok = defaultSettings('tiktok', { format: 'video', copy });
  const youtube = defaultSettings('youtube', { format: 'video', copy });
  it.each([
    ['Facebook with link and title', () => settingsSummary('facebook', { format: 'video', message: '', link: 'https://a', title: ' Hi ' }), 'Video post · public · with link · title “Hi”'],
    ['Facebook with an unknown format', () => settingsSummary('facebook', { format: 'reel' as 'text', message: '' }), 'Page post · public'],
    ['TikTok as defaulted', () => settingsSummary('tiktok', tiktok), 'Privacy not set · comments off · no disclosure'],
    [
      'TikTok promotional',
      () => settingsSummary('tiktok', { ...tiktok, privacyLevel: 'FOLLOWER_OF_CREATOR', allowComment: true, commercial: { yourBrand: true, brandedContent: false } }),
      'Followers · comments on · promotional',
    ],
    ['TikTok paid partnership', () => settingsSummary('tiktok', { ...tiktok, commercial: { yourBrand: true, brandedContent: true } }), 'Privacy not set · comments off · paid partnership'],
    ['Threads carousel', () => settingsSummary('threads', { format: 'photos', text: '', replyControl: 'everyone', altText: [] }), 'Carousel · replies: Everyone'],
    [
      'Threads of one video reads “Video post”',
      () => settingsSummary('threads', { format: 'photo', text: '', replyControl: 'mentioned_only', altText: [null] }, [{ mimeType: 'video/mp4' }]),
      'Video post · replies: Only accounts you mention',
    ],
    ['Threads without a format or replies', () => settingsSummary('threads', { format: 'x' as 'text', text: '', replyControl: 'y' as 'everyone', altText: [] }), 'Post · replies: not set'],
    ['YouTube unanswered', () => settingsSummary('youtube', youtube), 'Visibility not set · not made for kids · no altered content'],
    [
      'YouTube answered',
      () => settingsSummary('youtube', { ...youtube, privacyStatus: 'unlisted', madeForKids: true, syntheticMedia: true }),
      'Unlisted · made for kids · altered content disclosed',
    ],
  ])('%s', (_name, summary, expected) => {
    expect(summary()).toBe(expected);
  });
});

describe('the review settings store', () => {
  it('holds changes to settings only once there are some', () => {
    const store = new ReviewSettingsStore<{ a: number; b: string }>();
    store.update({ a: 2 });
    store.consent(true);
    expect(store.get()).toEqual({ settings: null, consent: true, changed: false, commit: 0 });
  });

  it('takes consent back on every change and commit, and keeps the commit count over a reset', () => {
    const store = new ReviewSettingsStore<{ a: number; b: string }>();
    const heard = vi.fn();
    store.subscribe(heard);
    store.reset({ a: 1, b: 'x' });
    store.consent(true);
    store.update({ a: 2 });
    expect(store.get()).toEqual({ settings: { a: 2, b: 'x' }, consent: false, changed: true, commit: 0 });
    store.consent(true);
    store.update((old) => ({ ...old, b: old.b + 'y' }));
    expect(store.get()).toMatchObject({ settings: { a: 2, b: 'xy' }, consent: false });
    store.consent(true);
    store.commit();
    expect(store.get()).toEqual({ settings: { a: 2, b: 'xy' }, consent: false, changed: true, commit: 1 });
    store.consent(true);
    store.reset({ a: 9, b: '' });
    expect(store.get()).toEqual({ settings: { a: 9, b: '' }, consent: false, changed: false, commit: 1 });
    expect(heard).toHaveBeenCalledTimes(9);
  });
});
