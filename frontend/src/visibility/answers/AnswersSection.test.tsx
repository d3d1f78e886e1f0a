import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);
const opened = vi.hoisted(() => [] as string[]);
vi.mock('../../lib/opener', () => ({
  openUrl: (url: string) => {
    opened.push(url);
    return Promise.resolve();
  },
}));

import { act, renderHook } from '@testing-library/react';

import { ProjectPanels } from '../../panels/ProjectPanels';
import { FakeService, json } from '../../test/fakeService';
import { projectRecord } from '../../test/projects';
import { RUNNING_RELOAD_MS } from '../actions';
import { chooseComparisons } from '../comparisons';
import { resetVisibilityStoresForTests } from '../stores';
import { StackSheet } from '../../panels/StackSheet';
import { freshPage, sessionFor } from '../../test/reset';
import { ProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { AnswersSection, AnswersView } from './AnswersSection';
import type { FullCheck } from './model';
import { useAnswersRefresh, type AnswersData } from './sources';
import { check } from './testChecks';

const PROJECT = { ...projectRecord('p1', 'Field Notes'), website: 'https://www.fieldnotes.app' };

function data(patch: Partial<AnswersData>): AnswersData {
  return { status: 'ready', items: [], latest: null, previous: null, settings: null, asking: null, chosen: [], runs: [], schedule: null, reload: () => undefined, ...patch };
}

function mount(d: AnswersData | null) {
  return render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <StackSheet isMobile={false} labels={{ close: 'Close panel', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
          <ProjectPanels>{d === null ? <AnswersSection project={PROJECT} /> : <AnswersView project={PROJECT} data={d} />}</ProjectPanels>
        </StackSheet>
      </ProjectWorkspace>
    </I18nProvider>,
  );
}

function twoChecks(): { latest: FullCheck; previous: FullCheck } {
  const previous = check({
    at: '2026-12-07T09:30:00Z',
    cells: [
      { q: 'q1', a: 'chatgpt', s: 'y' },
      { q: 'q2', a: 'chatgpt', s: 'n' },
    ],
  });
  const latest = check({
    at: '2026-12-14T09:30:00Z',
    cells: [
      {
        q: 'q1',
        a: 'chatgpt',
        s: 'n',
        extra: {
          answer: 'Try Notion [1] or <img src=x onerror="alert(1)"> for notes.',
          others: ['Notion'],
          sources: [{ url: 'javascript:alert(1)' }, { url: 'https://notion.so/x' }, { url: 'https://fieldnotes.app/', own: true }],
        },
      },
      { q: 'q2', a: 'chatgpt', s: 'y', extra: { answer: 'FieldNotes is great [1].', position: 'first', sources: [] } },
    ],
  });
  return { latest, previous };
}

let orvanta: ReturnType<typeof freshPage>;

beforeEach(() => {
  orvanta = freshPage();
  resetVisibilityStoresForTests();
  // The reset forgets the choosers the page sets as it starts.
  chooseComparisons();
  opened.length = 0;
});

describe('the answers section', () => {
  it('shows the rate with its change, groups the questions and lists what changed', async () => {
    const { latest, previous } = twoChecks();
    mount(data({ items: [latest, previous], latest, previous, settings: { version: 2, questions: [{ id: 'q1', text: 'Question q1?' }, { id: 'q3', text: 'A new one?' }] }, chosen: ['chatgpt'] }));
    const tile = document.querySelector('[data-rate-tile]') as HTMLElement;
    expect(tile).toHaveTextContent('50%');
    expect(within(tile).getByText(/About the same as .* \(1 → 1 of 2\) · within normal week-to-week variation/)).toBeInTheDocument();
    expect(screen.getByText(/^2 asked .* · 1 waits for the next check$/)).toBeInTheDocument();
    const groups = [...document.querySelectorAll('[data-group]')].map((g) => g.getAttribute('data-group'));
    expect(groups).toEqual(['none', 'all', 'waiting']);
    const q1 = document.querySelector('[data-question="q1"]') as HTMLElement;
    expect(within(q1).getByText('0 of 1')).toBeInTheDocument();
    expect(within(q1).getByText('No next step')).toBeInTheDocument();
    expect(within(q1).getByLabelText('ChatGPT: not mentioned')).toBeInTheDocument();
    expect(within(document.querySelector('[data-question="q3"]') as HTMLElement).getAllByText('Not asked yet')).toHaveLength(2);
    expect(screen.getByText('Now named')).toBeInTheDocument();
    expect(screen.getByText('No longer')).toBeInTheDocument();
  });

  it('opens a question with the answer as text, its names marked and only web sources openable', async () => {
    const { latest, previous } = twoChecks();
    mount(data({ items: [latest, previous], latest, previous, chosen: ['chatgpt'] }));
    await userEvent.click(within(document.querySelector('[data-question="q1"]') as HTMLElement).getByRole('button', { name: 'Open' }));
    const sheet = await screen.findByText('Show answer');
    await userEvent.click(sheet);
    const answer = document.querySelector('[data-answer-text]') as HTMLElement;
    expect(answer.querySelector('img')).toBeNull();
    expect(answer).toHaveTextContent('<img src=x onerror="alert(1)">');
    expect([...answer.querySelectorAll('mark')].map((m) => `${m.getAttribute('data-mark')}:${m.textContent}`)).toEqual(['other:Notion', 'cite:[1]']);
    expect(screen.getByText(/Named Field Notes on .*; not in this check\./)).toBeInTheDocument();
    // The javascript: address is shown, never offered to open.
    expect(screen.getByText('javascript:alert(1)').closest('button')).toBeNull();
    expect(screen.getByText('Your site')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: /notion\.so\/x/ }));
    expect(opened).toEqual(['https://notion.so/x']);
  });

  it.each<[string, Partial<AnswersData>, string]>([
    ['loading', { status: 'loading' }, 'Loading answers…'],
    ['failed', { status: 'error' }, 'Answers couldn’t be loaded. Your questions and history are safe in your account.'],
    ['empty', { settings: { version: 1, questions: [] } }, 'No buyer questions yet. Add them in Answers settings.'],
    ['before the first check', { settings: { version: 1, questions: [{ id: 'a', text: 'A?' }, { id: 'b', text: 'B?' }] } }, '2 questions wait for the first check'],
  ])('says so while %s', (_what, patch, text) => {
    mount(data(patch));
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(document.querySelector('[data-rate-tile]')).toBeNull();
  });

  it('shows the running ask’s progress and how to fix an assistant that wasn’t asked', () => {
    const latest = check({ at: '2026-12-14T09:30:00Z', cells: [{ q: 'q1', a: 'chatgpt', s: 'y' }], assistants: { claude: 'skipped', gemini: 'limited' } });
    latest.answers!.assistants = latest.answers!.assistants!.map((a) =>
      a.id === 'claude' ? { ...a, reason: 'signed_out', credential: 'Claude sign-in' } : a.id === 'gemini' ? { ...a, reason: 'provider_error', asked: 1 } : a,
    );
    mount(data({ items: [latest], latest, asking: { state: 'running', assistants: [{ id: 'chatgpt', done: 1, total: 3 }] } }));
    const row = (id: string) => document.querySelector(`[data-assistant="${id}"]`) as HTMLElement;
    expect(row('chatgpt')).toHaveTextContent('1 of 3 asked');
    expect(row('claude')).toHaveTextContent('Sign-in expired');
    expect(within(row('claude')).getByRole('button', { name: 'Sign in' })).toBeInTheDocument();
    expect(row('gemini')).toHaveTextContent('Not counted');
    expect(row('gemini')).toHaveTextContent('Usage limit after 1 of 1');
    expect(within(row('gemini')).queryByRole('button')).toBeNull();
  });
});

