import { describe, expect, it } from 'vitest';

import { clockTime, dateTimeShort, dateWeekday } from '../i18n/time';
import { answersNotices, askBlockedReason, auditNotice, limitedText, refusalText, runBlockedReason, skipText, type NoticeRun } from './notices';

const SLOT = new Date(2026, 2, 2, 9, 0).getTime();
const agent = { kind: 'claude', name: 'Claude Code', mono: 'CC' };

describe('refusal texts', () => {
  const at = SLOT + 3_600_000;
  it.each([
    [{ kind: 'day', nextAt: at, limit: 3 }, `Asked 3 times in the last 24 hours, the most allowed. You can ask again at ${dateTimeShort(at)}.`],
    [{ kind: 'day', nextAt: null, limit: 3 }, 'Asked 3 times in the last 24 hours, the most allowed. You can ask again later.'],
    [{ kind: 'damaged', nextAt: null }, 'This computer’s record of recent asks couldn’t be read, so today counts as full. You can ask again at –.'],
    [{ kind: 'session', nextAt: at, limit: 3 }, `The weekly check’s session has asked 3 times in 7 days, the most allowed. It can ask again at ${dateTimeShort(at)}; a new session can ask now.`],
    [{ kind: 'no_website' }, 'Add Acme’s website to the project first: answers are checked for it.'],
  ] as const)('%o', (refusal, text) => {
    expect(refusalText(refusal, 'Acme')).toBe(text);
  });

  it('gives each blocked button its reason', () => {
    expect(runBlockedReason('off', 'elsewhere')).toBe('Set up the audit on this computer first.');
    expect(runBlockedReason('off', 'deleted')).toBe('Turn the weekly audit on first.');
    expect(askBlockedReason('refused', { kind: 'no_website' }, 'Acme')).toBe('Add Acme’s website to the project first: answers are checked for it.');
    expect(askBlockedReason('unreadable', null, 'Acme')).toBe('The weekly check’s automation couldn’t be read.');
  });
});

describe('audit notices', () => {
  it('tells a missed audit with its slot and the catch-up window (12 hours when unset)', () => {
    const run: NoticeRun = { outcome: 'skipped', scheduledFor: SLOT, createdAt: SLOT, reason: { code: 'missed' }, agent };
    expect(auditNotice('missed', { run, graceMinutes: 60 }).body).toEqual([`orvanta wasn’t open on ${dateWeekday(SLOT)} between 09:00 and 10:00.`]);
    expect(auditNotice('missed', { run }).body).toEqual([`orvanta wasn’t open on ${dateWeekday(SLOT)} between 09:00 and 21:00.`]);
  });

  it('tells a failure with its reason, or the agent, and offers its session', () => {
    const ended = SLOT + 600_000;
    const run: NoticeRun = { outcome: 'failed', sessionId: 's1', startedAt: SLOT, endedAt: ended, reason: { code: 'exit_code', exitCode: 2 }, agent };
    const notice = auditNotice('failed', { run });
    expect(notice.body).toEqual([`Claude Code exited with code 2 on ${dateWeekday(ended)} at ${clockTime(ended)}.`]);
    expect(notice.actions.map((a) => [a.id, a.label, a.sessionId])).toEqual([
      ['open_session', 'Open session', 's1'],
      ['run_again', 'Run again', undefined],
    ]);
    const plain = auditNotice('failed', { run: { ...run, reason: null, sessionId: null } });
    expect(plain.body).toEqual([`Claude Code stopped with an error on ${dateWeekday(ended)} at ${clockTime(ended)}.`]);
    expect(plain.actions.map((a) => a.id)).toEqual(['run_again']);
  });

  it('counts the waiting changes and names their audit', () => {
    const notice = auditNotice('needs', { pending: 1, needsAt: SLOT, needsSnapshotId: 'n1' });
    expect(notice.title).toBe('1 proposed change waits for you');
    expect(notice.body[0]).toBe(`From the audit on ${dateWeekday(SLOT)}.`);
    expect(notice.actions).toEqual([{ id: 'review', label: 'Review changes', snapshotId: 'n1' }]);
    expect(auditNotice('needs', { pending: 4 }).title).toBe('4 proposed changes wait for you');
  });

  it('shows a missing folder with the home folder shortened', () => {
    expect(auditNotice('folder_missing', { folder: '/home/ana/sites/acme' }).body).toEqual(['~/sites/acme isn’t there anymore. Audits report only until you choose it again.']);
  });
});

