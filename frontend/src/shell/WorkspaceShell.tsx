// The window frame of a signed-in account: the navigation (a sidebar, or a drawer on narrow
// windows) with the projects and the sections of the current one, and the current screen.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useState, type CSSProperties, type MouseEvent } from 'react';

import { apiRequest } from '../account/api';
import { automationsSnapshot, useAutomationsScheduler } from '../automations/scheduler';
import { useLatest } from '../lib/useLatest';
import { useProjectPanels } from '../panels/ProjectPanels';
import { useProjectOpeners } from '../projects/useProjectOpeners';
import { pageSaveActive } from '../sessions/pageSaves';
import { useOpenUpdatePanel } from '../updates/UpdatePanel';
import { relayAccountRequests } from '../visibility/accountRelay';
import { useVisibilityPendingCount } from '../visibility/pendingCount';
import { VisibilityToastHost } from '../visibility/toast';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { projectDraftUnchanged } from '../workspace/projectErrors';
import { NoticeToast, SkippedRunsToast } from '../workspace/ShellToasts';
import { AppSidebar } from './AppSidebar';
import { useAwaitingReviewCount, useStudioCount } from './sectionCounts';
import { SectionScreen, type StudioWiring } from './SectionScreen';
import type { SectionId } from './sections';
import { NarrowHeader, SignOutConfirm, useNarrow } from './ShellFrame';
import { useShellPlace } from './useShellPlace';
import { useSidebarProjects } from './useSidebarProjects';

export interface WorkspaceShellProps {
  onSignOut: () => void;
}

/** The drawer of a narrow window, and Escape putting it and the sidebar over a session away. */
function useDrawer(narrow: boolean, overlay: boolean, setOverlay: (shown: boolean) => void) {
  const [drawerOpen, setDrawerOpen] = useState(false);
  if (!narrow && drawerOpen) setDrawerOpen(false);
  useEffect(() => {
    if (!drawerOpen && !overlay) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      setDrawerOpen(false);
      setOverlay(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [drawerOpen, overlay, setOverlay]);
  // A click on an enabled button in the drawer closes it, unless the control keeps it open.
  const onNavClick = (e: MouseEvent<HTMLElement>) => {
    if (!narrow) return;
    const target = e.target as HTMLElement;
    const button = target.closest('button');
    if (button === null || button.disabled || target.closest('[data-keep-nav]') !== null) return;
    setDrawerOpen(false);
  };
  return { drawerOpen, setDrawerOpen, onNavClick };
}

export function WorkspaceShell({ onSignOut }: WorkspaceShellProps) {
  const { t } = useLingui();
  const { session, paused, notice, noticeSeq, setNotice, draft, draftRef, records, remember, request } = useProjectWorkspace();
  const userId = session.user.id;
  const narrow = useNarrow();
  const { closeAll, locked } = useProjectPanels();
  const { openEditor } = useProjectOpeners();
  const lockedRef = useLatest(locked);
  const place = useShellPlace(userId);
  const { projectId, current, shownView, overlay, setOverlay, covered } = place;
  const { drawerOpen, setDrawerOpen, onNavClick } = useDrawer(narrow, overlay, setOverlay);
  const [confirmSignOut, setConfirmSignOut] = useState(false);
  const openUpdate = useOpenUpdatePanel();

  const sidebar = useSidebarProjects(current);
  const counts: Partial<Record<SectionId, number>> = {
    sessions: useStudioCount(userId, projectId),
    publishing: useAwaitingReviewCount(paused),
    visibility: useVisibilityPendingCount(projectId),
  };
  const scheduler = useAutomationsScheduler({ userId, request, paused, onNotice: setNotice });
  const { skipped, clearSkipped } = scheduler;

  const changedDraft = draft !== null && !projectDraftUnchanged(draft, draft.projectId === undefined ? undefined : records.get(draft.projectId));

  // Account calls that orvanta makes for agents run while the shell lives, paused or not.
  useEffect(() => relayAccountRequests(apiRequest), []);

  // Back from a pause (or at the start): the heading of the screen takes the focus.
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
    if (target !== undefined && target.id !== place.projectIdRef.current) {
      remember(target);
      place.setProjectId(target.id);
    }
    place.setSection('automations');
    setDrawerOpen(false);
    place.askForRuns();
  };

  const studio: StudioWiring = {
    openId: place.sessionToOpen !== null && place.sessionToOpen.projectId === projectId ? place.sessionToOpen.id : null,
    onOpenChange: (sessionId) => {
      setOverlay(false);
      place.setSessionToOpen(sessionId === null || projectId === null ? null : { projectId, id: sessionId });
    },
    onCover: place.setCovered,
    onShowSidebar: () => setOverlay(true),
    onOpen: place.switchSection,
  };

  // The Studio covers the window only while it is the screen shown.
  const studioCovers = covered && shownView === 'sessions';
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
      {narrow && !studioCovers && <NarrowHeader drawerOpen={drawerOpen} onToggle={() => setDrawerOpen((open) => !open)} />}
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
        onSection={place.switchSection}
        onProject={place.openProject}
        onNewProject={() => openEditor()}
        onSignOut={signOutAsked}
        onUpdate={openUpdate}
      />
      <main id="projects-records" className="min-w-0 flex-1 p-8 max-[700px]:p-4">
        {confirmSignOut && <SignOutConfirm onKeep={() => setConfirmSignOut(false)} onSignOut={onSignOut} />}
        <SectionScreen
          shownView={shownView}
          current={current}
          projectId={projectId}
          userId={userId}
          studio={studio}
          automationsRequest={place.automationsRequest}
          onViewRuns={place.viewRuns}
          onOpenProject={place.openProject}
          onCreateProject={() => openEditor()}
          onOpenUpdate={openUpdate}
        />
      </main>
      <NoticeToast notice={notice} seq={noticeSeq} onClear={setNotice} />
      {/* What the Visibility section did (a sent review of site changes too, wherever it was opened from). */}
      {notice === '' && <VisibilityToastHost />}
      {/* Runs missed while orvanta was closed: told once, unless a notice has the toast's place. */}
      <SkippedRunsToast
        report={{ count: notice === '' ? skipped : 0, seq: scheduler.skippedSeq ?? 0 }}
        onView={() => void viewSkippedRuns()}
        onClear={clearSkipped}
      />
    </div>
  );
}
