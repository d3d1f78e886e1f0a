import { afterEach, describe, expect, it, vi } from 'vitest';

import { openSignIn } from './ConnectSheet';

afterEach(() => {
  vi.restoreAllMocks();
});

describe('openSignIn outside the desktop', () => {
  it('opens a sign-in page in a new window without an opener, and nothing on another host', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    expect(await openSignIn('https://evil.example/oauth?next=https://www.facebook.com')).toBe(false);
    expect(await openSignIn('http://www.facebook.com/dialog/oauth')).toBe(false);
    expect(open).not.toHaveBeenCalled();
    expect(await openSignIn('https://www.facebook.com/dialog/oauth?client_id=1')).toBe(true);
    expect(open).toHaveBeenCalledWith('https://www.facebook.com/dialog/oauth?client_id=1', '_blank', 'noopener,noreferrer');
  });

  it('reports a window that could not be opened', async () => {
    vi.spyOn(window, 'open').mockImplementation(() => {
      throw new Error('blocked');
    });
    expect(await openSignIn('https://accounts.google.com/o/oauth2/v2/auth')).toBe(false);
  });
});
