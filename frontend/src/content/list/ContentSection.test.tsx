import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { ProjectPanels } from '../../panels/ProjectPanels';
import { StackSheet } from '../../panels/StackSheet';
import { loadUiState, getPlace, updatePlace } from '../../state/uiState';
import { FakeService, json } from '../../test/fakeService';
import { contentRecord } from '../../test/content';
import { projectRecord } from '../../test/projects';
import { freshPage, sessionFor } from '../../test/reset';
import { ProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { WorkspaceContexts } from '../../workspace/WorkspaceContexts';
import { ContentSection } from './ContentSection';
import { resetPlaceRestoreForTests } from './placeRestore';
import { SEARCH_DELAY_MS } from './useContentList';

let service: FakeService;

const LIST = '/projects/p1/content';

function post(id: string, title: string, fields: Record<string, unknown> = {}) {
  return {
    id,
    projectId: 'p1',
    version: 3,
    contentType: 'post',
    labels: [],
    internalTitle: title,
    thumbMediaId: null,
    reviewRecorded: false,
    archivedAt: null,
    updatedAt: '2026-03-01T10:00:00Z',
    ...fields,
  };
}

function mount(view?: 'list' | 'board') {
  if (view !== undefined) window.localStorage.setItem('orvanta.content-view.p1', view);
  return render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <WorkspaceContexts>
          <StackSheet isMobile={false} labels={{ close: 'Close panel', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
            <ProjectPanels>
              <ContentSection project={projectRecord('p1', 'Tea shop')} userId="u1" />
            </ProjectPanels>
          </StackSheet>
        </WorkspaceContexts>
      </ProjectWorkspace>
    </I18nProvider>,
  );
}

/** The searches the list read was sent with, in order. */
const searches = () => service.calls.filter((c) => c.path.startsWith(`${LIST}?`)).map((c) => new URL(c.path, 'http://x').searchParams.get('search'));

beforeEach(async () => {
  const orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  await loadUiState();
  resetPlaceRestoreForTests();
  service = new FakeService().install();
  service.on('GET', LIST, () => json(200, { items: [post('c1', 'Green tea')], nextCursor: null }));
  service.on('GET', '/projects/p1/publications', () => json(200, { items: [], nextCursor: null }));
  service.on('GET', '/projects/p1/content/labels', () => json(200, { items: [] }));
  service.on('GET', '/social/destinations', () => json(200, { items: [], nextCursor: null }));
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('searching the content list', () => {
  it('sends one read, 250 ms after the last key, and none for the keys before it', async () => {
    mount('list');
    await vi.waitFor(() => expect(searches()).toEqual(['']));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const box = screen.getByRole('searchbox', { name: 'Search titles' });
    for (const text of ['t', 'te', 'tea ']) {
      fireEvent.change(box, { target: { value: text } });
      await act(async () => {
        vi.advanceTimersByTime(SEARCH_DELAY_MS - 50);
      });
    }
    // 200 ms after the last key: still nothing sent.
    await act(async () => {
      vi.advanceTimersByTime(49);
    });
    expect(searches()).toEqual(['']);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    vi.useRealTimers();
    await vi.waitFor(() => expect(searches()).toEqual(['', 'tea']));
    await new Promise((settle) => setTimeout(settle, SEARCH_DELAY_MS * 2));
    expect(searches()).toEqual(['', 'tea']);
  });
});

describe('the remembered place', () => {
  it('opens the remembered post once per page life', async () => {
    service.on('GET', '/content/c1', () => json(200, contentRecord({ version: 3 })));
    updatePlace('u1', { projectId: 'p1', section: 'content', postId: 'c1' });
    mount();
    await screen.findByRole('heading', { name: 'Green tea', level: 3 });
    expect(service.callsTo('/content/c1')).toHaveLength(1);

    // The section shows again later in the same page life, with a post remembered again.
    cleanup();
    updatePlace('u1', { projectId: 'p1', section: 'content', postId: 'c1' });
    mount();
    await vi.waitFor(() => expect(searches().length).toBeGreaterThanOrEqual(2));
    await screen.findByText('Green tea');
    await new Promise((settle) => setTimeout(settle, 100));
    expect(service.callsTo('/content/c1')).toHaveLength(1);
    expect(screen.queryByRole('heading', { name: 'Green tea', level: 3 })).toBeNull();
  });

  it('opens nothing when the place names another project, and forgets the post when its sheet closes', async () => {
    service.on('GET', '/content/c1', () => json(200, contentRecord({ version: 3 })));
    updatePlace('u1', { projectId: 'p2', section: 'content', postId: 'c9' });
    mount('list');
    await screen.findByText('Green tea');
    await new Promise((settle) => setTimeout(settle, 100));
    expect(service.calls.some((c) => c.path.startsWith('/content/'))).toBe(false);

    fireEvent.click(screen.getByText('Green tea'));
    await screen.findByRole('heading', { name: 'Green tea', level: 3 });
    expect(getPlace('u1')?.postId).toBe('c1');
    fireEvent.click(screen.getByRole('button', { name: 'Close panel' }));
    await vi.waitFor(() => expect(getPlace('u1')?.postId).toBeUndefined());
  });
});

describe('list rows', () => {
  const PUBLISHED = {
    id: 'j1',
    projectId: 'p1',
    contentId: 'c1',
    title: 'Green tea',
    dueAt: null,
    timeZone: 'UTC',
    summary: 'published',
    version: 1,
    targets: [
      { id: 't1', provider: 'tiktok', state: 'published' },
      { id: 't2', provider: 'youtube', state: 'published' },
      { id: 't3', provider: 'mastodon', state: 'published' },
    ],
  };

  beforeEach(() => {
    let n = 0;
    vi.stubGlobal('URL', Object.assign(class extends URL {}, { createObjectURL: () => `blob:thumb-${++n}`, revokeObjectURL: () => {} }));
    service.on('GET', LIST, () => json(200, { items: [post('c1', 'Green tea', { thumbMediaId: 'm1' }), post('c2', 'Just words')], nextCursor: null }));
    service.on('GET', '/projects/p1/publications', () => json(200, { items: [PUBLISHED], nextCursor: null }));
    service.on('GET', '/media/m1/file', () => new Response(new Uint8Array([0x89, 0x50, 0x4e, 0x47]), { headers: { 'Content-Type': 'image/png' } }));
  });

  it.each(['board', 'list'] as const)('show the thumbnail and the platforms’ names on the %s', async (view) => {
    mount(view);
    const row = async (title: string) => {
      const text = await screen.findByText(title);
      return text.closest<HTMLElement>(view === 'board' ? '[data-post-card]' : '[data-row-id]')!;
    };
    const pictured = await row('Green tea');
    await vi.waitFor(() => expect(pictured.querySelector('[data-post-thumb="m1"] img')).toHaveAttribute('src', 'blob:thumb-1'));
    await within(pictured).findByText('TikTok, YouTube, mastodon');
    // A post without media keeps its icon and reads no file.
    const plain = await row('Just words');
    expect(plain.querySelector('[data-post-thumb=""]')).not.toBeNull();
    expect(plain.querySelector('img')).toBeNull();
    expect(service.calls.filter((c) => c.path.startsWith('/media/')).map((c) => c.path)).toEqual(['/media/m1/file']);
  });
});

describe('odd list answers', () => {
  it.each([
    ['no items', {}],
    ['items not a list', { items: { c1: post('c1', 'x') }, nextCursor: 5 }],
    ['rows of every wrong kind', { items: [null, 7, 'c1', [], { id: 5, version: 1 }, { id: 'c3' }], nextCursor: null }],
    [
      'fields of wrong kinds',
      {
        items: [post('c1', 'Odd one', { labels: 'tea', contentType: 'reel', thumbMediaId: 9, archivedAt: 1, updatedAt: { at: 1 }, internalTitle: ['x'] }), post('c2', 'Kept row')],
        nextCursor: {},
      },
    ],
    ['an answer that is no object', 'fine'],
  ])('%s: the list still draws', async (_name, answer) => {
    service.on('GET', LIST, () => json(200, answer));
    for (const view of ['board', 'list'] as const) {
      mount(view);
      if (JSON.stringify(answer).includes('Kept row')) await screen.findByText('Kept row');
      else await screen.findByText('No content yet');
      expect(screen.getByRole('heading', { name: 'Content' })).toBeInTheDocument();
      cleanup();
    }
  });
});
