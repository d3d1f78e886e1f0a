import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { COOLDOWN_MS, ProjectPanels } from '../../panels/ProjectPanels';
import { StackSheet } from '../../panels/StackSheet';
import type { SessionSnapshot } from '../../sessions/client';
import { SessionPanel } from '../../studio/panel/SessionPanel';
import { fakeSnapshot, type FakeOrvanta } from '../../test/fakeOrvanta';
import { FakeService, json } from '../../test/fakeService';
import { freshPage, sessionFor } from '../../test/reset';
import { ProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { useOpenReviewSheet } from './ReviewSheet';
import { resetVisibilityStoresForTests } from '../stores';
import { VisibilityToastHost, visibilityToasts } from '../toast';

const LABELS = { close: 'Close panel', back: 'Back to parent', expand: 'Change panel width', fullscreen: 'Fill available width' };
const FOLDER = '/home/ana/site';

type Obj = Record<string, unknown>;

function keptChange(id: string, fields: Obj = {}): Obj {
  return {
    id,
    checkId: `seo.${id}`,
    checkIds: [`seo.${id}`],
    title: `Fix ${id}`,
    summary: '',
    why: `Why ${id}`,
    what: `What ${id}`,
    impact: 'high',
    points: 4,
    op: 'modify',
    file: `${id}.html`,
    baseSha256: 'b'.repeat(64),
    sha256: `sha-${id}`,
    state: 'pending',
    fits: true,
    ...fields,
  };
}

function reviewProposal(snapshotId: string, fields: Obj = {}): Obj {
  const changes = (fields.changes as Obj[] | undefined) ?? [keptChange('a'), keptChange('b'), keptChange('c')];
  return {
    snapshotId,
    sessionId: 's1',
    proposedAt: Date.UTC(2026, 11, 14, 9),
    siteFolder: FOLDER,
    git: true,
    branch: 'main',
    head: 'c0ffee',
    state: 'pending',
    pending: changes.filter((c) => c.state === 'pending').length,
    digest: `digest-${snapshotId}`,
    sameFolder: true,
    applied: [],
    changes,
    ...fields,
  };
}

let fake: FakeOrvanta;
let proposals: Obj[];

function page(children: ReactNode) {
  return (
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <StackSheet isMobile={false} labels={LABELS}>
          <ProjectPanels>
            {children}
            <VisibilityToastHost />
          </ProjectPanels>
        </StackSheet>
      </ProjectWorkspace>
    </I18nProvider>
  );
}

function Opener({ snapshotId }: { snapshotId?: string | undefined }) {
  const open = useOpenReviewSheet({ id: 'p1', name: 'Acme' });
  return (
    <button type="button" onClick={() => open(snapshotId)}>
      Open review
    </button>
  );
}

const sheet = () => within(document.querySelector<HTMLElement>('[data-review-sheet]')!);
const card = (id: string) => within(document.querySelector<HTMLElement>(`[data-change="${id}"]`)!);
// The stack takes no close for a moment after a change: the clock is moved past it.
const cooldown = () => act(() => void vi.advanceTimersByTime(COOLDOWN_MS));

async function openReview(snapshotId?: string) {
  const user = userEvent.setup();
  render(page(<Opener snapshotId={snapshotId} />));
  await user.click(screen.getByRole('button', { name: 'Open review' }));
  await waitFor(() => expect(document.querySelector('[data-review-sheet],[data-review-empty],[data-project-panel] [data-slot="notice"]')).not.toBeNull());
  await cooldown();
  return user;
}

beforeEach(() => {
  fake = freshPage();
  fake.seed('session.json', { session: sessionFor('u1') });
  resetVisibilityStoresForTests();
  visibilityToasts.set(null);
  vi.useFakeTimers({ toFake: ['Date'], shouldAdvanceTime: true });
  proposals = [reviewProposal('s1')];
  fake.handlers.set('visibility_state', () => ({ projectId: 'p1', config: null, folder: null, folderError: null, pending: 3, proposals, declined: [], dismissed: [] }));
  new FakeService()
    .on('GET', '/projects/p1/visibility/snapshots', () => json(200, { items: [{ id: 'audit-1' }] }))
    .on('GET', '/projects/p1/visibility/snapshots/audit-1', () => json(200, { id: 'audit-1', checks: [{ id: 'seo.a', score: 'seo' }] }))
    .install();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('deciding and sending', () => {
  it('sends two accepts and leaves the undecided change waiting; the toast names the branch', async () => {
    fake.handlers.set('visibility_apply', (args) => ({ snapshotId: 's1', kind: 'commit', accepted: ['a', 'c'], declined: [], branch: 'orvanta/visibility-20261214', commit: 'abc', at: 1, digest: 'new', args }));
    const user = await openReview();
    expect(sheet().getByRole('heading', { name: /^Audit · / })).toBeInTheDocument();
    expect(sheet().getByText(/Your current branch \(main\) and your live site stay as they are/)).toBeInTheDocument();
    // The score the undecided change counts toward, from the latest audit.
    await waitFor(() => expect(card('a').getByText('SEO score · High impact')).toBeInTheDocument());
    expect(sheet().getByRole('button', { name: 'Commit changes' })).toBeDisabled();

    await user.click(card('a').getByRole('button', { name: 'Accept' }));
    await user.click(card('c').getByRole('button', { name: 'Accept' }));
    expect(sheet().getByText('2 of 3 decided')).toBeInTheDocument();
    expect(sheet().getByText('2 accepted · 0 declined')).toBeInTheDocument();
    expect(sheet().getByText('1 change left to decide')).toBeInTheDocument();
    expect(document.querySelector('[data-review-hint]')).toHaveTextContent('Commits to a new orvanta/visibility branch. Your live site doesn’t change. 1 undecided stays waiting.');

    await user.click(screen.getByRole('button', { name: 'Commit 2 changes' }));
    await waitFor(() => expect(fake.callsOf('visibility_apply')).toHaveLength(1));
    expect(fake.callsOf('visibility_apply')[0]!.args).toEqual({
      projectId: 'p1',
      snapshotId: 's1',
      digest: 'digest-s1',
      decisions: [
        { changeId: 'a', decision: 'accept', sha256: 'sha-a' },
        { changeId: 'c', decision: 'accept', sha256: 'sha-c' },
      ],
    });
    await waitFor(() => expect(document.querySelector('[data-visibility-toast]')).toHaveTextContent('Committed 2 changes to orvanta/visibility-20261214'));
    await waitFor(() => expect(document.querySelector('[data-review-sheet]')).toBeNull());
    await user.click(screen.getByRole('button', { name: 'Copy branch name' }));
    await waitFor(() => expect(document.querySelector('[data-visibility-toast]')).toHaveTextContent('Branch name copied'));
    expect(await navigator.clipboard.readText()).toBe('orvanta/visibility-20261214');
    // The review state is read again after the apply.
    expect(fake.callsOf('visibility_state').length).toBeGreaterThanOrEqual(2);
  });

  it('keeps the declines and other accepts after a stale refusal and marks only the listed change', async () => {
    fake.failing.set('visibility_apply', {
      code: 'stale',
      message: '1 accepted change no longer fits the site folder, so nothing was written.',
      details: { changes: [{ id: 'a', file: 'a.html', reason: 'changed', message: 'a.html changed in the latest commit since the audit.' }] },
    });
    const user = await openReview();
    await user.click(card('a').getByRole('button', { name: 'Accept' }));
    await user.click(card('b').getByRole('button', { name: 'Decline' }));
    await user.click(card('c').getByRole('button', { name: 'Accept' }));
    await user.click(screen.getByRole('button', { name: 'Commit 2 changes' }));

    await waitFor(() => expect(document.querySelector('[data-review-refused]')).toHaveTextContent('Some accepted changes no longer fit their files.'));
    expect(card('a').getByText('a.html changed in the latest commit since the audit.')).toBeInTheDocument();
    expect(card('a').getByRole('button', { name: 'Accept' })).toBeDisabled();
    expect(card('a').getByText('This change no longer fits the file.')).toBeInTheDocument();
    expect(card('b').getByText('Declined')).toBeInTheDocument();
    expect(card('c').getByText('Accepted')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Commit 1 change' })).toBeEnabled();
    expect(document.querySelector('[data-review-sheet]')).not.toBeNull();
  });

  it('reloads and clears every choice when the apply says the review moved on', async () => {
    fake.failing.set('visibility_apply', { code: 'changed', message: 'These changes moved on since you opened the review.' });
    const user = await openReview();
    await user.click(card('b').getByRole('button', { name: 'Decline' }));
    const before = fake.callsOf('visibility_state').length;
    await user.click(screen.getByRole('button', { name: 'Save decisions' }));
    await waitFor(() => expect(document.querySelector('[data-review-refused]')).toHaveTextContent('These changes moved on since you opened the review.'));
    expect(card('b').getByRole('button', { name: 'Decline' })).toBeEnabled();
    expect(fake.callsOf('visibility_state').length).toBeGreaterThan(before);
  });

  it('asks before closing with choices made', async () => {
    const user = await openReview();
    await user.click(card('a').getByRole('button', { name: 'Decline' }));
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(await screen.findByText('Discard unsaved changes?')).toBeInTheDocument();
  });
});

describe('the diff of a change', () => {
  it('shows every line of a new file as added, and the counts of a modified file', async () => {
    proposals = [reviewProposal('s1', { changes: [keptChange('a', { op: 'create', baseSha256: null }), keptChange('b')] })];
    fake.handlers.set('visibility_change', (args) =>
      args.changeId === 'a'
        ? { id: 'a', op: 'create', base: null, baseSource: null, content: 'one\ntwo\n', sha256: 'sha-a', digest: 'digest-s1' }
        : { id: 'b', op: 'modify', base: 'x\ny\nz\n', baseSource: 'head', content: 'x\nY\nz\nw\n', sha256: 'sha-b', digest: 'digest-s1' },
    );
    const user = await openReview();
    expect(card('a').getByText('new file')).toBeInTheDocument();
    await user.click(card('a').getByRole('button', { name: 'Show the change' }));
    await waitFor(() => expect(card('a').getByText(/one\s+two/)).toBeInTheDocument());
    const view = document.querySelector('[data-change="a"] [data-diff-view]')!;
    expect([...view.querySelectorAll('[data-diff]')].map((e) => e.getAttribute('data-diff'))).toEqual(['add']);

    await user.click(card('b').getByRole('button', { name: 'Show the change' }));
    await waitFor(() => expect(card('b').getByText('+2 −1')).toBeInTheDocument());
    await user.click(card('b').getByRole('button', { name: 'Hide the change' }));
    expect(document.querySelector('[data-change="b"] [data-diff-view]')).toBeNull();
  });

  it('says the change moved on when another window re-proposed it, and sends nothing', async () => {
    fake.handlers.set('visibility_change', () => ({ id: 'a', op: 'modify', base: 'x', content: 'new content', sha256: 'sha-a2', digest: 'digest-s1b' }));
    const user = await openReview();
    await user.click(card('a').getByRole('button', { name: 'Show the change' }));
    expect(await card('a').findByText('This change moved on since the review opened.')).toBeInTheDocument();
    expect(fake.callsOf('visibility_apply')).toHaveLength(0);
  });
});

describe('a review that can’t send everything', () => {
  it('freezes when another window decided, and reopens on the proposal as it is now', async () => {
    const user = await openReview();
    await user.click(card('a').getByRole('button', { name: 'Accept' }));
    proposals = [reviewProposal('s1', { digest: 'digest-s1-later', changes: [keptChange('a', { state: 'declined' }), keptChange('b'), keptChange('c')] })];
    act(() => fake.emit('visibility://changed', { projectId: 'p1' }));

    await waitFor(() => expect(document.querySelector('[data-review-frozen="again"]')).not.toBeNull());
    expect(sheet().getByText('These changes moved on')).toBeInTheDocument();
    expect(card('a').queryByRole('button', { name: 'Undo' })).toBeNull();
    expect(card('b').getByRole('button', { name: 'Accept' })).toBeDisabled();
    expect(card('b').getByText('These changes moved on.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Commit 1 change' })).toBeDisabled();

    await user.click(sheet().getByRole('button', { name: 'Review them again' }));
    await waitFor(() => expect(document.querySelector('[data-review-frozen]')).toBeNull());
    expect(document.querySelector('[data-change="a"]')).toBeNull();
    expect(card('b').getByRole('button', { name: 'Accept' })).toBeEnabled();
    expect(sheet().getByText('0 of 2 decided')).toBeInTheDocument();
  });

  it('offers the newer changes when a newer audit replaced them', async () => {
    const user = await openReview();
    proposals = [reviewProposal('s2'), reviewProposal('s1', { state: 'superseded', pending: 0, digest: 'd', changes: [keptChange('a', { state: 'superseded' })] })];
    act(() => fake.emit('visibility://changed', { projectId: 'p1' }));
    await waitFor(() => expect(document.querySelector('[data-review-frozen="newer"]')).not.toBeNull());
    await user.click(sheet().getByRole('button', { name: 'Review the newer changes' }));
    await waitFor(() => expect(document.querySelector('[data-review-sheet="s2"]')).not.toBeNull());
  });

  it('can decline but not accept changes prepared for another site folder', async () => {
    proposals = [reviewProposal('s1', { sameFolder: false, changes: [keptChange('a', { fits: false, misfit: { reason: 'folder', message: 'The site folder changed since the audit.' } }), keptChange('b', { fits: false, misfit: { reason: 'folder', message: '' } })] })];
    const user = await openReview();
    expect(document.querySelector('[data-review-blocked]')).toHaveTextContent('These changes were prepared for ~/site.');
    expect(card('a').getByRole('button', { name: 'Accept' })).toBeDisabled();
    await user.click(card('a').getByRole('button', { name: 'Decline' }));
    expect(screen.getByRole('button', { name: 'Save decisions' })).toBeEnabled();
    expect(card('b').getByText(/^The file changed after the audit/)).toBeInTheDocument();
  });

  it('refuses in a plain browser without calling the desktop', async () => {
    fake.desktop = false;
    await openReview();
    expect(screen.getByText('Only the desktop app can do this.')).toBeInTheDocument();
    expect(fake.callsOf('visibility_state')).toHaveLength(0);
  });

  it('says nothing waits when every change was decided', async () => {
    proposals = [reviewProposal('s1', { state: 'decided', pending: 0, changes: [keptChange('a', { state: 'accepted' })] })];
    await openReview();
    expect(screen.getByText('Nothing waits for you')).toBeInTheDocument();
  });
});

describe('the session panel’s card of a proposal', () => {
  function panelSession(summary: unknown): SessionSnapshot {
    const view = { id: 'v1', name: 'visibility-s2', title: 'Proposed changes', kind: 'visibility', agentId: 'a1', file: null, createdAt: 1, updatedAt: 1, form: null, answer: null, answeredAt: null, delivery: null, savedAssetId: null, visibility: summary };
    return fakeSnapshot({ id: 's1', projectId: 'p1', views: [view] });
  }

  it('shows what waits and opens the review on that audit’s changes', async () => {
    fake.handlers.set('studio_status', () => ({ state: 'stopped' }));
    proposals = [reviewProposal('s1'), reviewProposal('s2')];
    const summary = {
      projectId: 'p1',
      snapshotId: 's2',
      proposedAt: Date.UTC(2026, 11, 14),
      git: true,
      siteUrl: null,
      count: 2,
      pending: 1,
      points: 6,
      state: 'pending',
      changes: [
        { id: 'a', title: 'Add a sitemap', file: 'sitemap.xml', op: 'create', impact: 'high', points: 6, state: 'pending' },
        { id: 'b', title: 'Describe images', file: 'index.html', op: 'modify', impact: 'low', points: 2, state: 'declined' },
      ],
    };
    const user = userEvent.setup();
    render(page(<SessionPanel session={panelSession(summary)} projectName="Acme" expanded={false} onExpandedChange={() => {}} />));
    expect(screen.getByText('1 proposed change waits for you')).toBeInTheDocument();
    expect(document.querySelector('[data-summary-status]')).toHaveTextContent('1 proposed change waits for you · 6 points');
    expect(within(document.querySelector<HTMLElement>('[data-summary-change="b"]')!).getByText('Declined')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Review changes' }));
    await waitFor(() => expect(document.querySelector('[data-review-sheet="s2"]')).not.toBeNull());
  });

  it('reads a summary of wrong types without breaking and offers no review', () => {
    fake.handlers.set('studio_status', () => ({ state: 'stopped' }));
    render(page(<SessionPanel session={panelSession('junk')} projectName="Acme" expanded={false} onExpandedChange={() => {}} />));
    expect(screen.getByText('Every proposed change has been decided.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Review changes' })).toBeNull();
  });
});
