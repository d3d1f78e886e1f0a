import { describe, expect, it } from 'vitest';

import { PLATFORMS, type Platform } from '../model/mediaTypes';
import type { MediaFact } from '../model/postTypes';
import type { ContentType, ContentVariant } from './draft';
import { fileSuggestion, fitsOf, goesToOrder, pickerLine, platformsOfCopy, projectPlatforms, tickChanges, tickedOf } from './goesToRules';
import { excludedBy } from './TypeChange';

const FACTS = new Map<string, MediaFact>([
  ['photo1', { kind: 'image' }],
  ['photo2', { kind: 'image' }],
  ['clip', { kind: 'video', width: 1080, height: 1920, durationMs: 40_000 }],
  ['film', { kind: 'video', width: 1920, height: 1080, durationMs: 600_000 }],
  ['clipNoLength', { kind: 'video', width: 1080, height: 1920 }],
]);

const copy = (media: string[], patch: Partial<ContentVariant> = {}): ContentVariant => ({ body: 'Tea', media: media.map((mediaId) => ({ mediaId, altText: '' })), ...patch });

describe('the Goes to panel order', () => {
  it.each<[string, ContentType, Record<string, ContentVariant>, Platform[], Platform[]]>([
    // TikTok needs a photo (a fix) and YouTube takes videos only (none): ticked ones lead.
    ['a text post', 'post', { shared: copy([]) }, [...PLATFORMS], ['facebook', 'threads', 'tiktok', 'youtube']],
    // TikTok and Threads are notes, not ticked: after the ticked ones, in platform order.
    ['a landscape video', 'video', { shared: copy(['film']) }, [...PLATFORMS], ['youtube', 'facebook', 'tiktok', 'threads']],
    // Facebook can't take two photos and a link, but has fixes; YouTube has none.
    ['two photos and a link', 'post', { shared: copy(['photo1', 'photo2'], { linkUrl: 'https://tea.example' }) }, [...PLATFORMS], ['tiktok', 'threads', 'facebook', 'youtube']],
    // YouTube deciding the shape is a note that is still ticked.
    ['a video of unknown length', 'short_video', { shared: copy(['clipNoLength']) }, [...PLATFORMS], ['tiktok', 'youtube', 'facebook', 'threads']],
    // Only the project's platforms are listed.
    ['a text post on two platforms', 'post', { shared: copy([]) }, ['youtube', 'threads'], ['threads', 'youtube']],
    // TikTok reads its own copy, which has a photo.
    ['a text post with a TikTok photo copy', 'post', { shared: copy([]), tiktok: copy(['photo1']) }, [...PLATFORMS], ['tiktok', 'facebook', 'threads', 'youtube']],
  ])('%s', (_, type, variants, platforms, order) => {
    const { fits } = fitsOf(type, variants, FACTS, true);
    expect(goesToOrder(platforms, fits)).toEqual(order);
  });

  it('keeps only the platforms orvanta posts to, in platform order', () => {
    expect(
      projectPlatforms([
        { provider: 'threads', accounts: ['a'] },
        { provider: 'x', accounts: ['b'] },
        { provider: 'tiktok', accounts: ['c', 'd'] },
      ]),
    ).toEqual(['tiktok', 'threads']);
  });
});

describe('the platforms a copy is ticked for', () => {
  it.each<[string, Record<string, ContentVariant>, Platform[]]>([
    ['shared', { shared: copy([]) }, ['tiktok', 'youtube', 'facebook', 'threads']],
    ['shared', { shared: copy([]), tiktok: copy([]), facebook_page: copy([]) }, ['youtube', 'threads']],
    ['facebook_page', { shared: copy([]), facebook_page: copy([]) }, ['facebook']],
    ['x', { shared: copy([]), x: copy([]) }, []],
  ])('copy %s of %j', (key, variants, platforms) => {
    expect(platformsOfCopy(key, variants)).toEqual(platforms);
  });

  it('ticks only the platforms that take the copy as it stands', () => {
    const { fits } = fitsOf('post', { shared: copy(['photo1']) }, FACTS, true);
    expect(tickedOf(platformsOfCopy('shared', { shared: {} }), fits)).toEqual(['tiktok', 'facebook', 'threads']);
  });
});

