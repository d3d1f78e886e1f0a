import { describe, expect, it } from 'vitest';

import { shortenHome } from './paths';

describe('shortenHome', () => {
  it.each([
    ['/Users/ann/Sites/shop', '~/Sites/shop'],
    ['/Users/ann', '~'],
    ['/home/ann/site', '~/site'],
    ['/home/ann/', '~/'],
    ['C:\\Users\\ann\\site', '~\\site'],
    ['d:\\users\\Ann', '~'],
    ['C:/Users/ann/site', '~/site'],
    // Only a whole home folder at the very start is shortened.
    ['/Users', '/Users'],
    ['/home/', '/home/'],
    ['/srv/home/ann/site', '/srv/home/ann/site'],
    ['/Users2/ann/site', '/Users2/ann/site'],
    ['/homes/ann', '/homes/ann'],
    ['C:\\Program Files\\site', 'C:\\Program Files\\site'],
    ['\\\\server\\Users\\ann', '\\\\server\\Users\\ann'],
    ['', ''],
  ])('%s reads %s', (path, shown) => {
    expect(shortenHome(path)).toBe(shown);
  });
});
