import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import type { Publication } from '../content/model/placements';
import type { ConnectionRecord, ContentRecord, DestinationPair } from '../content/model/records';
import { ProjectPanels } from '../panels/ProjectPanels';
import { StackSheet } from '../panels/StackSheet';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { FakeService, json } from '../test/fakeService';
import { projectRecord } from '../test/projects';
import { freshPage, sessionFor } from '../test/reset';
import { NO_ANSWERS, type LocalAnswers } from '../workspace/localStatus';
import { ProjectWorkspace } from '../workspace/ProjectWorkspace';
import { registerAuthorizeOpener } from '../workspace/publishOpener';
import type { ProjectRecord } from '../workspace/projectErrors';
import { WorkspaceContexts } from '../workspace/WorkspaceContexts';
import { OverviewScreen } from './OverviewScreen';
import { comingUp, needsYou, readiness, type NeedsInput } from './overviewModel';

const connection = (id: string, over: Partial<ConnectionRecord> = {}): ConnectionRecord =>
  ({ id, provider: 'facebook', name: `Sign-in ${id}`, state: 'connected', broker: false, removedAt: null, ...over }) as ConnectionRecord;
const pair = (id: string, conn: ConnectionRecord | null, provider = conn?.provider ?? 'facebook'): DestinationPair =>
  ({ destination: { id, connectionId: conn?.id ?? 'none', provider, name: `Page ${id}` }, connection: conn }) as DestinationPair;
const post = (id: string, title = `Post ${id}`) => ({ id, internalTitle: title, updatedAt: '2026-12-01T00:00:00Z' }) as ContentRecord;
const job = (id: string, targets: Partial<Publication['targets'][number]>[], over: Partial<Publication> = {}) =>
  ({ id, title: `Job ${id}`, contentId: null, summary: 'attention', dueAt: null, timeZone: 'UTC', targets, ...over }) as Publication;
const answers = (conns: Record<string, string>, dests: Record<string, string> = {}): LocalAnswers =>
  ({ connections: new Map(Object.entries(conns)), destinations: new Map(Object.entries(dests)), failed: false }) as LocalAnswers;

const input = (over: Partial<NeedsInput> = {}): NeedsInput => ({
  sitePending: 0,
  siteFrom: null,
  destinations: [],
  local: NO_ANSWERS,
  content: [],
  placements: new Map(),
  attention: [],
  ...over,
});

describe('readiness', () => {
  it.each<[string, Partial<ProjectRecord>, string | null]>([
    ['a blank voice', { description: 'd', audience: 'a', voice: '  ' }, 'voice'],
    ['no description first', { description: '', audience: '', voice: '' }, 'description'],
    ['a missing audience', { description: 'd', audience: '', voice: 'v' }, 'audience'],
    ['everything written', { description: 'd', audience: 'a', voice: 'v' }, null],
  ])('brand context with %s', (_name, fields, missing) => {
    const steps = readiness({ ...projectRecord('p', 'P'), ...fields }, 0, 0);
    expect(steps.brand).toEqual({ done: missing === null, missing });
  });

  it('counts linked accounts and posts', () => {
    expect(readiness(projectRecord('p', 'P'), 2, 0)).toMatchObject({ channels: { done: true, linked: 2 }, content: { done: false, count: 0 } });
  });
});

