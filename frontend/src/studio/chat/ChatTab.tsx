// The orvanta agent's tab in a session: its conversation, approval cards and failures, the
// composer with its one queued message and Stop, and the mode and model menus.
import { Trans, useLingui } from '@lingui/react/macro';
import { ArrowUp, FolderOpen, PanelRight, Sparkles, Square } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';

import { Button } from '../../components/ui/Button';
import { cn } from '../../lib/cn';
import { useLatest } from '../../lib/useLatest';
import { requestAccountTab } from '../../account/settings/accountTab';
import { openProvidersSettings, useAgentChoices, useProviderList, type SignInRow } from '../../providers/client';
import { useProviderSheets } from '../../providers/sheets';
import { errorText, requestId, sessionsClient, type AgentEntry } from '../../sessions/client';
import { uiStateGet, uiStateSet } from '../../state/uiState';
import { ModeMenu, ModelMenu, SkipWarning, TaintNotice } from './ChatMenus';
import { cardWaiting } from './cards';
import { COMPOSER_MAX, decideSend, enterSends, hintLine, placeholder, rightButton, stoppable as isStoppable, type ComposerSituation } from './composer';
import { countWorkingHelpers } from './conversation';
import { currentModelChoice, readChoices } from './models';
import { loadSkills, originName, skillMatches, skillProblemHint, slashQuery, typedSkill, type ChatSkill } from './skills';
import { SlashMenu } from './SlashMenu';
import { SummaryPanel } from './SummaryPanel';
import { buildTranscript, settledConversation } from './transcript';
import { TranscriptView, type TranscriptContext } from './TranscriptView';
import { useAgentChat } from './useAgentChat';

const PINS_KEY = 'chat:model-pins';
const SKIP_DISMISSED_KEY = 'chat:skip-warning-dismissed';
const STICK_PX = 40;
const TEXTAREA_MAX_PX = 200;
// The text area and the mirror that marks a skill's name share these, so their letters line up.
const COMPOSER_TEXT = 'px-3 py-2.5 text-[14px] leading-[1.45]';

type Pins = Record<string, string[]>;

function readPins(): Pins {
  const value = uiStateGet(PINS_KEY, (v): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v));
  const pins: Pins = {};
  if (value === undefined) return pins;
  for (const [key, list] of Object.entries(value)) {
    if (Array.isArray(list)) pins[key] = list.filter((m): m is string => typeof m === 'string');
  }
  return pins;
}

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

// The skills have no screen of their own yet; the agents' settings are where they are explained.
const openSkillSettings = () => requestAccountTab('agents');

