import { describe, expect, it } from 'vitest';

import { ApiError } from '../../account/api';
import { labelProblem, labelSaveErrorText, labelSuggestions, latestOfLabelError, normalLabel } from './labelRule';

const twenty = Array.from({ length: 20 }, (_, i) => `l${i}`);

describe('label rule', () => {
  it.each([
    ['  Launch-Week  ', [], null],
    ['series:ai-news', [], null],
    ['Ünïcode_1.0', [], null],
    ['   ', [], 'empty'],
    ['two words', [], 'spaces'],
    ['tab\tinside', [], 'spaces'],
    ['a'.repeat(64), [], null],
    ['a'.repeat(65), [], 'too_long'],
    // Astral letters count once each, not as two UTF-16 units.
    ['𝒜'.repeat(64), [], null],
    ['a:b:c', [], 'form'],
    [':a', [], 'form'],
    ['a:', [], 'form'],
    ['hash#tag', [], 'form'],
    ['launch-week', ['launch-week'], 'present'],
    ['LAUNCH-WEEK', ['launch-week'], 'present'],
    ['new', twenty, 'limit'],
    // A label already held is named as such even on a full post.
    ['l3', twenty, 'present'],
    // The shape is judged before the limit.
    ['bad label', twenty, 'spaces'],
  ] as const)('%j on %j → %s', (typed, held, problem) => {
    expect(labelProblem(typed, held)).toBe(problem);
  });

  it('composes after lower-casing', () => {
    // A decomposed capital (E + combining acute) becomes the one composed lower-case letter.
    expect(normalLabel(' E\u0301TE ')).toBe('\u00e9te');
  });
});

describe('label suggestions', () => {
  const project = ['news-ai', 'series:ai-news', 'launch', 'aim', 'other', 'x1', 'x2', 'x3', 'x4', 'x5', 'x6', 'x7'].map(
    (label) => ({ label, count: 1 }),
  );

  it('puts labels starting with the text, or with a part starting with it, before those containing it', () => {
    expect(labelSuggestions(project, [], 'AI')).toEqual(['series:ai-news', 'aim', 'news-ai']);
  });

  it('leaves out labels the post carries and gives at most eight', () => {
    expect(labelSuggestions(project, ['aim'], ' ')).toEqual(['news-ai', 'series:ai-news', 'launch', 'other', 'x1', 'x2', 'x3', 'x4']);
    expect(labelSuggestions(project, [], 'series:a')).toEqual(['series:ai-news']);
  });
});

describe('label save errors', () => {
  const latest = { id: 'c1', version: 3, labels: ['a'] };
  it.each([
    [new TypeError('Failed to fetch'), 'Could not reach the server. The labels didn’t change; try again.'],
    [new ApiError(401, {}), 'Sign in again as the same user to change labels.'],
    [new ApiError(404, { error: 'content_not_found' }), 'This post is no longer available.'],
    [new ApiError(409, { error: 'content_label_limit' }), 'A post can have at most 20 labels. Remove one before adding another. Nothing was added.'],
    [new ApiError(409, { error: 'project_archived' }), 'The project is archived. Restore it to change labels.'],
    [
      new ApiError(409, { error: 'content_labels_conflict', details: { latest } }),
      'The labels changed somewhere else at the same moment. The latest labels are shown; try again.',
    ],
    [new ApiError(400, { error: 'invalid_request' }), 'Use letters, digits, - _ and . with at most one : between two parts, such as series:ai-news.'],
    [new ApiError(503, null), 'The server had a problem. The labels didn’t change; try again.'],
    [new ApiError(409, { error: 'content_archived' }), 'The server didn’t accept the change. The labels didn’t change.'],
  ])('%o', (error, text) => {
    expect(labelSaveErrorText(error)).toBe(text);
  });

  it('finds the item held now in a refusal', () => {
    expect(latestOfLabelError(new ApiError(409, { error: 'content_labels_conflict', details: { latest } }))).toBe(latest);
    expect(latestOfLabelError(new ApiError(409, 'not json'))).toBeUndefined();
  });
});
