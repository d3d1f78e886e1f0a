// The chat tab's controls beside the composer and above the transcript: the permission mode and
// rules menu, the model and effort menu, the web-taint notice and the skip-permissions warning.
import { Trans, useLingui } from '@lingui/react/macro';
import { Check, Globe, Pin, PinOff, Shield, ShieldAlert, TriangleAlert, X } from 'lucide-react';
import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';

import { Button } from '../../components/ui/Button';
import { cn } from '../../lib/cn';
import { spendNoun } from './cards';
import type { PolicyAllowance, PolicyState } from './conversation';
import { choiceBadge, effortLevels, effortName, modelShortList, type CurrentModel, type ModelChoice } from './models';

export const MODES = ['ask', 'allowlist', 'skip'] as const;

export function useModeTexts() {
  const { t } = useLingui();
  return {
    label: (mode: string) => (mode === 'ask' ? t`Ask every time` : mode === 'skip' ? t`Skip permissions` : t`Allowlist`),
    description: (mode: string) =>
      mode === 'ask'
        ? t`Every command and file change asks.`
        : mode === 'skip'
          ? t`Nothing asks, spending included.`
          : t`Read-only commands, edits in the session folder and your rules run; the rest asks.`,
  };
}

/** A button that opens a panel above it; Escape and a click outside close it. */
function Popover({ title, label, children, className }: { title: string; label: ReactNode; children: (close: () => void) => ReactNode; className?: string }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const id = useId();
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (root.current !== null && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', down);
    return () => document.removeEventListener('mousedown', down);
  }, [open]);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && open) {
      // The tab's Escape (Stop) waits for the next press.
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
    }
  };
  return (
    <div ref={root} className={cn('relative', className)} onKeyDown={onKey}>
      <button
        type="button"
        title={title}
        aria-label={title}
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        onClick={() => setOpen((o) => !o)}
        className="inline-flex h-7 max-w-[16rem] items-center gap-1.5 rounded-md px-2 text-[12.5px] text-muted hover:bg-hover hover:text-text"
      >
        {label}
      </button>
      {open && (
        <div id={id} role="dialog" aria-label={title} className="absolute bottom-full left-0 z-30 mb-1 max-h-[70vh] w-[22rem] overflow-y-auto rounded-lg border border-border bg-surface p-2 shadow-lg">
          {children(() => setOpen(false))}
        </div>
      )}
    </div>
  );
}

// ---- permission mode ----------------------------------------------------------------------------

