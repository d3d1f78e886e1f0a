import { describe, expect, it } from 'vitest';

import {
  channelFit,
  composerLayout,
  countMedia,
  filterByType,
  inferType,
  postTypeMismatch,
  typeConflict,
  videoShape,
  type MediaCounts,
  type MediaFact,
} from './postTypes';
import { fitText, mismatchTexts } from './postTypeTexts';

const counts = (over: Partial<MediaCounts> = {}): MediaCounts => ({
  photos: 0,
  videos: 0,
  other: 0,
  link: false,
  title: false,
  video: 'none',
  orientation: null,
  videoMs: null,
  ...over,
});
const vertical = (ms?: number): MediaFact => ({ kind: 'video', width: 1080, height: 1920, durationMs: ms });

describe('video shape and the inferred type', () => {
  it.each<[string, Partial<MediaFact>, string]>([
    ['vertical 2:59', { width: 1080, height: 1920, durationMs: 179_000 }, 'short'],
    ['vertical 3:00 exactly', { width: 1080, height: 1920, durationMs: 180_000 }, 'short'],
    ['vertical 3:01', { width: 1080, height: 1920, durationMs: 181_000 }, 'regular'],
    ['square 1:00', { width: 1000, height: 1000, durationMs: 60_000 }, 'short'],
    ['landscape without length', { width: 1920, height: 1080 }, 'regular'],
    ['vertical without length', { width: 1080, height: 1920 }, 'unknown'],
    ['long without sides', { durationMs: 200_000 }, 'regular'],
    ['short without sides', { durationMs: 30_000 }, 'unknown'],
    ['nothing known', {}, 'unknown'],
  ])('%s is %s', (_name, fact, shape) => {
    expect(videoShape(fact)).toBe(shape);
  });

  it.each<[string, MediaFact[], string]>([
    ['no media', [], 'post'],
    ['photos only', [{ kind: 'image' }, { kind: 'image' }], 'post'],
    ['other files', [{ kind: 'other' }], 'post'],
    ['one short video', [vertical(30_000)], 'short_video'],
    ['one short video beside a photo', [vertical(30_000), { kind: 'image' }], 'short_video'],
    ['one video of unknown shape', [vertical()], 'video'],
    ['one landscape video', [{ kind: 'video', width: 1920, height: 1080, durationMs: 10_000 }], 'video'],
    ['two short videos', [vertical(30_000), vertical(20_000)], 'video'],
  ])('%s → %s', (_name, facts, type) => {
    expect(inferType(facts)).toBe(type);
  });
});

describe('counting a copy', () => {
  it('counts files by their facts, an unread file as other, and reads link and title trimmed', () => {
    const facts = new Map<string, MediaFact>([
      ['p', { kind: 'image' }],
      ['v', { kind: 'video', width: 1920, height: 1080, durationMs: 5_000 }],
    ]);
    const c = countMedia(
      {
        body: '',
        media: [
          { mediaId: 'p', altText: '' },
          { mediaId: 'v', altText: '' },
          { mediaId: 'unread', altText: '' },
        ],
        linkUrl: '  ',
        publicTitle: 'Title',
      },
      facts,
    );
    expect(c).toEqual({ photos: 1, videos: 1, other: 1, link: false, title: true, video: 'regular', orientation: 'landscape', videoMs: 5_000 });
  });

  it('reports several videos as of unknown shape', () => {
    const facts = new Map<string, MediaFact>([
      ['a', vertical(1_000)],
      ['b', vertical(1_000)],
    ]);
    const c = countMedia({ body: '', media: [{ mediaId: 'a', altText: '' }, { mediaId: 'b', altText: '' }] }, facts);
    expect(c.video).toBe('unknown');
    expect(c.orientation).toBeNull();
  });
});

