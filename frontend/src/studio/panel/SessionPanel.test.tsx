import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';

import type { SessionSnapshot } from '../../sessions/client';
import { SessionPanel } from './SessionPanel';
import {
  applyPanelEvent,
  framedUrl,
  savedViewIds,
  shownViewId,
  type PanelView,
  type SavedEntry,
} from './panelViews';

const BASE = 'http://127.0.0.1:1234/v/0123456789abcdef0123456789abcdef/';

function view(id: string, kind: string, updatedAt: number, extra: Partial<PanelView> = {}): PanelView {
  const file = `views/${id}.${kind === 'video' ? 'mp4' : kind === 'image' ? 'png' : 'html'}`;
  return {
    id,
    name: id,
    title: `Title ${id}`,
    kind,
    agentId: 'a1',
    file,
    url: BASE + file,
    createdAt: updatedAt,
    updatedAt,
    form: null,
    answer: null,
    answeredAt: null,
    delivery: null,
    savedAssetId: null,
    ...extra,
  };
}

function saved(viewId: string, assetId: string): SavedEntry {
  return { viewId, assetId, title: `Asset ${assetId}`, at: 5, version: 1 };
}

function session(views: PanelView[], savedList: SavedEntry[] = [], viewBase = BASE): SessionSnapshot {
  return {
    id: 's1',
    name: 'Session',
    projectId: 'p1',
    projectName: 'Acme Bikes',
    dir: '/tmp/s1',
    origin: viewBase === '' ? '' : new URL(viewBase).origin,
    viewBase,
    createdAt: 1,
    lastActiveAt: 1,
    agents: [],
    views,
    saved: savedList,
    resumable: [],
    agentAuth: true,
  };
}

describe('which addresses are framed', () => {
  it.each([
    ['a view file', `${BASE}views/report.html`, `${BASE}views/report.html`],
    ['a folder of the view files', `${BASE}views/report/`, `${BASE}views/report/`],
    ['a query and a fragment', `${BASE}views/a.html?x=1#top`, `${BASE}views/a.html?x=1#top`],
    ['dot segments that stay inside', `${BASE}views/x/../a.html`, `${BASE}views/a.html`],
  ])('%s is framed', (_, url, expected) => {
    expect(framedUrl(url, BASE)).toBe(expected);
  });

  it.each([
    ['dot segments out of the key', `${BASE}../other/views/a.html`],
    ['encoded dot segments out of the key', `${BASE}%2e%2e/other/a.html`],
    ['backslashes out of the key', `${BASE}..\\..\\a.html`],
    ['the base itself', BASE],
    ['another port', 'http://127.0.0.1:1235/v/0123456789abcdef0123456789abcdef/views/a.html'],
    ['another key', 'http://127.0.0.1:1234/v/ffffffffffffffffffffffffffffffff/views/a.html'],
    ['another host', 'http://localhost:1234/v/0123456789abcdef0123456789abcdef/views/a.html'],
    ['https', 'https://127.0.0.1:1234/v/0123456789abcdef0123456789abcdef/views/a.html'],
    ['no address', undefined],
    ['an empty address', ''],
    ['a script address', 'javascript:alert(1)'],
  ])('%s is not framed', (_, url) => {
    expect(framedUrl(url, BASE)).toBeNull();
  });

  it.each([
    ['an empty base', '', `${BASE}views/a.html`],
    ['a base that is a prefix of a longer port', 'http://127.0.0.1:12', 'http://127.0.0.1:1234/v/k/views/a.html'],
    ['a base that is a prefix of a longer host', 'http://127.0.0.1', 'http://127.0.0.1.evil.example/v/k/views/a.html'],
    ['a base without a closing slash', 'http://127.0.0.1:1234/v/k', 'http://127.0.0.1:1234/v/kk/views/a.html'],
    ['credentials that move the host', 'http://127.0.0.1:1234/', 'http://127.0.0.1:1234@evil.example/views/a.html'],
    ['a base of another host', 'https://example.com/v/k/', 'https://example.com/v/k/views/a.html'],
    ['a base that is no address', 'not a url/', 'not a url/views/a.html'],
  ])('%s frames nothing', (_, base, url) => {
    expect(framedUrl(url, base)).toBeNull();
  });
});

