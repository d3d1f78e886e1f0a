import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', async () => (await import('../test/fakeOrvanta')).fakeIpc);

import { AppRoot } from '../App';
import { STORE_FILE, automationsStore } from '../automations/store';
import { automationFixture } from '../automations/testFixtures';
import { ProjectPanels } from '../panels/ProjectPanels';
import { StackSheet } from '../panels/StackSheet';
import { loadUiState } from '../state/uiState';
import type { FakeOrvanta } from '../test/fakeOrvanta';
import { FakeService, json } from '../test/fakeService';
import { projectRecord } from '../test/projects';
import { freshPage, readScriptsAhead, sessionFor, stubResizeObserver } from '../test/reset';
import { ProjectWorkspace } from '../workspace/ProjectWorkspace';
import { rateCheck } from './answers/testChecks';
import { change, check, finding, proposal, reviewState, snapshot } from './audit/testAudits';
import { chooseComparisons } from './comparisons';
import { resetVisibilityStoresForTests } from './stores';
import { visibilityToasts } from './toast';
import { VisibilityPage } from './VisibilityPage';

const PROJECT = { ...projectRecord('p1', 'Acme'), website: 'https://acme.test' };
const SNAPSHOTS = '/projects/p1/visibility/snapshots';
const AUDIT_AUTOMATION = automationFixture({ id: 'auto-1', name: 'Visibility audit' });
const LATEST = '00000000-0000-4000-8000-000000000002';
const EARLIER = '00000000-0000-4000-8000-000000000001';

let orvanta: FakeOrvanta;
let service: FakeService;
let state: Record<string, unknown> | null;

readScriptsAhead();

/**
 * The account's saved audits and AI-answers checks, newest first: the lists without checks,
 * findings and answers, each one whole.
 */
function serveAudits(audits: Record<string, unknown>[], checks: Record<string, unknown>[] = []) {
  service.on('GET', SNAPSHOTS, (call) => {
    const listed = call.path.includes('kind=site_audit') ? audits : call.path.includes('kind=ai_answers') ? checks : [];
    return json(200, { items: listed.map(({ checks: _c, findings: _f, answers: _a, ...summary }) => summary) });
  });
  for (const saved of [...audits, ...checks]) service.on('GET', `${SNAPSHOTS}/${saved.id as string}`, () => json(200, saved));
}

async function boot() {
  orvanta.seed('session.json', { session: sessionFor('u1') });
  orvanta.seed('ui-state.json', { 'place:u1': { section: 'visibility', projectId: 'p1' } });
  await loadUiState();
  render(
    <I18nProvider i18n={i18n}>
      <AppRoot />
    </I18nProvider>,
  );
}

const sidebarVisibility = () => within(screen.getByRole('navigation', { name: 'Application navigation' })).getByRole('button', { name: /^Visibility/ });

beforeEach(() => {
  stubResizeObserver();
  orvanta = freshPage();
  automationsStore.reset();
  resetVisibilityStoresForTests();
  // As the page does when it starts (the stores were emptied above).
  chooseComparisons();
  visibilityToasts.set(null);
  service = new FakeService().install();
  service.on('GET', '/projects', () => json(200, { items: [PROJECT], nextCursor: null }));
  service.on('GET', '/projects/p1', () => json(200, PROJECT));
  service.on('GET', '/projects/p1/visibility/answers/settings', () => json(200, { version: 0, questions: [], competitors: [], names: [] }));
  serveAudits([]);
  state = null;
  orvanta.handlers.set('visibility_state', () => state ?? reviewState({ config: null, folder: null }));
  orvanta.handlers.set('visibility_asking', () => null);
  orvanta.handlers.set('visibility_assistants', () => ({ items: [] }));
  orvanta.handlers.set('visibility_ask_bounds', () => ({}));
  orvanta.handlers.set('visibility_prune_declined', () => ({}));
});

