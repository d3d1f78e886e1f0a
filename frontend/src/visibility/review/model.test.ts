import { describe, expect, it } from 'vitest';

import {
  acceptBlock,
  afterStale,
  applyToastOf,
  buttonKind,
  canSend,
  changeScore,
  conflictOf,
  currentOf,
  decisionsOf,
  frozenKind,
  isBlocked,
  isFrozen,
  listedChanges,
  MISFIT_DEFAULT,
  newerProposal,
  openedProposal,
  tallyOf,
  type ReviewChangeView,
  type ReviewProposalView,
  type ReviewStateView,
} from './model';
import { staleChanges } from '../bridge';
import { readReviewState as readDesktopState } from '../types';
import { reviewView } from './source';
import { readProposalSummary } from './summary';

const readReviewState = (value: unknown) => reviewView(readDesktopState(value));
import { buttonText, conflictText, hintText, toastText } from './texts';

function change(id: string, fields: Partial<ReviewChangeView> = {}): ReviewChangeView {
  return {
    id,
    title: `Fix ${id}`,
    file: `${id}.html`,
    op: 'modify',
    impact: 'high',
    checkId: `seo.${id}`,
    checkIds: [`seo.${id}`],
    why: '',
    what: '',
    sha256: `sha-${id}`,
    state: 'pending',
    fits: true,
    misfit: undefined,
    ...fields,
  };
}

function proposal(snapshotId: string, fields: Partial<ReviewProposalView> = {}): ReviewProposalView {
  const changes = fields.changes ?? [change('a'), change('b')];
  return {
    snapshotId,
    digest: `digest-${snapshotId}`,
    siteFolder: '/home/ana/site',
    git: true,
    branch: 'main',
    proposedAt: 1_700_000_000_000,
    sameFolder: true,
    state: 'pending',
    pending: changes.filter((c) => c.state === 'pending').length,
    changes,
    ...fields,
  };
}

const stateOf = (...proposals: ReviewProposalView[]): ReviewStateView => ({ proposals });

describe('the opened proposal', () => {
  const decided = proposal('s3', { state: 'decided', pending: 0, changes: [change('a', { state: 'accepted' })] });
  const newer = proposal('s2');
  const older = proposal('s1');

  it.each([
    ['no snapshot asked: the first that waits', undefined, 's2'],
    ['the asked snapshot while it waits', 's1', 's1'],
    ['an asked snapshot that no longer waits: the first that waits', 's3', 's2'],
    ['an unknown snapshot: the first that waits', 'nope', 's2'],
  ])('%s', (_, asked, expected) => {
    expect(openedProposal(stateOf(decided, newer, older), asked)?.snapshotId).toBe(expected);
  });

  it('is none when nothing waits, also for a "pending" state whose count is 0', () => {
    expect(openedProposal(stateOf(decided, proposal('s4', { pending: 0 })))).toBeNull();
    expect(openedProposal(undefined)).toBeNull();
  });
});

describe('frozen, listed and blocked', () => {
  const opened = proposal('s1', { changes: [change('a'), change('b', { state: 'declined' }), change('c')] });

  it.each([
    ['the same digest', stateOf(opened), 'ready', false],
    ['another digest', stateOf({ ...opened, digest: 'other' }), 'ready', true],
    ['the proposal gone', stateOf(proposal('s2')), 'ready', true],
    ['a state not read yet', undefined, 'loading', false],
    ['a failed reload keeping the old state', stateOf(proposal('s2')), 'error', false],
  ] as const)('%s: frozen %s', (_, state, status, frozen) => {
    expect(isFrozen(status, state, opened)).toBe(frozen);
  });

  it('lists the opened pending changes, each as the state has it now unless frozen', () => {
    const fresh = { ...opened, changes: [change('a', { fits: false, sha256: 'new' }), change('b', { state: 'declined' }), change('c')] };
    expect(listedChanges(opened, fresh, false).map((c) => [c.id, c.sha256, c.fits])).toEqual([
      ['a', 'new', false],
      ['c', 'sha-c', true],
    ]);
    expect(listedChanges(opened, fresh, true).map((c) => c.sha256)).toEqual(['sha-a', 'sha-c']);
  });

  it('keeps a listed change that the current proposal no longer has', () => {
    expect(listedChanges(opened, { ...opened, changes: [] }, false).map((c) => c.id)).toEqual(['a', 'c']);
  });

  it.each([
    ['current on another folder', proposal('s1', { sameFolder: false }), true],
    ['current on the same folder', proposal('s1'), false],
    ['gone, opened on another folder', null, true],
  ])('%s: blocked %s', (_, current, blocked) => {
    const openedHere = proposal('s1', { sameFolder: current !== null });
    expect(isBlocked(current === null ? { ...openedHere, sameFolder: false } : openedHere, current)).toBe(blocked);
  });

  it('finds the current proposal by snapshot id', () => {
    expect(currentOf(stateOf(proposal('s2'), opened), opened)?.snapshotId).toBe('s1');
    expect(currentOf(stateOf(proposal('s2')), opened)).toBeNull();
  });
});

