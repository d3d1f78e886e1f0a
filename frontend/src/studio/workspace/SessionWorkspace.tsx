// One open session: its bar, the agents' tabs, their terminals (or the new-agent picker) in the
// pane on the left, the divider, and the session panel on the right.
import { useLingui } from '@lingui/react/macro';
import { MoreHorizontal, Plus } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';

import { Button } from '../../components/ui/Button';
import { MenuButton } from '../../components/ui/MenuButton';
import { cn } from '../../lib/cn';
import { useAction } from '../../lib/useAction';
import { useLatest } from '../../lib/useLatest';
import { useSessionAgentSignIn } from '../../sessions/agentSignIn';
import { errorText, requestId, sessionsClient, type AgentEntry, type SessionSnapshot, type StartAgentRequest } from '../../sessions/client';
import { useDetection, writeLastCli } from '../../sessions/detection';
import { AgentTile, StatusBadge } from '../../sessions/detectionUi';
import { NoticeToast } from '../../workspace/ShellToasts';
import { SessionPanel } from '../panel/SessionPanel';
import { ChatTab } from '../chat/ChatTab';
import { useOwnAgentChoices } from './agentChoices';
import { restartAgent } from './agentOps';
import { AgentDock } from './AgentDock';
import { AgentStrip, type AgentActions } from './AgentStrip';
import { AgentTerminal } from './AgentTerminal';
import { charMetrics, clampPaneWidth, monoFontReady, startSize } from './layout';
import { NewAgentPicker, type PickedKind } from './NewAgentPicker';
import { PaneDivider, storedPaneWidth, storePaneWidth } from './PaneDivider';
import { bannerAgents, ResumeBanner } from './ResumeBanner';
import { SessionBar } from './SessionBar';
import { mergeAgent, useSessionState } from './sessionState';

const NEW = 'new';

export interface SessionWorkspaceProps {
  session: SessionSnapshot;
  project: { id: string; name: string };
  userId: string;
  /** Back to the session list (the agents keep running). */
  onBack: () => void;
  onShowSidebar?: () => void;
  /** Opens another section of the project (the saved count opens Assets). */
  onOpenSection?: (section: 'assets' | 'visibility') => void;
  /** Opens the AI provider settings. */
  onSetUpProviders?: () => void;
}

const isTerminalAgent = (agent: AgentEntry) => agent.kind !== 'orvanta';

