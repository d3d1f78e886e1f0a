import type { ReactNode } from 'react';

import { cn } from '../../lib/cn';

export interface TabItem<V extends string> {
  value: V;
  label: ReactNode;
  count?: number;
}

export interface TabsProps<V extends string> {
  tabs: TabItem<V>[];
  value: V;
  onChange: (value: V) => void;
  'aria-label': string;
  className?: string;
}

export function Tabs<V extends string>({ tabs, value, onChange, className, ...rest }: TabsProps<V>) {
  return (
    <div
      role="tablist"
      aria-label={rest['aria-label']}
      className={cn('flex overflow-x-auto border-b border-border [scrollbar-width:none]', className)}
    >
      {tabs.map((tab) => {
        const selected = tab.value === value;
        return (
          <button
            key={tab.value}
            type="button"
            role="tab"
            aria-selected={selected}
            onClick={() => onChange(tab.value)}
            className={cn(
              '-mb-px inline-flex h-9 shrink-0 items-center gap-1.5 border-b-2 px-3 font-medium whitespace-nowrap outline-none transition-colors',
              'focus-visible:ring-[3px] focus-visible:ring-accent-soft',
              selected ? 'border-accent text-text' : 'border-transparent text-muted hover:text-text',
            )}
          >
            {tab.label}
            {tab.count !== undefined && <span className="text-faint">{tab.count}</span>}
          </button>
        );
      })}
    </div>
  );
}
