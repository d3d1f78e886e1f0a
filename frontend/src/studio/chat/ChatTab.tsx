// The orvanta agent's tab in a session: its conversation, approval cards and failures, the
// composer with its one queued message and Stop, and the mode and model menus.
import { Trans, useLingui } from '@lingui/react/macro';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type UIEvent } from 'react';

import { Button } from '../../components/ui/Button';
import { cn } from '../../lib/cn';
import { openProvidersSettings, useAgentChoices, useProviderList, type ProviderList } from '../../providers/client';
import { useProviderSheets } from '../../providers/sheets';
import { sessionsClient, type AgentEntry } from '../../sessions/client';
import { requestProposalReview, requestSkillsSheet } from '../../skills/openSkills';
import { ModeMenu, ModelMenu, TaintNotice } from './ChatMenus';
import { Interrupted, OpenFailed, SendButton, SendFailed, SkipWarningOnce } from './ChatNotices';
import { cardWaiting } from './cards';
import { AgentWelcome, ProviderStart } from './ChatStart';
import { ComposerField, type ComposerHandle } from './ComposerField';
import { decideSend, enterSends, hintLine, placeholder, rightButton, stoppable as isStoppable, type ComposerSituation } from './composer';
import { countWorkingHelpers } from './conversation';
import { currentModelChoice, readChoices } from './models';
import { originName, skillProblemHint, typedSkill, type ChatSkill } from './skills';
import { SlashMenu } from './SlashMenu';
import { SummaryPanel } from './SummaryPanel';
import { buildTranscript } from './buildTranscript';
import { settledConversation } from './transcript';
import { TranscriptView, type TranscriptContext } from './TranscriptView';
import { useAgentChat } from './useAgentChat';
import { useChatSend } from './useChatSend';
import { useModelPins } from './useModelPins';
import { useSlashMenu } from './useSlashMenu';


const STICK_PX = 40;

export interface ChatTabProps {
  sessionId: string;
  agent: AgentEntry;
  userId: string;
  projectId: string;
  projectName: string;
  /** The tab is the one shown. */
  active: boolean;
  /** Opens the new-agent picker beside this tab. */
  onNewAgent: () => void;
  onSetUpProviders?: (() => void) | undefined;
}


// Opens the plan sign-in sheet of a failure card's provider, once.
function SignInAgain({ provider, name, done }: { provider: string; name: string; done: () => void }) {
  const sheets = useProviderSheets();
  useEffect(() => {
    sheets.openSignIn(provider, name);
    done();
  }, [sheets, provider, name, done]);
  return null;
}