export function SessionWorkspace({ session, project, userId, onBack, onShowSidebar, onOpenSection, onSetUpProviders }: SessionWorkspaceProps) {
  const { snapshot, update, latest } = useSessionState(session, onBack);
  const sid = snapshot.id;
  const agents = snapshot.agents;

  const [selected, setSelected] = useState<string>(() => session.agents[0]?.id ?? NEW);
  const [pickerShown, setPickerShown] = useState(() => session.agents.length === 0);
  const [notice, setNotice] = useState({ text: '', seq: 0 });
  const [expanded, setExpanded] = useState(false);
  const [resumable, setResumable] = useState<string[]>(() => session.resumable);
  const [storedWidth, setStoredWidth] = useState(storedPaneWidth);
  const [dragWidth, setDragWidth] = useState<number | null>(null);
  const [dismissedSignIn, setDismissedSignIn] = useState<string | null>(null);
  const ownChoices = useOwnAgentChoices();
  const detection = useDetection();
  const signInMessage = useSessionAgentSignIn(snapshot, userId);
  const stageRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);

  const say = useCallback((text: string) => setNotice((n) => ({ text, seq: n.seq + 1 })), []);
  const sayError = useCallback((e: unknown) => say(errorText(e)), [say]);

  // The tab shown: the chosen agent while it exists, else the first agent, else the picker.
  const pickerOpen = pickerShown || agents.length === 0;
  const current =
    selected !== NEW && agents.some((a) => a.id === selected)
      ? selected
      : selected === NEW && pickerOpen
        ? NEW
        : (agents[0]?.id ?? NEW);
  const currentAgent = agents.find((a) => a.id === current) ?? null;
  const currentRef = useLatest(current);

  /** Starts with the size the terminal area has room for; the agent joins the list. */
  const start = useCallback(
    async (req: StartAgentRequest): Promise<AgentEntry | null> => {
      await monoFontReady();
      const stage = stageRef.current;
      const size = startSize(stage === null ? null : { width: stage.clientWidth, height: stage.clientHeight }, charMetrics());
      const view = await sessionsClient.start(sid, { ...req, cols: size.cols, rows: size.rows });
      if (typeof view !== 'object' || view === null || typeof view.id !== 'string') return null;
      update((s) => mergeAgent(s, view));
      return view;
    },
    [sid, update],
  );

  // Starts what the picker chose: the agent joins the list and its tab is shown.
  const startAction = useAction(async (kind: PickedKind, message: string) => {
    const text = message.trim() === '' ? '' : message;
    let view: AgentEntry | null;
    if (kind === 'orvanta' || kind === 'terminal') view = await start({ kind });
    else view = await start(text === '' ? { kind } : { kind, prompt: text });
    if (kind !== 'orvanta' && kind !== 'terminal') writeLastCli(kind);
    if (view === null) return;
    setSelected(view.id);
    setPickerShown(false);
    if (kind === 'orvanta' && text !== '') {
      sessionsClient.chatSend(sid, view.id, { op: 'prompt', requestId: requestId(), text }).catch(sayError);
    }
  });
  const { run: startPicked, reset: resetStart } = startAction;

  const openPicker = useCallback(() => {
    setPickerShown(true);
    setSelected(NEW);
    resetStart();
    setExpanded(false);
  }, [resetStart]);

  useNewTabShortcut(openPicker);
  const body = useClientWidth(bodyRef);



  // A new, empty session starts the orvanta agent by itself, once, when it has a model to run on.
  const autoStart = useRef(false);
  useEffect(() => {
    if (autoStart.current || ownChoices === null) return;
    autoStart.current = true;
    const s = latest.current;
    if (ownChoices.length === 0 || s.agents.length > 0 || s.views.length > 0 || s.saved.length > 0) return;
    void Promise.resolve().then(() => startPicked('orvanta', ''));
  }, [ownChoices, latest, startPicked]);

  const actions: AgentActions = {
    restart: (agent, resume) => {
      restartAgent({
        stop: () => sessionsClient.stop(sid, agent.id),
        running: () => latest.current.agents.find((a) => a.id === agent.id)?.running ?? false,
        start: () => start({ agentId: agent.id, resume }),
      }).catch(sayError);
    },
    stop: (agent) => {
      sessionsClient.stop(sid, agent.id).catch(sayError);
    },
    remove: (agent) => {
      sessionsClient.remove(sid, agent.id).then(() => {
        update((s) => ({ ...s, agents: s.agents.filter((a) => a.id !== agent.id) }));
        if (currentRef.current !== agent.id) return;
        const next = latest.current.agents.find((a) => a.id !== agent.id);
        if (next !== undefined) setSelected(next.id);
        else openPicker();
      }, sayError);
    },
  };

  const banner = bannerAgents(agents, resumable);
  const dismissBanner = () => {
    setResumable([]);
    sessionsClient.dismissResume(sid).catch(sayError);
  };
  const startAll = async (resume: boolean) => {
    const list = banner;
    dismissBanner();
    for (const agent of list) {
      try {
        await start({ agentId: agent.id, resume: resume && agent.canResume });
      } catch (e) {
        say(`${agent.name}: ${errorText(e)}`);
      }
    }
  };

  const width = body > 0 ? clampPaneWidth(dragWidth ?? storedWidth, body) : (dragWidth ?? storedWidth);
  const shell = detection.result?.shell ?? null;
  const signInLine = signInMessage !== null && signInMessage !== dismissedSignIn ? signInMessage : '';
  const line = notice.text !== '' ? notice.text : signInLine;
  return (
    <div data-testid="session-workspace" data-session={sid} className="flex h-full min-h-0 w-full flex-col bg-bg">
      <SessionBar
        project={project}
        name={snapshot.name}
        savedCount={snapshot.saved.length}
        onBack={onBack}
        onShowSidebar={onShowSidebar}
        onOpenAssets={onOpenSection === undefined ? undefined : () => onOpenSection('assets')}
        onRename={(name) => renameSession({ sid, userId, name, before: snapshot.name, update, onError: sayError })}
        onReveal={() => void sessionsClient.reveal(sid).catch(sayError)}
        onClose={() => void sessionsClient.close(sid).then(onBack, sayError)}
      />

      <div ref={bodyRef} className="flex min-h-0 flex-1">
        <div
          data-testid="terminal-pane"
          style={{ width }}
          className={cn('flex min-h-0 shrink-0 flex-col bg-surface', expanded && 'hidden')}
        >
          <AgentTabs
            agents={agents}
            current={current}
            pickerOpen={pickerOpen}
            onSelect={setSelected}
            onOpenPicker={openPicker}
            actions={actions}
          />

          {banner.length > 0 && (
            <ResumeBanner
              agents={banner}
              lastActiveAt={snapshot.lastActiveAt}
              onResume={() => void startAll(true)}
              onStartFresh={() => void startAll(false)}
              onDismiss={dismissBanner}
            />
          )}

          {currentAgent !== null && isTerminalAgent(currentAgent) && (
            <AgentStrip agent={currentAgent} shell={shell} detected={detection.result?.clis ?? detection.seen} actions={actions} />
          )}

          <div ref={stageRef} className="relative min-h-0 flex-1">
            <AgentViews sessionId={sid} agents={agents} current={current} hidden={expanded} userId={userId} project={project} onNewAgent={openPicker} onSetUpProviders={onSetUpProviders} />
            {current === NEW && (
              <div className="absolute inset-0 z-10 flex overflow-y-auto bg-surface">
                <NewAgentPicker
                  projectName={project.name}
                  ownChoices={ownChoices}
                  busy={startAction.busy}
                  error={startAction.error !== null ? errorText(startAction.error) : ''}
                  onStart={(kind, message) => void startPicked(kind, message)}
                  onSetUpProviders={() => onSetUpProviders?.()}
                />
              </div>
            )}
          </div>

          {currentAgent !== null && isTerminalAgent(currentAgent) && !currentAgent.running && (
            <AgentDock agent={currentAgent} resumable={resumable.includes(currentAgent.id)} actions={actions} />
          )}
        </div>

        {!expanded && (
          <PaneDivider
            width={width}
            body={body}
            onWidth={setDragWidth}
            onStore={(w) => {
              storePaneWidth(w);
              setStoredWidth(Math.round(w));
              setDragWidth(null);
            }}
          />
        )}

        <div className="min-w-0 flex-1">
          <SessionPanel session={snapshot} projectName={project.name} expanded={expanded} onExpandedChange={setExpanded} />
        </div>
      </div>

      <NoticeToast
        notice={line}
        seq={notice.seq}
        onClear={() => {
          if (notice.text !== '') setNotice((n) => ({ text: '', seq: n.seq }));
          else setDismissedSignIn(signInMessage);
        }}
      />
    </div>
  );
}