describe('conflicts and the Accept and Decline rules', () => {
  it.each([
    ['a refused apply’s sentence wins', change('a', { fits: false, misfit: { reason: 'gone', message: 'From state' } }), { a: 'From apply' }, 'From apply'],
    ['the misfit’s sentence', change('a', { fits: false, misfit: { reason: 'changed', message: 'index.html changed since the audit.' } }), {}, 'index.html changed since the audit.'],
    ['no sentence: the general one', change('a', { fits: false }), {}, MISFIT_DEFAULT],
    ['fits', change('a'), {}, null],
    ['not checked (no fits)', change('a', { fits: undefined }), {}, null],
  ])('%s', (_, c, conflicts, expected) => {
    expect(conflictOf(c, conflicts)).toBe(expected);
  });

  it('words the general misfit', () => {
    expect(conflictText(MISFIT_DEFAULT)).toMatch(/^The file changed after the audit/);
    expect(conflictText('Own words.')).toBe('Own words.');
  });

  const rules = { frozen: false, blocked: false, desktop: true };
  it.each([
    ['all fine', null, rules, null],
    ['frozen comes first', 'x', { frozen: true, blocked: true, desktop: false }, 'frozen'],
    ['then a conflict', 'x', { ...rules, blocked: true, desktop: false }, 'conflict'],
    ['then outside the desktop', null, { ...rules, blocked: true, desktop: false }, 'desktop'],
    ['then a blocked folder', null, { ...rules, blocked: true }, 'blocked'],
  ] as const)('Accept: %s', (_, conflict, r, expected) => {
    expect(acceptBlock(conflict, r)).toBe(expected);
  });
});

describe('frozen notices', () => {
  const opened = proposal('s1');
  it.each([
    ['a newer proposal of another snapshot waits', stateOf(proposal('s2'), { ...opened, digest: 'x' }), 'newer'],
    ['the same proposal still waits', stateOf({ ...opened, digest: 'x' }), 'again'],
    ['decided elsewhere', stateOf({ ...opened, digest: 'x', state: 'decided', pending: 0 }), 'elsewhere'],
    ['gone from this computer', stateOf(), 'elsewhere'],
  ])('%s', (_, state, kind) => {
    expect(frozenKind(state, opened)).toBe(kind);
  });

  it('reviews the newer one of another snapshot', () => {
    expect(newerProposal(stateOf(opened, proposal('s2')), opened)?.snapshotId).toBe('s2');
  });
});

describe('decisions and sending', () => {
  const listed = [change('a'), change('b'), change('c')];

  it('sends two decisions for two accepts; the undecided change stays out', () => {
    const choices = { a: 'accept', c: 'accept' } as const;
    expect(decisionsOf(listed, choices)).toEqual([
      { changeId: 'a', decision: 'accept', sha256: 'sha-a' },
      { changeId: 'c', decision: 'accept', sha256: 'sha-c' },
    ]);
    expect(tallyOf(listed, choices)).toEqual({ total: 3, accepted: 2, declined: 0, decided: 2, left: 1 });
  });

  it('ignores a choice of a change no longer listed', () => {
    expect(decisionsOf(listed, { gone: 'decline' })).toEqual([]);
    expect(tallyOf(listed, { gone: 'decline' }).decided).toBe(0);
  });

  it.each([
    ['a decision in the desktop', { desktop: true, busy: false, frozen: false }, 1, true],
    ['nothing decided', { desktop: true, busy: false, frozen: false }, 0, false],
    ['busy', { desktop: true, busy: true, frozen: false }, 1, false],
    ['frozen', { desktop: true, busy: false, frozen: true }, 1, false],
    ['outside the desktop', { desktop: false, busy: false, frozen: false }, 1, false],
  ])('%s: sendable %s', (_, rules, decided, expected) => {
    expect(canSend({ total: 2, accepted: decided, declined: 0, decided, left: 2 - decided }, rules)).toBe(expected);
  });

  it('a stale refusal keeps the declines and the other accepts and marks only the listed changes', () => {
    const next = afterStale({ a: 'accept', b: 'decline', c: 'accept' }, { d: 'earlier' }, [
      { id: 'a', message: 'a.html changed since the audit.' },
      { id: 'b', message: 'b.html isn’t there any more.' },
    ]);
    expect(next.choices).toEqual({ b: 'decline', c: 'accept' });
    expect(next.conflicts).toEqual({ a: 'a.html changed since the audit.', b: 'b.html isn’t there any more.', d: 'earlier' });
  });

  it.each([
    ['a stale refusal', { code: 'stale', message: 'm', details: { changes: [{ id: 'a', file: 'a.html', reason: 'changed', message: 'x' }, { id: 3 }, 'junk'] } }, [{ id: 'a', message: 'x' }]],
    ['another code', { code: 'changed', details: { changes: [{ id: 'a', message: 'x' }] } }, []],
    ['no details', { code: 'stale' }, []],
    ['a text', 'stale', []],
  ])('the conflicts marked after %s', (_, error, expected) => {
    const marked = afterStale({ a: 'accept' }, {}, staleChanges(error)).conflicts;
    expect(Object.entries(marked).map(([id, message]) => ({ id, message }))).toEqual(expected);
  });
});

