import { describe, expect, it } from 'vitest';

import { stillSize, stillTime } from './thumbnails';

describe('video stills', () => {
  it.each([
    [1920, 1080, { width: 480, height: 270 }],
    [1080, 1920, { width: 480, height: 853 }],
    [320, 240, { width: 320, height: 240 }],
    [481, 1, { width: 480, height: 1 }],
    [0, 100, { width: 0, height: 0 }],
    [Number.NaN, 100, { width: 0, height: 0 }],
  ])('a %i×%i video is drawn at %o', (width, height, size) => {
    expect(stillSize(width, height)).toEqual(size);
  });

  it.each([
    [10, 1],
    [2, 1],
    [1.2, 0.6],
    [0, 0],
    [Number.POSITIVE_INFINITY, 0],
    [Number.NaN, 0],
  ])('a video of %s s is taken at %s s', (duration, at) => {
    expect(stillTime(duration)).toBeCloseTo(at);
  });
});
