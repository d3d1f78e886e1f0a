import { describe, expect, it, vi } from 'vitest';

import { ApiError, ChannelsError, ChannelsUnreachableError } from '../account/api';
import { channelErrorText, permissionLabel, scopeLabels, YOUTUBE_READONLY_SCOPE, YOUTUBE_UPLOAD_SCOPE } from './channelErrors';
import { loadAllPages, type Requester } from './loaders';

/** A list service over `total` items, answering `limit` and `cursor` (or another parameter). */
function listService(total: number, cursorParam = 'cursor') {
  const paths: string[] = [];
  const request = (async (path: string) => {
    paths.push(path);
    const url = new URL(path, 'http://x');
    const limit = Number(url.searchParams.get('limit'));
    const from = Number(url.searchParams.get(cursorParam) ?? 0);
    const items = Array.from({ length: Math.max(0, Math.min(limit, total - from)) }, (_, i) => ({ n: from + i }));
    return { items, nextCursor: from + limit < total ? String(from + limit) : null };
  }) as Requester;
  return { request, paths };
}

describe('loading all pages', () => {
  it('reads 2,000 of 2,100 items in 20 pages and reports more', async () => {
    const { request, paths } = listService(2100);
    const all = await loadAllPages<{ n: number }>(request, '/social/destinations?projectId=p');
    expect(all.items).toHaveLength(2000);
    expect(all.items[1999]).toEqual({ n: 1999 });
    expect(all.more).toBe(true);
    expect(paths).toHaveLength(20);
    expect(paths[0]).toBe('/social/destinations?projectId=p&limit=100');
    expect(paths[1]).toBe('/social/destinations?projectId=p&limit=100&cursor=100');
  });

  it.each<[number, number, boolean]>([
    [0, 1, false],
    [250, 3, false],
    [2000, 20, false],
    [2001, 20, true],
  ])('%d items take %d pages; more: %s', async (total, pages, more) => {
    const { request, paths } = listService(total, 'after');
    const all = await loadAllPages(request, '/social/connections', 'after');
    expect(all.items).toHaveLength(Math.min(total, 2000));
    expect(all.more).toBe(more);
    expect(paths).toHaveLength(pages);
    expect(paths[0]).toBe('/social/connections?limit=100');
  });

  it('stops at a cursor that does not move, and at answers without items', async () => {
    let calls = 0;
    const stuck = (async () => {
      calls += 1;
      return { items: [{}], nextCursor: 'same' };
    }) as Requester;
    expect(await loadAllPages(stuck, '/x')).toEqual({ items: [{}, {}], more: false });
    expect(calls).toBe(2);
    const broken = (async () => ({ items: 'nope', nextCursor: 5 })) as Requester;
    expect(await loadAllPages(broken, '/x')).toEqual({ items: [], more: false });
  });

  it('fails with the page that failed', async () => {
    let calls = 0;
    const failing = (async () => {
      calls += 1;
      if (calls === 2) throw new ApiError(500, {});
      return { items: [1], nextCursor: 'c' };
    }) as Requester;
    await expect(loadAllPages(failing, '/x')).rejects.toBeInstanceOf(ApiError);
  });
});

describe('channel error texts', () => {
  const api = (status: number, body: unknown = {}) => new ApiError(status, body);
  it.each<[string, unknown, string]>([
    ['a 401 wins over its code', api(401, { error: 'connection_removed' }), 'Your session ended. Sign in again; unsaved choices remain in memory.'],
    ['a 404', api(404, { error: 'connection_not_found', message: 'gone' }), 'This connection, attempt or project is no longer available to this session.'],
    ['a 429 with its wait', api(429, { details: { retryAfter: 12 } }), 'Please wait 12 seconds before checking again.'],
    ['a 429 without one', api(429, { details: { retryAfter: 'soon' } }), 'Please wait 60 seconds before checking again.'],
    ['a known code over the message', api(409, { error: 'connection_connected', message: 'server words' }), 'This account is still connected. Disconnect it first, then remove it.'],
    ['an authorization the broker reports', new ChannelsError('channel_authorization_lost', 'x'), 'The platform signed this computer out. Authorize again on this computer, then try again.'],
    ['the backend message', api(409, { error: 'other', message: 'Server says no.' }), 'Server says no.'],
    ['a 409 without a message', api(409, { error: 'other' }), 'Saved state changed. Reload and review the current identity, project and versions before retrying.'],
    ['a 422', api(422, {}), 'Review your selection and required permissions. Nothing was confirmed.'],
    ['a 502', api(502, 'bad gateway'), 'The provider or server is unavailable. Keep your selections and try again.'],
    ['a locked credential store', new ChannelsError('channel_store_unavailable', 'x'), 'Couldn’t read this computer’s credential store. Unlock it or allow orvanta access, then try again.'],
    ['another broker error', new ChannelsError('channels_failed', 'x'), 'Something went wrong on this computer. Try again.'],
    ['no answer', new TypeError('Failed to fetch'), 'Could not reach the server. Your choices remain in memory.'],
    ['the broker could not reach the service', new ChannelsUnreachableError('x'), 'Could not reach the server. Your choices remain in memory.'],
  ])('%s', (_name, error, text) => {
    expect(channelErrorText(error)).toBe(text);
  });

  it('says so when the computer is offline', () => {
    const spy = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    try {
      expect(channelErrorText(new TypeError('Failed to fetch'))).toBe('You are offline. Reconnect before checking or saving.');
    } finally {
      spy.mockRestore();
    }
  });
});

describe('permission names', () => {
  it.each<[string[], string]>([
    [['pages_show_list', 'pages_manage_posts'], 'see your Pages, post to your Pages'],
    [['video.upload', YOUTUBE_UPLOAD_SCOPE, 'weird', 'other.weird'], 'upload videos, other permissions'],
    [[YOUTUBE_READONLY_SCOPE, 'constructor'], 'see your YouTube channel, other permissions'],
    [[], ''],
  ])('scopeLabels(%j)', (scopes, text) => {
    expect(scopeLabels(scopes)).toBe(text);
  });

  it.each<[string, { label: string; tooltip?: string }]>([
    ['observed', { label: 'Can post' }],
    ['missing_page_task', { label: 'Your role on this Page can’t post' }],
    ['brand_new_state', { label: 'Access unknown', tooltip: 'brand_new_state' }],
  ])('permissionLabel(%s)', (permission, label) => {
    expect(permissionLabel(permission)).toEqual(label);
  });
});
