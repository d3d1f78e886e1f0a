// The keys a select answers on its trigger and in its search box.
import { useRef, type KeyboardEvent } from 'react';

import { moveTo, typeAheadMatch, type Row } from './selectRows';

const TYPE_AHEAD_MS = 1000;

export interface SelectKeysOptions {
  open: boolean;
  disabled: boolean;
  rows: readonly Row[];
  active: number;
  setActive: (index: number) => void;
  /** The chosen option's row in the unfiltered list, or -1. */
  currentRow: () => number;
  openList: () => void;
  close: (refocus: boolean) => void;
  /** Chooses a row from the open list (and closes it). */
  choose: (row: Row | undefined) => void;
  /** Takes a row's value while the list is closed. */
  pick: (row: Row) => void;
  onKeyDown: ((e: KeyboardEvent<HTMLButtonElement>) => void) | undefined;
}

export function useSelectKeys({ open, disabled, rows, active, setActive, currentRow, openList, close, choose, pick, onKeyDown }: SelectKeysOptions) {
  const typed = useRef({ text: '', at: 0 });

  // Typed letters move through the open list, or choose at once while it is closed.
  const typeAhead = (key: string) => {
    const now = Date.now();
    const memory = typed.current;
    memory.text = now - memory.at > TYPE_AHEAD_MS ? key : memory.text + key;
    memory.at = now;
    const found = typeAheadMatch(rows, memory.text, open ? active : currentRow());
    if (found < 0) return;
    if (open) setActive(found);
    else if (rows[found] !== undefined) pick(rows[found]);
  };

  const closeKeys = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' && e.key !== 'Tab') return false;
    e.preventDefault();
    if (e.key === 'Escape') e.stopPropagation();
    close(true);
    return true;
  };

  // Keys the open list answers from the trigger or the search box (Home, End and space only
  // from the trigger: the search box types them).
  const listKey = (e: KeyboardEvent, fromTrigger: boolean) => {
    if (closeKeys(e)) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp' || (fromTrigger && (e.key === 'Home' || e.key === 'End'))) {
      e.preventDefault();
      const next = moveTo(rows, active, e.key);
      if (next >= 0) setActive(next);
    } else if (e.key === 'Enter' || (fromTrigger && e.key === ' ')) {
      e.preventDefault();
      if (active >= 0) choose(rows[active]);
    }
  };

  const onTriggerKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    onKeyDown?.(e);
    if (e.defaultPrevented || disabled) return;
    const printable = e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey;
    if (!open && (e.key === 'ArrowDown' || e.key === 'ArrowUp' || e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      openList();
    } else if (printable && (!open || e.key !== ' ')) {
      e.preventDefault();
      typeAhead(e.key);
    } else if (open) {
      listKey(e, true);
    }
  };

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => listKey(e, false);

  return { onTriggerKey, onSearchKey };
}
