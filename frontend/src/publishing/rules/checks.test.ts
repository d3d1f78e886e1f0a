import { describe, expect, it } from 'vitest';

import { facebookIssues, settingsIssues, threadsIssues, tiktokIssues, youtubeIssues } from './checks';
import type { FacebookSettings, ThreadsSettings, TikTokPhotoSettings, TikTokVideoSettings, YouTubeSettings } from './settings';

const FLAG = '🇻🇳';
const GRIN = '😀';
const a = (n: number) => 'a'.repeat(n);

describe('Facebook', () => {
  const base: FacebookSettings = { format: 'text', message: 'Hello' };
  const LINK = 'Enter a full web address starting with https://, up to 2,048 characters.';
  const address = (length: number) => 'https://a.com/' + a(length - 'https://a.com/'.length);
  it.each([
    ['an https address', 'https://example.com/x?y=1', undefined],
    ['any letter case of the scheme', 'HTTP://Example.com', undefined],
    ['white space around it is trimmed', '  https://example.com  ', undefined],
    ['2,048 characters', address(2048), undefined],
    ['2,049 characters', address(2049), LINK],
    ['an FTP address', 'ftp://example.com/file', LINK],
    ['no scheme', 'example.com', LINK],
    ['the scheme without its slashes', 'https:example.com', LINK],
    ['no host', 'https://', LINK],
    ['an empty link is no link', '   ', undefined],
  ])('link: %s', (_name, link, expected) => {
    expect(facebookIssues({ ...base, link }).link).toBe(expected);
  });

  it.each([
    ['100,000 characters pass', { message: a(100_000) }, {}],
    ['100,000 UTF-16 units of emoji pass', { message: GRIN.repeat(50_000) }, {}],
    ['one more fails', { message: GRIN.repeat(50_000) + 'a' }, { message: 'Keep this under 100,000 characters.' }],
    ['an empty text post', { message: '  \n' }, { message: 'Write a message or add a link. An empty post cannot be published.' }],
    ['an empty text post with a link', { message: '', link: 'https://a.com' }, {}],
    ['an empty photo post', { format: 'photo', message: '' }, {}],
    ['a video title of 1,000 characters after trimming', { format: 'video', title: ` ${a(1000)} ` }, {}],
    ['a video title of 1,001', { format: 'video', title: a(1001) }, { title: 'Keep the title under 1,000 characters.' }],
    ['a photo post’s title is not checked', { format: 'photo', title: a(1001) }, {}],
  ] as const)('%s', (_name, patch, expected) => {
    expect(facebookIssues({ ...base, ...patch } as FacebookSettings)).toEqual(expected);
  });
});

describe('TikTok', () => {
  const video: TikTokVideoSettings = {
    format: 'video',
    caption: '',
    allowDuet: false,
    allowStitch: false,
    privacyLevel: 'PUBLIC_TO_EVERYONE',
    allowComment: false,
    commercial: null,
    aiGenerated: false,
  };
  const photos: TikTokPhotoSettings = {
    format: 'photos',
    title: '',
    description: '',
    autoAddMusic: false,
    coverIndex: 0,
    privacyLevel: 'SELF_ONLY',
    allowComment: false,
    commercial: null,
    aiGenerated: false,
  };
  const TAIL = ' characters. Shorten it; orvanta never cuts your text.';
  it.each([
    ['1,100 emoji of two units fill the caption', { ...video, caption: GRIN.repeat(1100) }, {}],
    ['one more letter is too long', { ...video, caption: GRIN.repeat(1100) + 'a' }, { caption: '2,201 of 2,200' + TAIL }],
    ['combining marks count', { ...video, caption: 'e\u0301'.repeat(1100) + 'x' }, { caption: '2,201 of 2,200' + TAIL }],
    ['a photo title of 45 emoji', { ...photos, title: GRIN.repeat(45) }, {}],
    ['a photo title of 91', { ...photos, title: a(91) }, { title: '91 of 90' + TAIL }],
    ['a description of 4,000', { ...photos, description: a(4000) }, {}],
    ['a description of 4,001', { ...photos, description: FLAG.repeat(1000) + 'a' }, { description: '4,001 of 4,000' + TAIL }],
    ['a photo post’s settings have no caption limit', { ...photos, caption: a(3000) } as TikTokPhotoSettings, {}],
    ['no privacy', { ...video, privacyLevel: null }, { privacyLevel: 'Choose who can view this post. Nothing is selected by default.' }],
    [
      'disclosure on with nothing chosen',
      { ...video, commercial: { yourBrand: false, brandedContent: false } },
      { commercial: 'Choose Your brand, Branded content or both, or turn disclosure off.' },
    ],
    [
      'branded content as “Only me”',
      { ...video, privacyLevel: 'SELF_ONLY', commercial: { yourBrand: true, brandedContent: true } },
      { commercial: 'Branded content cannot be posted as “Only me”. Change the disclosure or the privacy yourself.' },
    ],
    ['your own brand as “Only me”', { ...photos, commercial: { yourBrand: true, brandedContent: false } }, {}],
  ] as const)('%s', (_name, settings, expected) => {
    expect(tiktokIssues(settings as TikTokVideoSettings | TikTokPhotoSettings)).toEqual(expected);
  });
});