describe('the Visibility page', () => {
  it('without a Visibility config shows the intro and no count in the sidebar', async () => {
    await boot();
    expect(await screen.findByRole('heading', { name: 'See how easily people find Acme' })).toBeInTheDocument();
    expect(screen.getByText(/audits acme\.test the way search engines and AI assistants read it/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Set up Visibility' })).toBeInTheDocument();
    expect(sidebarVisibility()).toHaveAccessibleName('Visibility');
  });

  it('“Set up Visibility” in the intro opens the set-up sheet', async () => {
    await boot();
    await userEvent.setup().click(await screen.findByRole('button', { name: 'Set up Visibility' }));
    const form = await waitFor(() => {
      const found = document.querySelector<HTMLElement>('[data-visibility-setup]');
      expect(found).not.toBeNull();
      return found!;
    });
    expect(form.closest('[data-project-panel]')).not.toBeNull();
  });

  describe('with the AI-answers check on', () => {
    const ANSWERS_AUTOMATION = automationFixture({ id: 'auto-2', name: 'Visibility AI answers' });

    beforeEach(() => {
      orvanta.seed(STORE_FILE, { u1: { v: 1, automations: [AUDIT_AUTOMATION, ANSWERS_AUTOMATION], runs: [], aliveAt: null } });
      state = reviewState({ config: { ...reviewState().config, answersAutomationId: 'auto-2', assistants: ['chatgpt'] } });
      service.on('GET', '/projects/p1/visibility/answers/settings', () =>
        json(200, { version: 3, questions: [{ id: 'q0', text: 'Question q0?' }, { id: 'q1', text: 'Question q1?' }], competitors: [], names: [] }),
      );
      serveAudits([], [rateCheck('2026-12-14T09:30:00Z', 1, 2, { id: 'check-1' }) as unknown as Record<string, unknown>]);
    });

    it('shows the saved check’s mention rate in the AI-answers section', async () => {
      await boot();
      const tile = await waitFor(() => {
        const found = document.querySelector<HTMLElement>('[data-answers-section] [data-rate-tile]');
        expect(found).not.toBeNull();
        return found!;
      });
      expect(tile).toHaveTextContent('Mention rate');
      expect(tile).toHaveTextContent('50%');
      expect(service.callsTo(`${SNAPSHOTS}/check-1`)).toHaveLength(1);
    });

    it('“Edit questions” opens the AI answers settings with the saved questions', async () => {
      await boot();
      await userEvent.setup().click(await screen.findByRole('button', { name: 'Edit questions' }));
      const sheet = await waitFor(() => {
        const found = document.querySelector<HTMLElement>('[data-answers-settings]');
        expect(found).not.toBeNull();
        return found!;
      });
      expect(await within(sheet).findByText('Question q1?')).toBeInTheDocument();
    });
  });

  it('with an audit automation and two audits shows the scores, their change and the findings', async () => {
    orvanta.seed(STORE_FILE, { u1: { v: 1, automations: [AUDIT_AUTOMATION], runs: [], aliveAt: null } });
    state = reviewState();
    serveAudits([
      snapshot(LATEST, 0, {
        seoScore: 72,
        aeoScore: 45,
        checks: [check('seo.title', 'fail', 6), check('aeo.text', 'pass', 8)],
        findings: [finding('seo.title', { title: 'Pages share one title', impact: 'high' })],
      }),
      snapshot(EARLIER, 7, { seoScore: 60, aeoScore: 45, checks: [check('seo.title', 'fail', 6)] }),
    ]);
    await boot();
    expect(await screen.findByRole('heading', { name: 'Site audit' })).toBeInTheDocument();
    const seo = (await screen.findByRole('button', { name: /SEO score/ })).parentElement!;
    expect(seo).toHaveTextContent('72');
    expect(seo).toHaveTextContent('+12');
    expect(screen.getByText('Pages share one title')).toBeInTheDocument();
    // The newest audit and the one a week before it were both read whole, once.
    await waitFor(() => expect(service.callsTo(`${SNAPSHOTS}/${EARLIER}`)).toHaveLength(1));
    expect(service.callsTo(`${SNAPSHOTS}/${LATEST}`)).toHaveLength(1);
  });

  it('a proposal that waits gives the notice and the sidebar count, and “Review changes” opens the review', async () => {
    orvanta.seed(STORE_FILE, { u1: { v: 1, automations: [AUDIT_AUTOMATION], runs: [], aliveAt: null } });
    const waiting = proposal(LATEST, 'pending', [change('c1', ['seo.title'], 'pending', { fits: true, sha256: 'h1' }), change('c2', ['seo.h1'], 'pending', { fits: true, sha256: 'h2' })], {
      pending: 2,
      digest: 'd1',
    });
    state = reviewState({ pending: 2, proposals: [waiting] });
    serveAudits([snapshot(LATEST, 0, { checks: [check('seo.title', 'fail', 6)], findings: [finding('seo.title')] })]);
    await boot();
    expect(await screen.findByText('2 proposed changes wait for you')).toBeInTheDocument();
    await waitFor(() => expect(sidebarVisibility()).toHaveAccessibleName('Visibility 2'));
    const notice = screen.getByText('2 proposed changes wait for you').closest<HTMLElement>('[data-slot="notice"]')!;
    await userEvent.setup().click(within(notice).getByRole('button', { name: 'Review changes' }));
    const sheet = await screen.findByRole('heading', { name: 'Review proposed changes' });
    const panel = within(sheet.closest('[data-project-panel]') as HTMLElement);
    expect(panel.getByText('Change c1')).toBeInTheDocument();
    expect(panel.getByText('Change c2')).toBeInTheDocument();
  });

  it('in a plain browser with nothing enabled says the audits run in the desktop app', async () => {
    orvanta.desktop = false;
    render(
      <I18nProvider i18n={i18n}>
        <ProjectWorkspace session={sessionFor('u1')} paused={false} onSessionExpired={() => {}}>
          <StackSheet isMobile={false} labels={{ close: 'Close panel', back: 'Back', expand: 'Width', fullscreen: 'Fill' }}>
            <ProjectPanels>
              <VisibilityPage project={PROJECT} userId="u1" onViewRuns={() => {}} />
            </ProjectPanels>
          </StackSheet>
        </ProjectWorkspace>
      </I18nProvider>,
    );
    expect(await screen.findByText('Audits run in the desktop app')).toBeInTheDocument();
    expect(screen.getByText(/Running an audit, choosing a site folder and accepting changes need the orvanta desktop app/)).toBeInTheDocument();
    expect(orvanta.calls.filter((c) => c.cmd.startsWith('visibility_'))).toEqual([]);
  });
});