export function ChatTab({ sessionId, agent, userId, projectId, projectName, active, onNewAgent, onSetUpProviders }: ChatTabProps) {
  const chat = useAgentChat(sessionId, agent.id);
  const agentChoices = useAgentChoices();
  const { list } = useProviderList();
  const choices = useMemo(() => readChoices(agentChoices.choices), [agentChoices.choices]);

  const [composer, setComposer] = useState('');
  const [summaryFor, setSummaryFor] = useState<string | null>(null);
  const { pins, pin } = useModelPins();
  const [signInFor, setSignInFor] = useState<{ provider: string; name: string } | null>(null);
  const textarea = useRef<ComposerHandle>(null);

  const interrupted = chat.status === 'interrupted';
  const conv = useMemo(() => (interrupted ? settledConversation(chat.conv) : chat.conv), [interrupted, chat.conv]);
  const items = useMemo(() => buildTranscript(conv), [conv]);
  const working = !interrupted && (chat.status === 'working' || chat.conv.run);
  const helpers = countWorkingHelpers(chat.conv.entries);
  const noProvider = chat.status === 'no_provider' || choices.length === 0;
  const waitingCard = items.some((i) => i.type === 'approval' && cardWaiting(i, chat.policy));
  const situation: ComposerSituation = { noProvider, working, helpers, cardWaiting: waitingCard };
  const stoppable = isStoppable(situation);
  const current = currentModelChoice(choices, chat.model ?? agent.model ?? null);

  // Opened from a session: the sheet says that edits reach this one when it opens again.
  const openSkills = () => requestSkillsSheet({ userId, projectId, projectName, sessionName: '' });
  const slash = useSlashMenu({ composer, setComposer, enabled: active && !noProvider, userId, projectId, focus: () => textarea.current?.focus(), onSettings: openSkills });
  const { menuOpen, skills } = slash;
  const typed = typedSkill(composer, skills);
  const { send, sendPrompt, queued, setQueued, sendError, clearSendError } = useChatSend(sessionId, agent.id, working, setComposer);

  const { names, badges } = useProviderLabels(list);

  const submit = () => {
    const decision = decideSend(composer, situation);
    if (decision.kind === 'none') return;
    setComposer('');
    if (decision.kind === 'queue') setQueued(decision.text);
    else void sendPrompt(decision.text);
  };

  const abort = () => void send({ op: 'abort' });

  const onTabKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape' && !e.defaultPrevented && stoppable) {
      e.preventDefault();
      abort();
    }
  };

  const onComposerKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (slash.onKey(e)) return;
    if (enterSends({ key: e.key, shiftKey: e.shiftKey, isComposing: e.nativeEvent.isComposing, keyCode: e.nativeEvent.keyCode })) {
      e.preventDefault();
      submit();
    }
  };

  const { ref: scrollerRef, onScroll: onTranscriptScroll } = useStickToEnd([items, queued, sendError]);

  // Also once the composer turns on: it is off until the choices are known.
  useEffect(() => {
    if (active && !noProvider) textarea.current?.focus();
  }, [active, noProvider]);

  const setModel = (choiceId: string, model: string, effort: string) => send({ op: 'set_model', choiceId, model, ...(effort !== 'off' && effort !== '' ? { effort } : {}) });

  const signInDone = useCallback(() => setSignInFor(null), []);
  const loadSummary = useCallback(
    () => (summaryFor === null ? Promise.resolve(null) : sessionsClient.chatSend(sessionId, agent.id, { op: 'compaction_detail', entryId: summaryFor })),
    [sessionId, agent.id, summaryFor],
  );

  const ctx: TranscriptContext = {
    policy: chat.policy,
    working,
    choices,
    names,
    currentChoiceId: current?.choice.id ?? null,
    send,
    onShowSummary: setSummaryFor,
    onSignIn: (provider, name) => setSignInFor({ provider, name }),
    onReviewProposal: (viewId, name) => requestProposalReview({ projectId, projectName, sessionId, viewId, name }),
  };

  const empty = items.length === 0;
  const problem = menuOpen ? null : skillProblemHint(typed, waitingCard);
  const button = rightButton(composer, situation);
  const agentName = agent.name;
  const hint = hintLine(situation, problem, skills.some((s) => !s.off && !s.hidden));

  return (
    <div data-testid="chat-tab" data-agent={agent.id} className="absolute inset-0 flex flex-col bg-surface" onKeyDown={onTabKey}>
      {chat.policy?.mode === 'skip' && <SkipWarningOnce onAllowlist={() => void send({ op: 'set_mode', mode: 'allowlist' })} />}
      {chat.policy?.taint !== null && chat.policy?.taint !== undefined && <TaintNotice send={send} />}

      <div
        ref={scrollerRef}
        data-testid="chat-transcript"
        onScroll={onTranscriptScroll}
        className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-4 py-4"
      >
        {chat.error !== '' && <OpenFailed error={chat.error} onRetry={chat.reattach} />}
        {empty && noProvider && <ProviderStart signIns={agentChoices.signIns} onSetUp={onSetUpProviders ?? openProvidersSettings} />}
        {empty && !noProvider && chat.error === '' && <AgentWelcome projectName={projectName} onNewAgent={onNewAgent} />}
        <TranscriptView items={items} ctx={ctx} />
        {interrupted && <Interrupted onCarryOn={chat.reattach} />}
      </div>

      {signInFor !== null && <SignInAgain provider={signInFor.provider} name={signInFor.name} done={signInDone} />}

      <div className="shrink-0 border-t border-border px-3 pb-2 pt-2">
        {sendError !== '' && <SendFailed error={sendError} onDismiss={clearSendError} />}
        {queued !== null && (
          <QueuedLine
            queued={queued}
            onSendNow={() => {
              setQueued(null);
              void sendPrompt(queued, 'send_now');
            }}
            onEdit={() => {
              setComposer(queued);
              setQueued(null);
            }}
            onRemove={() => setQueued(null)}
          />
        )}
        {menuOpen && slash.query !== null && (
          <SlashMenu query={slash.query} projectName={projectName} matches={slash.matches} index={slash.index} onPick={slash.pick} onSettings={openSkills} />
        )}
        <div className="flex flex-col rounded-xl border border-border-strong bg-surface focus-within:border-accent">
          <ComposerField
            handle={textarea}
            composer={composer}
            typed={typed}
            disabled={noProvider}
            agentName={agentName}
            placeholder={placeholder(noProvider, empty, projectName, agentName)}
            onChange={(text) => {
              setComposer(text);
              slash.rewind();
            }}
            onKeyDown={onComposerKey}
          />
          <div className="flex items-center gap-1 px-1.5 pb-1.5">
            {chat.policy !== null && !noProvider && <ModeMenu policy={chat.policy} send={send} />}
            {current !== null && (
              <ModelMenu
                choices={choices}
                current={current}
                pins={pins}
                badges={badges}
                allowances={chat.policy?.allowances ?? []}
                onSetModel={setModel}
                onPin={pin}
                onResetAllowance={(kind) => void send({ op: 'remove_allowance', kind })}
                onManage={onSetUpProviders ?? openProvidersSettings}
              />
            )}
            <span className="flex-1" />
            <SendButton button={button} onStop={abort} onSend={submit} />
          </div>
        </div>
        <ComposerHint skill={!noProvider && typed?.kind === 'skill' ? typed.skill : null} hint={hint} />
      </div>

      {summaryFor !== null && (
        <SummaryPanel entryId={summaryFor} load={loadSummary} onClose={() => setSummaryFor(null)} />
      )}
    </div>
  );
}