describe('what needs you', () => {
  it('a connection whose own token is missing is one item for all its Pages', () => {
    const fb = connection('fb');
    const items = needsYou(input({ destinations: [pair('a', fb), pair('b', fb), pair('c', fb)], local: answers({ fb: 'missing' }) }));
    expect(items).toEqual([expect.objectContaining({ kind: 'authorize', connectionId: 'fb', destinationId: null, name: 'Sign-in fb', again: false })]);
  });

  it('Pages refused under a working sign-in are one item each, asking again', () => {
    const fb = connection('fb');
    const items = needsYou(input({ destinations: [pair('a', fb), pair('b', fb)], local: answers({ fb: 'ok' }, { a: 'refused', b: 'ok' }) }));
    expect(items).toEqual([expect.objectContaining({ kind: 'authorize', destinationId: 'a', name: 'Page a', again: true })]);
  });

  it('lists the kinds in their order and leaves out placed drafts, brokered and cancelled things', () => {
    const items = needsYou(
      input({
        sitePending: 2,
        siteFrom: 1,
        destinations: [
          pair('r', connection('gone', { state: 'reconnect_required' })),
          pair('b', connection('brokered', { broker: true })),
          pair('t', connection('tt', { provider: 'tiktok' })),
        ],
        local: answers({ tt: 'refused' }),
        content: [post('placed'), post('fresh')],
        placements: new Map([['placed', { stage: 'scheduled', destinations: [], failed: false, when: '', whenFull: '' }]]),
        attention: [
          job('x', [{ state: 'failed', destinationName: 'Acme Page' }, { state: 'action_required', destinationName: 'Acme TikTok', reason: 'token' }]),
          job('late', [{ state: 'action_required', reason: 'needs_rescheduling', destinationName: 'Acme' }]),
          job('unknown', [{ state: 'unknown', destinationName: 'Acme' }]),
        ],
      }),
    );
    expect(items.map((i) => `${i.kind}:${i.key.split(':')[1] ?? ''}`)).toEqual([
      'site:',
      'authorize:tt',
      'draft:fresh',
      'reschedule:late',
      'attention:x',
      'attention:unknown',
      'reconnect:gone',
    ]);
    expect(items[4]).toMatchObject({ channels: ['Acme Page', 'Acme TikTok'] });
    expect(items[5]).toMatchObject({ channels: [] });
  });

  it('survives answers of the wrong shape', () => {
    const broken = [null, { destination: null, connection: null }] as unknown as DestinationPair[];
    expect(() => needsYou(input({ destinations: broken, content: [null as unknown as ContentRecord], attention: [job('j', null as unknown as [])] }))).not.toThrow();
  });
});

describe('coming up', () => {
  it('names a publication under way by its platform and tells when its time passed', () => {
    const now = Date.parse('2026-12-10T12:00:00Z');
    const items = comingUp(
      [
        job('a', [{ provider: 'youtube', state: 'processing', dueAt: '2026-12-10T11:00:00Z' }]),
        job('b', [{ provider: 'facebook', state: 'sending', dueAt: null }]),
        job('c', [{ provider: 'facebook', state: 'scheduled_on_platform' }, { provider: 'youtube', state: 'scheduled_on_platform' }], { dueAt: '2026-12-11T09:00:00Z' }),
      ],
      now,
    );
    expect(items).toEqual([
      { kind: 'running', key: 'a', provider: 'youtube', title: 'Job a', passed: true },
      { kind: 'running', key: 'b', provider: 'facebook', title: 'Job b', passed: false },
      { kind: 'due', key: 'c', title: 'Job c', dueAt: '2026-12-11T09:00:00Z', timeZone: 'UTC', providers: ['facebook', 'youtube'] },
    ]);
  });
});

// ---- the screen against the service ---------------------------------------------------------

let orvanta: FakeOrvanta;
let service: FakeService;

function serve(project: ProjectRecord, over: Partial<Record<'content' | 'attention' | 'upcoming' | 'destinations' | 'all', () => Response>> = {}) {
  const base = `/projects/${project.id}`;
  const ok = (items: unknown[]) => () => json(200, { items, nextCursor: null });
  service
    .on('GET', `${base}/content`, over.content ?? ok([]))
    .on('GET', `${base}/publications`, (call) => {
      const filter = new URL(call.path, 'http://x').searchParams.get('filter') as 'attention' | 'upcoming' | 'all';
      return (over[filter] ?? ok([]))();
    })
    .on('GET', '/social/destinations', over.destinations ?? ok([]));
}

