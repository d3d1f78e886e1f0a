// The window frame of a signed-in account: the navigation (a sidebar, or a drawer on narrow
// windows) with the projects and the sections of the current one, and the current screen.
import { useLingui } from '@lingui/react/macro';
import { Menu, X } from 'lucide-react';
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent } from 'react';

import { ApiError, apiRequest } from '../account/api';
import { isAbortError } from '../lib/abort';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { PageHeader } from '../components/ui/PageHeader';
import { WordMark } from '../components/WordMark';
import { cn } from '../lib/cn';
import { useLatest } from '../lib/useLatest';
import { useRequest } from '../lib/useRequest';
import { getPlace, updatePlace } from '../state/uiState';
import { AccountSettingsSection } from '../settings/AccountSettingsSection';
import { takeAccountTabRequest } from '../account/settings/accountTab';
import { automationsSnapshot, useAutomationsScheduler } from '../automations/scheduler';
import { pageSaveActive } from '../sessions/pageSaves';
import { relayAccountRequests } from '../visibility/accountRelay';
import { useVisibilityPendingCount } from '../visibility/pendingCount';
import { useProjectPanels } from '../panels/ProjectPanels';
import { BrandView } from '../projects/BrandView';
import { useProjectOpeners } from '../projects/useProjectOpeners';
import { AppSidebar } from './AppSidebar';
import { openSessionHandlers } from '../workspace/openSession';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { ProjectsView } from '../projects/ProjectsView';
import { projectDraftUnchanged, projectErrorText, type ProjectRecord } from '../workspace/projectErrors';
import { useAwaitingReviewCount, useStudioCount } from './sectionCounts';
import { NoticeToast, SkippedRunsToast } from '../workspace/ShellToasts';
import { SECTIONS, SHOWN_WHILE_RESTORING, startPlace, type SectionId, type View } from './sections';
import { useSidebarProjects } from './useSidebarProjects';

// The Studio (with its terminals) is a script of its own, loaded when the section is first shown.
const StudioSection = lazy(() => import('../studio/StudioSection').then((m) => ({ default: m.StudioSection })));
// The automations' screens load when the section is first shown; the scheduler runs from the start.
const AutomationsSection = lazy(() =>
  import('../automations/AutomationsSection').then((m) => ({ default: m.AutomationsSection })),
);

export interface WorkspaceShellProps {
  onSignOut: () => void;
}

const NARROW = '(max-width: 700px)';

function useNarrow(): boolean {
  const query = typeof window.matchMedia === 'function' ? window.matchMedia(NARROW) : null;
  const [narrow, setNarrow] = useState(query?.matches ?? false);
  useEffect(() => {
    if (query === null) return;
    const update = () => setNarrow(query.matches);
    query.addEventListener('change', update);
    return () => query.removeEventListener('change', update);
  }, [query]);
  return narrow;
}

/** What the automations screen is asked to show: the runs list, of one automation when given. */
export interface AutomationsRequest {
  view: 'runs';
  automationId?: string;
  seq: number;
}

/** What the Studio screen gets from the shell. */
export interface StudioWiring {
  openId: string | null;
  onOpenChange: (sessionId: string | null) => void;
  onCover: (covered: boolean) => void;
  onShowSidebar: () => void;
  onOpen: (section: View) => boolean;
}

interface SectionWiring {
  studio?: StudioWiring;
  automations?: AutomationsRequest | null;
  onViewRuns?: (automationId?: string) => void;
}

/**
 * A section whose screen comes with a later part of orvanta; `wiring` is what that screen will
 * be given by the shell.
 */
function NotYetAvailable({ title }: { title: string; wiring?: SectionWiring }) {
  const { t } = useLingui();
  return (
    <>
      <PageHeader headingId="section-heading" title={title} />
      <Notice>{t`This section isn’t available in this version of orvanta yet.`}</Notice>
    </>
  );
}

/** The current project's record, fetched again on every refresh; `restoring` ends with the first answer. */
function useCurrentProject(projectId: string | null, drop: () => void) {
  const { paused, request, refresh, remember, remove, setNotice, draftRef } = useProjectWorkspace();
  const [restoring, setRestoring] = useState(projectId !== null);
  useRequest(paused || projectId === null ? null : `${projectId}\u0000${refresh}`, async (signal) => {
    if (projectId === null) return;
    try {
      remember(await request<ProjectRecord>(`/projects/${encodeURIComponent(projectId)}`, { signal }));
      setRestoring(false);
    } catch (e) {
      if (signal.aborted || isAbortError(e)) return;
      setRestoring(false);
      if (e instanceof ApiError && e.status === 404 && draftRef.current === null) {
        drop();
        remove(projectId);
      } else {
        setNotice(projectErrorText(e));
      }
    }
  });
  return restoring;
}

