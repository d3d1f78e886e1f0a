import { describe, expect, it } from 'vitest';

import { brandNames } from '../editor/model';
import { answersToast, checkSetupWebsite, visibilityToast } from './outcome';
import type { RunOutcome } from './turnOn';

const started = (sessionId: string): RunOutcome => ({ started: true, sessionId });
const notStarted = (why: string | null): RunOutcome => ({ started: false, why });

describe('the toast after turning Visibility on', () => {
  it.each<[string, Parameters<typeof visibilityToast>[0], string, string | undefined]>([
    ['both runs started', { withAnswers: true, auditRun: started('s-a'), answersRun: started('s-q'), when: null }, 'Visibility turned on · first audit and AI answers check started', 's-a'],
    ['the check didn’t start', { withAnswers: true, auditRun: started('s-a'), answersRun: notStarted('No key'), when: null }, 'Visibility turned on. The first AI answers check didn’t start: No key', undefined],
    ['the check didn’t start, no reason', { withAnswers: true, auditRun: started('s-a'), answersRun: notStarted(null), when: null }, 'Visibility turned on. The first AI answers check didn’t start.', undefined],
    [
      'the audit didn’t start',
      { withAnswers: true, auditRun: notStarted('Claude Code isn’t on this computer'), answersRun: started('s-q'), when: null },
      'Visibility turned on · first AI answers check started. The first audit didn’t start: Claude Code isn’t on this computer',
      's-q',
    ],
    ['neither started for one reason', { withAnswers: true, auditRun: notStarted('Offline'), answersRun: notStarted('Offline'), when: null }, 'Visibility turned on. The first audit and AI answers check didn’t start: Offline', undefined],
    ['neither started, no reasons', { withAnswers: true, auditRun: notStarted(null), answersRun: notStarted(null), when: null }, 'Visibility turned on. The first audit and AI answers check didn’t start.', undefined],
    ['the audit alone started', { withAnswers: false, auditRun: started('s-a'), when: null }, 'Weekly audit turned on · first audit started', 's-a'],
    ['the audit alone didn’t start', { withAnswers: false, auditRun: notStarted('Busy'), when: null }, 'Weekly audit turned on. The first audit didn’t start: Busy', undefined],
    ['no run asked', { withAnswers: true, when: 'Mon, Dec 21, 09:00' }, 'Visibility turned on · first audit Mon, Dec 21, 09:00', undefined],
    ['no run asked, audit alone', { withAnswers: false, when: 'Mon, Dec 21, 09:00' }, 'Weekly audit turned on · first audit Mon, Dec 21, 09:00', undefined],
    ['no run asked, no next time', { withAnswers: false, when: null }, 'Weekly audit turned on', undefined],
  ])('%s', (_name, outcome, text, sessionId) => {
    expect(visibilityToast(outcome)).toEqual(sessionId === undefined ? { text } : { text, sessionId });
  });

  it('says both reasons when the two runs failed differently', () => {
    expect(visibilityToast({ withAnswers: true, auditRun: notStarted('A'), answersRun: notStarted('B'), when: null }).text).toBe(
      'Visibility turned on. The first audit and AI answers check didn’t start: A · B',
    );
  });

  it.each<[RunOutcome | undefined, string | null, string]>([
    [started('s'), null, 'AI answers turned on · first check started'],
    [notStarted('Why'), null, 'AI answers turned on. The first check didn’t start: Why'],
    [undefined, 'Mon 09:30', 'AI answers turned on · first check Mon 09:30'],
    [undefined, null, 'AI answers turned on'],
  ])('AI answers alone: %j', (run, when, text) => {
    expect(answersToast(run, when).text).toBe(text);
  });
});

describe('the website typed in the set-up', () => {
  it.each([
    ['fieldnotes.app', { value: 'https://fieldnotes.app' }],
    ['  http://fieldnotes.app/about ', { value: 'http://fieldnotes.app/about' }],
    ['localhost:3000', { error: 'Enter a web address, such as https://example.com.' }],
    ['intranet', { error: 'Enter a web address, such as https://example.com.' }],
    ['ftp://fieldnotes.app', { error: 'A web address starts with https://, not ftp:. Enter an address such as https://example.com.' }],
    ['   ', { error: 'Enter your website, such as https://example.com.' }],
    ['https://exa mple.com', { error: 'Enter a web address, such as https://example.com.' }],
  ])('%j', (text, expected) => {
    expect(checkSetupWebsite(text)).toEqual(expected);
  });
});

describe('brand names', () => {
  it.each([
    ['Field Notes', 'https://www.FieldNotes.app./x', ['Field Notes', 'fieldnotes.app']],
    ['  acme.io ', 'https://acme.io', ['acme.io']],
    ['', 'not a site', []],
  ])('%s + %s', (name, website, names) => {
    expect(brandNames(name, website)).toEqual(names);
  });
});