function show(project: ProjectRecord, onSection = vi.fn(() => true)) {
  render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <WorkspaceContexts>
          <StackSheet isMobile={false} labels={{ close: 'Close', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
            <ProjectPanels>
              <OverviewScreen project={project} onSection={onSection} />
            </ProjectPanels>
          </StackSheet>
        </WorkspaceContexts>
      </ProjectWorkspace>
    </I18nProvider>,
  );
  return onSection;
}

beforeEach(() => {
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  orvanta.handlers.set('visibility_state', () => ({ pending: 0, proposals: [] }));
  service = new FakeService().install();
});

describe('the overview screen', () => {
  it('shows the steps, at most six waiting items, and goes where an item leads', async () => {
    const project = { ...projectRecord('p1', 'Acme'), description: 'd', audience: 'a', voice: '' };
    const posts = Array.from({ length: 7 }, (_, i) => ({ ...post(`c${i}`), projectId: 'p1' }));
    serve(project, { content: () => json(200, { items: posts, nextCursor: null }) });
    const onSection = show(project);
    const needs = await screen.findByTestId('needs-you');
    expect(within(needs).getAllByRole('listitem')).toHaveLength(6);
    expect(screen.getByTestId('step-status-brand')).toHaveTextContent('Missing voice');
    expect(screen.getByTestId('step-status-content')).toHaveTextContent('7 posts');
    expect(screen.getByTestId('step-status-channels')).toHaveTextContent('0 connected');
    expect(screen.getByText('Nothing coming up. Posts on their way appear here.')).toBeInTheDocument();
    await userEvent.click(within(needs).getByRole('button', { name: /Post c0/ }));
    expect(onSection).toHaveBeenCalledWith('content');
  });

  it('turns into the error state when only the placements fail, and Retry reads again', async () => {
    const project = projectRecord('p1', 'Acme');
    let failing = true;
    serve(project, { all: () => (failing ? json(500, { error: 'internal' }) : json(200, { items: [], nextCursor: null })) });
    show(project);
    expect(await screen.findByText('Could not load this project’s status')).toBeInTheDocument();
    expect(screen.getByText('Publishing state could not be loaded. Nothing was changed.')).toBeInTheDocument();
    expect(screen.getByTestId('step-status-brand')).toHaveTextContent('—');
    expect(screen.queryByTestId('needs-you')).toBeNull();
    failing = false;
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('Nothing waiting on you.')).toBeInTheDocument();
    expect(screen.queryByText('Could not load this project’s status')).toBeNull();
  });

  it('asks to authorize a Page whose tokens this computer lacks, and marks an archived project', async () => {
    const project = projectRecord('p1', 'Acme', true);
    const fb = connection('fb');
    serve(project, { destinations: () => json(200, { items: [pair('page', fb)], nextCursor: null }) });
    orvanta.handlers.set('channels_probe', () => ({ connections: { fb: 'ok' }, destinations: { page: 'missing' } }));
    show(project);
    expect(await screen.findByText('Authorize Facebook on this computer · Page page')).toBeInTheDocument();
    expect(screen.getByText('This project is archived')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Finish brand context' })).toBeDisabled();
  });

  it('starts the authorization itself when the channel sheets are at hand, else opens Channels', async () => {
    const project = projectRecord('p1', 'Acme');
    const fb = connection('fb');
    serve(project, { destinations: () => json(200, { items: [pair('page', fb)], nextCursor: null }) });
    orvanta.handlers.set('channels_probe', () => ({ connections: { fb: 'ok' }, destinations: { page: 'missing' } }));
    const onSection = show(project);
    const item = await screen.findByRole('button', { name: /Authorize Facebook on this computer · Page page/ });
    await userEvent.click(item);
    expect(onSection).toHaveBeenCalledWith('channels');

    const authorize = vi.fn();
    const unregister = registerAuthorizeOpener(authorize);
    try {
      await userEvent.click(item);
      expect(authorize).toHaveBeenCalledWith(expect.objectContaining({ id: 'fb' }), expect.objectContaining({ id: 'page' }));
      expect(onSection).toHaveBeenCalledTimes(1);
    } finally {
      unregister();
    }
  });
});
