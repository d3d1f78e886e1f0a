// The controls that sit in a table's toolbar: the search field and the filter pills.
import { useLingui } from '@lingui/react/macro';
import { Search } from 'lucide-react';

import { cn } from '../../lib/cn';
import { CONTROL_CLASS } from '../form/Field';
import { Select, type SelectOption } from '../form/Select';

export interface TableSearchProps {
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  label?: string;
  maxLength?: number;
  id?: string;
  disabled?: boolean;
}

/** A compact search field; the browser's own clear button is hidden so only one look exists. */
export function TableSearch({ value, onChange, placeholder, label, maxLength = 120, id, disabled = false }: TableSearchProps) {
  return (
    <div data-slot="table-search" className="relative flex w-[220px] items-center [@media(max-width:700px)]:w-full">
      <Search aria-hidden className="pointer-events-none absolute left-2.5 size-3.5 text-faint" />
      <input
        type="search"
        id={id}
        value={value}
        placeholder={placeholder}
        aria-label={label ?? placeholder}
        maxLength={maxLength}
        disabled={disabled}
        autoComplete="off"
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
        className={cn(
          CONTROL_CLASS,
          'min-h-[30px] py-1 pr-2.5 pl-8 text-[13px]',
          '[&::-webkit-search-cancel-button]:appearance-none [&::-webkit-search-decoration]:appearance-none',
        )}
      />
    </div>
  );
}

export interface FilterSelectProps {
  label: string;
  value: string;
  /** The value that means "not filtered"; any other value shows the pill as on. */
  defaultValue: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
}

/** A filter pill over the page's select, named after its filter and its current choice. */
export function FilterSelect({ label, value, defaultValue, options, onChange, disabled = false }: FilterSelectProps) {
  const { t } = useLingui();
  const chosen = options.find((option) => option.value === value)?.label ?? value;
  return (
    <Select
      variant="filter"
      filterLabel={label}
      filterOn={value !== defaultValue}
      aria-label={t`${label}: ${chosen}`}
      value={value}
      options={options}
      disabled={disabled}
      // Choosing the same row again never reaches here, and the filter has no clear row.
      onChange={(next) => onChange(next ?? defaultValue)}
    />
  );
}
