// Where the shell is: the section and project shown (remembered for the next start), the runs
// the automations screen is asked for, the session to open, and the sidebar over an opened
// session. Every move waits for unsaved work and for the panel stack to be still.
import { useLingui } from '@lingui/react/macro';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

import { ApiError } from '../account/api';
import { isAbortError } from '../lib/abort';
import { useLatest } from '../lib/useLatest';
import { useRequest } from '../lib/useRequest';
import { useProjectPanels } from '../panels/ProjectPanels';
import { getPlace, updatePlace } from '../state/uiState';
import { openSessionHandlers } from '../workspace/openSession';
import { useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { projectErrorText, type ProjectRecord } from '../workspace/projectErrors';
import { takeAccountTabRequest } from '../account/settings/accountTab';
import type { AutomationsRequest } from './SectionScreen';
import { SHOWN_WHILE_RESTORING, startPlace, type View } from './sections';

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

/** Other screens open a session, ask for the account view or announce a new project. */
function useShellRequests(switchRef: { current: (next: View) => boolean }, projectIdRef: { current: string | null }, moves: {
  openSession: (projectId: string, sessionId: string) => void;
  showCreated: (record: ProjectRecord) => void;
}) {
  const movesRef = useLatest(moves);
  useEffect(
    () =>
      openSessionHandlers.register((sessionId) => {
        const owner = projectIdRef.current;
        if (!switchRef.current('sessions') || owner === null) return;
        movesRef.current.openSession(owner, sessionId);
      }),
    [projectIdRef, switchRef, movesRef],
  );

  useEffect(() => {
    const onAccount = () => {
      // A tab asked for that can't be shown now must not pop up at some later visit.
      if (!switchRef.current('account')) takeAccountTabRequest();
    };
    const onCreated = (e: Event) => {
      const record = (e as CustomEvent<ProjectRecord>).detail;
      if (record === null || typeof record !== 'object' || typeof record.id !== 'string') return;
      movesRef.current.showCreated(record);
    };
    window.addEventListener('open-account', onAccount);
    window.addEventListener('project-created', onCreated);
    return () => {
      window.removeEventListener('open-account', onAccount);
      window.removeEventListener('project-created', onCreated);
    };
  }, [switchRef, movesRef]);
}

export function useShellPlace(userId: string) {
  const { t } = useLingui();
  const { setNotice, draftRef, records, remember } = useProjectWorkspace();
  const { closeAll, locked } = useProjectPanels();
  const lockedRef = useLatest(locked);

  const start = useMemo(() => startPlace(getPlace(userId)), [userId]);
  const [section, setSection] = useState<View>(start.section);
  const [projectId, setProjectId] = useState<string | null>(start.projectId);
  const [automationsRequest, setAutomationsRequest] = useState<AutomationsRequest | null>(null);
  const requestSeq = useRef(0);
  const [sessionToOpen, setSessionToOpen] = useState<{ projectId: string; id: string } | null>(null);
  // An opened session fills the window; it can show the sidebar over itself.
  const [covered, setCovered] = useState(false);
  const [overlay, setOverlay] = useState(false);
  const projectIdRef = useLatest(projectId);
  const restoring = useCurrentProject(projectId, () => setProjectId(null));
  const current = projectId === null ? undefined : records.get(projectId);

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

  useShellRequests(switchRef, projectIdRef, {
    openSession: (owner, sessionId) => {
      setOverlay(false);
      setSessionToOpen({ projectId: owner, id: sessionId });
    },
    showCreated: (record) => {
      remember(record);
      setProjectId(record.id);
      setSection('overview');
    },
  });

  const shownView: View =
    restoring && current === undefined && !SHOWN_WHILE_RESTORING.includes(section) && section !== 'account'
      ? 'projects'
      : section;

  return {
    section,
    setSection,
    projectId,
    projectIdRef,
    setProjectId,
    current,
    shownView,
    switchSection,
    openProject,
    viewRuns,
    automationsRequest,
    /** Asks the automations screen for the runs list anew. */
    askForRuns: () => setAutomationsRequest(nextRequest()),
    sessionToOpen,
    setSessionToOpen,
    covered,
    setCovered,
    overlay,
    setOverlay,
  };
}