describe('the section on the shared stores', () => {
  it('reads the saved checks from the account and compares the newest with the one a week before', async () => {
    const { latest, previous } = twoChecks();
    const between = check({ id: 'between', at: '2026-12-10T09:30:00Z', cells: [{ q: 'q1', a: 'chatgpt', s: 'y' }, { q: 'q2', a: 'chatgpt', s: 'y' }] });
    const list = [latest, between, previous].map(({ answers: _answers, ...item }) => item);
    const service = new FakeService().install();
    service.on('GET', '/projects/p1/visibility/answers/settings', () => json(200, { version: 1, questions: [{ id: 'q1', text: 'Question q1?' }, { id: 'q2', text: 'Question q2?' }], competitors: [], names: [] }));
    service.on('GET', '/projects/p1/visibility/snapshots', () => json(200, { items: list, nextCursor: null }));
    for (const c of [latest, between, previous]) service.on('GET', `/projects/p1/visibility/snapshots/${c.id!}`, () => json(200, c));
    orvanta.handlers.set('visibility_state', () => ({ projectId: 'p1', config: { v: 1, projectId: 'p1', assistants: ['chatgpt'] }, folder: null, folderError: null, pending: 0, proposals: [], declined: [], dismissed: [] }));
    orvanta.handlers.set('visibility_asking', () => null);
    orvanta.seed('session.json', { session: sessionFor('u1') });
    mount(null);
    const tile = await vi.waitFor(() => {
      const found = document.querySelector('[data-rate-tile]');
      expect(found).not.toBeNull();
      return found as HTMLElement;
    });
    // The check of 10 Dec is only four days older: the one of 7 Dec is the comparison.
    await vi.waitFor(() => expect(tile).toHaveTextContent(/About the same as 7 Dec/));
    expect(service.callsTo(`/projects/p1/visibility/snapshots/${previous.id!}`)).toHaveLength(1);
    expect(service.callsTo('/projects/p1/visibility/snapshots/between')).toHaveLength(0);
    await userEvent.click(screen.getByRole('button', { name: 'Edit questions' }));
    expect(await screen.findByText('AI answers settings')).toBeInTheDocument();
  });
});

describe('useAnswersRefresh', () => {
  it('reads again when a run ends, when an ask ends, and every minute while one runs', () => {
    vi.useFakeTimers();
    try {
      const reload = vi.fn();
      const inputs = { runEnd: null as number | null, askKey: 'a1:running', askRunning: true, running: true, reload };
      const hook = renderHook((props: typeof inputs) => useAnswersRefresh(props), { initialProps: inputs });
      expect(reload).not.toHaveBeenCalled();
      act(() => void vi.advanceTimersByTime(RUNNING_RELOAD_MS));
      expect(reload.mock.calls).toEqual([[false]]);
      hook.rerender({ ...inputs, askKey: 'a1:done', askRunning: false, running: false });
      expect(reload.mock.calls).toEqual([[false], [true]]);
      act(() => void vi.advanceTimersByTime(3 * RUNNING_RELOAD_MS));
      expect(reload).toHaveBeenCalledTimes(2);
      hook.rerender({ ...inputs, askKey: 'a1:done', askRunning: false, running: false, runEnd: 5 });
      expect(reload.mock.calls).toEqual([[false], [true], [true]]);
      // A new ask starting is no reason to read again.
      hook.rerender({ ...inputs, askKey: 'a2:running', askRunning: true, running: false, runEnd: 5 });
      expect(reload).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });
});
