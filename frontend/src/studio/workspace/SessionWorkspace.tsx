// One open session: its bar, the agents' tabs, their terminals (or the new-agent picker) in the
// pane on the left, the divider, and the session panel on the right.
import { useCallback, useRef, useState } from 'react';

import { cn } from '../../lib/cn';
import { useAction } from '../../lib/useAction';
import { useLatest } from '../../lib/useLatest';
import { useSessionAgentSignIn } from '../../sessions/agentSignIn';
import { errorText, requestId, sessionsClient, type AgentEntry, type SessionSnapshot } from '../../sessions/client';
import { useDetection, writeLastCli } from '../../sessions/detection';
import { requestSkillsSheet } from '../../skills/openSkills';
import { NoticeToast } from '../../workspace/ShellToasts';
import { SessionPanel } from '../panel/SessionPanel';
import { useOwnAgentChoices } from './agentChoices';
import { AgentDock } from './AgentDock';
import { AgentStrip } from './AgentStrip';
import { AgentTabs, NEW, useNewTabShortcut } from './AgentTabs';
import { AgentViews, isTerminalAgent } from './AgentViews';
import { NewAgentPicker, type PickedKind } from './NewAgentPicker';
import { PaneDivider, usePaneWidth } from './PaneDivider';
import { ResumeBanner } from './ResumeBanner';
import { SessionBar } from './SessionBar';
import { useSessionState } from './sessionState';
import { agentActions, useAutoStart, useResumeBanner, useStartAgent } from './workspaceAgents';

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

export function SessionWorkspace({ session, project, userId, onBack, onShowSidebar, onOpenSection, onSetUpProviders }: SessionWorkspaceProps) {
  const { snapshot, update, latest } = useSessionState(session, onBack);
  const sid = snapshot.id;
  const agents = snapshot.agents;

  const [selected, setSelected] = useState<string>(() => session.agents[0]?.id ?? NEW);
  const [pickerShown, setPickerShown] = useState(() => session.agents.length === 0);
  const [notice, setNotice] = useState({ text: '', seq: 0 });
  const [expanded, setExpanded] = useState(false);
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

  const start = useStartAgent(sid, update, stageRef);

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
  useAutoStart(ownChoices, latest, startPicked);
  const pane = usePaneWidth(bodyRef);

  const actions = agentActions({
    sid,
    latest,
    update,
    start,
    current: currentRef,
    onCurrentRemoved: (next) => (next !== null ? setSelected(next.id) : openPicker()),
    onError: sayError,
  });
  const resume = useResumeBanner(sid, agents, session.resumable, start, say, sayError);
  const banner = resume.banner;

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
        onSkills={() => requestSkillsSheet({ userId, projectId: project.id, projectName: project.name, sessionName: snapshot.name, toggle: true })}
      />

      <div ref={bodyRef} className="flex min-h-0 flex-1">
        <div
          data-testid="terminal-pane"
          style={{ width: pane.width }}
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
              onResume={() => void resume.startAll(true)}
              onStartFresh={() => void resume.startAll(false)}
              onDismiss={resume.dismiss}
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
            <AgentDock agent={currentAgent} resumable={resume.resumable.includes(currentAgent.id)} actions={actions} />
          )}
        </div>

        {!expanded && (
          <PaneDivider
            width={pane.width}
            body={pane.body}
            onWidth={pane.drag}
            onStore={pane.store}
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
