import { describe, expect, it } from 'vitest';

import {
  changeDraft,
  changeVariant,
  checkDraft,
  defaultName,
  draftDiffers,
  firstInvalid,
  newContentDraft,
  saveBody,
  saveIssues,
  type ContentDraft,
  type ContentItem,
  type ContentVariant,
} from './draft';

const MEDIA = '5b0c7b1e-4a0c-4b8e-9a39-0e6f1f1c2d3e';

function item(overrides: Partial<ContentItem> = {}, variants: Record<string, ContentVariant> = { shared: { body: 'Hello tea', media: [] } }): ContentItem {
  return {
    id: 'c1',
    projectId: 'p1',
    version: 4,
    contentType: 'post',
    contentTypeSource: 'chosen',
    labels: ['b'],
    currentRevision: { id: 'r4', number: 4, internalTitle: 'Tea', contentType: 'post', contentTypeSource: 'chosen', variants },
    ...overrides,
  };
}

function draftWith(shared: Partial<ContentVariant>, patch: Partial<ContentDraft> = {}): ContentDraft {
  const d = newContentDraft({ projectId: 'p1' });
  return { ...d, contentType: 'post', ...patch, variants: { shared: { body: 'words', media: [], ...shared }, ...(patch.variants ?? {}) } };
}

describe('a draft made for the editor', () => {
  it('is a deep copy of the current revision, with the item version and fresh ids', () => {
    const saved = item({}, { shared: { body: 'Hello', media: [{ mediaId: MEDIA, altText: 'cup' }] } });
    const a = newContentDraft({ projectId: 'p1', item: saved });
    const b = newContentDraft({ projectId: 'p1', item: saved });
    a.variants.shared!.media[0]!.altText = 'changed';
    expect(saved.currentRevision!.variants.shared!.media[0]!.altText).toBe('cup');
    expect(a).toMatchObject({ id: 'c1', version: 4, internalTitle: 'Tea', variant: 'shared', labels: [] });
    expect(a.key).not.toBe(b.key);
    expect(a.mutationId).not.toBe(b.mutationId);
  });

  it('starts a new post empty, with sorted unique labels and version 0', () => {
    const d = newContentDraft({ projectId: 'p1', labels: ['z', 'a', 'z'], variant: 'tiktok' });
    expect(d).toMatchObject({ version: 0, internalTitle: '', variant: 'shared', labels: ['a', 'z'], variants: { shared: { body: '', media: [] } } });
    expect(d.id).toBeUndefined();
    expect(d.contentType).toBeUndefined();
  });

  it.each([
    ['item chosen, revision chosen other type', { contentType: 'video', contentTypeSource: 'chosen' }, { contentType: 'post', contentTypeSource: 'chosen' }, 'post', 'chosen'],
    ['item inferred keeps the item type', { contentType: 'video', contentTypeSource: 'inferred' }, { contentType: 'post', contentTypeSource: 'chosen' }, 'video', 'inferred'],
    ['revision inferred takes the item type', { contentType: 'short_video', contentTypeSource: 'chosen' }, { contentType: 'post', contentTypeSource: 'inferred' }, 'short_video', 'chosen'],
  ] as const)('type: %s', (_, itemType, revType, type, source) => {
    const saved = item(itemType);
    const revision = { ...saved.currentRevision!, ...revType };
    expect(newContentDraft({ projectId: 'p1', item: saved, revision })).toMatchObject({ contentType: type, typeSource: source });
  });

  it('keeps the given variant only when the copy has it', () => {
    const saved = item({}, { shared: { body: 'a', media: [] }, threads: { body: 'b', media: [] } });
    expect(newContentDraft({ projectId: 'p1', item: saved, variant: 'threads' }).variant).toBe('threads');
    expect(newContentDraft({ projectId: 'p1', item: saved, variant: 'tiktok' }).variant).toBe('shared');
  });

  it('duplicating makes a new post with the labels given', () => {
    const d = newContentDraft({ projectId: 'p1', item: item(), duplicate: true, labels: ['b'] });
    expect(d).toMatchObject({ version: 0, labels: ['b'], internalTitle: 'Tea' });
    expect(d.id).toBeUndefined();
  });
});

