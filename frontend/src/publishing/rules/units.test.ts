import { describe, expect, it } from 'vitest';

import { codePointLength, distinctWebLinks, threadsUnits, utf16Length, utf8Bytes } from './units';

describe('each platform’s unit of length', () => {
  // text, UTF-16 units, code points, UTF-8 bytes, Threads units
  it.each([
    ['plain letters', 'abc', 3, 3, 3, 3],
    ['a precomposed accent', 'é', 1, 1, 2, 1],
    ['a combining accent', 'e\u0301', 2, 2, 3, 2],
    ['a CJK character', '中', 1, 1, 3, 1],
    ['an emoji outside the BMP', '😀', 2, 1, 4, 4],
    ['an emoji with a skin tone', '👍🏽', 4, 2, 8, 8],
    ['a ZWJ family', '👨\u200D👩\u200D👧', 8, 5, 18, 18],
    ['a flag (two regional indicators)', '🇻🇳', 4, 2, 8, 8],
    ['a keycap', '1\uFE0F\u20E3', 3, 3, 7, 7],
    ['a heart in the BMP with its variation selector', '\u2764\uFE0F', 2, 2, 6, 6],
    ['a pictograph of two UTF-8 bytes', '©', 1, 1, 2, 2],
    ['a lone surrogate', '\uD800', 1, 1, 3, 1],
  ])('%s', (_name, text, utf16, points, bytes, units) => {
    expect([utf16Length(text), codePointLength(text), utf8Bytes(text), threadsUnits(text)]).toEqual([utf16, points, bytes, units]);
  });
});

describe('distinct web links', () => {
  it.each([
    ['one address twice', 'https://a.com and https://a.com', 1],
    ['letter case makes another address', 'https://a.com HTTPS://a.com hTtP://b.org', 3],
    ['an address ends at white space, angle brackets and quotes', '<https://a.com>"https://a.com"\nhttps://a.com', 1],
    ['a scheme with nothing after it is no address', 'https:// http://', 0],
    ['other schemes are not counted', 'ftp://a.com mailto:x@y.z', 0],
  ])('%s', (_name, text, n) => {
    expect(distinctWebLinks(text)).toBe(n);
  });
});
