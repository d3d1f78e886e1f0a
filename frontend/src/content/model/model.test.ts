import { describe, expect, it } from 'vitest';

import { ApiError } from '../../account/api';
import { abortError } from '../../lib/abort';
import { contentSaveErrorText } from './contentErrors';
import { sizeLabel, typeMismatch } from './mediaTypes';
import { placementsOf, type Publication } from './placements';
import { contentStage, stageStrip } from './stages';

describe('file labels', () => {
  it.each<[string, number, string]>([
    ['image/png', 1, 'PNG image · 1 KB'],
    ['image/png', 0, 'PNG image · 1 KB'],
    ['image/jpeg', 348_160, 'JPEG image · 340 KB'],
    ['image/jpeg', 1_048_575, 'JPEG image · 1024 KB'],
    ['video/mp4', 1_048_576, 'MP4 video · 1.0 MB'],
    ['video/mp4', 10_485_759, 'MP4 video · 10.0 MB'],
    ['video/webm', 10_485_760, 'WebM video · 10 MB'],
    ['video/quicktime', 52_428_800, 'QUICKTIME video · 50 MB'],
    ['image/heic', 2_097_152, 'HEIC image · 2.0 MB'],
  ])('sizeLabel(%s, %d)', (type, bytes, label) => {
    expect(sizeLabel(type, bytes)).toBe(label);
  });

  it.each<[string, string[], string]>([
    ['image/png', ['tiktok'], 'PNG won’t post to TikTok. Use JPEG or WebP photos.'],
    ['video/webm', ['facebook', 'threads', 'tiktok'], 'WebM won’t post to Facebook or Threads. Use MP4.'],
    ['image/png', ['tiktok', 'youtube', 'facebook'], 'PNG won’t post to TikTok or YouTube. Use a video instead.'],
    ['image/webp', ['youtube', 'facebook', 'threads'], 'WebP won’t post to YouTube, Facebook or Threads. Use a video instead.'],
    ['video/quicktime', ['youtube'], 'QUICKTIME won’t post to YouTube. Use MP4 or WebM.'],
    ['image/jpeg', ['tiktok', 'facebook', 'threads'], ''],
    ['video/mp4', ['tiktok', 'youtube', 'facebook', 'threads'], ''],
    ['image/png', [], ''],
  ])('typeMismatch(%s, %j)', (type, platforms, text) => {
    expect(typeMismatch(type, platforms)).toBe(text);
  });
});

describe('content save errors', () => {
  const api = (status: number, error?: string) => new ApiError(status, error === undefined ? {} : { error, message: 'server words' });
  it.each<[string, unknown, string]>([
    ['a 401', api(401), 'Sign in again as the same user to resume. Your complete draft remains in memory.'],
    ['a 404', api(404, 'content_not_found'), 'This record is no longer available. Your unsaved copy has not been discarded.'],
    ['a locked type', api(409, 'content_type_locked'), 'This was already published, so its type can’t change. Duplicate it to start a new one with a different type.'],
    ['an archived project', api(409, 'project_archived'), 'The project or content is archived. Restore it before saving new work.'],
    ['a reused retry identity', api(409, 'mutation_reused'), 'This retry identity was used for different input. Reload the saved record before retrying.'],
    ['another conflict', api(409, 'version_conflict'), 'Saved content or its dependencies changed. Review the latest state before retrying.'],
    ['a refused body', api(422, 'invalid_request'), 'Check every variant and field. Nothing was saved.'],
    ['a draft too large', api(413), 'This draft is too large. Reduce the supplied copy before retrying.'],
    ['a server failure', api(500), 'Could not save or load from the server. Your complete draft remains in memory; reconnect and retry.'],
    ['no answer', new TypeError('Failed to fetch'), 'Could not save or load from the server. Your complete draft remains in memory; reconnect and retry.'],
    ['a local failure named like a backend code', Object.assign(new Error('x'), { error: 'content_type_locked' }), 'Could not save or load from the server. Your complete draft remains in memory; reconnect and retry.'],
    ['an abort', abortError('gone'), ''],
  ])('%s', (_name, error, text) => {
    expect(contentSaveErrorText(error)).toBe(text);
  });
});

describe('stages', () => {
  const strip = (value: unknown) => stageStrip(value).map((s) => `${s.stage}:${s.state}`);
  it.each<[unknown, string[]]>([
    ['draft', ['draft:current', 'review:todo', 'published:todo']],
    ['review', ['draft:done', 'review:current', 'published:todo']],
    ['scheduled', ['draft:done', 'review:done', 'scheduled:current', 'published:todo']],
    ['published', ['draft:done', 'review:done', 'published:done']],
    ['archived', ['draft:current', 'review:todo', 'published:todo']],
    [undefined, ['draft:current', 'review:todo', 'published:todo']],
  ])('the strip of %s', (stage, steps) => {
    expect(strip(stage)).toEqual(steps);
  });

  it('an unknown stage counts as draft', () => {
    expect(contentStage('toString')).toBe('draft');
  });
});

describe('placements', () => {
  const job = (over: Partial<Publication>): Publication => ({
    id: 'j',
    projectId: 'p',
    contentId: 'c1',
    title: 'T',
    dueAt: '2026-12-20T10:00:00Z',
    timeZone: 'UTC',
    summary: 'scheduled',
    targets: [],
    version: 1,
    ...over,
  });
  const target = (provider: string) => ({ id: provider, provider, state: 'queued', reason: null, destinationId: 'd', destinationName: 'D', connectionId: 'k', dueAt: null, publishId: null });

  it('keeps the furthest stage per post; an equal or earlier one only adds platforms and failure', () => {
    const map = placementsOf([
      job({ id: 'a', summary: 'scheduled', targets: [target('youtube')] }),
      job({ id: 'b', summary: 'partly_published', targets: [target('facebook')], dueAt: '2026-12-01T08:00:00Z' }),
      job({ id: 'c', summary: 'attention', targets: [target('threads')] }),
      job({ id: 'd', summary: 'cancelled', targets: [target('tiktok')] }),
      job({ id: 'e', contentId: null, summary: 'published' }),
      job({ id: 'f', contentId: 'c2', summary: 'in_progress', targets: [target('tiktok')], dueAt: null }),
    ]);
    expect([...map.keys()]).toEqual(['c1', 'c2']);
    const c1 = map.get('c1')!;
    expect(c1.stage).toBe('published');
    expect(c1.destinations).toEqual(['youtube', 'facebook', 'threads']);
    expect(c1.failed).toBe(true);
    expect(c1.whenFull).toContain('2026');
    expect(map.get('c2')).toMatchObject({ stage: 'scheduled', destinations: ['tiktok'], failed: false, when: '' });
  });

  it('a published post that later failed elsewhere keeps its published time', () => {
    const map = placementsOf([
      job({ id: 'a', summary: 'published', dueAt: '2026-12-01T08:00:00Z' }),
      job({ id: 'b', summary: 'published', dueAt: '2026-12-24T08:00:00Z' }),
    ]);
    expect(map.get('c1')!.whenFull).toContain('1');
    expect(map.get('c1')!.whenFull).not.toContain('24');
  });

  it('survives answers of the wrong shape', () => {
    expect(() => placementsOf([null as unknown as Publication, job({ targets: null as unknown as [] })])).not.toThrow();
  });
});