// Only mounted where a plan sign-in is offered: the sheets live in the project's panel stack.
function SignInOffer({ row }: { row: SignInRow }) {
  const sheets = useProviderSheets();
  return (
    <Button size="small" type="outlined" onClick={() => sheets.openSignIn(row.id, row.name)}>
      {row.name}
    </Button>
  );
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
  const { t } = useLingui();
  const chat = useAgentChat(sessionId, agent.id);
  const agentChoices = useAgentChoices();
  const { list } = useProviderList();
  const choices = useMemo(() => readChoices(agentChoices.choices), [agentChoices.choices]);

  const [composer, setComposer] = useState('');
  const [queued, setQueued] = useState<string | null>(null);
  const [sendError, setSendError] = useState('');
  const [summaryFor, setSummaryFor] = useState<string | null>(null);
  const [pins, setPins] = useState<Pins>(readPins);
  const [skipDismissed, setSkipDismissed] = useState(() => uiStateGet(SKIP_DISMISSED_KEY, (v): v is boolean => v === true) === true);
  const [signInFor, setSignInFor] = useState<{ provider: string; name: string } | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const textarea = useRef<HTMLTextAreaElement>(null);
  const mirror = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const [skills, setSkills] = useState<ChatSkill[]>([]);
  const [menuIndex, setMenuIndex] = useState(0);
  const [menuClosedAt, setMenuClosedAt] = useState<string | null>(null);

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

  const query = slashQuery(composer);
  const menuOpen = query !== null && active && !noProvider && menuClosedAt !== composer;
  const matches = menuOpen ? skillMatches(skills, query) : [];
  const index = Math.min(menuIndex, matches.length);
  const typed = typedSkill(composer, skills);

  // Read at the start and again whenever the menu opens, so new skills show up.
  useEffect(() => {
    if (!menuOpen && skills.length > 0) return;
    let live = true;
    void loadSkills(userId, projectId).then((list) => live && setSkills(list));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the menu's opening asks again
  }, [menuOpen, userId, projectId]);

  const names = useMemo(() => {
    const map: Record<string, string> = {};
    for (const row of list?.catalog ?? []) map[row.id] = row.name;
    for (const row of list?.signIns ?? []) map[row.id] ??= row.name;
    return map;
  }, [list]);
  const badges = useMemo(() => {
    const map: Record<string, string> = {};
    for (const row of list?.catalog ?? []) map[row.id] = row.mono;
    for (const row of list?.signIns ?? []) map[row.id] ??= row.mono;
    return map;
  }, [list]);

  /** One `agent_send`; a failure shows above the composer and answers false. */
  const send = useCallback(
    async (op: Record<string, unknown>): Promise<boolean> => {
      try {
        await sessionsClient.chatSend(sessionId, agent.id, op);
        return true;
      } catch (e) {
        setSendError(errorText(e));
        return false;
      }
    },
    [sessionId, agent.id],
  );

  const sendPrompt = useCallback(
    async (text: string, op: 'prompt' | 'send_now' = 'prompt') => {
      const ok = await send({ op, requestId: requestId(), text });
      // The text comes back unless the person has started another one meanwhile.
      if (!ok) setComposer((c) => (c === '' ? text : c));
    },
    [send],
  );

  // A queued message goes once the run ends.
  const queuedNow = useLatest(queued);
  const wasWorking = useRef(working);
  useEffect(() => {
    const was = wasWorking.current;
    wasWorking.current = working;
    const text = queuedNow.current;
    if (!was || working || text === null) return;
    queueMicrotask(() => {
      setQueued(null);
      void sendPrompt(text);
    });
  }, [working, queuedNow, sendPrompt]);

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

  const pickSkill = (skill: ChatSkill) => {
    setComposer(`/${skill.name} `);
    setMenuIndex(0);
    textarea.current?.focus();
  };

  const onComposerKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (menuOpen) {
      const rows = matches.length + 1;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        setMenuIndex((index + (e.key === 'ArrowDown' ? 1 : rows - 1)) % rows);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        setMenuClosedAt(composer);
        return;
      }
      const picking = (e.key === 'Enter' && enterSends({ key: e.key, shiftKey: e.shiftKey, isComposing: e.nativeEvent.isComposing, keyCode: e.nativeEvent.keyCode })) || e.key === 'Tab';
      if (picking && matches.length > 0) {
        e.preventDefault();
        const skill = matches[index];
        if (skill !== undefined) pickSkill(skill);
        else openSkillSettings();
        return;
      }
    }
    if (enterSends({ key: e.key, shiftKey: e.shiftKey, isComposing: e.nativeEvent.isComposing, keyCode: e.nativeEvent.keyCode })) {
      e.preventDefault();
      submit();
    }
  };

  // Grows with its text up to its cap.
  useLayoutEffect(() => {
    const el = textarea.current;
    if (el === null) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, TEXTAREA_MAX_PX)}px`;
  }, [composer]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el !== null && stick.current) el.scrollTop = el.scrollHeight;
  }, [items, queued, sendError]);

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
  };

  const empty = items.length === 0;
  const problem = menuOpen ? null : skillProblemHint(typed, waitingCard);
  const name = typed?.kind === 'skill' ? typed.skill.name : '';
  const origin = typed?.kind === 'skill' ? originName(typed.skill.origin) : '';
  const button = rightButton(composer, situation);
  const agentName = agent.name;
  const hint = hintLine(situation, problem, skills.some((s) => !s.off && !s.hidden));

  return (
    <div data-testid="chat-tab" data-agent={agent.id} className="absolute inset-0 flex flex-col bg-surface" onKeyDown={onTabKey}>
      {chat.policy?.mode === 'skip' && !skipDismissed && (
        <SkipWarning
          onAllowlist={() => void send({ op: 'set_mode', mode: 'allowlist' })}
          onDismiss={() => {
            setSkipDismissed(true);
            uiStateSet(SKIP_DISMISSED_KEY, true);
          }}
        />
      )}
      {chat.policy?.taint !== null && chat.policy?.taint !== undefined && <TaintNotice send={send} />}

      <div
        ref={scroller}
        data-testid="chat-transcript"
        onScroll={(e) => {
          const el = e.currentTarget;
          stick.current = el.scrollHeight - el.scrollTop - el.clientHeight <= STICK_PX;
        }}
        className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-4 py-4"
      >
        {chat.error !== '' && (
          <div role="alert" className="flex flex-col gap-2 rounded-lg bg-bad-soft px-3.5 py-3 text-[13px]">
            <p className="font-medium">{t`Couldn’t open this conversation`}</p>
            <p>{chat.error}</p>
            <Button size="small" type="outlined" className="self-start" onClick={chat.reattach}>
              {t`Try again`}
            </Button>
          </div>
        )}
        {empty && noProvider && (
          <div className="m-auto flex max-w-[420px] flex-col gap-3 text-center">
            <p className="text-[15px] font-semibold">{t`Choose an AI provider to start`}</p>
            <p className="text-[13px] text-muted">{t`Add an API key once on this computer, or use a local model. Keys stay in this computer’s credential store.`}</p>
            {agentChoices.signIns.length > 0 && (
              <div className="flex flex-col items-center gap-1.5">
                <div className="flex flex-wrap justify-center gap-2">
                  {agentChoices.signIns.map((row) => (
                    <SignInOffer key={row.id} row={row} />
                  ))}
                </div>
                <p className="text-[12px] text-faint">{t`Opens the provider’s page in your browser · no API key needed`}</p>
              </div>
            )}
            <div className="flex flex-col items-center gap-1 rounded-lg border border-border px-3 py-3">
              <p className="text-[13px] font-medium">{t`Add an API key or a local model`}</p>
              <p className="text-[12px] text-muted">{t`Anthropic, OpenAI, Gemini, DeepSeek and more, or Ollama on this computer`}</p>
              <Button size="small" className="mt-1" onClick={() => (onSetUpProviders ?? openProvidersSettings)()}>
                {t`Set up in AI providers`}
              </Button>
            </div>
          </div>
        )}
        {empty && !noProvider && chat.error === '' && (
          <div className="m-auto flex max-w-[440px] flex-col items-center gap-2 text-center">
            <Sparkles aria-hidden size={22} className="text-accent" />
            <p className="text-[12px] font-medium uppercase tracking-wide text-faint">{t`orvanta agent`}</p>
            <p className="text-[17px] font-semibold">{t`What should we work on?`}</p>
            <p className="text-[13px] text-muted">{t`It knows ${projectName}’s brand context, works in this session’s folder and can read the files in it.`}</p>
            <div className="flex flex-wrap justify-center gap-1.5 text-[12px]">
              <span className="inline-flex items-center gap-1 rounded-full bg-sunk px-2 py-0.5">
                <Sparkles aria-hidden size={11} />
                {t`Brand context · ${projectName}`}
              </span>
              <span className="inline-flex items-center gap-1 rounded-full bg-sunk px-2 py-0.5">
                <FolderOpen aria-hidden size={11} />
                {t`Session folder`}
              </span>
              <span className="inline-flex items-center gap-1 rounded-full bg-sunk px-2 py-0.5">
                <PanelRight aria-hidden size={11} />
                {t`Panel`}
              </span>
            </div>
            <p className="text-[12px] text-faint">
              <Trans>
                Prefer Claude Code, Codex or your own CLI?{' '}
                <button type="button" className="text-accent hover:underline" onClick={onNewAgent}>
                  + New agent
                </button>{' '}
                opens one beside this tab.
              </Trans>
            </p>
          </div>
        )}
        <TranscriptView items={items} ctx={ctx} />
        {interrupted && (
          <div className="flex items-center gap-2 rounded-lg bg-warn-soft px-3.5 py-2.5 text-[13px]">
            <span className="flex-1">{t`The orvanta agent stopped unexpectedly`}</span>
            <Button size="small" type="outlined" onClick={chat.reattach}>
              {t`Carry on`}
            </Button>
          </div>
        )}
      </div>

      {signInFor !== null && <SignInAgain provider={signInFor.provider} name={signInFor.name} done={signInDone} />}

      <div className="shrink-0 border-t border-border px-3 pb-2 pt-2">
        {sendError !== '' && (
          <div role="alert" className="mb-2 flex items-center gap-2 rounded-md bg-bad-soft px-3 py-1.5 text-[12.5px]">
            <span className="flex-1">{sendError}</span>
            <Button size="small" type="text" onClick={() => setSendError('')}>
              {t`Dismiss`}
            </Button>
          </div>
        )}
        {queued !== null && (
          <div data-testid="chat-queued" className="mb-2 flex items-center gap-2 rounded-md bg-sunk px-3 py-1.5 text-[12.5px]">
            <span className="min-w-0 flex-1 truncate">{t`Queued · ${queued}`}</span>
            <Button
              size="small"
              type="text"
              title={t`Stop the turn, keep what it did, then send`}
              onClick={() => {
                const text = queued;
                setQueued(null);
                void sendPrompt(text, 'send_now');
              }}
            >
              {t`Send now`}
            </Button>
            <Button
              size="small"
              type="text"
              onClick={() => {
                setComposer(queued);
                setQueued(null);
              }}
            >
              {t`Edit`}
            </Button>
            <Button size="small" type="text" onClick={() => setQueued(null)}>
              {t`Remove`}
            </Button>
          </div>
        )}
        {menuOpen && <SlashMenu query={query} projectName={projectName} matches={matches} index={index} onPick={pickSkill} onSettings={openSkillSettings} />}
        <div className="flex flex-col rounded-xl border border-border-strong bg-surface focus-within:border-accent">
          <div className="relative flex flex-col">
            {typed?.kind === 'skill' && (
              // Drawn under the transparent text area, letter for letter, to mark the skill's name.
              <div ref={mirror} aria-hidden data-testid="skill-mark" className={cn(COMPOSER_TEXT, 'pointer-events-none absolute inset-0 overflow-hidden whitespace-pre-wrap break-words text-transparent')}>
                {composer.slice(0, composer.indexOf('/'))}
                <mark className="rounded bg-accent-soft text-transparent">{`/${typed.skill.name}`}</mark>
                {composer.slice(composer.indexOf('/') + typed.skill.name.length + 1)}
              </div>
            )}
            <textarea
              ref={textarea}
              rows={1}
              value={composer}
              maxLength={COMPOSER_MAX}
              disabled={noProvider}
              aria-label={t`Message ${agentName}`}
              placeholder={placeholder(noProvider, empty, projectName, agentName)}
              onChange={(e) => {
                setComposer(e.target.value.slice(0, COMPOSER_MAX));
                setMenuIndex(0);
              }}
              onScroll={(e) => {
                if (mirror.current !== null) mirror.current.scrollTop = e.currentTarget.scrollTop;
              }}
              onKeyDown={onComposerKey}
              className={cn(COMPOSER_TEXT, 'relative max-h-[200px] min-h-[40px] resize-none bg-transparent outline-none placeholder:text-faint disabled:cursor-not-allowed')}
            />
          </div>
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
                onPin={(choiceId, model, pinned) => {
                  const list = (pins[choiceId] ?? []).filter((m) => m !== model);
                  const next = { ...pins, [choiceId]: pinned ? [...list, model] : list };
                  setPins(next);
                  uiStateSet(PINS_KEY, next);
                }}
                onResetAllowance={(kind) => void send({ op: 'remove_allowance', kind })}
                onManage={onSetUpProviders ?? openProvidersSettings}
              />
            )}
            <span className="flex-1" />
            {button.kind === 'stop' ? (
              <Button size="small" type="outlined" title={button.title} onClick={abort} icon={<Square aria-hidden size={12} />}>
                {button.label}
              </Button>
            ) : (
              <Button size="small" title={button.title} disabled={button.disabled} onClick={submit} icon={<ArrowUp aria-hidden size={13} />}>
                {button.label}
              </Button>
            )}
          </div>
        </div>
        {!noProvider && typed?.kind === 'skill' ? (
          <p data-testid="chat-hint" className="mt-1 px-1 text-[11.5px] text-faint">
            <Trans>
              <span className="font-medium text-accent">{name}</span> · {origin} · the rest of the message is its arguments
            </Trans>
          </p>
        ) : (
          hint !== '' && (
            <p data-testid="chat-hint" className={cn('mt-1 px-1 text-[11.5px] text-faint')}>
              {hint}
            </p>
          )
        )}
      </div>

      {summaryFor !== null && (
        <SummaryPanel load={loadSummary} onClose={() => setSummaryFor(null)} />
      )}
    </div>
  );
}
