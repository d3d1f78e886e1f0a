import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { ProjectPanels } from '../../panels/ProjectPanels';
import { StackSheet } from '../../panels/StackSheet';
import { FakeService, json } from '../../test/fakeService';
import { freshPage, sessionFor } from '../../test/reset';
import { ProjectWorkspace, useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { WorkspaceContexts } from '../../workspace/WorkspaceContexts';
import { raiseRequestsChanged } from './requestsModel';
import { useRequestOpeners } from './RequestSheets';
import { registerReviewOpener, type ReviewTarget } from './reviewOpener';
import { COUNTER_EVERY_MS, useAwaitingCount } from './useAwaitingCount';

let service: FakeService;

const waiting = (over: Record<string, unknown> = {}) => ({
  id: 'r1',
  state: 'awaiting_review',
  provider: 'facebook',
  projectId: 'p1',
  contentId: 'c1',
  content: { title: 'Launch post', currentRevisionId: 'rev-3', stale: true },
  revisionNumber: 2,
  variantKey: 'facebook_page',
  destinations: [
    { id: 'd-linked', name: 'Acme Page' },
    { id: 'd-gone', name: null },
  ],
  mode: 'scheduled',
  wallTime: '2026-03-08T02:30',
  timeZone: 'America/New_York',
  occurrence: null,
  note: 'Post this before the launch.',
  requestedBy: { client: 'cli', host: 'studio-mac' },
  createdAt: '2026-12-10T09:00:00Z',
  expiresAt: '2026-12-17T09:00:00Z',
  decidedAt: null,
  declineReason: null,
  jobId: null,
  version: 4,
  ...over,
});

function Harness({ open }: { open: 'list' | 'r1' }) {
  const openers = useRequestOpeners('p1', 'Acme');
  const { notice } = useProjectWorkspace();
  useEffect(() => {
    if (open === 'list') openers.openList();
    else openers.openRequest('r1');
  }, [open, openers]);
  return <p data-testid="notice">{notice}</p>;
}

function Counter() {
  return <p data-testid="count">{useAwaitingCount(false)}</p>;
}

function show(content: React.ReactNode) {
  render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <WorkspaceContexts>
          <StackSheet isMobile={false} labels={{ close: 'Close', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
            <ProjectPanels>{content}</ProjectPanels>
          </StackSheet>
        </WorkspaceContexts>
      </ProjectWorkspace>
    </I18nProvider>,
  );
}

function linkedAccounts(ids: string[]) {
  service.on('GET', '/social/destinations', () =>
    json(200, { items: ids.map((id) => ({ destination: { id, connectionId: 'conn', provider: 'facebook', name: id }, connection: { id: 'conn', provider: 'facebook' } })), nextCursor: null }),
  );
}

beforeEach(() => {
  const orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  service = new FakeService().install();
});

afterEach(() => vi.useRealTimers());

describe('a request', () => {
  it('shows what the agent asked for and continues to review with only the still-linked accounts', async () => {
    service.on('GET', '/publication-requests/r1', () => json(200, waiting()));
    linkedAccounts(['d-linked']);
    const opened: ReviewTarget[] = [];
    const unregister = registerReviewOpener((target) => opened.push(target));
    show(<Harness open="r1" />);
    const sheet = await screen.findByText('Acme · requested', { exact: false }).then((el) => el.closest('[data-request-sheet]') as HTMLElement);
    // 02:30 doesn't exist in New York that day: the raw wall time shows with its zone.
    expect(within(sheet).getByText('2026-03-08 02:30 (America/New York)')).toBeInTheDocument();
    expect(within(sheet).getByText('CLI · “studio-mac”')).toBeInTheDocument();
    expect(within(sheet).getByText('Post this before the launch.')).toBeInTheDocument();
    expect(within(sheet).getByText(/A newer revision was saved after this request\./)).toBeInTheDocument();
    expect(await within(sheet).findByText('A removed account is no longer linked to this project. The review offers only the accounts still linked.')).toBeInTheDocument();
    expect(service.calls.some((c) => c.path === '/social/destinations?projectId=p1&provider=facebook&limit=100')).toBe(true);

    await userEvent.click(within(sheet).getByRole('button', { name: 'Continue to Facebook review' }));
    expect(opened).toEqual([
      {
        platform: 'facebook',
        projectId: 'p1',
        contentId: 'c1',
        revisionId: 'rev-3',
        variant: 'facebook_page',
        request: { requestId: 'r1', destinationIds: ['d-linked'], schedule: { date: '2026-03-08', time: '02:30', zone: 'America/New_York', occurrence: 'first' } },
        parentPanel: expect.any(String),
      },
    ]);
    unregister();
  });

  it('can’t continue when no suggested account is still linked, and says to link or decline', async () => {
    service.on('GET', '/publication-requests/r1', () => json(200, waiting({ destinations: [{ id: 'd-gone', name: 'Old Page' }] })));
    linkedAccounts(['d-other']);
    const unregister = registerReviewOpener(() => undefined);
    show(<Harness open="r1" />);
    expect(await screen.findByText('Old Page is no longer linked to this project. Link it in Channels or decline this request.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Continue to Facebook review' })).toBeDisabled();
    unregister();
  });

  it('declines with a reason of spaces as no reason, tells every list, and closes', async () => {
    let state = waiting();
    service.on('GET', '/publication-requests/r1', () => json(200, state));
    linkedAccounts(['d-linked']);
    service.on('POST', '/publication-requests/r1/decline', () => {
      state = waiting({ state: 'declined', version: 5 });
      return json(200, state);
    });
    show(<Harness open="r1" />);
    await userEvent.click(await screen.findByRole('button', { name: 'Decline' }));
    expect(await screen.findByText('Decline Launch post?')).toBeInTheDocument();
    await userEvent.type(screen.getByLabelText('Reason for the agent'), '   ');
    await userEvent.click(screen.getByRole('button', { name: 'Decline request' }));
    await waitFor(() => expect(screen.getByTestId('notice')).toHaveTextContent('Declined the request for Launch post. Nothing was sent.'));
    expect(service.callsTo('/publication-requests/r1/decline')[0]!.body).toEqual({ version: 4 });
    await waitFor(() => expect(document.querySelector('[data-request-sheet]')).toBeNull());
  });

  it('keeps the sheet on a refused decline and retries with the latest version the refusal carried', async () => {
    let version = 4;
    service.on('GET', '/publication-requests/r1', () => json(200, waiting({ version })));
    linkedAccounts(['d-linked']);
    const answers = [
      () => {
        version = 6;
        return json(409, { error: 'publication_request_conflict', message: 'changed', details: { latest: waiting({ version: 6 }) } });
      },
      () => json(200, waiting({ state: 'declined', version: 7 })),
    ];
    service.on('POST', '/publication-requests/r1/decline', () => answers.shift()!());
    show(<Harness open="r1" />);
    await userEvent.click(await screen.findByRole('button', { name: 'Decline' }));
    await userEvent.type(await screen.findByLabelText('Reason for the agent'), '  not this week ');
    await userEvent.click(screen.getByRole('button', { name: 'Decline request' }));
    expect(await screen.findByText('This request changed. Review its latest version.')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Decline request' }));
    await waitFor(() => expect(service.callsTo('/publication-requests/r1/decline')).toHaveLength(2));
    expect(service.callsTo('/publication-requests/r1/decline').map((c) => c.body)).toEqual([
      { version: 4, reason: 'not this week' },
      { version: 6, reason: 'not this week' },
    ]);
  });
});

describe('a request that can’t be shown', () => {
  it.each([
    ['one that is gone', () => json(404, { error: 'publication_request_not_found' })],
    ['an answer that is no request', () => json(200, { hello: 'there' })],
  ])('%s says it is no longer available, with Retry and Done', async (_name, answer) => {
    service.on('GET', '/publication-requests/r1', answer);
    show(<Harness open="r1" />);
    expect(await screen.findByText('This request is no longer available.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Retry' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Done' })).toBeInTheDocument();
  });
});

describe('the list of requests', () => {
  it('counts the waiting, opens one from its button, and shows other filters', async () => {
    service.on('GET', '/publication-requests', (call) => {
      const state = new URL(call.path, 'http://x').searchParams.get('state');
      return json(200, { items: state === 'awaiting_review' ? [waiting()] : [], nextCursor: null, awaiting: 1 });
    });
    service.on('GET', '/publication-requests/r1', () => json(200, waiting()));
    linkedAccounts(['d-linked']);
    show(<Harness open="list" />);
    expect(await screen.findByText('1 request from your agent is waiting for your review')).toBeInTheDocument();
    const table = screen.getByRole('region', { name: 'Publication requests from agents' });
    expect(await within(table).findByText('Revision 2 · newer revision saved')).toBeInTheDocument();
    expect(within(table).getByText('Waiting for your review')).toBeInTheDocument();

    await userEvent.click(screen.getByRole('combobox', { name: 'Show: Waiting for review' }));
    await userEvent.click(screen.getByRole('option', { name: 'Declined' }));
    expect(await screen.findByText('No requests in this view.')).toBeInTheDocument();
    expect(service.calls.at(-1)?.path).toBe('/publication-requests?state=declined&project=p1&limit=25');
    await userEvent.click(screen.getByRole('button', { name: 'Waiting for review' }));
    await userEvent.click(await screen.findByRole('button', { name: 'Launch post' }));
    expect(await screen.findByText('Message from your agent (not verified)')).toBeInTheDocument();
  });
});

describe('an agent filing a request', () => {
  it('appears in the open list within 30 seconds', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let items: unknown[] = [];
    service.on('GET', '/publication-requests', () => json(200, { items, nextCursor: null, awaiting: items.length }));
    show(<Harness open="list" />);
    expect(await screen.findByText('0 requests from your agent are waiting for your review')).toBeInTheDocument();
    items = [waiting()];
    await act(async () => vi.advanceTimersByTime(30_000));
    expect(await screen.findByText('1 request from your agent is waiting for your review')).toBeInTheDocument();
    expect(screen.getByRole('region', { name: 'Publication requests from agents' })).toHaveTextContent('Launch post');
  });
});

describe('the waiting counter', () => {
  it('reads the one-item query every 60 seconds and on a change', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let awaiting = 1;
    service.on('GET', '/publication-requests', () => json(200, { items: [], nextCursor: null, awaiting }));
    show(<Counter />);
    await waitFor(() => expect(screen.getByTestId('count')).toHaveTextContent('1'));
    expect(service.calls.every((c) => c.path === '/publication-requests?state=awaiting_review&limit=1')).toBe(true);

    awaiting = 3;
    await act(async () => vi.advanceTimersByTime(COUNTER_EVERY_MS - 1));
    expect(screen.getByTestId('count')).toHaveTextContent('1');
    await act(async () => vi.advanceTimersByTime(1));
    await waitFor(() => expect(screen.getByTestId('count')).toHaveTextContent('3'));

    awaiting = 0;
    act(() => raiseRequestsChanged());
    await waitFor(() => expect(screen.getByTestId('count')).toHaveTextContent('0'));
    expect(service.calls).toHaveLength(3);
  });
});
