// A select's open list, in a portal: an optional search box over the rows.
import { useLingui } from '@lingui/react/macro';
import { Check, Search } from 'lucide-react';
import type { CSSProperties, KeyboardEvent, Ref } from 'react';
import { createPortal } from 'react-dom';

import { cn } from '../../lib/cn';
import type { Row } from './selectRows';

export interface SelectListProps {
  popupRef: Ref<HTMLDivElement>;
  searchRef: Ref<HTMLInputElement>;
  listId: string;
  activeId: string | undefined;
  placement: CSSProperties | null;
  showSearch: boolean;
  search: string;
  onSearch: (text: string) => void;
  onSearchKey: (e: KeyboardEvent<HTMLInputElement>) => void;
  rows: readonly Row[];
  active: number;
  onActive: (index: number) => void;
  current: string;
  onChoose: (row: Row) => void;
  /** The trigger's own label for the list, or what labels the trigger. */
  label: string | undefined;
  labelledBy: string | undefined;
}

export function SelectList({
  popupRef,
  searchRef,
  listId,
  activeId,
  placement,
  showSearch,
  search,
  onSearch,
  onSearchKey,
  rows,
  active,
  onActive,
  current,
  onChoose,
  label,
  labelledBy,
}: SelectListProps) {
  const { t } = useLingui();
  return createPortal(
    <div
      ref={popupRef}
      data-slot="select-popup"
      className="fixed z-[100] flex animate-pop-in flex-col overflow-hidden rounded-[10px] bg-surface shadow-sheet"
      style={placement ?? { visibility: 'hidden', top: 0, left: 0 }}
    >
      {showSearch && (
        <div className="flex items-center gap-2 border-b border-border px-2.5">
          <Search aria-hidden className="size-4 text-faint" />
          <input
            ref={searchRef}
            aria-label={t`Filter options`}
            placeholder={t`Search…`}
            value={search}
            aria-controls={listId}
            aria-activedescendant={activeId}
            onKeyDown={onSearchKey}
            onChange={(e) => onSearch(e.target.value)}
            className="h-9 min-w-0 flex-1 bg-transparent text-sm outline-none placeholder:text-faint"
          />
        </div>
      )}
      <ul
        id={listId}
        role="listbox"
        aria-label={label}
        aria-labelledby={label === undefined ? labelledBy : undefined}
        className="min-h-0 flex-1 overflow-y-auto p-1"
      >
        {rows.length === 0 && <li className="px-2.5 py-2 text-muted">{t`No matches`}</li>}
        {rows.map((row, i) => {
          const selected = !row.clear && row.value === current;
          return (
            <li
              key={row.clear ? '\u0000clear' : row.value}
              id={`${listId}-${i}`}
              role="option"
              aria-selected={selected}
              aria-disabled={row.disabled ? true : undefined}
              data-active={i === active ? '' : undefined}
              onPointerMove={() => {
                if (!row.disabled && i !== active) onActive(i);
              }}
              onPointerDown={(e) => e.preventDefault()}
              onClick={() => onChoose(row)}
              className={cn(
                'flex min-h-8 cursor-default items-center gap-2 rounded-sm px-2.5 py-1.5',
                i === active && 'bg-hover',
                row.clear && 'text-muted',
                row.disabled && 'opacity-50',
              )}
            >
              <span className="min-w-0 flex-1 truncate">{row.label}</span>
              {selected && <Check aria-hidden className="size-4 shrink-0 text-accent" />}
            </li>
          );
        })}
      </ul>
    </div>,
    document.body,
  );
}
