// The Studio section: the project's sessions on this computer, or, while one is selected and
// open, its workspace covering the page.
import { useLingui } from '@lingui/react/macro';
import { Plus } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';

import { requestAccountTab } from '../account/settings/accountTab';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { PageHeader } from '../components/ui/PageHeader';
import { isDesktop } from '../lib/ipc';
import { useAction } from '../lib/useAction';
import { useLatest } from '../lib/useLatest';
import { useRequest } from '../lib/useRequest';
import { NARROW_WIDTH, useProjectPanels } from '../panels/ProjectPanels';
import { errorText, listen, placeholderName, sessionsClient, type SessionSummary } from '../sessions/client';
import type { ProjectRecord } from '../workspace/projectErrors';
import { SessionList } from './SessionList';
import { SessionWorkspace } from './workspace/SessionWorkspace';
import { DiscardSessionSheet, RenameSessionSheet } from './SessionSheets';

/** What the shell hands the section: the selected session and the covering of the page. */
export interface StudioSectionWiring {
  openId: string | null;
  onOpenChange: (sessionId: string | null) => void;
  onCover: (covered: boolean) => void;
  /** Shows the navigation over the covered page. */
  onShowSidebar?: () => void;
  /** Switches to another section of the project; false when that can't be done now. */
  onOpen?: (section: 'assets' | 'visibility') => boolean;
}

export interface StudioSectionProps {
  project: ProjectRecord;
  userId: string;
  wiring: StudioSectionWiring;
}

interface Listing {
  items: SessionSummary[];
  dataDir: string;
}

/**
 * The sessions of the project, read again on every change orvanta announces and on "Retry".
 * Not followed while a session's workspace covers the list; read afresh when it shows again.
 */
function useSessionListing(userId: string, projectId: string, shown: boolean) {
  const request = useRequest<Listing>(
    shown ? `${userId}\u0000${projectId}` : null,
    () => sessionsClient.list(userId, projectId).then((answer) => ({ items: answer.items, dataDir: answer.dataDir })),
    { keep: true },
  );
  const { reload } = request;
  // A reading the person asked for (the first, "Retry", after a change made here) shows as
  // loading; one that follows an announced change doesn't.
  const [asked, setAsked] = useState(true);
  if (asked && shown && !request.loading) setAsked(false);

  const load = useCallback(() => {
    setAsked(true);
    reload();
  }, [reload]);

  useEffect(() => {
    if (!shown) return;
    const stops = ['session://session', 'session://agent', 'session://panel'].map((event) => listen(event, reload));
    return () => {
      for (const stop of stops) stop();
    };
  }, [reload, shown]);

  return {
    listing: request.data ?? null,
    loading: asked && request.loading,
    error: request.error !== null ? errorText(request.error) : null,
    load,
  };
}

function DesktopOnly() {
  const { t } = useLingui();
  return (
    <>
      <PageHeader headingId="section-heading" title={t`Sessions`} />
      <Notice title={t`Sessions run in the desktop app`}>{t`Open the orvanta desktop app to use sessions.`}</Notice>
    </>
  );
}

export function StudioSection(props: StudioSectionProps) {
  if (!isDesktop()) return <DesktopOnly />;
  return <Studio {...props} />;
}