describe('mutation ids', () => {
  it('change with every change of content and stay for a retry', () => {
    const d = draftWith({});
    expect(saveBody(d, d.variants, 'n').mutationId).toBe(d.mutationId);
    expect(saveBody(d, d.variants, 'n').mutationId).toBe(saveBody(d, d.variants, 'n').mutationId);
    const edited = changeVariant(d, 'shared', { body: 'words!' });
    expect(edited.mutationId).not.toBe(d.mutationId);
    expect(changeDraft(d, { internalTitle: 'x' }).mutationId).not.toBe(d.mutationId);
  });

  it('a change clears field errors and the error text', () => {
    const d = { ...draftWith({}), invalid: { 'shared.body': 'bad' }, error: 'Check the highlighted fields.' };
    expect(changeVariant(d, 'shared', { body: 'ok' })).toMatchObject({ invalid: {}, error: '' });
  });

  it('closing asks only when the content differs from what was opened', () => {
    const d = newContentDraft({ projectId: 'p1', item: item() });
    expect(draftDiffers(d)).toBe(false);
    expect(draftDiffers({ ...d, busy: true, mutationId: 'other', invalid: { a: 'b' } })).toBe(false);
    expect(draftDiffers(changeVariant(d, 'shared', { body: 'Hello tea!' }))).toBe(true);
    expect(draftDiffers(changeDraft(d, { contentType: 'video' }))).toBe(true);
  });
});

describe('checks before a save', () => {
  const long = (n: number) => 'é'.repeat(n);
  it.each([
    ['a name of 121 code points', {}, { internalTitle: long(121) }, { internalTitle: 'Use at most 120 characters.' }],
    ['a name of 120 after trimming', {}, { internalTitle: `  ${long(120)}  ` }, {}],
    ['a caption of exactly 10,000', { body: long(10_000) }, {}, {}],
    ['a caption of 10,001', { body: long(10_001) }, {}, { 'shared.body': 'Supply copy or media; captions allow at most 10,000 characters.' }],
    ['a blank caption without media', { body: '   ' }, {}, { 'shared.body': 'Supply copy or media; captions allow at most 10,000 characters.' }],
    ['a blank caption with media', { body: '', media: [{ mediaId: MEDIA, altText: '' }] }, {}, {}],
    ['a public title of 301', { publicTitle: long(301) }, {}, { 'shared.publicTitle': 'Use at most 300 characters.' }],
    ['a chosen video without a title', {}, { contentType: 'video', typeSource: 'chosen' }, { 'shared.publicTitle': 'Add a title. YouTube needs one.' }],
    ['an inferred video without a title', {}, { contentType: 'video', typeSource: 'inferred' }, {}],
    ['an ftp link', { linkUrl: 'ftp://example.com' }, {}, { 'shared.linkUrl': expect.stringContaining('https://') }],
    ['a link over 2048', { linkUrl: `https://example.com/${'a'.repeat(2040)}` }, {}, { 'shared.linkUrl': expect.stringContaining('https://example.com') }],
    ['a link that is no address', { linkUrl: 'https://' }, {}, { 'shared.linkUrl': expect.stringContaining('http://') }],
    ['eleven files', { media: Array.from({ length: 11 }, (_, i) => ({ mediaId: `m${i}`, altText: '' })) }, {}, { 'shared.media': expect.stringContaining('at most 10 files') }],
    ['a description of 1,001', { media: [{ mediaId: MEDIA, altText: long(1001) }] }, {}, { 'shared.media': expect.stringContaining('1,000 characters') }],
  ] as const)('%s', (_, shared, patch, invalid) => {
    expect(checkDraft(draftWith(shared as Partial<ContentVariant>, patch as Partial<ContentDraft>)).invalid).toEqual(invalid);
  });

  it('gives a link without a scheme https:// in front', () => {
    expect(checkDraft(draftWith({ linkUrl: 'example.com/tea' })).variants.shared!.linkUrl).toBe('https://example.com/tea');
  });

  it('checks every variant and points at the first error in screen order', () => {
    const d = draftWith({ body: '' }, { variants: { threads: { body: 'x', media: [], linkUrl: 'mailto:a@b.c' } } as Record<string, ContentVariant> });
    const { invalid } = checkDraft(d);
    expect(Object.keys(invalid).sort()).toEqual(['shared.body', 'threads.linkUrl']);
    expect(firstInvalid({ 'threads.linkUrl': 'x', 'shared.media': 'y' }, d.variants)).toBe('shared.media');
  });
});

