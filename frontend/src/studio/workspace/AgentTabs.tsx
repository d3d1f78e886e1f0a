// The agents' tabs along the top of the terminal pane.
import { useLingui } from '@lingui/react/macro';
import { MoreHorizontal, Plus } from 'lucide-react';
import { useEffect } from 'react';

import { Button } from '../../components/ui/Button';
import { MenuButton } from '../../components/ui/MenuButton';
import { cn } from '../../lib/cn';
import type { AgentEntry } from '../../sessions/client';
import { AgentTile, StatusBadge } from '../../sessions/detectionUi';
import type { AgentActions } from './AgentStrip';

/** The tab of the new-agent picker. */
export const NEW = 'new';

/** The agents' tabs, the new-agent tab while the picker is open, and the orvanta agent's menu. */
export function AgentTabs({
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
export function useNewTabShortcut(openPicker: () => void) {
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