describe('which tab is shown', () => {
  const views = [view('a', 'page', 10), view('b', 'image', 30), view('c', 'video', 20)];

  it.each([
    ['no views', [], { id: null, seen: -Infinity }, null],
    ['no choice yet: the newest view', views, { id: null, seen: -Infinity }, 'b'],
    ['the person’s choice', views, { id: 'a', seen: 30 }, 'a'],
    ['a view changed after the choice comes forward', [...views.slice(0, 2), view('c', 'video', 31)], { id: 'a', seen: 30 }, 'c'],
    ['a view added after the choice comes forward', [...views, view('d', 'page', 40)], { id: 'a', seen: 30 }, 'd'],
    ['a chosen view that is gone: the newest', views, { id: 'gone', seen: 30 }, 'b'],
    ['a tie goes to the later one in the list', [view('a', 'page', 5), view('b', 'page', 5)], { id: null, seen: -Infinity }, 'b'],
  ])('%s', (_, list, choice, expected) => {
    expect(shownViewId(list, choice)).toBe(expected);
  });
});

describe('session://panel events', () => {
  const before = session([view('a', 'page', 1), view('b', 'image', 2)], [saved('a', 'as1')]);
  const changed = view('b', 'page', 9, { title: 'New title' });

  it.each([
    [
      'a changed view replaces its own in place',
      { sessionId: 's1', reason: 'updated', view: changed },
      ['a', 'b'],
      'New title',
      ['as1'],
    ],
    [
      'a new view is appended',
      { sessionId: 's1', reason: 'created', view: view('c', 'video', 3) },
      ['a', 'b', 'c'],
      'Title b',
      ['as1'],
    ],
    [
      'a saved list replaces the saved list',
      { sessionId: 's1', reason: 'saved', view: { ...changed, savedAssetId: 'as2' }, saved: [saved('a', 'as1'), saved('b', 'as2')] },
      ['a', 'b'],
      'New title',
      ['as1', 'as2'],
    ],
    [
      'an empty saved list empties it',
      { sessionId: 's1', reason: 'saved', view: changed, saved: [] },
      ['a', 'b'],
      'New title',
      [],
    ],
    [
      'saved entries of another shape are dropped',
      { sessionId: 's1', reason: 'saved', saved: [saved('b', 'as3'), { viewId: 4 }, null] },
      ['a', 'b'],
      'Title b',
      ['as3'],
    ],
  ])('%s', (_, payload, ids, titleOfB, assets) => {
    const after = applyPanelEvent(before, payload);
    expect(after.views.map((v) => v.id)).toEqual(ids);
    expect(after.views.find((v) => v.id === 'b')?.title).toBe(titleOfB);
    expect(after.saved.map((s) => s.assetId)).toEqual(assets);
  });

  it.each([
    ['another session', { sessionId: 's2', reason: 'created', view: view('c', 'page', 3), saved: [] }],
    ['no payload', null],
    ['a list', [1, 2]],
    ['a view without an id', { sessionId: 's1', view: { kind: 'page', title: 'x', updatedAt: 1 } }],
    ['a view that is text', { sessionId: 's1', view: 'v1' }],
    ['saved that is not a list', { sessionId: 's1', saved: { viewId: 'a' } }],
  ])('%s changes nothing', (_, payload) => {
    expect(applyPanelEvent(before, payload)).toBe(before);
  });

  it('marks a view saved by its own mark or by an entry of the saved list', () => {
    const s = session(
      [view('a', 'page', 1, { savedAssetId: 'as1' }), view('b', 'images', 2), view('c', 'page', 3, { savedAssetId: '' })],
      [saved('b', 'as2')],
    );
    expect([...savedViewIds(s)].sort()).toEqual(['a', 'b']);
  });
});

function renderPanel(initial: SessionSnapshot, projectName = 'Acme Bikes') {
  const onExpandedChange = vi.fn();
  let update: (s: SessionSnapshot) => void = () => undefined;
  function Host() {
    const [s, setS] = useState(initial);
    const [expanded, setExpanded] = useState(false);
    update = setS;
    return (
      <SessionPanel
        session={s}
        projectName={projectName}
        expanded={expanded}
        onExpandedChange={(next) => {
          onExpandedChange(next);
          setExpanded(next);
        }}
      />
    );
  }
  const result = render(
    <I18nProvider i18n={i18n}>
      <Host />
    </I18nProvider>,
  );
  return { ...result, onExpandedChange, update: (s: SessionSnapshot) => act(() => update(s)) };
}

