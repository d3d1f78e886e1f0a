import { useLingui } from '@lingui/react/macro';
import { useCallback, useEffect, useId, useMemo, useRef, useState, type ButtonHTMLAttributes, type Ref } from 'react';

import { SelectList } from './SelectList';
import { SelectTrigger } from './SelectTrigger';
import { useDismissOutside, usePopupPlacement } from './selectPopup';
import { useSelectKeys } from './selectKeys';
import { textOf, type Row, type SelectValue } from './selectRows';

export { typeAheadMatch } from './selectRows';

export interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
}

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

  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const popupRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const listId = `${useId()}-list`;
  const placement = usePopupPlacement(open, triggerRef, popupRef);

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
  // The chosen option's row while the list is unfiltered (the clear row comes first).
  const currentRow = () => {
    const at = options.findIndex((o) => o.value === current);
    return at === -1 ? -1 : at + (allowClear && current !== '' ? 1 : 0);
  };

  const close = useCallback((refocus: boolean) => {
    setOpen(false);
    setSearch('');
    setActive(-1);
    if (refocus) triggerRef.current?.focus();
  }, []);
  const closeOutside = useCallback(() => close(false), [close]);
  useDismissOutside(open, triggerRef, popupRef, closeOutside);

  const openList = () => {
    if (disabled || open) return;
    setSearch('');
    setActive(currentRow());
    setOpen(true);
  };

  const pick = (row: Row) => {
    const next = row.value ?? '';
    if (keepsOwn) setOwn(next);
    if (next !== current) onChange?.(row.value);
  };

  const choose = (row: Row | undefined) => {
    if (row === undefined || row.disabled) return;
    close(true);
    pick(row);
  };

  useEffect(() => {
    if (open && placement !== null && showSearch) searchRef.current?.focus();
  }, [open, placement, showSearch]);

  // The active row stays in view.
  useEffect(() => {
    if (!open || active < 0) return;
    const node = document.getElementById(`${listId}-${active}`);
    node?.scrollIntoView?.({ block: 'nearest' });
  }, [open, active, listId]);

  const { onTriggerKey, onSearchKey } = useSelectKeys({ open, disabled, rows, active, setActive, currentRow, openList, close, choose, pick, onKeyDown });

  const activeId = open && active >= 0 ? `${listId}-${active}` : undefined;
  const triggerLabel = rest['aria-label'];

  return (
    <>
      <SelectTrigger
        buttonRef={setTrigger}
        id={id}
        disabled={disabled}
        variant={variant}
        size={size}
        status={status}
        open={open}
        listId={listId}
        activeId={activeId}
        showSearch={showSearch}
        filterLabel={filterLabel}
        filterOn={filterOn}
        shown={shown}
        placeholder={placeholder}
        onKey={onTriggerKey}
        onPress={(e) => {
          onClick?.(e);
          if (e.defaultPrevented) return;
          if (open) close(false);
          else openList();
        }}
        {...rest}
      />
      {open && (
        <SelectList
          popupRef={popupRef}
          searchRef={searchRef}
          listId={listId}
          activeId={activeId}
          placement={placement}
          showSearch={showSearch}
          search={search}
          onSearch={(text) => {
            setSearch(text);
            setActive(text === '' ? -1 : 0);
          }}
          onSearchKey={onSearchKey}
          rows={rows}
          active={active}
          onActive={setActive}
          current={current}
          onChoose={choose}
          label={triggerLabel}
          labelledBy={rest['aria-labelledby'] ?? id}
        />
      )}
    </>
  );
}
Select.displayName = 'Select';
