import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', async () => (await import('../../test/fakeOrvanta')).fakeIpc);

import { automationsStore } from '../../automations/store';
import { ProjectPanels } from '../../panels/ProjectPanels';
import { StackSheet } from '../../panels/StackSheet';
import type { FakeOrvanta } from '../../test/fakeOrvanta';
import { FakeService, json } from '../../test/fakeService';
import { projectRecord } from '../../test/projects';
import { freshPage, sessionFor } from '../../test/reset';
import { useExternalStore } from '../../lib/externalStore';
import { openSessionHandlers } from '../../workspace/openSession';
import { ProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { AuditOverview } from './AuditOverview';
import { chooseComparisons } from '../comparisons';
import { resetVisibilityStoresForTests } from '../stores';
import { visibilityToasts } from '../toast';
import { dayOf } from './labels';
import { change, check, dayIso, finding, proposal, reviewState, snapshot } from './testAudits';

const PROJECT = projectRecord('p1', 'Acme');
const BASE = '/projects/p1/visibility/snapshots';

let orvanta: FakeOrvanta;
let service: FakeService;
let state: Record<string, unknown>;

function NoticeProbe() {
  const toast = useExternalStore(visibilityToasts);
  return <output aria-label="toast">{toast?.text}</output>;
}

function serve(audits: Record<string, unknown>[]) {
  service.on('GET', BASE, () => json(200, { items: audits.map(({ checks: _c, findings: _f, ...summary }) => summary) }));
  for (const audit of audits) service.on('GET', `${BASE}/${audit.id as string}`, () => json(200, audit));
}

function mount() {
  return render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
        <StackSheet isMobile={false} labels={{ close: 'Close panel', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
          <ProjectPanels>
            <AuditOverview project={PROJECT} />
            <NoticeProbe />
          </ProjectPanels>
        </StackSheet>
      </ProjectWorkspace>
    </I18nProvider>,
  );
}

const openPanels = () => [...document.querySelectorAll<HTMLElement>('[data-project-panel]:not([data-closing])')];
const topPanel = () => within(openPanels().at(-1)!);
const toast = () => screen.getByRole('status', { name: 'toast' });

const CHECKS = [check('seo.title', 'fail', 6), check('seo.h1', 'pass', 4), check('seo.og', 'fail', 3), check('aeo.text', 'fail', 8), check('aeo.about', 'pass', 2)];
const previousAudit = snapshot('00000000-0000-4000-8000-000000000001', 7, {
  seoScore: 60,
  aeoScore: 50,
  checks: [check('seo.h1', 'fail', 4)],
  findings: [finding('seo.h1', { title: 'Pages lack a main heading' })],
});

beforeEach(() => {
  orvanta = freshPage();
  orvanta.seed('session.json', { session: sessionFor('u1') });
  automationsStore.reset();
  resetVisibilityStoresForTests();
  visibilityToasts.set(null);
  chooseComparisons();
  service = new FakeService().install();
  state = reviewState();
  orvanta.handlers.set('visibility_state', () => state);
});

describe('the audit overview', () => {
  it('shows both scores with their change and the findings by group, agents’ texts as text', async () => {
    const latest = snapshot('00000000-0000-4000-8000-000000000002', 0, {
      seoScore: 70,
      aeoScore: 45,
      checks: CHECKS,
      findings: [
        finding('seo.title', { impact: 'high', title: '<img src=x onerror="alert(1)">Titles are missing' }),
        finding('aeo.text', { impact: 'high', reason: 'needs_words' }),
        finding('offsite.directory', { kind: 'offsite', checkId: undefined, title: 'List the product in a directory' }),
      ],
    });
    serve([latest, previousAudit]);
    mount();
    const since = dayOf(dayIso(7))!;
    expect(await screen.findByText(`+10 since ${since}`)).toBeInTheDocument();
    expect(screen.getByText(`−5 since ${since}`)).toBeInTheDocument();
    expect(screen.getByText('2 open · highest impact first')).toBeInTheDocument();
    const open = screen.getByRole('region', { name: 'Open findings' });
    expect(within(open).getAllByRole('button').map((b) => b.textContent)).toEqual([
      'Finding aeo.textHigh impactNeeds your wordsOpen',
      '<img src=x onerror="alert(1)">Titles are missingHigh impactOpen',
    ]);
    expect(document.querySelector('img')).toBeNull();
    expect(within(screen.getByRole('region', { name: 'Off-site suggestions' })).getByText('Suggestion')).toBeInTheDocument();
    const resolved = screen.getByRole('region', { name: `Resolved since ${since}` });
    expect(within(resolved).getByText('Pages lack a main heading')).toBeInTheDocument();
  });

  it('says so when there are no findings', async () => {
    serve([snapshot('00000000-0000-4000-8000-000000000002', 0, { checks: [check('seo.h1', 'pass', 4)] })]);
    mount();
    expect(await screen.findByText('No findings: every check passes.')).toBeInTheDocument();
  });

  it('opens a score’s checks, and a failed check opens its finding', async () => {
    const many = ['seo.https', 'seo.status', 'seo.lang', 'seo.viewport', 'seo.sitemap'].map((id, i) => check(id, 'pass', i + 1));
    serve([snapshot('00000000-0000-4000-8000-000000000002', 0, { checks: [...CHECKS, ...many, check('seo.new.thing', 'fail', 1)], findings: [finding('seo.title')] }), previousAudit]);
    mount();
    await userEvent.click(await screen.findByRole('button', { name: /SEO score/ }));
    const sheet = topPanel();
    expect(sheet.getByText('Failed · 3')).toBeInTheDocument();
    expect(sheet.getByText('−10 of 29 points')).toBeInTheDocument();
    expect(sheet.getByText('Passed · 6')).toBeInTheDocument();
    expect(sheet.getByText('19 of 29 points')).toBeInTheDocument();
    expect(sheet.getByText('seo.new.thing detail')).toBeInTheDocument();
    expect(sheet.getByText('Newly passing')).toBeInTheDocument();
    const passed = sheet.getByRole('region', { name: 'Passed' });
    expect(within(passed).getAllByRole('listitem')).toHaveLength(4);
    await userEvent.click(sheet.getByRole('button', { name: 'Show 2 more' }));
    expect(within(passed).getAllByRole('listitem')).toHaveLength(6);
    expect(sheet.getByRole('button', { name: 'Show fewer' })).toBeInTheDocument();
    await userEvent.click(sheet.getByRole('button', { name: /Every page has a title/ }));
    await waitFor(() => expect(openPanels()).toHaveLength(2));
    expect(topPanel().getByText('SEO score · 6 points · Medium impact')).toBeInTheDocument();
  });
});

describe('the score history', () => {
  it('draws gaps for missed runs and explains the breaks', async () => {
    state = reviewState({ config: { automationId: 'auto-1', siteFolder: '/home/ann/site' } });
    orvanta.seed('automations.json', {
      u1: {
        v: 1,
        automations: [],
        runs: [
          { id: 'r1', automationId: 'auto-1', projectId: 'p1', name: 'Visibility audit', prompt: 'x', agent: { kind: 'claude', name: 'Claude Code', mono: 'CC' }, trigger: 'schedule', scheduledFor: Date.parse(dayIso(10)), late: false, createdAt: Date.parse(dayIso(10)), startedAt: null, endedAt: Date.parse(dayIso(10)), outcome: 'skipped', reason: { code: 'missed' }, note: null, sessionId: null, sessionName: null, agentId: null },
        ],
        aliveAt: null,
      },
    });
    serve([
      snapshot('00000000-0000-4000-8000-000000000003', 0, { siteUrl: 'https://www.acme.example/', seoScore: 80 }),
      snapshot('00000000-0000-4000-8000-000000000002', 7, { seoScore: 70 }),
      snapshot('00000000-0000-4000-8000-000000000001', 14, { seoScore: 65 }),
    ]);
    mount();
    const tile = (await screen.findByRole('button', { name: /SEO score/ })).parentElement!;
    await userEvent.click(within(tile).getByRole('button', { name: 'History' }));
    await waitFor(() => expect(openPanels()).toHaveLength(1));
    const sheet = topPanel();
    const chart = sheet.getByRole('img', { name: 'Score history' });
    await waitFor(() => expect(chart.querySelectorAll('[data-point="gap"]')).toHaveLength(1));
    expect(chart.querySelectorAll('[data-point="audit"]')).toHaveLength(3);
    expect(within(chart).getByText('Now acme.example')).toBeInTheDocument();
    const today = dayOf(dayIso(0))!;
    const missed = dayOf(dayIso(10))!;
    expect(sheet.getByText(`The line breaks on ${today}: the audit read another address (www.acme.example), so the scores before aren’t compared with it.`)).toBeInTheDocument();
    expect(sheet.getByText(`${missed} was missed: orvanta wasn’t open.`)).toBeInTheDocument();
  });
});

describe('the finding sheet', () => {
  const latestWith = (findings: unknown[]) => snapshot('00000000-0000-4000-8000-000000000002', 0, { checks: CHECKS, findings });

  async function openFinding(title: string, panels = 1) {
    await userEvent.click(await screen.findByRole('button', { name: new RegExp(title) }));
    await waitFor(() => expect(openPanels()).toHaveLength(panels));
    return topPanel();
  }

  it('undoes a written change, reloads the review state and says so', async () => {
    const written = change('c1', ['seo.title'], 'accepted', { decidedAt: Date.UTC(2026, 10, 28), applied: { kind: 'write', sha256: 'x', backup: null, at: 1 }, undoable: true, file: 'index.html' });
    state = reviewState({ folder: { exists: true, git: false, branch: null, head: null }, proposals: [proposal('00000000-0000-4000-8000-000000000002', 'decided', [written], { git: false, branch: null })] });
    serve([latestWith([finding('seo.title', { title: 'Titles are missing' })])]);
    orvanta.handlers.set('visibility_undo', () => {
      state = reviewState({ proposals: [] });
      return { snapshotId: '00000000-0000-4000-8000-000000000002', changeId: 'c1', file: 'index.html', undoneAt: 2, digest: 'd' };
    });
    mount();
    const sheet = await openFinding('Titles are missing');
    expect(sheet.getByText('Accepted · not live yet')).toBeInTheDocument();
    expect(sheet.getByText(/It was written into ~\/site\./)).toBeInTheDocument();
    await userEvent.click(sheet.getByRole('button', { name: 'Undo' }));
    await waitFor(() => expect(toast()).toHaveTextContent('Change undone · index.html is as it was'));
    expect(orvanta.callsOf('visibility_undo').map((c) => c.args)).toEqual([{ projectId: 'p1', snapshotId: '00000000-0000-4000-8000-000000000002', changeId: 'c1' }]);
    expect(orvanta.callsOf('visibility_state')).toHaveLength(2);
    await waitFor(() => expect(sheet.queryByText('Accepted · not live yet')).toBeNull());
  });

  it('shows why a written change can’t be undone, and a failed undo’s message', async () => {
    const stuck = change('c1', ['seo.title'], 'accepted', { applied: { kind: 'write' }, undoable: false, undo: { reason: 'undo_expired', message: 'A newer audit came since.' } });
    const free = change('c2', ['seo.og'], 'accepted', { applied: { kind: 'write' }, undoable: true });
    state = reviewState({ proposals: [proposal('00000000-0000-4000-8000-000000000002', 'decided', [stuck, free], { git: false })] });
    serve([latestWith([finding('seo.title', { title: 'Titles are missing' }), finding('seo.og', { title: 'No share preview' })])]);
    orvanta.failing.set('visibility_undo', { code: 'outside_edit', message: 'og.html changed after orvanta wrote it.' });
    mount();
    const sheet = await openFinding('Titles are missing');
    expect(sheet.getByText(/A newer audit came since\./)).toBeInTheDocument();
    expect(sheet.queryByRole('button', { name: 'Undo' })).toBeNull();
    const other = await openFinding('No share preview', 2);
    await userEvent.click(other.getByRole('button', { name: 'Undo' }));
    expect(await other.findByText('That didn’t work')).toBeInTheDocument();
    expect(other.getByText('og.html changed after orvanta wrote it.')).toBeInTheDocument();
  });

  it('copies the branch of a committed change, and shows the name when copying fails', async () => {
    const committed = change('c1', ['seo.title'], 'accepted', { decidedAt: Date.UTC(2026, 10, 28), applied: { kind: 'commit', branch: 'orvanta/visibility-2026-11-28', commit: 'abc' } });
    state = reviewState({ proposals: [proposal('00000000-0000-4000-8000-000000000002', 'decided', [committed])] });
    serve([latestWith([finding('seo.title', { title: 'Titles are missing' })])]);
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    mount();
    const sheet = await openFinding('Titles are missing');
    expect(sheet.getByText('orvanta/visibility-2026-11-28').tagName).toBe('CODE');
    await userEvent.click(sheet.getByRole('button', { name: 'Copy branch name' }));
    await waitFor(() => expect(toast()).toHaveTextContent('Branch name copied'));
    await userEvent.click(sheet.getByRole('button', { name: 'Copy branch name' }));
    await waitFor(() => expect(toast()).toHaveTextContent(/^orvanta\/visibility-2026-11-28$/));
    expect(writeText).toHaveBeenCalledWith('orvanta/visibility-2026-11-28');
  });

  it('dismisses a suggestion and closes; a refused dismiss says why and stays', async () => {
    serve([latestWith([finding('offsite.dir', { kind: 'offsite', checkId: undefined, title: 'List it in a directory', change: 'Add the product to a directory.' })])]);
    orvanta.failing.set('visibility_dismiss', { code: 'io', message: 'Couldn’t write.' });
    mount();
    const sheet = await openFinding('List it in a directory');
    expect(sheet.getByText('Add the product to a directory.')).toBeInTheDocument();
    await userEvent.click(sheet.getByRole('button', { name: 'Dismiss suggestion' }));
    expect(await sheet.findByText('Couldn’t write.')).toBeInTheDocument();
    expect(openPanels()).toHaveLength(1);
    orvanta.failing.delete('visibility_dismiss');
    orvanta.handlers.set('visibility_dismiss', () => {
      state = reviewState({ dismissed: ['offsite.dir'] });
      return { dismissed: ['offsite.dir'] };
    });
    await userEvent.click(sheet.getByRole('button', { name: 'Dismiss suggestion' }));
    await waitFor(() => expect(openPanels()).toHaveLength(0));
    expect(toast()).toHaveTextContent('Suggestion dismissed');
    expect(orvanta.callsOf('visibility_dismiss').at(-1)?.args).toEqual({ projectId: 'p1', key: 'offsite.dir' });
    await waitFor(() => expect(screen.queryByText('List it in a directory')).toBeNull());
  });

  it('offers a waiting fix for review, shows what the audit saw as text and opens the audit session', async () => {
    state = reviewState({ proposals: [proposal('00000000-0000-4000-8000-000000000002', 'pending', [change('c1', ['seo.title'], 'pending')])] });
    serve([latestWith([finding('seo.title', { title: 'Titles are missing', detail: { url: 'https://acme.test/pricing', seen: '<title>Pricing</title>' } })])]);
    const opened: string[] = [];
    const stop = openSessionHandlers.register((id) => opened.push(id));
    mount();
    const sheet = await openFinding('Titles are missing');
    expect(sheet.getByText('A fix is ready for you')).toBeInTheDocument();
    expect(sheet.getByRole('button', { name: 'Review fix' })).toBeEnabled();
    expect(sheet.getByText('<title>Pricing</title>')).toBeInTheDocument();
    expect(sheet.getByText('What the audit saw · acme.test/pricing')).toBeInTheDocument();
    await userEvent.click(sheet.getByRole('button', { name: 'Open audit session' }));
    expect(opened).toEqual(['s-00000000-0000-4000-8000-000000000002']);
    stop();
  });
});