/** The agents' tabs, the new-agent tab while the picker is open, and the orvanta agent's menu. */
function AgentTabs({
  agents,
  current,
  pickerOpen,
  onSelect,
  onOpenPicker,
  actions,
}: {
  agents: readonly AgentEntry[];
  current: string;
  pickerOpen: boolean;
  onSelect: (id: string) => void;
  onOpenPicker: () => void;
  actions: AgentActions;
}) {
  const { t } = useLingui();
  const currentAgent = agents.find((a) => a.id === current) ?? null;
  const currentName = currentAgent?.name ?? '';
  // The orvanta agent's turn statuses aren't a terminal agent's.
  const working = String(currentAgent?.status) === 'working';
  return (
    <div role="tablist" aria-label={t`Agents`} className="flex h-10 shrink-0 items-center gap-1 overflow-x-auto border-b border-border px-2 [scrollbar-width:none]">
      {agents.map((agent) => (
        <button
          key={agent.id}
          type="button"
          role="tab"
          aria-selected={current === agent.id}
          data-agent={agent.id}
          onClick={() => onSelect(agent.id)}
          className={cn(
            'inline-flex h-8 shrink-0 items-center gap-1.5 rounded-md px-2 text-[13px] outline-none',
            'focus-visible:ring-[3px] focus-visible:ring-accent-soft',
            current === agent.id ? 'bg-hover font-medium text-text' : 'text-muted hover:bg-hover hover:text-text',
          )}
        >
          <AgentTile mono={agent.mono} name={agent.name} />
          <span className="max-w-[10rem] truncate">{agent.name}</span>
          <StatusBadge status={agent.status} />
        </button>
      ))}
      {pickerOpen && (
        <button
          type="button"
          role="tab"
          aria-selected={current === NEW}
          onClick={() => onSelect(NEW)}
          className={cn(
            'inline-flex h-8 shrink-0 items-center gap-1.5 rounded-md px-2 text-[13px]',
            current === NEW ? 'bg-hover font-medium text-text' : 'text-muted hover:bg-hover',
          )}
        >
          <Plus size={13} aria-hidden />
          {t`New agent`}
        </button>
      )}
      <Button
        type="text"
        size="small"
        shape="square"
        aria-label={t`Add agent`}
        title={t`Add agent · Ctrl+Shift+T`}
        onClick={onOpenPicker}
      >
        <Plus size={15} aria-hidden />
      </Button>
      {currentAgent?.kind === 'orvanta' && (
        <MenuButton
          className="ml-auto"
          icon={<MoreHorizontal size={15} aria-hidden />}
          ariaLabel={t`${currentName} options`}
          title={t`${currentName} options`}
          items={[
            ...(working
              ? [{ key: 'stop', label: t`Stop`, onSelect: () => actions.stop(currentAgent) }]
              : []),
            {
              key: 'close',
              label: t`Close tab · delete its conversation`,
              danger: true,
              disabled: working,
              onSelect: () => actions.remove(currentAgent),
            },
          ]}
        />
      )}
    </div>
  );
}