describe('the default name', () => {
  const none = () => Promise.resolve(undefined);
  it.each([
    ['the words that fit in 60', `${'word '.repeat(20)}`, 'word word word word word word word word word word word word'],
    ['a first word over 60 is cut', 'x'.repeat(70), 'x'.repeat(60)],
    ['white space is folded', '  Fresh\n\n  tea\tleaves ', 'Fresh tea leaves'],
  ])('%s', async (_, body, name) => {
    expect(await defaultName({ variants: { shared: { body, media: [] } } }, none)).toBe(name);
  });

  it.each([
    ['holiday.mp4', 'holiday'],
    ['clip.final.webm', 'clip.final'],
    ['notes.backup7', 'notes.backup7'],
    ['.mp4', '.mp4'],
  ])('a media-only post takes its file name %s as %s', async (file, name) => {
    const variants = { shared: { body: '', media: [{ mediaId: MEDIA, altText: '' }] } };
    expect(await defaultName({ variants }, (id) => Promise.resolve(id === MEDIA ? file : undefined))).toBe(name);
  });

  it('falls back to "Untitled post" when neither copy nor file name is had', async () => {
    const variants = { shared: { body: '', media: [{ mediaId: MEDIA, altText: '' }] } };
    expect(await defaultName({ variants }, () => Promise.reject(new Error('offline')))).toBe('Untitled post');
    expect(await defaultName({ variants: { shared: { body: ' ', media: [] } } }, none)).toBe('Untitled post');
  });
});

describe('the save body', () => {
  it('sends the type only when chosen, the version for a saved post and labels for a new one', () => {
    const fresh = draftWith({ publicTitle: ' ', linkUrl: '' }, { labels: ['a'], contentType: 'video', typeSource: 'inferred' });
    expect(saveBody(fresh, fresh.variants, 'n')).toEqual({
      internalTitle: 'n',
      variants: { shared: { body: 'words', media: [] } },
      mutationId: fresh.mutationId,
      labels: ['a'],
    });
    const saved = { ...draftWith({ publicTitle: 'T' }, { contentType: 'post', typeSource: 'chosen' }), id: 'c1', version: 7, labels: ['a'] };
    expect(saveBody(saved, saved.variants, 'n')).toMatchObject({ contentType: 'post', version: 7, variants: { shared: { publicTitle: 'T' } } });
    expect(saveBody(saved, saved.variants, 'n')).not.toHaveProperty('labels');
  });

  it.each([
    ['variants.shared.body', 'shared.body'],
    ['variants.threads.media.3.altText', 'threads.media'],
    ['labels.2', 'labels'],
    ['internalTitle', 'internalTitle'],
    ['contentType', 'contentType'],
  ])('an issue at %s marks %s', (path, key) => {
    expect(saveIssues({ error: 'validation_failed', details: { issues: [{ path, message: 'm' }] } })).toEqual({ [key]: 'm' });
  });

  it('ignores issues of the wrong shape', () => {
    expect(saveIssues({ details: { issues: [{ path: 3 }, 'x', null] } })).toEqual({});
    expect(saveIssues('nope')).toEqual({});
  });
});