describe('the type picker’s Goes to line', () => {
  it.each<[ContentType, Platform[], { ticked: Platform[]; photo: Platform[]; tick: Platform[] }]>([
    ['post', [...PLATFORMS], { ticked: ['facebook', 'threads'], photo: ['tiktok'], tick: [] }],
    ['short_video', [...PLATFORMS], { ticked: ['tiktok', 'youtube', 'facebook', 'threads'], photo: [], tick: [] }],
    ['video', [...PLATFORMS], { ticked: ['youtube', 'facebook'], photo: [], tick: ['tiktok', 'threads'] }],
    ['video', ['threads', 'youtube'], { ticked: ['youtube'], photo: [], tick: ['threads'] }],
  ])('%s on %j', (type, platforms, line) => {
    expect(pickerLine(type, platforms)).toEqual(line);
  });
});

describe('the ticks a type change moves', () => {
  it.each<[string, Record<string, ContentVariant>, ContentType, ContentType, { ticked: Platform[]; unticked: Platform[] }]>([
    ['a landscape video, short to video', { shared: copy(['film']) }, 'short_video', 'video', { ticked: ['youtube'], unticked: ['tiktok', 'threads'] }],
    ['a text post, post to video', { shared: copy([]) }, 'post', 'video', { ticked: [], unticked: ['threads'] }],
    ['a text post, post to short video', { shared: copy([]) }, 'post', 'short_video', { ticked: [], unticked: [] }],
    ['a vertical clip, video to short', { shared: copy(['clip']) }, 'video', 'short_video', { ticked: ['tiktok', 'youtube', 'threads'], unticked: [] }],
  ])('%s', (_, variants, from, to, changes) => {
    expect(tickChanges(fitsOf(from, variants, FACTS, true).fits, fitsOf(to, variants, FACTS, true).fits, PLATFORMS)).toEqual(changes);
  });

  it('only names the project’s platforms', () => {
    const variants = { shared: copy(['film']) };
    expect(tickChanges(fitsOf('short_video', variants, FACTS, true).fits, fitsOf('video', variants, FACTS, true).fits, ['threads'])).toEqual({
      ticked: [],
      unticked: ['threads'],
    });
  });
});

describe('a file to start from', () => {
  it.each<[string, MediaFact, ContentType | null, string, Partial<Record<ContentType, string>>]>([
    ['a photo', { kind: 'image' }, 'post', 'photo', { short_video: 'has_photos', video: 'has_photos' }],
    ['a vertical clip of 2:59', { kind: 'video', width: 1080, height: 1920, durationMs: 179_000 }, 'short_video', 'short', { post: 'has_video' }],
    ['a square clip', { kind: 'video', width: 1080, height: 1080, durationMs: 20_000 }, 'short_video', 'short', { post: 'has_video' }],
    ['a vertical clip of 3:01', { kind: 'video', width: 1080, height: 1920, durationMs: 181_000 }, 'video', 'long', { post: 'has_video' }],
    ['a landscape film', { kind: 'video', width: 1920, height: 1080, durationMs: 30_000 }, 'video', 'landscape', { post: 'has_video', short_video: 'landscape' }],
    ['a vertical clip of unknown length', { kind: 'video', width: 1080, height: 1920 }, 'video', 'unknown', { post: 'has_video' }],
    ['a video nothing is known of', { kind: 'video' }, 'video', 'unknown', { post: 'has_video' }],
    ['a PDF', { kind: 'other' }, null, 'not_media', {}],
  ])('%s', (_, fact, type, reason, excluded) => {
    const suggestion = fileSuggestion(fact);
    expect(suggestion).toMatchObject({ type, reason });
    const ruledOut = Object.fromEntries(
      (['post', 'short_video', 'video'] as const).map((t) => [t, excludedBy(t, suggestion.counts)]).filter(([, why]) => why !== undefined),
    );
    expect(ruledOut).toEqual(excluded);
  });
});
