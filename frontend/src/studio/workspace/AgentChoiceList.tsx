// The agents a new session tab can start, as a list chosen with the pointer or the arrow keys:
// the orvanta agent, each agent program found on this computer, and a plain terminal.
import { useLingui } from '@lingui/react/macro';
import { useRef, type KeyboardEvent } from 'react';

import { Button } from '../../components/ui/Button';
import { cn } from '../../lib/cn';
import type { DetectedCli } from '../../sessions/client';
import { AgentTile } from '../../sessions/detectionUi';
import type { OwnAgentChoices } from './agentChoices';

export type PickedKind = 'orvanta' | 'terminal' | string;

export type Choice = { kind: 'orvanta' } | { kind: 'terminal' } | { kind: string; cli: DetectedCli };

export interface AgentChoiceListProps {
  current: PickedKind;
  choices: readonly Choice[];
  ownChoices: OwnAgentChoices;
  /** The agent program started last, marked in the list. */
  lastCli: string | null;
  /** The shell a terminal opens. */
  shell: string;
  onPick: (kind: PickedKind) => void;
  /** Enter on the list starts the current choice. */
  onStart: () => void;
  onSetUpProviders: () => void;
}

export function AgentChoiceList({ current, choices, ownChoices, lastCli, shell, onPick, onStart, onSetUpProviders }: AgentChoiceListProps) {
  const { t } = useLingui();
  const listRef = useRef<HTMLDivElement>(null);
  const ownAvailable = ownChoices !== null && ownChoices.length > 0;
  const provider = ownChoices?.[0]?.label ?? '';
  const found = choices.flatMap((c) => ('cli' in c ? [c.cli] : []));

  const walk = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const at = choices.findIndex((c) => c.kind === current);
    const next = choices[(at + (e.key === 'ArrowDown' ? 1 : choices.length - 1)) % choices.length];
    if (next !== undefined) {
      onPick(next.kind);
      listRef.current?.querySelector<HTMLElement>(`[data-choice="${CSS.escape(next.kind)}"]`)?.focus();
    }
  };

  const onListKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Enter') {
      // Enter on a button inside a choice is that button's.
      if ((e.target as HTMLElement).closest('button') !== null) return;
      e.preventDefault();
      onStart();
      return;
    }
    walk(e);
  };

  const option = (kind: PickedKind, disabled: boolean) => ({
    'data-choice': kind,
    role: 'option' as const,
    'aria-selected': current === kind,
    'aria-disabled': disabled || undefined,
    tabIndex: current === kind ? 0 : -1,
    onClick: disabled ? undefined : () => onPick(kind),
    className: cn(
      'flex w-full items-center gap-3 rounded-lg border px-3 py-2.5 text-left outline-none transition-colors',
      'focus-visible:ring-[3px] focus-visible:ring-accent-soft',
      current === kind ? 'border-accent bg-accent-soft' : 'border-border bg-surface hover:bg-sunk',
      disabled && 'cursor-default opacity-70 hover:bg-surface',
    ),
  });

  return (
    <div ref={listRef} role="listbox" aria-label={t`Choose an agent for this session`} className="flex flex-col gap-1.5" onKeyDown={onListKey}>
      <div className="text-[12px] font-medium text-faint">{t`Built into orvanta`}</div>
      <div {...option('orvanta', !ownAvailable)}>
        <AgentTile mono="OV" name={t`orvanta agent`} size={28} />
        <span className="min-w-0 flex-1">
          <span className="block font-medium">{t`orvanta agent`}</span>
          <span className="block text-[13px] text-muted">
            {ownChoices === null
              ? t`Checking AI providers…`
              : ownAvailable
                ? t`A conversation in this tab · runs on ${provider}`
                : t`Needs an AI provider`}
          </span>
        </span>
        {ownAvailable ? (
          <span className="text-[12px] text-accent">{t`Default`}</span>
        ) : ownChoices !== null ? (
          <Button
            type="outlined"
            size="small"
            onClick={(e) => {
              e.stopPropagation();
              onSetUpProviders();
            }}
          >
            {t`Set up in AI providers`}
          </Button>
        ) : null}
      </div>

      {found.map((cli) => (
        <div key={cli.id} {...option(cli.id, false)}>
          <AgentTile mono={cli.mono} name={cli.name} size={28} />
          <span className="min-w-0 flex-1">
            <span className="block font-medium">{cli.name}</span>
            <span className="block truncate font-mono text-[12px] text-muted">
              {cli.version === null ? cli.cmd : `${cli.cmd} · ${cli.version}`}
            </span>
          </span>
          {cli.id === lastCli && <span className="text-[12px] text-muted">{t`Last used`}</span>}
        </div>
      ))}

      <div className="py-1 text-center text-[12px] text-faint">{t`or`}</div>
      <div {...option('terminal', false)}>
        <AgentTile mono=">_" name={t`Terminal`} size={28} />
        <span className="min-w-0 flex-1">
          <span className="block font-medium">{t`Terminal`}</span>
          <span className="block text-[13px] text-muted">
            {t`Open ${shell} in the session folder and run any CLI yourself`}
          </span>
        </span>
      </div>
    </div>
  );
}