describe('Threads', () => {
  const base: ThreadsSettings = { format: 'text', text: 'Hi', replyControl: 'everyone', altText: [] };
  const TOO_LONG = (n: number) => `${n} of 500 characters (emoji count as 2–4). Shorten it; nothing is truncated automatically.`;
  const links = (n: number) => Array.from({ length: n }, (_, i) => `https://site${i}.example/path`).join(' ');
  it.each([
    ['498 letters and a flag count 506', { text: a(498) + FLAG }, { text: TOO_LONG(506) }],
    ['499 letters pass', { text: a(499) }, {}],
    ['500 letters pass', { text: a(500) }, {}],
    ['125 single emoji are exactly 500', { text: GRIN.repeat(125) }, {}],
    ['a ZWJ family counts its joiners', { text: a(483) + '👨\u200D👩\u200D👧' }, { text: TOO_LONG(501) }],
    ['a keycap counts its selector and mark', { text: a(494) + '1\uFE0F\u20E3' }, { text: TOO_LONG(501) }],
    ['combining marks count one each', { text: 'e\u0301'.repeat(250) }, {}],
    ['an empty text post', { text: ' \n ' }, { text: 'A text post needs text.' }],
    ['an empty photo post', { format: 'photo', text: '', altText: [null] }, {}],
    ['five different links', { text: links(5) + ' ' + links(5) }, {}],
    ['six different links', { text: links(6) }, { text: 'Use at most 5 different links.' }],
    ['too long and too many links at once', { text: links(6) + ' ' + a(500) }, { text: TOO_LONG(662) + ' Use at most 5 different links.' }],
  ] as const)('%s', (_name, patch, expected) => {
    expect(threadsIssues({ ...base, ...patch } as ThreadsSettings)).toEqual(expected);
  });

  it('names every file whose type it can’t take', () => {
    const files = [
      { name: 'a.jpg', mimeType: 'image/jpeg' },
      { name: 'b.webp', mimeType: 'image/webp' },
      { name: 'c.mp4', mimeType: 'video/mp4' },
      { name: 'd.webm', mimeType: 'video/webm' },
    ];
    expect(threadsIssues({ ...base, format: 'photos' }, files)).toEqual({
      media: 'Threads can’t post b.webp, d.webm. It takes JPEG or PNG images and MP4 videos.',
    });
    expect(threadsIssues({ ...base, format: 'photos' }, files.slice(0, 1))).toEqual({});
  });
});

describe('YouTube', () => {
  const base: YouTubeSettings = {
    format: 'video',
    title: 'A title',
    description: '',
    privacyStatus: 'unlisted',
    madeForKids: false,
    syntheticMedia: false,
    notifySubscribers: false,
  };
  const TOO_LONG = ' Shorten it; nothing is truncated automatically.';
  it.each([
    ['100 emoji code points pass', { title: GRIN.repeat(100) }, {}],
    ['101 code points fail', { title: 'e\u0301'.repeat(50) + 'x' }, { title: '101 of 100 characters.' + TOO_LONG }],
    ['the title is counted after trimming', { title: `  ${a(100)}\n` }, {}],
    ['a blank title', { title: '   ' }, { title: 'Add a title. YouTube needs one.' }],
    ['angle brackets in the title', { title: 'a <b>' }, { title: 'YouTube does not accept < or > in titles.' }],
    ['2,500 two-byte characters are 5,000 bytes', { description: 'é'.repeat(2500) }, {}],
    ['one byte more', { description: 'é'.repeat(2500) + 'a' }, { description: '5,001 of 5,000 bytes.' + TOO_LONG }],
    ['emoji count their four bytes', { description: GRIN.repeat(1250) + '😀' }, { description: '5,004 of 5,000 bytes.' + TOO_LONG }],
    ['angle brackets in the description', { description: '1 > 0' }, { description: 'YouTube does not accept < or > in descriptions.' }],
    [
      'nothing answered',
      { privacyStatus: null, madeForKids: null, syntheticMedia: null },
      {
        privacyStatus: 'Choose who can watch this video. Nothing is selected by default.',
        madeForKids: 'Say whether this video is made for kids. YouTube requires the answer.',
        syntheticMedia: 'Say whether this video has realistic altered or synthetic content.',
      },
    ],
    ['“yes” answers pass', { madeForKids: true, syntheticMedia: true }, {}],
  ] as const)('%s', (_name, patch, expected) => {
    expect(youtubeIssues({ ...base, ...patch } as YouTubeSettings)).toEqual(expected);
  });

  it('is what settingsIssues runs for YouTube', () => {
    expect(settingsIssues('youtube', { ...base, title: '' })).toEqual({ title: 'Add a title. YouTube needs one.' });
  });
});