describe('channel fit', () => {
  type Row = [string, Parameters<typeof channelFit>[0], Record<string, [string, string | null, boolean, string[]?, boolean?]>];
  const rows: Row[] = [
    [
      'a text-only post',
      { type: 'post', shared: counts(), unlocked: true },
      {
        tiktok: ['disabled', 'needs_photo', false, ['addPhoto']],
        youtube: ['disabled', 'videos_only', false, []],
        facebook: ['fit', null, true],
        threads: ['fit', null, true],
      },
    ],
    [
      'a video post',
      { type: 'video', shared: counts({ videos: 1, video: 'regular' }), unlocked: true },
      {
        tiktok: ['note', 'not_in_type', false, [], true],
        youtube: ['fit', null, true],
        facebook: ['fit', null, true],
        threads: ['note', 'not_in_type', false, [], true],
      },
    ],
    [
      'a post of two photos and a link',
      { type: 'post', shared: counts({ photos: 2, link: true }), unlocked: true },
      { facebook: ['disabled', 'facebook_link_text_only', false, ['removeLink', 'changePhotos']], tiktok: ['fit', null, true] },
    ],
    [
      'a link beside a video',
      { type: 'short_video', shared: counts({ videos: 1, link: true, video: 'short' }), unlocked: true },
      { facebook: ['disabled', 'facebook_link_text_only', false, ['removeLink']], youtube: ['fit', null, true], tiktok: ['fit', null, true] },
    ],
    [
      'three photos',
      { type: 'post', shared: counts({ photos: 3 }), unlocked: true },
      { facebook: ['disabled', 'facebook_one_photo', false, ['changePhotos']] },
    ],
    [
      'a photo and a video',
      { type: 'post', shared: counts({ photos: 1, videos: 1, video: 'short' }), unlocked: true },
      { facebook: ['disabled', 'facebook_one_media', false, ['changePhotos']], tiktok: ['fit', null, true] },
    ],
    [
      'a post holding only a video, locked',
      { type: 'post', shared: counts({ videos: 1, video: 'short' }), unlocked: false },
      { tiktok: ['note', 'not_in_type', false, [], false] },
    ],
    [
      'a short video of unknown shape',
      { type: 'short_video', shared: counts({ videos: 1, video: 'unknown' }), unlocked: true },
      { youtube: ['note', 'youtube_decides', true, [], false] },
    ],
    [
      'a short video that is landscape',
      { type: 'short_video', shared: counts({ videos: 1, video: 'regular' }), unlocked: true },
      { youtube: ['note', 'youtube_regular_video', false, [], true] },
    ],
    [
      'a video that is a Short',
      { type: 'video', shared: counts({ videos: 1, video: 'short' }), unlocked: true },
      { youtube: ['note', 'youtube_short', false, [], true] },
    ],
    [
      'a short video without media',
      { type: 'short_video', shared: counts(), unlocked: true },
      { tiktok: ['disabled', 'needs_video', false, ['addVideo']], youtube: ['disabled', 'needs_video', false, ['addVideo']] },
    ],
    [
      'a short video of photos only',
      { type: 'short_video', shared: counts({ photos: 2 }), unlocked: true },
      { tiktok: ['note', 'not_in_type', false, [], true], youtube: ['disabled', 'needs_video', false, ['addVideo']] },
    ],
    [
      'own copies win over the shared one',
      {
        type: 'post',
        shared: counts(),
        own: { tiktok: counts({ photos: 1 }), facebook: counts({ photos: 1, link: true }) },
        unlocked: true,
      },
      { tiktok: ['fit', null, true], facebook: ['disabled', 'facebook_link_text_only', false, ['removeLink', 'changePhotos']] },
    ],
  ];

  it.each(rows)('%s', (_name, input, expected) => {
    const fit = channelFit(input);
    for (const [platform, [state, reason, tick, fixes, changeType]] of Object.entries(expected)) {
      const got = fit[platform as keyof typeof fit];
      expect({ platform, state: got.state, reason: got.reason, tick: got.tick }).toEqual({ platform, state, reason, tick });
      if (fixes !== undefined) expect(got.fixes).toEqual(fixes);
      if (changeType !== undefined) expect(got.changeType).toBe(changeType);
    }
  });

  it('a disabled platform is never ticked', () => {
    for (const type of ['post', 'short_video', 'video'] as const) {
      for (const shared of [counts(), counts({ photos: 3, link: true }), counts({ videos: 2, photos: 1 })]) {
        for (const fit of Object.values(channelFit({ type, shared, unlocked: true }))) {
          if (fit.state === 'disabled') expect(fit.tick).toBe(false);
        }
      }
    }
  });

  it.each<[string, Parameters<typeof fitText>, string]>([
    ['TikTok without a photo', ['tiktok', channelFit({ type: 'post', shared: counts(), unlocked: true }).tiktok, 'post', counts()], 'Needs a photo. Add one and TikTok is ticked too.'],
    ['Facebook link with photos', ['facebook', channelFit({ type: 'post', shared: counts({ photos: 1, link: true }), unlocked: true }).facebook, 'post', counts({ photos: 1, link: true })], 'Facebook only takes a link on a text post. Remove the link, or the photo, to post here.'],
    ['Facebook counts its photos', ['facebook', channelFit({ type: 'post', shared: counts({ photos: 4 }), unlocked: true }).facebook, 'post', counts({ photos: 4 })], 'Facebook takes one photo per post for now. This post has 4.'],
    ['Facebook text with a link', ['facebook', channelFit({ type: 'post', shared: counts({ link: true }), unlocked: true }).facebook, 'post', counts({ link: true })], 'Text post with link preview'],
    ['Threads as a video post', ['threads', channelFit({ type: 'video', shared: counts({ videos: 1 }), unlocked: true }).threads, 'video', counts({ videos: 1 })], 'Takes it as a video post. Tick it to post there too.'],
  ])('the "Goes to" line: %s', (_name, args, text) => {
    expect(fitText(...args)).toBe(text);
  });
});