function Studio({ project, userId, wiring }: StudioSectionProps) {
  const { t } = useLingui();
  const { openPanel, close } = useProjectPanels();
  const { openId, onOpenChange, onCover, onShowSidebar, onOpen: openSection } = wiring;
  const [warning, setWarning] = useState<{ text: string; retryCreate?: true } | null>(null);
  const projectRef = useLatest(project);

  // A selected session is opened; the workspace shows once the answer is for that session.
  const opening = useRequest(openId === null ? null : `${openId}\u0000${userId}`, async (signal) => {
    try {
      return await sessionsClient.open(openId!, userId, projectRef.current);
    } catch (failure) {
      if (!signal.aborted) {
        setWarning({ text: errorText(failure) });
        onOpenChange(null);
      }
      throw failure;
    }
  });
  const shown = openId !== null && opening.data !== undefined && opening.data.id === openId ? opening.data : null;
  const covering = shown !== null;
  const { listing, loading, error, load } = useSessionListing(userId, project.id, !covering);
  useEffect(() => {
    onCover(covering);
  }, [covering, onCover]);
  useEffect(() => () => onCover(false), [onCover]);

  const create = useAction(async () => {
    setWarning(null);
    try {
      const made = await sessionsClient.create(userId, projectRef.current, placeholderName());
      onOpenChange(made.id);
    } catch (failure) {
      setWarning({ text: errorText(failure), retryCreate: true });
      throw failure;
    }
  });

  const onReveal = useCallback((row: SessionSummary) => {
    setWarning(null);
    sessionsClient.reveal(row.id).catch((failure: unknown) => setWarning({ text: errorText(failure) }));
  }, []);

  const onRename = useCallback(
    (row: SessionSummary) => {
      openPanel(
        () => t`Rename session`,
        (panelId) => (
          <RenameSessionSheet session={{ id: row.id, name: row.name }} userId={userId} onDone={load} onClose={() => close(panelId)} />
        ),
        undefined,
        NARROW_WIDTH,
        `rename-session-${row.id}`,
      );
    },
    [openPanel, close, userId, load, t],
  );

  const projectName = project.name;
  const onDiscard = useCallback(
    (row: SessionSummary) => {
      openPanel(
        () => t`Discard this session?`,
        (panelId) => (
          <DiscardSessionSheet
            session={{ id: row.id, name: row.name }}
            userId={userId}
            projectName={projectName}
            onDone={load}
            onClose={() => close(panelId)}
          />
        ),
        undefined,
        NARROW_WIDTH,
        `discard-session-${row.id}`,
      );
    },
    [openPanel, close, userId, load, projectName, t],
  );

  const onOpen = useCallback(
    (row: SessionSummary) => {
      setWarning(null);
      onOpenChange(row.id);
    },
    [onOpenChange],
  );

  if (shown !== null) {
    return (
      <div data-studio-workspace className="fixed inset-0 z-20 flex flex-col bg-bg">
        <SessionWorkspace
          session={shown}
          project={project}
          userId={userId}
          onBack={() => onOpenChange(null)}
          onSetUpProviders={() => requestAccountTab('providers')}
          {...(onShowSidebar === undefined ? {} : { onShowSidebar })}
          {...(openSection === undefined ? {} : { onOpenSection: (section: 'assets' | 'visibility') => void openSection(section) })}
        />
      </div>
    );
  }

  const items = listing?.items ?? [];
  const newSession = (
    <Button icon={<Plus aria-hidden className="size-4" />} loading={create.busy} disabled={create.busy} onClick={() => void create.run()}>
      {t`New session`}
    </Button>
  );
  const showNew = loading || items.length > 0;

  return (
    <>
      <PageHeader
        headingId="section-heading"
        crumbs={[projectName, t`Sessions`]}
        title={t`Sessions`}
        description={t`Workspaces where the agent CLIs you already use work on ${projectName} together. Sessions stay on this computer; what you save lands in Content and Assets.`}
        {...(showNew ? { actions: newSession } : {})}
      />
      {warning !== null && (
        <Notice
          tone="warn"
          role="alert"
          className="mb-4"
          action={
            warning.retryCreate !== true ? undefined : (
              <Button type="outlined" size="small" onClick={() => void create.run()}>
                {t`Retry`}
              </Button>
            )
          }
        >
          {warning.text}
        </Notice>
      )}
      <SessionList
        projectName={projectName}
        items={items}
        dataDir={listing?.dataDir ?? ''}
        loading={loading && listing === null}
        error={error}
        onRetry={load}
        onOpen={onOpen}
        onReveal={onReveal}
        onRename={onRename}
        onDiscard={onDiscard}
        newSession={newSession}
      />
    </>
  );
}
