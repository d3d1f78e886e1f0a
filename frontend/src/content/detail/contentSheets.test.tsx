import { screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { getPlace, loadUiState } from '../../state/uiState';
import { FakeService, json } from '../../test/fakeService';
import { contentRecord, contentRevision } from '../../test/content';
import { renderInPanels, WorkspaceNotice } from '../../test/panels';
import { projectRecord } from '../../test/projects';
import { freshPage, sessionFor, stubResizeObserver } from '../../test/reset';
import { readContentRecord } from './contentParts';
import { useContentSheets } from './contentSheets';

let service: FakeService;

const REVISION = contentRevision({ version: 3 });

const record = (fields: Record<string, unknown> = {}) => contentRecord({ version: 3, ...fields });

function Opener() {
  const sheets = useContentSheets();
  return (
    <button type="button" onClick={() => sheets.openDetail('c1', projectRecord('p1', 'Tea shop'), 'u1')}>
      Open post
    </button>
  );
}

async function openPost() {
  const user = renderInPanels(
    <>
      <Opener />
      <WorkspaceNotice />
    </>,
  );
  await user.click(screen.getByRole('button', { name: 'Open post' }));
  return user;
}

beforeEach(async () => {
  const orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  await loadUiState();
  stubResizeObserver();
  service = new FakeService().install();
  service.on('GET', '/projects/p1/publications', () => json(200, { items: [], nextCursor: null }));
  service.on('GET', '/projects/p1/content/labels', () => json(200, { items: [] }));
  service.on('GET', '/social/destinations', () => json(200, { items: [], nextCursor: null }));
});

describe('reading content records', () => {
  it('keeps a well-formed record as it is and reads the same answer to the same record', () => {
    const answer = record({ reviews: [{ id: 'v1', revisionId: 'r3', variantKey: 'shared', reviewedAt: '2026-03-02T10:00:00Z' }] });
    const read = readContentRecord(answer);
    expect(read).toEqual(answer);
    expect(readContentRecord(answer)).toBe(read);
  });

  it.each([
    ['no object', 'c1', undefined],
    ['no id', record({ id: undefined }), undefined],
    ['a version as text', record({ version: '3' }), undefined],
    ['an empty current revision', record({ currentRevision: {} }), undefined],
    ['a current revision as text', record({ currentRevision: 'r3' }), undefined],
    ['reviews not a list', record({ reviews: { shared: true } }), { reviews: [] }],
    ['reviews of wrong kinds', record({ reviews: [null, { variantKey: 5 }, { revisionId: 'r3', variantKey: 'shared', reviewedAt: 'x' }] }), { reviews: [{ id: '', revisionId: 'r3', variantKey: 'shared', reviewedAt: 'x' }] }],
    ['variants not an object', record({ currentRevision: { ...REVISION, variants: null } }), { currentRevision: { ...REVISION, variants: {} } }],
    [
      'copies of wrong kinds',
      record({ currentRevision: { ...REVISION, variants: { shared: 'text', tiktok: { body: 5, media: [null, { mediaId: 'm1', altText: 2 }], linkUrl: 7 } } } }),
      { currentRevision: { ...REVISION, variants: { tiktok: { body: '', media: [{ mediaId: 'm1', altText: '' }] } } } },
    ],
    ['labels not a list', record({ labels: 'tea', contentType: 'reel', archivedAt: 5 }), { labels: [], contentType: null, archivedAt: null }],
  ])('%s', (_name, answer, expected) => {
    const read = readContentRecord(answer);
    if (expected === undefined) expect(read).toBeUndefined();
    else expect(read).toMatchObject(expected);
  });
});

describe('a post’s detail with odd answers', () => {
  it.each([
    ['an empty current revision', record({ currentRevision: {} }), 'refused'],
    ['no current revision', record({ currentRevision: undefined }), 'refused'],
    ['an answer that is a list', [record()], 'refused'],
    ['null', null, 'refused'],
    ['reviews not a list', record({ reviews: { find: 1 } }), 'shown'],
    ['reviews holding nulls', record({ reviews: [null, 5] }), 'shown'],
    ['variants null', record({ currentRevision: { ...REVISION, variants: null } }), 'shown'],
    ['copies of wrong kinds', record({ currentRevision: { ...REVISION, variants: { shared: { body: { text: 'x' }, media: [null, 4, { mediaId: 'm1' }] }, tiktok: null } } }), 'shown'],
    ['labels and times of wrong kinds', record({ labels: { a: 1 }, updatedAt: [], sessionId: 9, contentType: 4 }), 'shown'],
  ])('%s: the sheet draws (%s)', async (_name, answer, outcome) => {
    service.on('GET', '/content/c1', () => json(200, answer));
    await openPost();
    if (outcome === 'refused') {
      await screen.findByText('Could not load this item');
      expect(screen.getByRole('button', { name: 'Retry detail' })).toBeInTheDocument();
    } else {
      await screen.findByRole('heading', { name: 'Green tea', level: 3 });
      expect(screen.getByText('Not checked')).toBeInTheDocument();
      expect(screen.getByRole('button', { name: 'Check this post' })).toBeInTheDocument();
    }
  });
});

describe('an earlier version with odd answers', () => {
  it.each([
    ['an empty revision', {}, 'refused'],
    ['a revision as text', 'r1', 'refused'],
    ['variants as text', { id: 'r1', number: 1, internalTitle: 'Green tea', variants: 'shared' }, 'shown'],
    ['copies of wrong kinds', { id: 'r1', number: 'one', internalTitle: 7, variants: { shared: { body: ['x'], media: 'm1' }, tiktok: 5, threads: { media: [{}, { mediaId: 'm2', altText: null }] } } }, 'shown'],
  ])('%s: the version sheet draws (%s)', async (_name, answer, outcome) => {
    service.on('GET', '/content/c1', () => json(200, record()));
    service.on('GET', '/content/c1/revisions', () => json(200, { items: [{ id: 'r1', number: 1, internalTitle: 'Green tea' }, null, { id: 5 }], nextBefore: 7 }));
    service.on('GET', '/content/c1/revisions/r1', () => json(200, answer));
    const user = await openPost();
    await screen.findByRole('heading', { name: 'Green tea', level: 3 });
    await user.click(screen.getByRole('button', { name: 'Earlier versions' }));
    await user.click(await screen.findByRole('button', { name: 'View version 1' }));
    if (outcome === 'refused') await screen.findByRole('button', { name: 'Try again' });
    else await screen.findByText('Restoring is safe');
    expect(screen.getByRole('button', { name: 'Restore this version' })).toBeInTheDocument();
  });
});

describe('deleting a post', () => {
  const impact = (version: number) => ({ content: record({ version }), blockers: [], publicationImpact: { publicationRequests: 0 } });

  it('keeps the sheet open on a 409, reads the impact again and then deletes with the new version', async () => {
    let version = 3;
    service.on('GET', '/content/c1', () => json(200, record({ version })));
    service.on('GET', '/content/c1/impact', () => json(200, impact(version)));
    let refuse = true;
    service.on('DELETE', '/content/c1', () => (refuse ? json(409, { error: 'version_conflict', message: 'changed' }) : new Response(null, { status: 204 })));
    const user = await openPost();
    await screen.findByRole('heading', { name: 'Green tea', level: 3 });
    // The detail reads the impact for its type lock; the sheet reads it once more, fresh.
    await vi.waitFor(() => expect(service.callsTo('/content/c1/impact')).toHaveLength(1));
    await user.click(screen.getByRole('button', { name: 'Delete' }));
    await screen.findByRole('heading', { name: 'Delete “Green tea” permanently?' });
    const remove = screen.getByRole('button', { name: 'Delete content' });
    await vi.waitFor(() => expect(remove).toBeEnabled());
    expect(service.callsTo('/content/c1/impact')).toHaveLength(2);

    version = 4;
    await user.click(remove);
    await screen.findByText('Saved content or its dependencies changed. Review the latest state before retrying.');
    expect(screen.getByRole('heading', { name: 'Delete “Green tea” permanently?' })).toBeInTheDocument();
    expect(screen.getByTestId('notice')).toBeEmptyDOMElement();
    expect(getPlace('u1')?.postId).toBe('c1');

    refuse = false;
    const reads = service.callsTo('/content/c1/impact').length;
    await user.click(screen.getByRole('button', { name: 'Reload impact' }));
    await vi.waitFor(() => expect(service.callsTo('/content/c1/impact')).toHaveLength(reads + 1));
    await vi.waitFor(() => expect(screen.getByRole('button', { name: 'Delete content' })).toBeEnabled());
    await user.click(screen.getByRole('button', { name: 'Delete content' }));
    await vi.waitFor(() => expect(screen.getByTestId('notice')).toHaveTextContent('Deleted “Green tea”. Media files were not deleted.'));
    const sent = service.calls.filter((c) => c.method === 'DELETE').map((c) => c.body);
    expect(sent).toEqual([
      { version: 3, internalTitle: 'Green tea' },
      { version: 4, internalTitle: 'Green tea' },
    ]);
    await vi.waitFor(() => expect(screen.queryByRole('heading', { name: /Delete “Green tea”/ })).toBeNull());
    expect(screen.queryByRole('heading', { name: 'Green tea', level: 3 })).toBeNull();
    expect(getPlace('u1')?.postId).toBeUndefined();
  });

  it('keeps the button off while the impact names blockers', async () => {
    service.on('GET', '/content/c1', () => json(200, record()));
    service.on('GET', '/content/c1/impact', () =>
      json(200, { ...impact(3), blockers: [{ code: 'publishing', message: 'A publication is being sent.' }], publicationImpact: { publicationRequests: 2 } }),
    );
    const user = await openPost();
    await screen.findByRole('heading', { name: 'Green tea', level: 3 });
    await user.click(screen.getByRole('button', { name: 'Delete' }));
    await screen.findByText('A publication is being sent.');
    expect(screen.getByText('2 requests from your agent to publish this content are waiting for review. Deleting closes them; nothing is sent.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Delete content' })).toBeDisabled();
  });
});