describe('AI-answers notices', () => {
  const latest = {
    id: 'n1',
    auditedAt: new Date(SLOT).toISOString(),
    summary: { assistants: [{ id: 'chatgpt', state: 'asked', answered: 10 }, { id: 'gemini', state: 'asked', answered: 0 }] },
    answers: {
      assistants: [
        { id: 'claude', name: 'Claude', state: 'skipped', reason: 'signed_out', credential: 'Claude sign-in' },
        { id: 'grok', name: 'Grok', state: 'skipped', reason: 'key_rejected', credential: 'xAI key' },
      ],
    },
  };

  it('gives each assistant that wasn’t asked its own notice and fix', () => {
    const notices = answersNotices({ notices: ['not_asked'], notAsked: latest.answers.assistants, limited: [] }, { latest });
    expect(notices.map((n) => [n.key, n.title, n.actions[0]!.label])).toEqual([
      ['not_asked:claude', 'Claude wasn’t asked', 'Sign in again'],
      ['not_asked:grok', 'Grok wasn’t asked', 'Fix in AI providers'],
    ]);
    expect(notices[0]!.body[1]).toBe('The rate counts the 1 assistant that answered.');
  });

  it('lists the refused credentials when no assistant could be asked', () => {
    const [notice] = answersNotices({ notices: ['none_asked'], notAsked: [], limited: [] }, { latest });
    expect(notice!.body).toEqual([`On ${dateWeekday(SLOT)} every provider refused: Claude sign-in and xAI key.`]);
    const unnamed = { ...latest, answers: { assistants: [{ id: 'claude', state: 'skipped', reason: 'no_provider' }] } };
    expect(answersNotices({ notices: ['none_asked'], notAsked: [], limited: [] }, { latest: unnamed })[0]!.body).toEqual([`On ${dateWeekday(SLOT)} no assistant could be asked.`]);
  });

  it('offers asking now where the audit offers running it', () => {
    const [notice] = answersNotices({ notices: ['skipped'], notAsked: [], limited: [] }, { run: { outcome: 'skipped', createdAt: SLOT, reason: null } });
    expect(notice!.title).toBe('This week’s check didn’t start');
    expect(notice!.actions.map((a) => a.label)).toEqual(['Edit in Automations', 'Ask now']);
  });
});

describe('why an assistant wasn’t asked', () => {
  it.each([
    ['key_rejected', 'OpenAI key', 'The OpenAI key was rejected on Mon.'],
    ['signed_out', 'Claude sign-in', 'Your Claude sign-in expired on Mon.'],
    ['not_offered', 'OpenRouter key', 'The OpenRouter key doesn’t offer Grok’s model, so it wasn’t asked on Mon.'],
    ['no_web_search', 'OpenRouter key', 'Grok couldn’t search the web through the OpenRouter key on Mon.'],
    ['no_provider', null, 'No AI provider for Grok was set up on the computer that ran the check on Mon.'],
    ['key_rejected', null, 'Grok wasn’t asked on Mon.'],
    ['something_new', 'OpenAI key', 'Grok wasn’t asked on Mon.'],
  ])('%s through %s', (reason, credential, text) => {
    expect(skipText(reason, 'Grok', credential, 'Mon')).toBe(text);
  });

  it('counts the questions a limited assistant answered', () => {
    expect(limitedText('Gemini', 1, 'Mon')).toBe('Gemini stopped answering after 1 question on Mon, so its answers aren’t counted in that check. Nothing to do; the next check asks again.');
    expect(limitedText('Gemini', 4, 'Mon')).toMatch(/^Gemini stopped answering after 4 questions on Mon,/);
  });
});