function tabs() {
  return within(screen.getByRole('tablist', { name: 'Views' })).queryAllByRole('tab');
}

function body(): HTMLElement {
  return document.querySelector('[data-panel-body]') as HTMLElement;
}

describe('the session panel', () => {
  it('shows one tab per view in record order and the newest view first', () => {
    renderPanel(session([view('v3', 'page', 30), view('v1', 'image', 10), view('v2', 'video', 20)]));
    expect(tabs().map((t) => t.getAttribute('data-view-id'))).toEqual(['v3', 'v1', 'v2']);
    expect(tabs().map((t) => t.textContent)).toEqual(['Title v3', 'Title v1', 'Title v2']);
    expect(screen.getByRole('tab', { name: 'Title v3' })).toHaveAttribute('aria-selected', 'true');
    expect(body()).toHaveAttribute('data-view-id', 'v3');
  });

  it('frames a page of the session sandboxed, without same origin, navigation of the top or pop-ups', () => {
    renderPanel(session([view('p', 'page', 1)]));
    const frame = body().querySelector('iframe');
    expect(frame).not.toBeNull();
    expect(frame).toHaveAttribute('src', `${BASE}views/p.html`);
    expect(frame?.getAttribute('sandbox')).toBe('allow-scripts');
    expect(frame).toHaveAttribute('title', 'Title p');
  });

  it.each([
    ['outside the view files', 'http://127.0.0.1:1234/elsewhere.html', BASE],
    ['dot segments out of the key', `${BASE}../../x.html`, BASE],
    ['another port', 'http://127.0.0.1:9999/v/0123456789abcdef0123456789abcdef/views/p.html', BASE],
    ['a session whose server isn’t up', `${BASE}views/p.html`, ''],
  ])('does not frame a page %s', (_, url, base) => {
    renderPanel(session([view('p', 'page', 1, { url })], [], base));
    expect(body().querySelector('iframe')).toBeNull();
    expect(within(body()).getByText('Title p')).toBeInTheDocument();
    expect(within(body()).getByText('This page isn’t in this session’s files, so it isn’t shown.')).toBeInTheDocument();
  });

  it('shows an image and a video with controls from their addresses', async () => {
    renderPanel(session([view('i', 'image', 2), view('m', 'video', 1)]));
    const image = within(body()).getByRole('img', { name: 'Title i' });
    expect(image).toHaveAttribute('src', `${BASE}views/i.png`);
    await userEvent.click(screen.getByRole('tab', { name: 'Title m' }));
    const video = body().querySelector('video');
    expect(video).toHaveAttribute('src', `${BASE}views/m.mp4`);
    expect(video).toHaveAttribute('controls');
    expect(body().querySelector('img')).toBeNull();
  });

  it.each([['studio'], ['something-new']])(
    'shows a view of kind %s by its title and says it isn’t available yet',
    (kind) => {
      renderPanel(session([view('q', kind, 1)]));
      expect(body()).toHaveAttribute('data-view-kind', kind);
      expect(body().querySelector('iframe, img, video')).toBeNull();
      expect(within(body()).getByText('Title q')).toBeInTheDocument();
      expect(within(body()).getByText('This kind of view isn’t available yet.')).toBeInTheDocument();
    },
  );

  it.each([
    ['proposed', { state: 'proposed', files: 2, bytes: 2048 }, 'Needs review'],
    ['refused', { state: 'refused', refusals: [{ path: 'run.sh', kind: 'special', why: 'not a regular file' }] }, 'Can’t install this skill'],
    ['installed for all projects', { state: 'installed', installedAt: Date.now(), installedScope: 'personal' }, /^Installed for all your projects · /],
    ['declined', { state: 'declined' }, 'Declined'],
  ])('shows a %s skill proposal with its state and a way to its review', async (_, proposal, badge) => {
    renderPanel(session([view('q', 'skill', 1, { title: 'seo-audit', file: null, skill: { name: 'seo-audit', agentName: 'Claude', ...proposal } })]));
    expect(body().querySelector('[data-skill-card]')).toHaveAttribute('data-skill-card', proposal.state);
    expect(within(body()).getByText(badge)).toBeInTheDocument();
    expect(within(body()).getByText('seo-audit')).toBeInTheDocument();
    if (proposal.state === 'refused') expect(within(body()).getByText('not a regular file')).toBeInTheDocument();
    if (proposal.state === 'proposed') expect(within(body()).getByText('Claude · 2 files · 2 KB')).toBeInTheDocument();
    expect(within(body()).getByRole('button', { name: 'Review…' })).toBeInTheDocument();
  });

  it.each([
    ['no views', session([])],
    ['lists of another shape', { ...session([]), views: null, saved: { viewId: 'a' } } as unknown as SessionSnapshot],
  ])('says where views appear while there are %s', (_, s) => {
    renderPanel(s);
    expect(tabs()).toEqual([]);
    expect(screen.getByText('Pages, images and videos that agents show appear here.')).toBeInTheDocument();
    expect(document.querySelector('[data-saved-count]')).toBeNull();
  });

  it('keeps the person’s tab until an agent shows something newer, then shows that', async () => {
    const { update } = renderPanel(session([view('a', 'page', 1), view('b', 'image', 2)]));
    await userEvent.click(screen.getByRole('tab', { name: 'Title a' }));
    expect(body()).toHaveAttribute('data-view-id', 'a');
    const withSaved = applyPanelEvent(session([view('a', 'page', 1), view('b', 'image', 2)]), {
      sessionId: 's1',
      reason: 'saved',
      saved: [saved('b', 'x')],
    });
    update(withSaved);
    await screen.findByText('1 saved to Acme Bikes');
    expect(body()).toHaveAttribute('data-view-id', 'a');
    update(applyPanelEvent(withSaved, { sessionId: 's1', reason: 'created', view: view('c', 'video', 3) }));
    await screen.findByRole('tab', { name: 'Title c', selected: true });
    expect(body()).toHaveAttribute('data-view-id', 'c');
  });

  it('loads a page again when its view changes', () => {
    const { update } = renderPanel(session([view('p', 'page', 1)]));
    const first = body().querySelector('iframe');
    update(session([view('p', 'page', 2)]));
    const second = body().querySelector('iframe');
    expect(second).not.toBeNull();
    expect(second).not.toBe(first);
  });

  it('counts the saves and marks each saved view; a saved list in an event replaces both', async () => {
    const start = session(
      [view('a', 'page', 1, { savedAssetId: 'as1' }), view('b', 'image', 2), view('c', 'images', 3)],
      [saved('a', 'as1'), saved('a', 'as0')],
    );
    const { update } = renderPanel(start, 'Acme Bikes');
    expect(screen.getByText('2 saved to Acme Bikes')).toBeInTheDocument();
    const marks = () => tabs().map((t) => [t.getAttribute('data-view-id'), t.getAttribute('data-saved')]);
    expect(marks()).toEqual([
      ['a', 'true'],
      ['b', 'false'],
      ['c', 'false'],
    ]);
    expect(within(tabs()[0]!).getByText('Saved')).toBeInTheDocument();

    update(
      applyPanelEvent(start, {
        sessionId: 's1',
        reason: 'saved',
        view: view('c', 'images', 3),
        saved: [saved('a', 'as1'), saved('a', 'as0'), saved('c', 'as2')],
      }),
    );
    await screen.findByText('3 saved to Acme Bikes');
    expect(marks()).toEqual([
      ['a', 'true'],
      ['b', 'false'],
      ['c', 'true'],
    ]);
  });

  it('expands over the body and collapses again', async () => {
    const { onExpandedChange } = renderPanel(session([view('a', 'page', 1)]));
    const panel = document.querySelector('[data-session-panel]');
    expect(panel).toHaveAttribute('data-expanded', 'false');
    await userEvent.click(screen.getByRole('button', { name: 'Expand the panel' }));
    expect(onExpandedChange).toHaveBeenLastCalledWith(true);
    expect(panel).toHaveAttribute('data-expanded', 'true');
    await userEvent.click(screen.getByRole('button', { name: 'Collapse the panel' }));
    expect(onExpandedChange).toHaveBeenLastCalledWith(false);
  });
});