/** Ctrl+Shift+T opens the new-agent picker, before the terminals see the keys. */
function useNewTabShortcut(openPicker: () => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.shiftKey && !e.altKey && e.key.toLowerCase() === 't') {
        e.preventDefault();
        e.stopPropagation();
        openPicker();
      }
    };
    // Before the terminals see the keys, which would send them to the agent.
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [openPicker]);
}

/** The element's inner width as it changes; 0 until measured. */
function useClientWidth(ref: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const element = ref.current;
    if (element === null || typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

/** Every agent's view, the shown one on top: the terminals and the orvanta agent's chat tabs. */
function AgentViews({
  sessionId,
  agents,
  current,
  hidden,
  userId,
  project,
  onNewAgent,
  onSetUpProviders,
}: {
  sessionId: string;
  agents: readonly AgentEntry[];
  current: string;
  /** The panel covers the pane. */
  hidden: boolean;
  userId: string;
  project: SessionWorkspaceProps['project'];
  onNewAgent: () => void;
  onSetUpProviders: (() => void) | undefined;
}) {
  return (
    <>
    {agents.filter(isTerminalAgent).map((agent) => (
      <AgentTerminal
        key={`${agent.id}:${agent.startedAt ?? ''}`}
        sessionId={sessionId}
        agent={agent}
        selected={current === agent.id && !hidden}
      />
    ))}
    {agents
      .filter((agent) => !isTerminalAgent(agent))
      .map((agent) => (
        <div key={agent.id} className={cn('absolute inset-0', current !== agent.id && 'hidden')}>
          <ChatTab
            sessionId={sessionId}
            agent={agent}
            userId={userId}
            projectId={project.id}
            projectName={project.name}
            active={current === agent.id && !hidden}
            onNewAgent={onNewAgent}
            onSetUpProviders={onSetUpProviders}
          />
        </div>
      ))}
    </>
  );
}

/** Shows the new name at once; orvanta's answer settles it, a failure puts the old one back. */
function renameSession({
  sid,
  userId,
  name,
  before,
  update,
  onError,
}: {
  sid: string;
  userId: string;
  name: string;
  before: string;
  update: (change: (s: SessionSnapshot) => SessionSnapshot) => void;
  onError: (e: unknown) => void;
}) {
  update((s) => ({ ...s, name }));
  sessionsClient.rename(sid, userId, name).then(
    (answer) => {
      if (typeof answer?.name === 'string') update((s) => ({ ...s, name: answer.name }));
    },
    (e) => {
      update((s) => (s.name === name ? { ...s, name: before } : s));
      onError(e);
    },
  );
}