describe('the button, its hint and the toast', () => {
  const tally = (accepted: number, declined: number, left: number) => ({ total: accepted + declined + left, accepted, declined, decided: accepted + declined, left });

  it.each([
    [tally(1, 0, 0), true, 'Commit 1 change', 'Commits to a new orvanta/visibility branch. Your live site doesn’t change.'],
    [tally(2, 1, 1), true, 'Commit 2 changes', 'Commits to a new orvanta/visibility branch. Your live site doesn’t change. 1 undecided stays waiting.'],
    [tally(1, 0, 2), false, 'Write 1 change', 'Writes into /home/ana/site. It goes live when you upload your site. 2 undecided stay waiting.'],
    [tally(3, 0, 0), false, 'Write 3 changes', 'Writes into /home/ana/site. It goes live when you upload your site.'],
    [tally(0, 2, 1), true, 'Save decisions', 'Declined changes aren’t proposed again.'],
    [tally(0, 0, 2), true, 'Commit changes', 'Accept or decline a change to continue. Nothing is written until you press Commit.'],
    [tally(0, 0, 2), false, 'Write changes', 'Accept or decline a change to continue. Nothing is written until you press Write.'],
  ])('%j git %s: %s', (t, git, button, hint) => {
    expect(buttonText(buttonKind(t, git))).toBe(button);
    expect(hintText(t, git, '/home/ana/site')).toBe(hint);
  });

  it.each([
    [{ kind: 'commit', branch: 'orvanta/visibility-0a1b', accepted: ['a'] }, 'Committed 1 change to orvanta/visibility-0a1b', 'orvanta/visibility-0a1b'],
    [{ kind: 'commit', branch: 'orvanta/visibility-0a1b', accepted: ['a', 'b'] }, 'Committed 2 changes to orvanta/visibility-0a1b', 'orvanta/visibility-0a1b'],
    [{ kind: 'write', accepted: ['a'] }, 'Wrote 1 change into /home/ana/site', null],
    [{ kind: 'none', accepted: [], declined: ['a'] }, 'Saved your decisions', null],
    [{ kind: 'commit', branch: null, accepted: ['a'] }, 'Saved your decisions', null],
    [null, 'Saved your decisions', null],
  ])('%j', (result, text, branch) => {
    const toast = applyToastOf(result);
    expect(toastText(toast, '/home/ana/site')).toBe(text);
    expect(toast.kind === 'commit' ? toast.branch : null).toBe(branch);
  });
});

describe('the score a change counts toward', () => {
  const checks = [
    { id: 'seo.title', score: 'seo' },
    { id: 'aeo.jsonld', score: 'aeo' },
  ];
  it.each([
    ['the first of its checks found in the audit', ['aeo.llmstxt', 'aeo.jsonld', 'seo.title'], 'aeo'],
    ['none found', ['seo.gone'], null],
    ['no checks', [], null],
  ])('%s', (_, checkIds, score) => {
    expect(changeScore({ checkIds }, checks)).toBe(score);
  });
});

describe('reading what the desktop sends', () => {
  it('reads a review state of wrong types as empty, never throwing', () => {
    expect(readReviewState(null)).toEqual({ proposals: [] });
    const read = readReviewState({
      proposals: [
        'junk',
        { snapshotId: '' },
        { snapshotId: 's1', git: 'yes', pending: -2, proposedAt: 'soon', changes: [{ id: 'a', checkIds: ['x', 3], fits: 'no' }, { title: 'no id' }] },
      ],
    });
    expect(read.proposals).toHaveLength(1);
    const p = read.proposals[0]!;
    expect([p.git, p.pending, p.proposedAt, p.branch]).toEqual([false, 0, null, null]);
    expect(p.changes.map((c) => [c.id, c.checkIds, c.fits])).toEqual([['a', ['x'], undefined]]);
  });

  it('takes the check ids from checkId only when checkIds isn’t a list', () => {
    const read = readReviewState({ proposals: [{ snapshotId: 's', changes: [{ id: 'a', checkId: 'seo.x' }, { id: 'b', checkId: 'seo.y', checkIds: [] }] }] });
    expect(read.proposals[0]!.changes.map((c) => c.checkIds)).toEqual([['seo.x'], []]);
  });

  it('reads a panel view’s summary of wrong types as empty', () => {
    expect(readProposalSummary('x')).toMatchObject({ snapshotId: null, pending: 0, points: 0, changes: [] });
    const s = readProposalSummary({ snapshotId: 's1', pending: 2, points: 4.5, changes: [{ id: 'a', points: -1 }, 7] });
    expect([s.pending, s.points, s.count, s.changes.map((c) => c.points)]).toEqual([2, 0, 1, [null]]);
  });
});