describe('the composer layout', () => {
  it.each<[string, Parameters<typeof composerLayout>, ReturnType<typeof composerLayout>]>([
    ['a post without photos or title hides the title', ['post', 'chosen', counts()], { link: true, title: 'hidden', body: 'caption', maxMedia: 10, shortReminder: false }],
    ['a post with a photo offers a title', ['post', 'chosen', counts({ photos: 1 })], { link: true, title: 'optional', body: 'caption', maxMedia: 10, shortReminder: false }],
    ['a post that has a title keeps it', ['post', 'inferred', counts({ title: true })], { link: true, title: 'optional', body: 'caption', maxMedia: 10, shortReminder: false }],
    ['a chosen short video takes one medium', ['short_video', 'chosen', counts({ link: true })], { link: true, title: 'optional', body: 'caption', maxMedia: 1, shortReminder: true }],
    ['an inferred short video keeps room for ten', ['short_video', 'inferred', counts()], { link: false, title: 'optional', body: 'caption', maxMedia: 10, shortReminder: true }],
    ['a chosen video needs a title and has a description', ['video', 'chosen', counts()], { link: false, title: 'required', body: 'description', maxMedia: 1, shortReminder: false }],
    ['an inferred video has an optional title', ['video', 'inferred', counts()], { link: false, title: 'optional', body: 'description', maxMedia: 10, shortReminder: false }],
  ])('%s', (_name, args, layout) => {
    expect(composerLayout(...args)).toEqual(layout);
  });
});

describe('type mismatches', () => {
  it.each<[string, Parameters<typeof postTypeMismatch>, string | null, string | null]>([
    ['a post with a video', ['post', 'chosen', counts({ videos: 1 })], 'post_has_video', null],
    ['an inferred post with a video says nothing', ['post', 'inferred', counts({ videos: 1 })], null, null],
    ['a video of photos only', ['video', 'chosen', counts({ photos: 2 })], 'photos_in_video', 'post'],
    ['a short video with photos and a video', ['short_video', 'chosen', counts({ photos: 1, videos: 1 })], 'photos_in_video', null],
    ['a video with two videos', ['video', 'chosen', counts({ videos: 2, video: 'unknown' })], 'several_videos', null],
    ['a short video that is landscape', ['short_video', 'chosen', counts({ videos: 1, orientation: 'landscape', video: 'regular' })], 'short_is_landscape', 'video'],
    ['a video that is landscape is fine', ['video', 'chosen', counts({ videos: 1, orientation: 'landscape', video: 'regular' })], null, null],
    ['a vertical short video is fine', ['short_video', 'chosen', counts({ videos: 1, orientation: 'vertical', video: 'short' })], null, null],
  ])('%s', (_name, args, code, target) => {
    const m = postTypeMismatch(...args);
    expect(m?.code ?? null).toBe(code);
    expect(m?.target ?? null).toBe(target);
  });

  it('offers the switch only while the type can change', () => {
    const m = postTypeMismatch('short_video', 'chosen', counts({ photos: 2 }))!;
    expect(mismatchTexts(m, 'short_video', true)).toEqual({
      title: 'A short video takes one video, not photos',
      text: 'Remove the photos, or switch the post to Post.',
      action: 'Switch to Post',
    });
    expect(mismatchTexts(m, 'short_video', false).action).toBeNull();
  });
});

describe('filters and conflicts', () => {
  const items = [
    { id: 1, type: 'post' },
    { id: 2, type: 'video' },
    { id: 3, type: null },
  ];
  it.each<[unknown, number[]]>([
    ['video', [2]],
    ['post', [1]],
    ['all', [1, 2, 3]],
    [undefined, [1, 2, 3]],
  ])('filterByType(%s)', (type, ids) => {
    expect(filterByType(items, type, (i) => i.type).map((i) => i.id)).toEqual(ids);
  });

  it.each<[string, number, unknown, ReturnType<typeof typeConflict>]>([
    ['a locked type', 409, { error: 'content_type_locked', details: { latest: { contentType: 'video', contentTypeSource: 'chosen' } } }, { contentType: 'video', contentTypeSource: 'chosen' }],
    ['another conflict', 409, { error: 'version_conflict', details: { latest: { contentType: 'video' } } }, null],
    ['not a conflict', 400, { error: 'content_type_locked' }, null],
    ['a broken latest', 409, { error: 'content_type_locked', details: { latest: { contentType: 'reel' } } }, null],
    ['no body', 409, null, null],
  ])('typeConflict: %s', (_name, status, body, expected) => {
    expect(typeConflict(status, body)).toEqual(expected);
  });
});