export function ModeMenu({ policy, send }: { policy: PolicyState; send: (op: Record<string, unknown>) => Promise<boolean> }) {
  const { t } = useLingui();
  const texts = useModeTexts();
  const [confirmSkip, setConfirmSkip] = useState(false);
  const rules = policy.rules.filter((r) => r.origin !== 'default');
  const effect = (e: string) => (e === 'allow' ? t`Allow` : e === 'deny' ? t`Deny` : t`Ask`);
  return (
    <Popover
      title={t`Permission mode for this tab`}
      label={
        <>
          {policy.mode === 'skip' ? <ShieldAlert aria-hidden size={13} className="text-warn" /> : <Shield aria-hidden size={13} />}
          <span className="truncate">{texts.label(policy.mode)}</span>
        </>
      }
    >
      {(close) =>
        confirmSkip ? (
          <div className="flex flex-col gap-2 p-1">
            <p className="font-medium">{t`Skip permissions for this tab?`}</p>
            <p className="text-[13px] text-muted">
              {t`Commands, file changes and spending run without asking, as you. Deny rules and TikTok and YouTube review still apply; nothing else does. Reading the web can’t be undone by this mode, and your signed-in CLIs are in reach.`}
            </p>
            <div className="flex gap-2">
              <Button
                size="small"
                danger
                onClick={() => {
                  setConfirmSkip(false);
                  void send({ op: 'set_mode', mode: 'skip' }).then((ok) => ok && close());
                }}
              >
                {t`Skip permissions`}
              </Button>
              <Button size="small" type="outlined" onClick={() => setConfirmSkip(false)}>
                {t`Cancel`}
              </Button>
            </div>
          </div>
        ) : (
          <div className="flex flex-col gap-1">
            <p className="px-1 text-[11.5px] font-medium uppercase tracking-wide text-faint">{t`Permissions · this tab`}</p>
            {MODES.map((mode) => (
              <button
                key={mode}
                type="button"
                role="menuitemradio"
                aria-checked={policy.mode === mode}
                onClick={() => {
                  if (mode === policy.mode) return;
                  if (mode === 'skip') setConfirmSkip(true);
                  else void send({ op: 'set_mode', mode });
                }}
                className="flex items-start gap-2 rounded-md px-2 py-1.5 text-left hover:bg-hover"
              >
                <Check aria-hidden size={14} className={cn('mt-0.5 shrink-0', policy.mode === mode ? 'text-accent' : 'invisible')} />
                <span>
                  <span className="block text-[13px] font-medium">{texts.label(mode)}</span>
                  <span className="block text-[12px] text-muted">{texts.description(mode)}</span>
                </span>
              </button>
            ))}
            <p className="mt-2 px-1 text-[11.5px] font-medium uppercase tracking-wide text-faint">{t`Your rules`}</p>
            {rules.length === 0 ? (
              <p className="px-2 text-[12.5px] text-muted">{t`“Allow … from now on” on a card adds a rule here.`}</p>
            ) : (
              <ul className="flex flex-col">
                {rules.map((rule) => {
                  const pattern = rule.pattern;
                  return (
                    <li key={rule.id} className="flex items-center gap-2 px-2 py-1 text-[12.5px]">
                      <span className="w-10 shrink-0 text-muted">{effect(rule.effect)}</span>
                      <code className="min-w-0 flex-1 truncate font-mono">{pattern}</code>
                      <Button size="small" type="text" shape="square" aria-label={t`Remove ${pattern}`} onClick={() => void send({ op: 'remove_rule', ruleId: rule.id })}>
                        <X aria-hidden size={13} />
                      </Button>
                    </li>
                  );
                })}
              </ul>
            )}
            <p className="mt-1 px-2 text-[11.5px] text-faint">{t`Rules stay with this conversation. Deny rules and TikTok and YouTube review hold in every mode.`}</p>
          </div>
        )
      }
    </Popover>
  );
}

// ---- model and effort ---------------------------------------------------------------------------

export const EFFORT_DELAY_MS = 350;

export interface ModelMenuProps {
  choices: readonly ModelChoice[];
  current: CurrentModel;
  pins: Readonly<Record<string, string[]>>;
  badges: Readonly<Record<string, string>>;
  allowances: readonly PolicyAllowance[];
  onSetModel: (choiceId: string, model: string, effort: string) => Promise<boolean>;
  onPin: (choiceId: string, model: string, pinned: boolean) => void;
  onResetAllowance: (kind: string) => void;
  onManage: () => void;
}

