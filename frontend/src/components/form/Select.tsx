import { useLingui } from '@lingui/react/macro';
import { Check, ChevronDown, Plus, Search } from 'lucide-react';
import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type CSSProperties,
  type KeyboardEvent,
  type Ref,
} from 'react';
import { createPortal } from 'react-dom';

import { cn } from '../../lib/cn';
import { CONTROL_CLASS } from './Field';

export interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
}

type SelectValue = string | number | null | undefined;

export interface SelectProps
  extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'value' | 'defaultValue' | 'onChange' | 'placeholder'> {
  options: SelectOption[];
  value?: SelectValue;
  defaultValue?: SelectValue;
  onChange?: (value: string | undefined) => void;
  placeholder?: string;
  status?: 'default' | 'error';
  size?: 'small' | 'default';
  allowClear?: boolean;
  showSearch?: boolean;
  variant?: 'field' | 'filter';
  filterLabel?: string;
  filterOn?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

const OFFSET = 4;
const EDGE = 8;
const MAX_LIST = 296;
const MAX_WIDTH = 420;
const TYPE_AHEAD_MS = 1000;

interface Row {
  value: string | undefined;
  label: string;
  disabled: boolean;
  clear: boolean;
}

function textOf(value: SelectValue): string {
  return value === null || value === undefined ? '' : String(value);
}

/**
 * Finds the row that typed text points at: a repeated single letter cycles through the rows
 * with that initial (starting after `active`), longer text matches from `active` on. The clear
 * row and disabled rows never match; the search wraps around.
 */
export function typeAheadMatch(rows: readonly Row[], typed: string, active: number): number {
  if (typed === '' || rows.length === 0) return -1;
  const lower = typed.toLowerCase();
  const chars = [...lower];
  const single = chars.every((c) => c === chars[0]);
  const prefix = single ? (chars[0] ?? '') : lower;
  const start = active < 0 ? 0 : single ? active + 1 : active;
  for (let k = 0; k < rows.length; k++) {
    const i = (start + k) % rows.length;
    const row = rows[i];
    if (row === undefined || row.clear || row.disabled) continue;
    if (row.label.toLowerCase().startsWith(prefix)) return i;
  }
  return -1;
}

/** The page's own select: a button that opens a list, with type-ahead and optional search. */
export function Select({
  options,
  value,
  defaultValue,
  onChange,
  placeholder,
  status = 'default',
  size = 'default',
  allowClear = false,
  showSearch = false,
  variant = 'field',
  filterLabel,
  filterOn = false,
  disabled = false,
  id,
  onKeyDown,
  onClick,
  className,
  ref,
  ...rest
}: SelectProps) {
  const { t } = useLingui();
  const keepsOwn = defaultValue !== undefined;
  const [own, setOwn] = useState<string>(textOf(defaultValue));
  const current = keepsOwn ? own : textOf(value);

  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [active, setActive] = useState(-1);
  const [placement, setPlacement] = useState<CSSProperties | null>(null);

  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const popupRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const typed = useRef({ text: '', at: 0 });
  const listId = `${useId()}-list`;

  const setTrigger = useCallback(
    (node: HTMLButtonElement | null) => {
      triggerRef.current = node;
      if (typeof ref === 'function') ref(node);
      else if (ref !== null && ref !== undefined) (ref as { current: HTMLButtonElement | null }).current = node;
    },
    [ref],
  );

  const rows = useMemo<Row[]>(() => {
    const out: Row[] = [];
    if (allowClear && current !== '' && search === '') {
      out.push({ value: undefined, label: t`Clear selection`, disabled: false, clear: true });
    }
    const needle = search.toLowerCase();
    for (const option of options) {
      if (needle !== '' && !option.label.toLowerCase().includes(needle)) continue;
      out.push({ value: option.value, label: option.label, disabled: option.disabled === true, clear: false });
    }
    return out;
  }, [allowClear, current, search, options, t]);

  const selectedOption = options.find((o) => o.value === current);
  const shown = current === '' ? undefined : (selectedOption?.label ?? current);

  const close = useCallback((refocus: boolean) => {
    setOpen(false);
    setPlacement(null);
    setSearch('');
    setActive(-1);
    if (refocus) triggerRef.current?.focus();
  }, []);

  const openList = () => {
    if (disabled || open) return;
    setSearch('');
    const base = allowClear && current !== '' ? 1 : 0;
    const at = options.findIndex((o) => o.value === current);
    setActive(at === -1 ? -1 : at + base);
    setPlacement(null);
    setOpen(true);
  };

  const choose = (row: Row | undefined) => {
    if (row === undefined || row.disabled) return;
    close(true);
    const next = row.value ?? '';
    if (keepsOwn) setOwn(next);
    if (next !== current) onChange?.(row.value);
  };

  // Laid out out of sight first, then placed where it fits.
  useLayoutEffect(() => {
    if (!open || placement !== null) return;
    const trigger = triggerRef.current;
    const popup = popupRef.current;
    if (trigger === null || popup === null) return;
    const box = trigger.getBoundingClientRect();
    const below = window.innerHeight - box.bottom - 12;
    const above = box.top - 12;
    const listHeight = Math.min(popup.scrollHeight, MAX_LIST);
    const upward = below < listHeight && above > below;
    const maxWidth = Math.min(MAX_WIDTH, window.innerWidth - 2 * EDGE);
    const width = Math.min(Math.max(box.width, popup.offsetWidth), maxWidth);
    let left = Math.min(box.left, window.innerWidth - EDGE - width);
    left = Math.max(EDGE, left);
    setPlacement({
      left,
      minWidth: Math.min(box.width, maxWidth),
      maxWidth,
      maxHeight: Math.min(MAX_LIST, Math.max(0, upward ? above : below)),
      ...(upward ? { bottom: window.innerHeight - box.top + OFFSET } : { top: box.bottom + OFFSET }),
    });
  }, [open, placement]);

  useEffect(() => {
    if (open && placement !== null && showSearch) searchRef.current?.focus();
  }, [open, placement, showSearch]);

  // The active row stays in view.
  useEffect(() => {
    if (!open || active < 0) return;
    const node = document.getElementById(`${listId}-${active}`);
    node?.scrollIntoView?.({ block: 'nearest' });
  }, [open, active, listId]);

  useEffect(() => {
    if (!open) return;
    const inside = (target: EventTarget | null) =>
      target instanceof Node && (popupRef.current?.contains(target) === true || triggerRef.current?.contains(target) === true);
    const onPointer = (e: PointerEvent) => {
      if (!inside(e.target)) close(false);
    };
    const onScroll = (e: Event) => {
      if (!(e.target instanceof Node && popupRef.current?.contains(e.target) === true)) close(false);
    };
    const onResize = () => close(false);
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', onResize);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onResize);
    };
  }, [open, close]);

  const move = (key: string) => {
    const enabled = rows.map((r, i) => (r.disabled ? -1 : i)).filter((i) => i >= 0);
    if (enabled.length === 0) return;
    const first = enabled[0] as number;
    const last = enabled[enabled.length - 1] as number;
    if (key === 'Home') return setActive(first);
    if (key === 'End') return setActive(last);
    if (key === 'ArrowDown') {
      if (active < 0) return setActive(first);
      const next = enabled.find((i) => i > active);
      if (next !== undefined) setActive(next);
      return;
    }
    if (active < 0) return setActive(last);
    const previous = [...enabled].reverse().find((i) => i < active);
    if (previous !== undefined) setActive(previous);
  };

  const typeAhead = (key: string) => {
    const now = Date.now();
    const memory = typed.current;
    memory.text = now - memory.at > TYPE_AHEAD_MS ? key : memory.text + key;
    memory.at = now;
    if (open) {
      const found = typeAheadMatch(rows, memory.text, active);
      if (found >= 0) setActive(found);
    } else {
      const base = allowClear && current !== '' ? 1 : 0;
      const at = options.findIndex((o) => o.value === current);
      const found = typeAheadMatch(rows, memory.text, at === -1 ? -1 : at + base);
      if (found >= 0) {
        const row = rows[found];
        if (row !== undefined && (row.value ?? '') !== current) {
          if (keepsOwn) setOwn(row.value ?? '');
          onChange?.(row.value);
        }
      }
    }
  };

  const closeKeys = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close(true);
      return true;
    }
    if (e.key === 'Tab') {
      e.preventDefault();
      close(true);
      return true;
    }
    return false;
  };

  const onTriggerKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    onKeyDown?.(e);
    if (e.defaultPrevented || disabled) return;
    const printable = e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey;
    if (!open) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp' || e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        openList();
      } else if (printable) {
        e.preventDefault();
        typeAhead(e.key);
      }
      return;
    }
    if (closeKeys(e)) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp' || e.key === 'Home' || e.key === 'End') {
      e.preventDefault();
      move(e.key);
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      if (active >= 0) choose(rows[active]);
    } else if (printable) {
      e.preventDefault();
      typeAhead(e.key);
    }
  };

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (closeKeys(e)) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      move(e.key);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (active >= 0) choose(rows[active]);
    }
  };

  const activeId = open && active >= 0 ? `${listId}-${active}` : undefined;
  const triggerLabel = rest['aria-label'];

  const trigger =
    variant === 'filter' ? (
      <button
        ref={setTrigger}
        type="button"
        id={id}
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={showSearch ? undefined : activeId}
        aria-invalid={status === 'error' ? true : undefined}
        data-slot="select-trigger"
        data-on={filterOn ? '' : undefined}
        disabled={disabled}
        onKeyDown={onTriggerKey}
        onClick={(e) => {
          onClick?.(e);
          if (e.defaultPrevented) return;
          if (open) close(false);
          else openList();
        }}
        className={cn(
          'inline-flex h-[30px] items-center gap-1.5 rounded-md px-2.5 text-[13px] font-medium whitespace-nowrap outline-none',
          'focus-visible:ring-[3px] focus-visible:ring-accent-soft disabled:cursor-not-allowed disabled:opacity-50',
          filterOn ? 'border border-transparent bg-sunk text-text' : 'border border-dashed border-border-strong text-muted',
          className,
        )}
        {...rest}
      >
        {filterOn ? <ChevronDown aria-hidden className="size-3.5" /> : <Plus aria-hidden className="size-3.5" />}
        <span>{filterLabel}</span>
        <span aria-hidden className="text-faint">
          ·
        </span>
        <span>{shown ?? placeholder ?? '\u00a0'}</span>
      </button>
    ) : (
      <button
        ref={setTrigger}
        type="button"
        id={id}
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={showSearch ? undefined : activeId}
        aria-invalid={status === 'error' ? true : undefined}
        data-slot="select-trigger"
        disabled={disabled}
        onKeyDown={onTriggerKey}
        onClick={(e) => {
          onClick?.(e);
          if (e.defaultPrevented) return;
          if (open) close(false);
          else openList();
        }}
        className={cn(
          CONTROL_CLASS,
          'flex items-center justify-between gap-2 text-left',
          size === 'small' && 'py-1 text-[13px]',
          open && 'border-accent ring-[3px] ring-accent-soft',
          status === 'error' && 'border-bad',
          className,
        )}
        {...rest}
      >
        <span className={cn('truncate', shown === undefined && 'text-faint')}>{shown ?? placeholder ?? '\u00a0'}</span>
        <ChevronDown aria-hidden className={cn('size-4 shrink-0 text-faint transition-transform', open && 'rotate-180')} />
      </button>
    );

  return (
    <>
      {trigger}
      {open &&
        createPortal(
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
                  onChange={(e) => {
                    const text = e.target.value;
                    setSearch(text);
                    setActive(text === '' ? -1 : 0);
                  }}
                  className="h-9 min-w-0 flex-1 bg-transparent text-sm outline-none placeholder:text-faint"
                />
              </div>
            )}
            <ul
              ref={listRef}
              id={listId}
              role="listbox"
              aria-label={triggerLabel}
              aria-labelledby={triggerLabel === undefined ? (rest['aria-labelledby'] ?? id) : undefined}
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
                      if (!row.disabled && i !== active) setActive(i);
                    }}
                    onPointerDown={(e) => e.preventDefault()}
                    onClick={() => choose(row)}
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
        )}
    </>
  );
}
Select.displayName = 'Select';
