import { describe, expect, it } from 'vitest';

import { addChip, checkDraft, chipAdded, firstErrorField, impactSentence } from './projectForm';

const empty = { name: 'Acme', description: '', audience: '', voice: '', website: '' };

describe('project field checks', () => {
  it.each([
    [{ name: '' }, { name: 'Enter a project name.' }],
    [{ name: '   ' }, { name: 'Enter a project name.' }],
    [{ name: 'x'.repeat(121) }, { name: 'Use at most 120 characters.' }],
    [{ name: `  ${'x'.repeat(120)}  ` }, {}],
    [{ description: 'd'.repeat(2049) }, { description: 'Use at most 2048 characters.' }],
    [{ voice: 'v'.repeat(2048) }, {}],
    [{ website: 'example.com' }, {}],
    [{ website: 'ftp://example.com' }, { website: expect.stringContaining('https://') }],
    [{ website: 'https://' }, { website: 'Enter a web address, such as https://example.com.' }],
    [{ website: 'http://exa mple.com' }, { website: 'Enter a web address, such as https://example.com.' }],
  ])('%o gives %o', (change, fields) => {
    expect(checkDraft({ ...empty, ...change }).fields).toEqual(fields);
  });

  it('adds https:// to a website without a scheme', () => {
    expect(checkDraft({ ...empty, website: ' example.com/shop ' }).website).toBe('https://example.com/shop');
  });

  it('names the first field with an error in form order', () => {
    expect(firstErrorField({ website: 'x', name: 'y' })).toBe('name');
    expect(firstErrorField({})).toBeUndefined();
  });
});

describe('voice suggestions', () => {
  it.each([
    ['', 'Warm', 'Warm'],
    ['Friendly', 'Warm', 'Friendly. Warm'],
    ['Friendly!  ', 'Warm', 'Friendly! Warm'],
    ['x'.repeat(2045), 'Warm', undefined],
  ])('%j + %s gives %j', (voice, chip, result) => {
    expect(addChip(voice, chip)).toBe(result);
  });

  it.each([
    ['warm', true],
    ['Friendly. WARM,', true],
    ['Short; warm\nlong', true],
    ['A warm welcome.', false],
    ['', false],
  ])('%j already holds Warm: %s', (voice, added) => {
    expect(chipAdded(voice, 'Warm')).toBe(added);
  });
});

describe('the impact sentence', () => {
  const none = { activeJobs: 0, historyJobs: 0, publicationRequests: 0 };
  it.each([
    [[], none, 'No content, assets, channels or publishing jobs depend on this project.'],
    [[{ kind: 'content', count: 1 }, { kind: 'assets', count: 0 }], none, 'This project has 1 content item.'],
    [
      [{ kind: 'asset', count: 2 }, { kind: 'social_links', count: 1 }, { kind: 'post_labels', count: 3 }],
      { activeJobs: 1, historyJobs: 2, publicationRequests: 1 },
      'This project has 2 assets, 1 channel link, 3 post labels, 1 active publishing job, 2 finished publishing jobs, 1 agent request waiting for your review.',
    ],
  ])('%o %o', (related, publicationImpact, text) => {
    expect(impactSentence({ project: null, related, blockers: [], publicationImpact })).toBe(text);
  });
});