function ChoiceGroup({ choice, props, effort }: { choice: ModelChoice; props: ModelMenuProps; effort: string }) {
  const { t } = useLingui();
  const [expanded, setExpanded] = useState(false);
  const isCurrent = props.current.choice.id === choice.id;
  const pinned = props.pins[choice.id] ?? [];
  const short = modelShortList(choice, pinned, isCurrent ? props.current.model.id : null);
  const all = choice.models.filter((m) => m.chat !== false || short.includes(m));
  const shown = expanded ? all : short;
  const hidden = all.length - short.length;
  const badge = choiceBadge(choice, props.badges[choice.provider]);
  return (
    <div className="flex flex-col">
      <p className="flex items-center gap-1.5 px-1 pt-1.5 text-[12px] font-medium text-muted">
        <span className="rounded bg-sunk px-1 font-mono text-[11px]">{badge}</span>
        {choice.label}
        {choice.unofficial && <span className="text-faint">{t` · unofficial`}</span>}
      </p>
      {shown.map((model) => {
        const ticked = isCurrent && props.current.model.id === model.id;
        const isPinned = pinned.includes(model.id);
        const name = model.name;
        return (
          <div key={model.id} className="group flex items-center">
            <button
              type="button"
              role="menuitemradio"
              aria-checked={ticked}
              onClick={() => void props.onSetModel(choice.id, model.id, effort)}
              className="flex min-w-0 flex-1 items-center gap-2 rounded-md px-2 py-1 text-left text-[13px] hover:bg-hover"
            >
              <Check aria-hidden size={13} className={cn('shrink-0', ticked ? 'text-accent' : 'invisible')} />
              <span className="truncate">{name}</span>
              {choice.defaultModel === model.id && <span className="text-[11px] text-faint">{t`default`}</span>}
            </button>
            {(isPinned || expanded) && (
              <Button
                size="small"
                type="text"
                shape="square"
                aria-label={isPinned ? t`Remove ${name} from the short list` : t`Keep ${name} in the short list`}
                title={isPinned ? t`Remove from the short list` : t`Keep in the short list`}
                onClick={() => props.onPin(choice.id, model.id, !isPinned)}
              >
                {isPinned ? <PinOff aria-hidden size={12} /> : <Pin aria-hidden size={12} />}
              </Button>
            )}
          </div>
        );
      })}
      {(hidden > 0 || expanded) && (
        <button type="button" onClick={() => setExpanded((e) => !e)} className="self-start px-2 py-0.5 text-[12px] text-accent hover:underline">
          {expanded ? t`Fewer models` : t`All models · ${hidden} more`}
        </button>
      )}
    </div>
  );
}

function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function ModelMenu(props: ModelMenuProps) {
  const { t } = useLingui();
  const { current } = props;
  const levels = effortLevels(current.model);
  const steps = levels.length === 0 ? [] : levels.includes('off') ? levels : ['off', ...levels];
  const [effort, setEffort] = useState(current.effort);
  const [seen, setSeen] = useState(current.effort);
  if (seen !== current.effort) {
    setSeen(current.effort);
    setEffort(current.effort);
  }
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const move = (level: string) => {
    setEffort(level);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      if (level === current.effort) return;
      void props.onSetModel(current.choice.id, current.model.id, level).then((ok) => {
        if (!ok) setEffort(current.effort);
      });
    }, EFFORT_DELAY_MS);
  };
  const badge = choiceBadge(current.choice, props.badges[current.choice.provider]);
  const label = [current.choice.label, current.model.name].join(' · ') + (steps.length > 0 && current.effort !== 'off' ? ` · ${effortName(current.effort)}` : '');
  const index = Math.max(0, steps.indexOf(effort));
  return (
    <Popover
      title={t`Model and effort for this tab`}
      label={
        <>
          <span className="rounded bg-sunk px-1 font-mono text-[11px]">{badge}</span>
          <span className="truncate">{label}</span>
        </>
      }
    >
      {() => (
        <div className="flex flex-col gap-1">
          <p className="px-1 text-[11.5px] font-medium uppercase tracking-wide text-faint">{t`Agent work · this tab`}</p>
          {props.choices.map((choice) => (
            <ChoiceGroup key={choice.id} choice={choice} props={props} effort={effort} />
          ))}
          {steps.length > 0 && (
            <div className="mt-2 flex flex-col gap-1 px-1">
              <label className="text-[12px] font-medium text-muted">
                {t`Effort`}
                <input
                  type="range"
                  min={0}
                  max={steps.length - 1}
                  step={1}
                  value={index}
                  aria-valuetext={effortName(steps[index] ?? 'off')}
                  onChange={(e) => move(steps[Number(e.target.value)] ?? 'off')}
                  className="mt-1 block w-full accent-[var(--color-accent)]"
                />
              </label>
              <div className="flex justify-between text-[11px] text-faint">
                {steps.map((level) => (
                  <span key={level}>{effortName(level)}</span>
                ))}
              </div>
              <p className="text-[11.5px] text-muted">{t`Higher effort thinks longer before answering: better on hard work, slower and more tokens.`}</p>
            </div>
          )}
          {props.allowances.length > 0 && (
            <div className="mt-2 flex flex-col px-1">
              <p className="text-[11.5px] font-medium uppercase tracking-wide text-faint">{t`Allowed in this session`}</p>
              {props.allowances.map((a) => {
                const noun = spendNoun(a.spend) ?? a.spend;
                return (
                  <div key={a.spend} className="flex items-center gap-2 py-0.5 text-[13px]">
                    <span className="flex-1">{capitalise(noun)}</span>
                    <Button size="small" type="text" title={t`The next request asks again`} aria-label={t`Reset ${noun}`} onClick={() => props.onResetAllowance(a.spend)}>
                      {t`Reset`}
                    </Button>
                  </div>
                );
              })}
            </div>
          )}
          <div className="mt-2 border-t border-border px-1 pt-2">
            <Button size="small" type="outlined" onClick={props.onManage}>
              {t`Manage AI providers`}
            </Button>
            <p className="mt-1 text-[11.5px] text-faint">{t`A change applies from this tab’s next message. The Agent work role in AI providers stays as it is.`}</p>
          </div>
        </div>
      )}
    </Popover>
  );
}