/**
 * Keeps a scrolled list at its end while the person hasn't scrolled away from it; `changes` are
 * what may make it longer.
 */
function useStickToEnd(changes: readonly unknown[]) {
  const ref = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el !== null && stick.current) el.scrollTop = el.scrollHeight;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the caller names what grows it
  }, changes);
  const onScroll = (e: UIEvent<HTMLDivElement>) => {
    const el = e.currentTarget;
    stick.current = el.scrollHeight - el.scrollTop - el.clientHeight <= STICK_PX;
  };
  return { ref, onScroll };
}

/** Provider ids to their names and letters, for the transcript and the model menu. */
function useProviderLabels(list: ProviderList | null) {
  return useMemo(() => {
    const names: Record<string, string> = {};
    const badges: Record<string, string> = {};
    for (const row of list?.catalog ?? []) {
      names[row.id] = row.name;
      badges[row.id] = row.mono;
    }
    for (const row of list?.signIns ?? []) {
      names[row.id] ??= row.name;
      badges[row.id] ??= row.mono;
    }
    return { names, badges };
  }, [list]);
}

/** The message waiting for the run to end, and what can be done with it. */
function QueuedLine({ queued, onSendNow, onEdit, onRemove }: { queued: string; onSendNow: () => void; onEdit: () => void; onRemove: () => void }) {
  const { t } = useLingui();
  return (
    <div data-testid="chat-queued" className="mb-2 flex items-center gap-2 rounded-md bg-sunk px-3 py-1.5 text-[12.5px]">
      <span className="min-w-0 flex-1 truncate">{t`Queued · ${queued}`}</span>
      <Button size="small" type="text" title={t`Stop the turn, keep what it did, then send`} onClick={onSendNow}>
        {t`Send now`}
      </Button>
      <Button size="small" type="text" onClick={onEdit}>
        {t`Edit`}
      </Button>
      <Button size="small" type="text" onClick={onRemove}>
        {t`Remove`}
      </Button>
    </div>
  );
}

/** Under the composer: the skill the message starts with, else what the composer can do now. */
function ComposerHint({ skill, hint }: { skill: ChatSkill | null; hint: string }) {
  if (skill !== null) {
    const name = skill.name;
    const origin = originName(skill.origin);
    return (
      <p data-testid="chat-hint" className="mt-1 px-1 text-[11.5px] text-faint">
        <Trans>
          <span className="font-medium text-accent">{name}</span> · {origin} · the rest of the message is its arguments
        </Trans>
      </p>
    );
  }
  if (hint === '') return null;
  return (
    <p data-testid="chat-hint" className={cn('mt-1 px-1 text-[11.5px] text-faint')}>
      {hint}
    </p>
  );
}