export function WorkspaceShell({ onSignOut }: WorkspaceShellProps) {
  const { t, i18n } = useLingui();
  const { session, paused, notice, noticeSeq, setNotice, draft, draftRef, records, remember, request } = useProjectWorkspace();
  const userId = session.user.id;
  const narrow = useNarrow();
  const { closeAll, locked } = useProjectPanels();
  const { openEditor } = useProjectOpeners();
  const lockedRef = useLatest(locked);

  const start = useMemo(() => startPlace(getPlace(userId)), [userId]);
  const [section, setSection] = useState<View>(start.section);
  const [projectId, setProjectId] = useState<string | null>(start.projectId);
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [confirmSignOut, setConfirmSignOut] = useState(false);
  const [automationsRequest, setAutomationsRequest] = useState<AutomationsRequest | null>(null);
  const requestSeq = useRef(0);
  const [sessionToOpen, setSessionToOpen] = useState<{ projectId: string; id: string } | null>(null);
  // An opened session fills the window; it can show the sidebar over itself.
  const [covered, setCovered] = useState(false);
  const [overlay, setOverlay] = useState(false);
  const projectIdRef = useLatest(projectId);
  const restoring = useCurrentProject(projectId, () => setProjectId(null));

  const current = projectId === null ? undefined : records.get(projectId);
  const sidebar = useSidebarProjects(current);
  const studioCount = useStudioCount(userId, projectId);
  const awaitingReview = useAwaitingReviewCount(paused);
  const visibilityPending = useVisibilityPendingCount(projectId);
  const counts: Partial<Record<SectionId, number>> = {
    sessions: studioCount,
    publishing: awaitingReview,
    visibility: visibilityPending,
  };
  const scheduler = useAutomationsScheduler({ userId, request, paused, onNotice: setNotice });
  const { skipped, clearSkipped } = scheduler;

  const changedDraft = draft !== null && !projectDraftUnchanged(draft, draft.projectId === undefined ? undefined : records.get(draft.projectId));

  // The place is remembered for the next start.
  useEffect(() => {
    if (restoring) return;
    if (section === 'content') updatePlace(userId, { projectId, section });
    else updatePlace(userId, { projectId, section, postId: undefined });
  }, [userId, projectId, section, restoring]);

  // Without a project record, only the views of all projects and of the account remain.
  if (current === undefined && !restoring && section !== 'projects' && section !== 'account') setSection('projects');
  // Without an opened session there is nothing to show the sidebar over.
  if (!covered && overlay) setOverlay(false);
  if (!narrow && drawerOpen) setDrawerOpen(false);

  const switchSection = useCallback(
    (next: View): boolean => {
      if (next === section) return true;
      if (draftRef.current !== null) {
        setNotice(t`Save, finish or explicitly discard your unsaved work before switching section.`);
        return false;
      }
      if (lockedRef.current) return false;
      closeAll();
      setSection(next);
      setOverlay(false);
      setNotice('');
      setAutomationsRequest(null);
      return true;
    },
    [section, draftRef, setNotice, closeAll, t, lockedRef],
  );
  const switchRef = useLatest(switchSection);

  const openProject = useCallback(
    (record: ProjectRecord) => {
      if (draftRef.current !== null) {
        setNotice(t`Save, finish or explicitly discard your unsaved work before switching project.`);
        return;
      }
      if (lockedRef.current) return;
      closeAll();
      remember(record);
      setProjectId(record.id);
      setOverlay(false);
      setAutomationsRequest(null);
      setSection((was) => (was === 'projects' || was === 'account' ? 'overview' : was));
    },
    [draftRef, remember, setNotice, closeAll, t, lockedRef],
  );

  const nextRequest = (automationId?: string): AutomationsRequest => {
    requestSeq.current += 1;
    return automationId === undefined
      ? { view: 'runs', seq: requestSeq.current }
      : { view: 'runs', automationId, seq: requestSeq.current };
  };

  // From the visibility screen: the runs of one automation.
  const viewRuns = (automationId?: string) => {
    if (switchSection('automations')) setAutomationsRequest(nextRequest(automationId));
  };

  // Account calls that orvanta makes for agents run while the shell lives, paused or not.
  useEffect(() => relayAccountRequests(apiRequest), []);

  // Other screens open a session of the current project through this.
  useEffect(
    () =>
      openSessionHandlers.register((sessionId) => {
        const owner = projectIdRef.current;
        if (!switchRef.current('sessions') || owner === null) return;
        setOverlay(false);
        setSessionToOpen({ projectId: owner, id: sessionId });
      }),
    [projectIdRef, switchRef],
  );

  // Other parts of the page ask for the account view or announce a new project.
  useEffect(() => {
    const onAccount = () => {
      // A tab asked for that can't be shown now must not pop up at some later visit.
      if (!switchRef.current('account')) takeAccountTabRequest();
    };
    const onCreated = (e: Event) => {
      const record = (e as CustomEvent<ProjectRecord>).detail;
      if (record === null || typeof record !== 'object' || typeof record.id !== 'string') return;
      remember(record);
      setProjectId(record.id);
      setSection('overview');
    };
    window.addEventListener('open-account', onAccount);
    window.addEventListener('project-created', onCreated);
    return () => {
      window.removeEventListener('open-account', onAccount);
      window.removeEventListener('project-created', onCreated);
    };
  }, [remember, switchRef]);

  useEffect(() => {
    if (!drawerOpen && !overlay) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      setDrawerOpen(false);
      setOverlay(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [drawerOpen, overlay]);

  // Back from a pause (or at the start): the heading of the screen takes the focus.
  const shownView: View =
    restoring && current === undefined && !SHOWN_WHILE_RESTORING.includes(section) && section !== 'account'
      ? 'projects'
      : section;
  useEffect(() => {
    if (!paused && draftRef.current === null) document.getElementById('projects-heading')?.focus();
  }, [paused, shownView, draftRef]);

  const signOutAsked = () => {
    if (pageSaveActive()) setNotice(t`A session page is still saving to the project. Sign out once it finishes.`);
    else if (draftRef.current !== null) setConfirmSignOut(true);
    else onSignOut();
  };

  const viewSkippedRuns = async () => {
    let target = current;
    try {
      const snapshot = await automationsSnapshot(userId);
      const run = snapshot.runs.find((r) => r.outcome === 'skipped');
      const automation = run === undefined ? undefined : snapshot.automations.find((a) => a.id === run.automationId);
      if (automation !== undefined) target = automation.project;
    } catch {
      // Without the runs, the current project's list is the best place to look.
    }
    if (draftRef.current !== null) {
      setNotice(t`Save, finish or explicitly discard your unsaved work before switching section.`);
      return;
    }
    if (lockedRef.current) return;
    clearSkipped();
    closeAll();
    if (target !== undefined && target.id !== projectIdRef.current) {
      remember(target);
      setProjectId(target.id);
    }
    setSection('automations');
    setDrawerOpen(false);
    setAutomationsRequest(nextRequest());
  };

  const studio: StudioWiring = {
    openId: sessionToOpen !== null && sessionToOpen.projectId === projectId ? sessionToOpen.id : null,
    onOpenChange: (sessionId) => {
      setOverlay(false);
      setSessionToOpen(sessionId === null || projectId === null ? null : { projectId, id: sessionId });
    },
    onCover: setCovered,
    onShowSidebar: () => setOverlay(true),
    onOpen: switchSection,
  };

  // A click on an enabled button in the drawer closes it, unless the control keeps it open.
  const onNavClick = (e: MouseEvent<HTMLElement>) => {
    if (!narrow) return;
    const target = e.target as HTMLElement;
    const button = target.closest('button');
    if (button === null || button.disabled || target.closest('[data-keep-nav]') !== null) return;
    setDrawerOpen(false);
  };

  const sectionTitle = (id: SectionId) => i18n._(SECTIONS.find((s) => s.id === id)!.label);

  // The Studio covers the window only while it is the screen shown.
  const studioCovers = covered && shownView === 'sessions';

  let screen;
  if (shownView === 'projects') screen = <ProjectsView onOpen={openProject} onCreate={() => openEditor()} />;
  else if (shownView === 'brand' && current !== undefined) screen = <BrandView project={current} />;
  else if (shownView === 'account') screen = <AccountSettingsSection />;
  else if (shownView === 'sessions' && current !== undefined)
    screen = (
      <Suspense fallback={null}>
        <StudioSection key={current.id} project={current} userId={userId} wiring={studio} />
      </Suspense>
    );
  else if (shownView === 'sessions')
    screen = <NotYetAvailable key={projectId ?? 'no-project'} title={sectionTitle(shownView)} wiring={{ studio }} />;
  else if (shownView === 'automations' && current !== undefined)
    screen = (
      <Suspense fallback={null}>
        <AutomationsSection key={current.id} project={current} userId={userId} request={automationsRequest} />
      </Suspense>
    );
  else if (shownView === 'automations')
    screen = <NotYetAvailable key={projectId ?? 'no-project'} title={sectionTitle(shownView)} wiring={{ automations: automationsRequest }} />;
  else if (shownView === 'visibility')
    screen = <NotYetAvailable key={projectId ?? 'no-project'} title={sectionTitle(shownView)} wiring={{ onViewRuns: viewRuns }} />;
  else screen = <NotYetAvailable key={projectId ?? 'no-project'} title={sectionTitle(shownView)} />;

  const asOverlay = studioCovers && overlay;
  const drawer = narrow && !asOverlay;

  return (
    <div
      id="projects-workspace"
      inert={paused || locked ? true : undefined}
      className="flex min-h-screen max-[700px]:flex-col"
      style={narrow || studioCovers ? undefined : ({ '--toast-left': '252px' } as CSSProperties)}
    >
      <a
        href="#projects-records"
        className="sr-only focus:not-sr-only focus:fixed focus:top-2 focus:left-2 focus:z-50 focus:rounded-md focus:bg-surface focus:px-3 focus:py-2"
      >
        {t`Skip to workspace records`}
      </a>
      {narrow && !studioCovers && (
        <header className="sticky top-0 z-30 flex h-[52px] items-center gap-2 border-b border-border bg-bg px-1.5">
          <Button
            type="text"
            className="size-11"
            aria-label={drawerOpen ? t`Close navigation` : t`Open navigation`}
            aria-controls="project-nav"
            aria-expanded={drawerOpen}
            icon={drawerOpen ? <X aria-hidden className="size-5" /> : <Menu aria-hidden className="size-5" />}
            onClick={() => setDrawerOpen((open) => !open)}
          />
          <WordMark size={18} />
        </header>
      )}
      {drawer && drawerOpen && <div aria-hidden className="fixed inset-0 z-30 bg-text/30" onClick={() => setDrawerOpen(false)} />}
      {asOverlay && <div aria-hidden data-testid="sidebar-scrim" className="fixed inset-0 z-40 bg-text/30" onClick={() => setOverlay(false)} />}
      <AppSidebar
        email={session.user.email}
        sidebar={sidebar}
        projectId={projectId}
        shownView={shownView}
        counts={counts}
        changedDraft={changedDraft}
        form={asOverlay ? 'overlay' : drawer ? 'drawer' : 'side'}
        drawerOpen={drawerOpen}
        inert={studioCovers ? !overlay : narrow && !drawerOpen}
        onNavClick={onNavClick}
        onSection={switchSection}
        onProject={openProject}
        onNewProject={() => openEditor()}
        onSignOut={signOutAsked}
      />
      <main id="projects-records" className="min-w-0 flex-1 p-8 max-[700px]:p-4">
        {confirmSignOut && (
          <Notice
            tone="warn"
            // With panels open on a wide window it floats between the sidebar and the stack, and
            // gives way when the room there is tight.
            className={cn(
              'mb-4',
              'min-[701px]:[body.projects-sheet-open_&]:fixed min-[701px]:[body.projects-sheet-open_&]:top-4 min-[701px]:[body.projects-sheet-open_&]:z-30',
              'min-[701px]:[body.projects-sheet-open_&]:right-[calc(var(--sheet-stack,0px)+16px)] min-[701px]:[body.projects-sheet-open_&]:left-[268px]',
              'min-[701px]:[body[data-sheet-room=tight]_&]:hidden',
            )}
            action={
              <div className="flex flex-wrap gap-2">
                <Button type="outlined" size="small" onClick={() => setConfirmSignOut(false)}>
                  {t`Keep editing`}
                </Button>
                <Button size="small" danger onClick={onSignOut}>
                  {t`Sign out and erase draft`}
                </Button>
              </div>
            }
          >
            {t`Sign out and erase this account’s complete unsaved draft? Saved server records will remain.`}
          </Notice>
        )}
        {screen}
      </main>
      <NoticeToast notice={notice} seq={noticeSeq} onClear={setNotice} />
      {/* Runs missed while orvanta was closed: told once, unless a notice has the toast's place. */}
      <SkippedRunsToast
        report={{ count: notice === '' ? skipped : 0, seq: scheduler.skippedSeq ?? 0 }}
        onView={() => void viewSkippedRuns()}
        onClear={clearSkipped}
      />
    </div>
  );
}