describe('checking a post', () => {
  const READINESS = '/content/c1/revisions/r3/variants/shared/readiness';
  const REVIEW = '/content/c1/revisions/r3/variants/shared/review';
  const ready = (fields: Record<string, unknown> = {}) => ({
    ready: true,
    version: 3,
    dependencyToken: 'dep-1',
    internalTitle: 'Green tea',
    copy: { body: 'Fresh leaves', media: [] },
    blockers: [],
    review: null,
    ...fields,
  });

  async function openCheck(readiness: Record<string, unknown>) {
    service.on('GET', '/content/c1', () => json(200, record()));
    service.on('GET', READINESS, () => json(200, readiness));
    const user = await openPost();
    await screen.findByRole('heading', { name: 'Green tea', level: 3 });
    await user.click(screen.getByRole('button', { name: 'Check this post' }));
    await vi.waitFor(() => expect(service.callsTo(READINESS)).toHaveLength(1));
    const confirm = await screen.findByRole('checkbox', { name: 'I checked the All channels copy and its media.' });
    // The copy the readiness answered shows beside the detail's own preview.
    await vi.waitFor(() => expect(screen.getAllByText('Fresh leaves')).toHaveLength(2));
    return { user, confirm };
  }

  it.each([
    ['not ready', ready({ ready: false }), false, 'Mark as checked'],
    ['ready but blocked', ready({ blockers: [{ code: 'media', message: 'A file is missing.' }] }), false, 'Mark as checked'],
    ['already checked', ready({ review: { reviewedAt: '2026-03-02T10:00:00Z' } }), false, 'Checked'],
    ['ready', ready(), true, 'Mark as checked'],
  ])('%s: the confirmation can be ticked: %s', async (_name, readiness, tickable, button) => {
    const { confirm } = await openCheck(readiness);
    if (tickable) expect(confirm).toBeEnabled();
    else expect(confirm).toBeDisabled();
    expect(screen.getByRole('button', { name: button })).toBeDisabled();
    if (readiness.blockers.length > 0) expect(screen.getByText('A file is missing.')).toBeInTheDocument();
    if (readiness.review !== null) expect(confirm).toBeChecked();
  });

  it('checks the copy the post has when it has no shared one', async () => {
    const tiktokOnly = { ...REVISION, variants: { tiktok: { body: 'Fresh leaves', media: [] } } };
    const tiktokReadiness = '/content/c1/revisions/r3/variants/tiktok/readiness';
    service.on('GET', '/content/c1', () => json(200, record({ currentRevision: tiktokOnly })));
    service.on('GET', tiktokReadiness, () => json(200, ready()));
    const user = await openPost();
    await screen.findByRole('heading', { name: 'Green tea', level: 3 });
    await user.click(screen.getByRole('button', { name: 'Check this post' }));
    await screen.findByRole('checkbox', { name: 'I checked the TikTok copy and its media.' });
    expect(service.callsTo(tiktokReadiness)).toHaveLength(1);
    expect(service.callsTo(READINESS)).toHaveLength(0);
  });

  it('draws a readiness of odd kinds and never lets it be confirmed', async () => {
    service.on('GET', '/content/c1', () => json(200, record()));
    service.on('GET', READINESS, () => json(200, { ready: 'yes', version: 3, dependencyToken: 'dep-1', copy: 'Fresh', blockers: 'none', review: 5 }));
    const user = await openPost();
    await screen.findByRole('heading', { name: 'Green tea', level: 3 });
    await user.click(screen.getByRole('button', { name: 'Check this post' }));
    const confirm = await screen.findByRole('checkbox', { name: 'I checked the All channels copy and its media.' });
    await vi.waitFor(() => expect(screen.getByText('No caption')).toBeInTheDocument());
    expect(confirm).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Mark as checked' })).toBeDisabled();
  });

  it('sends the readiness’s version and token, and unticks the confirmation when refused', async () => {
    let answer = () => json(409, { error: 'review_dependencies_changed', message: 'changed' });
    service.on('POST', REVIEW, () => answer());
    const { user, confirm } = await openCheck(ready());
    await user.click(confirm);
    await user.click(screen.getByRole('button', { name: 'Mark as checked' }));
    await screen.findByText('The exact revision or its media changed. Refresh readiness, review the current selection and acknowledge it again.');
    expect(confirm).not.toBeChecked();
    expect(screen.getByRole('button', { name: 'Mark as checked' })).toBeDisabled();

    answer = () => json(201, { id: 'v1', revisionId: 'r3', variantKey: 'shared', reviewedAt: '2026-03-02T10:00:00Z' });
    await user.click(confirm);
    await user.click(screen.getByRole('button', { name: 'Mark as checked' }));
    await screen.findByRole('button', { name: 'Checked' });
    expect(screen.getByRole('button', { name: 'Checked' })).toBeDisabled();
    expect(confirm).toBeDisabled();
    expect(service.callsTo(REVIEW).map((c) => c.body)).toEqual([
      { version: 3, dependencyToken: 'dep-1', acknowledged: true },
      { version: 3, dependencyToken: 'dep-1', acknowledged: true },
    ]);
  });
});