// ---- the web mark and the skip warning -----------------------------------------------------------

export function TaintNotice({ send }: { send: (op: Record<string, unknown>) => Promise<boolean> }) {
  const { t } = useLingui();
  const [confirm, setConfirm] = useState(false);
  return (
    <div data-testid="taint-notice" className="flex flex-col gap-2 border-b border-border bg-warn-soft px-3 py-2 text-[12.5px]">
      <div className="flex items-center gap-2">
        <Globe aria-hidden size={13} className="text-warn" />
        <span className="flex-1">{t`This conversation read the web · publishing asks you first`}</span>
        <Button size="small" type="text" onClick={() => setConfirm(true)}>
          {t`Clear…`}
        </Button>
      </div>
      {confirm && (
        <div
          role="dialog"
          aria-label={t`Clear the web mark?`}
          className="flex flex-col gap-2 rounded-md bg-surface p-3"
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.preventDefault();
              e.stopPropagation();
              setConfirm(false);
            }
          }}
        >
          <p className="font-medium">{t`Clear the web mark?`}</p>
          <p className="text-muted">
            {t`Only if nothing from the web is still in play: no fetched text in files the agent will use, no request it made from it. Publishing to accounts opened to agents goes direct again, and your rules apply to commands again.`}
          </p>
          <div className="flex gap-2">
            <Button size="small" autoFocus onClick={() => void send({ op: 'clear_taint' }).then((ok) => ok && setConfirm(false))}>
              {t`Clear the mark`}
            </Button>
            <Button size="small" type="outlined" onClick={() => setConfirm(false)}>
              {t`Keep it`}
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}

export function SkipWarning({ onAllowlist, onDismiss }: { onAllowlist: () => void; onDismiss: () => void }) {
  const { t } = useLingui();
  return (
    <div data-testid="skip-warning" role="status" className="flex items-center gap-2 border-b border-border bg-warn-soft px-3 py-2 text-[12.5px]">
      <TriangleAlert aria-hidden size={13} className="shrink-0 text-warn" />
      <span className="flex-1">
        <Trans>
          <strong>Skip permissions</strong> · commands, file changes and spending run without asking, as you. Deny rules and TikTok and YouTube review still apply; nothing else does.
        </Trans>
      </span>
      <Button size="small" type="outlined" onClick={onAllowlist}>
        {t`Use Allowlist`}
      </Button>
      <Button size="small" type="text" onClick={onDismiss}>
        {t`Don’t show again`}
      </Button>
    </div>
  );
}

