import { describe, expect, it } from 'vitest';

import type { RateChange } from './model';
import { missingAnswerText, positionText, rateChangeText, rateExplanation } from './texts';

const AT = Date.parse('2026-12-07T09:30:00Z');
const counts = (mentioned: number, answered: number) => ({ mentioned, answered, rate: Math.round((100 * mentioned) / answered) });

describe('rateChangeText', () => {
  it.each<[string, RateChange, string]>([
    ['a real change', { kind: 'real', up: true, before: counts(2, 20), beforeAt: AT, now: counts(12, 20) }, 'from 10% (2 of 20) on 7 Dec'],
    ['the same a week apart', { kind: 'same', before: counts(4, 10), beforeAt: AT, now: counts(7, 10), weekApart: true }, 'About the same as 7 Dec (4 → 7 of 10) · within normal week-to-week variation'],
    [
      'the same a week apart, other totals',
      { kind: 'same', before: counts(4, 10), beforeAt: AT, now: counts(7, 12), weekApart: true },
      'About the same as 7 Dec (4 of 10 → 7 of 12) · within normal week-to-week variation',
    ],
    ['the same further apart', { kind: 'same', before: counts(5, 10), beforeAt: AT, now: counts(7, 10), weekApart: false }, 'About the same as 7 Dec (5 → 7 of 10) · within normal variation between checks'],
    ['a break', { kind: 'break', reason: 'matcher', againstAt: AT }, 'Matching changed'],
  ])('%s', (_what, change, text) => {
    expect(rateChangeText(change)).toBe(text);
  });
});

describe('why an answer is missing', () => {
  it('says why one answer is missing', () => {
    expect(missingAnswerText('no_credit', 'gemini', 'Field Notes')).toEqual([
      'The provider’s usage limit or credit ran out at this question.',
      'This question has no Gemini answer in that check, so it doesn’t count toward the rate; the next check asks again.',
    ]);
    expect(missingAnswerText('match_failed', 'gemini', 'Field Notes')[0]).toBe('The answer came back but couldn’t be checked for Field Notes.');
    expect(missingAnswerText(undefined, 'gemini', 'Field Notes')[0]).toBe('The provider answered with an error.');
  });
});

describe('badges and the rate', () => {
  it.each([
    [{ kind: 'list', place: 2, of: 5 } as const, 'In a list · 2nd of 5'],
    [{ kind: 'list', place: 3, of: 3 } as const, 'In a list · 3rd of 3'],
    [{ kind: 'list', place: 11, of: 12 } as const, 'In a list · 11th of 12'],
    [{ kind: 'end', of: 4 } as const, 'At the end · last of 4'],
    [{ kind: 'end', of: null } as const, 'At the end'],
    [{ kind: 'link' } as const, 'Links to your site'],
  ])('%o reads %s', (badge, text) => {
    expect(positionText(badge)).toBe(text);
  });

  it('explains the rate with the host only when a site is known', () => {
    expect(rateExplanation('Field Notes', 'fieldnotes.app', 3, 8)).toBe(
      'The share of answers that name Field Notes or link to fieldnotes.app: 3 of 8 this check. Assistants that weren’t asked, and answers that failed, don’t count.',
    );
    expect(rateExplanation('Field Notes', '', 3, 8)).toMatch(/^The share of answers that name Field Notes: 3 of 8 this check\./);
  });
});
