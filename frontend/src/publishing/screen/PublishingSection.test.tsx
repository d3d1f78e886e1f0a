import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import type { Publication, PublicationTarget } from '../../content/model/placements';
import { ProjectPanels } from '../../panels/ProjectPanels';
import { StackSheet } from '../../panels/StackSheet';
import type { FakeOrvanta } from '../../test/fakeOrvanta';
import { FakeService, json, type ServiceCall } from '../../test/fakeService';
import { projectRecord } from '../../test/projects';
import { freshPage, sessionFor } from '../../test/reset';
import { ProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { registerAuthorizeOpener, registerPublishOpener } from '../../workspace/publishOpener';
import { WorkspaceContexts } from '../../workspace/WorkspaceContexts';
import type { DestinationPair } from '../../workspace/records';
import { thisComputerZone } from '../schedule/wallTime';
import { overdueScheduler } from './overdue';
import { PublishingSection } from './PublishingSection';
import { monthOf, monthRange, nextMonth } from './publishingModel';

let orvanta: FakeOrvanta;
let service: FakeService;
const project = projectRecord('p1', 'Acme');

const target = (id: string, over: Partial<PublicationTarget> = {}): PublicationTarget => ({
  id,
  provider: 'youtube',
  state: 'published',
  reason: null,
  destinationId: 'dest-yt',
  destinationName: 'Acme Channel',
  connectionId: 'conn-yt',
  dueAt: null,
  publishId: 'video-1',
  version: 2,
  ...over,
});

const job = (id: string, over: Partial<Publication> = {}): Publication =>
  ({
    id,
    projectId: 'p1',
    contentId: `c-${id}`,
    title: `Post ${id}`,
    provider: 'youtube',
    format: 'video',
    media: [{ name: 'clip.mp4' }],
    dueAt: '2026-12-01T09:00:00Z',
    timeZone: 'UTC',
    summary: 'published',
    createdAt: '2026-12-01T08:00:00Z',
    targets: [target(`t-${id}`)],
    version: 1,
    ...over,
  }) as Publication;

const linked: DestinationPair[] = [
  {
    destination: { id: 'dest-yt', connectionId: 'conn-yt', provider: 'youtube', name: 'Acme Channel' },
    connection: { id: 'conn-yt', provider: 'youtube', name: 'Acme', state: 'connected', broker: false, removedAt: null },
  } as DestinationPair,
];

const page = (items: Publication[], over: Record<string, unknown> = {}) => json(200, { items, nextCursor: null, attention: 0, ...over });
const filterOf = (call: ServiceCall) => new URL(call.path, 'http://x').searchParams;
const listCalls = () => service.calls.filter((c) => c.path.startsWith('/projects/p1/publications?'));

function serve(list: (call: ServiceCall) => Response, awaiting = 0) {
  service
    .on('GET', '/projects/p1/publications', list)
    .on('GET', '/projects/p1/publications/calendar', () => json(200, { items: [], truncated: false }))
    .on('GET', '/social/destinations', () => json(200, { items: linked, nextCursor: null }))
    .on('GET', '/publication-requests', () => json(200, { items: [], nextCursor: null, awaiting }));
}

function show() {
  render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <WorkspaceContexts>
          <StackSheet isMobile={false} labels={{ close: 'Close', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
            <ProjectPanels>
              <PublishingSection project={project} />
            </ProjectPanels>
          </StackSheet>
        </WorkspaceContexts>
      </ProjectWorkspace>
    </I18nProvider>,
  );
}

beforeEach(() => {
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  orvanta.handlers.set('channels_probe', () => ({ connections: { 'conn-yt': 'ok' }, destinations: {} }));
  overdueScheduler.reset();
  service = new FakeService().install();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the list', () => {
  it('pages with cursors, and a new filter starts again at page one', async () => {
    serve((call) => {
      const q = filterOf(call);
      if (q.get('filter') === 'attention') return page([job('late', { summary: 'attention', targets: [target('x', { state: 'unknown' })] })], { attention: 1 });
      return q.get('cursor') === null ? json(200, { items: [job('a')], nextCursor: '25', attention: 1 }) : page([job('b')], { attention: 1 });
    });
    show();
    expect(await screen.findByText('Post a')).toBeInTheDocument();
    expect(screen.getByText('1 post')).toBeInTheDocument();
    const banner = screen.getByTestId('attention-banner');
    expect(banner).toHaveTextContent('1 post needs your decision');

    await userEvent.click(screen.getByRole('button', { name: 'Next page' }));
    expect(await screen.findByText('Post b')).toBeInTheDocument();
    expect(filterOf(listCalls().at(-1)!).get('cursor')).toBe('25');

    await userEvent.click(within(banner).getByRole('button', { name: 'Show posts that need attention' }));
    expect(await screen.findByText('Post late')).toBeInTheDocument();
    const last = filterOf(listCalls().at(-1)!);
    expect([last.get('filter'), last.get('cursor'), last.get('limit')]).toEqual(['attention', null, '25']);
    await userEvent.click(screen.getByRole('combobox', { name: 'Show: Needs attention' }));
    await userEvent.click(screen.getByRole('option', { name: 'Upcoming' }));
    await waitFor(() => expect(filterOf(listCalls().at(-1)!).get('filter')).toBe('upcoming'));
    expect(await screen.findByText('Post a')).toBeInTheDocument();
  });

  it('shows answers of the wrong shape without failing', async () => {
    const odd = [null, 7, { id: 'odd', title: { text: 'x' }, summary: 3, dueAt: 5, timeZone: 'Nowhere/Zone', targets: [null, { id: 't', provider: 5, state: 'published' }] }, job('fine')];
    serve(() => json(200, { items: odd, nextCursor: 12, attention: 'many' }));
    service.on('GET', '/projects/p1/publications/calendar', () => json(200, { items: odd, truncated: 'yes' }));
    show();
    expect(await screen.findByText('Post fine')).toBeInTheDocument();
    expect(screen.getByText('2 posts')).toBeInTheDocument();
    expect(screen.queryByTestId('attention-banner')).toBeNull();
    await userEvent.click(screen.getByRole('radio', { name: 'Calendar' }));
    expect(await screen.findByTestId('month-grid')).toBeInTheDocument();
    expect(screen.queryByText(/This month has more posts than one view shows\./)).toBeNull();
  });

  it('tells an empty project from a failed load, and offers its own way to publish', async () => {
    let fail = true;
    serve(() => (fail ? json(500, { error: 'internal' }) : page([])));
    show();
    expect(await screen.findByText(/Could not load publishing jobs\. This is not an empty schedule\./)).toBeInTheDocument();
    fail = false;
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('Nothing sent or scheduled from Acme yet')).toBeInTheDocument();
    // The header's button gives way to the empty list's own.
    expect(screen.getAllByRole('button', { name: 'Publish a post' })).toHaveLength(1);
  });

  it('says a held post’s time passed when it comes due, with the list as it was read', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const due = new Date(Date.now() + 10 * 60_000).toISOString();
      serve(() => page([job('held', { dueAt: due, summary: 'scheduled', targets: [target('t1', { state: 'scheduled_on_platform', dueAt: due })] })]));
      orvanta.handlers.set('channels_call', () => new Promise(() => {}));
      show();
      await screen.findByRole('button', { name: /Post held/ });
      expect(screen.queryByText('Time passed · checking…')).toBeNull();
      act(() => vi.advanceTimersByTime(10 * 60_000 + 1_000));
      expect(await screen.findByText('Time passed · checking…')).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it('checks a held post once its time passed, and shows what the platform answered', async () => {
    const due = new Date(Date.now() - 5_000).toISOString();
    let checked = false;
    serve(() =>
      page([
        checked
          ? job('held', { dueAt: due, summary: 'published', targets: [target('t1', { state: 'published', dueAt: due })] })
          : job('held', { dueAt: due, summary: 'scheduled', targets: [target('t1', { state: 'scheduled_on_platform', dueAt: due })] }),
      ]),
    );
    const answer = deferredCheck();
    orvanta.handlers.set('channels_call', async (args) => {
      await answer.promise;
      checked = true;
      return { status: 200, body: { ok: true }, args };
    });
    show();
    expect(await screen.findByText('Time passed · checking…')).toBeInTheDocument();
    // The row says so as soon as the time has passed; the check itself goes out a moment later.
    await vi.waitFor(() => expect(orvanta.callsOf('channels_call')).toHaveLength(1));
    const call = orvanta.callsOf('channels_call')[0]!.args.request as Record<string, unknown>;
    expect(call).toMatchObject({
      path: '/publications/held/targets/t1/actions',
      body: { action: 'check_status', version: 2 },
      needs: { connections: ['conn-yt'], destinations: [] },
    });
    answer.resolve();
    expect(await screen.findByText('Published')).toBeInTheDocument();
    expect(screen.queryByText('Time passed · checking…')).toBeNull();
  });

  it('stops every check at an account this computer can’t use, until its token status changes', async () => {
    const due = new Date(Date.now() - 60_000).toISOString();
    serve(() =>
      page([
        job('one', { summary: 'scheduled', dueAt: due, targets: [target('t1', { state: 'scheduled_on_platform', dueAt: due })] }),
        job('two', { summary: 'scheduled', dueAt: due, targets: [target('t2', { state: 'scheduled_on_platform', dueAt: due, destinationId: 'elsewhere' })] }),
      ]),
    );
    orvanta.handlers.set('channels_call', () => {
      throw { code: 'channel_authorization_required', message: 'Authorize this channel on this computer.' };
    });
    show();
    expect(await screen.findByTestId('checks-blocked')).toHaveTextContent('orvanta can’t check what became of posts past their time until you authorize the account on this computer.');
    expect(await screen.findAllByText('Time passed · not checked')).toHaveLength(2);
    const tried = orvanta.callsOf('channels_call').length;
    act(() => overdueScheduler.offer([], async () => undefined, () => undefined));
    expect(orvanta.callsOf('channels_call')).toHaveLength(tried);

    const authorize = vi.fn();
    const unregister = registerAuthorizeOpener(authorize);
    await userEvent.click(await within(screen.getByTestId('checks-blocked')).findByRole('button', { name: 'Authorize on this computer' }));
    expect(authorize).toHaveBeenCalledWith(expect.objectContaining({ id: 'conn-yt' }), expect.objectContaining({ id: 'dest-yt' }));
    unregister();
  });
});

function deferredCheck() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

describe('publishing a post', () => {
  it('lists the recent posts and opens the chosen one in the Publish sheet', async () => {
    serve(() => page([job('a')]));
    const posts = [
      { id: 'c1', internalTitle: 'Autumn oolong', updatedAt: '2026-12-01T00:00:00Z', version: 1 },
      { id: 'c2', internalTitle: 'Spring sencha', updatedAt: '2026-12-02T00:00:00Z', version: 1 },
    ];
    service.on('GET', '/projects/p1/content', () => json(200, { items: posts, nextCursor: '25' }));
    service.on('GET', '/content/c2', () => json(200, { ...posts[1], projectId: 'p1' }));
    const opened = vi.fn();
    const unregister = registerPublishOpener(opened);
    show();
    await userEvent.click(await screen.findByRole('button', { name: 'Publish a post' }));
    expect(await screen.findByText('Showing the 25 most recent posts. Open others from Content.')).toBeInTheDocument();
    expect(service.calls.some((c) => c.path === '/projects/p1/content?status=active&limit=25')).toBe(true);
    await userEvent.click(screen.getByRole('button', { name: /Spring sencha/ }));
    await waitFor(() => expect(opened).toHaveBeenCalledWith({ contentId: 'c2', projectId: 'p1', parentPanel: expect.any(String) }));
    unregister();
  });

  it('says a deleted post is gone and sends nothing to the Publish sheet', async () => {
    serve(() => page([job('a')]));
    service.on('GET', '/projects/p1/content', () => json(200, { items: [{ id: 'c9', internalTitle: 'Gone', updatedAt: '2026-12-01T00:00:00Z', version: 1 }], nextCursor: null }));
    service.on('GET', '/content/c9', () => json(404, { error: 'content_not_found' }));
    const opened = vi.fn();
    const unregister = registerPublishOpener(opened);
    show();
    await userEvent.click(await screen.findByRole('button', { name: 'Publish a post' }));
    await userEvent.click(await screen.findByRole('button', { name: /Gone/ }));
    expect(await screen.findByRole('alert')).toHaveTextContent('This record is no longer available.');
    expect(opened).not.toHaveBeenCalled();
    unregister();
  });
});

describe('the remembered view', () => {
  it.each([
    ['performance', 'What each platform last reported for your published posts.', null],
    ['calendar', 'Every post you sent or scheduled from this project. Scheduled posts wait on YouTube or Facebook; orvanta doesn’t need to be open for them to go out.', 'jobs-list'],
  ])('a stored %s opens its view', async (stored, description, testId) => {
    window.localStorage.setItem('orvanta.publishing-view.p1', stored);
    serve(() => page([]));
    show();
    expect(await screen.findByText(description)).toBeInTheDocument();
    if (testId !== null) expect(await screen.findByTestId(testId)).toBeInTheDocument();
    else expect(listCalls()).toHaveLength(0);
  });
});

describe('opening a publication', () => {
  it('opens its sheet from the list', async () => {
    serve(() => page([job('a')]));
    service.on('GET', '/publications/a', () => json(200, job('a')));
    show();
    await userEvent.click(await screen.findByRole('button', { name: /^Post a/ }));
    await waitFor(() => expect(service.callsTo('/publications/a')).toHaveLength(1));
    expect(await screen.findByRole('region', { name: 'Publication' })).toBeInTheDocument();
  });
});

describe('the calendar', () => {
  it('reads this computer’s month, steps to the next, and hides the grid in a narrow window', async () => {
    window.localStorage.setItem('orvanta.publishing-view.p1', 'month');
    const here = thisComputerZone();
    const month = monthOf(Date.now(), here);
    const range = monthRange(month, here);
    const inMonth = new Date(range.from + 36 * 3_600_000).toISOString();
    serve(() => page([]));
    service.on('GET', '/projects/p1/publications/calendar', (call) => {
      const q = filterOf(call);
      const items = [job('cal', { dueAt: inMonth, summary: 'scheduled' }), job('far', { dueAt: inMonth, timeZone: 'Pacific/Chatham', summary: 'attention' })];
      return Number(q.get('from')) === range.from ? json(200, { items, truncated: true }) : json(200, { items: [], truncated: false });
    });
    show();
    const grid = await screen.findByTestId('month-grid');
    expect(await within(grid).findByRole('button', { name: /YouTube · Post cal/ })).toHaveAttribute('data-look', 'scheduled');
    expect(within(grid).getByRole('button', { name: /YouTube · Post far/ })).toHaveAttribute('data-look', 'attention');
    expect(screen.getByText('All posts this month')).toBeInTheDocument();
    // A post saved in another zone says so beside its time on this computer's clocks (the table
    // is drawn once the grid is).
    const table = screen.getByRole('region', { name: /^Posts in / });
    const times = await within(table).findAllByTitle(/Saved in Pacific\/Chatham/);
    expect(times).toHaveLength(1);
    expect(screen.getByTestId('attention-banner')).toHaveTextContent('1 post needs your decision');
    const first = filterOf(service.calls.find((c) => c.path.includes('/calendar?'))!);
    expect([Number(first.get('from')), Number(first.get('to'))]).toEqual([range.from, range.to]);

    await userEvent.click(screen.getByRole('button', { name: 'Next month' }));
    const later = monthRange(nextMonth(month), here);
    await waitFor(() => expect(filterOf(service.calls.filter((c) => c.path.includes('/calendar?')).at(-1)!).get('from')).toBe(String(later.from)));
    expect(await screen.findByText(/^Nothing scheduled in /)).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Post cal/ })).toBeNull();

    await userEvent.click(screen.getByRole('button', { name: 'Today' }));
    expect(await screen.findByText(/This month has more posts than one view shows\./)).toBeInTheDocument();
    await act(async () => {
      window.innerWidth = 600;
      window.dispatchEvent(new Event('resize'));
    });
    expect(screen.queryByTestId('month-grid')).toBeNull();
    expect(screen.getByText('Posts this month')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Open All jobs' }));
    expect(await screen.findByTestId('jobs-list')).toBeInTheDocument();
    expect(window.localStorage.getItem('orvanta.publishing-view.p1')).toBe('jobs');
    window.innerWidth = 1024;
  });
});

describe('agents’ requests', () => {
  it('shows the waiting count and opens the requests from it', async () => {
    serve(() => page([job('a')]), 2);
    show();
    const banner = await screen.findByTestId('requests-banner');
    expect(banner).toHaveTextContent('2 agent requests are waiting for your approval');
    await userEvent.click(within(banner).getByRole('button', { name: 'Review requests' }));
    expect(await screen.findByText('Nothing waiting. When an agent runs orvanta publish request, it appears here for your review.')).toBeInTheDocument();
    expect(service.calls.some((c) => c.path === '/publication-requests?state=awaiting_review&project=p1&limit=25')).toBe(true);
  });
});
