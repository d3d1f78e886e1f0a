// The table element family every data table renders through. Each part is marked with a
// `data-slot`, so styles and the shell's scroll cues find it without knowing the screen.
import type { HTMLAttributes, Ref, TdHTMLAttributes, ThHTMLAttributes } from 'react';

import { cn } from '../../lib/cn';

export interface TableProps extends HTMLAttributes<HTMLTableElement> {
  /** Classes of the scrolling box around the table. */
  containerClassName?: string;
  ref?: Ref<HTMLTableElement>;
}

/** A table inside a box that scrolls sideways when the columns are wider than the room. */
export function Table({ className, containerClassName, ...rest }: TableProps) {
  return (
    <div data-slot="table-container" className={cn('relative w-full overflow-x-auto', containerClassName)}>
      <table data-slot="table" className={cn('w-full caption-bottom border-collapse text-left', className)} {...rest} />
    </div>
  );
}
Table.displayName = 'Table';

export function TableHeader({ className, ...rest }: HTMLAttributes<HTMLTableSectionElement> & { ref?: Ref<HTMLTableSectionElement> }) {
  return <thead data-slot="table-header" className={cn('border-b border-border', className)} {...rest} />;
}
TableHeader.displayName = 'TableHeader';

export function TableBody({ className, ...rest }: HTMLAttributes<HTMLTableSectionElement> & { ref?: Ref<HTMLTableSectionElement> }) {
  return <tbody data-slot="table-body" className={className} {...rest} />;
}
TableBody.displayName = 'TableBody';

export function TableFooter({ className, ...rest }: HTMLAttributes<HTMLTableSectionElement> & { ref?: Ref<HTMLTableSectionElement> }) {
  return <tfoot data-slot="table-footer" className={cn('border-t border-border bg-sunk font-medium', className)} {...rest} />;
}
TableFooter.displayName = 'TableFooter';

export function TableRow({ className, ...rest }: HTMLAttributes<HTMLTableRowElement> & { ref?: Ref<HTMLTableRowElement> }) {
  return <tr data-slot="table-row" className={cn('border-b border-border last:border-b-0', className)} {...rest} />;
}
TableRow.displayName = 'TableRow';

export function TableHead({ className, ...rest }: ThHTMLAttributes<HTMLTableCellElement> & { ref?: Ref<HTMLTableCellElement> }) {
  return (
    <th
      data-slot="table-head"
      className={cn('h-[34px] px-2.5 text-left text-xs font-medium whitespace-nowrap text-faint first:pl-3 last:pr-3', className)}
      {...rest}
    />
  );
}
TableHead.displayName = 'TableHead';

export function TableCell({ className, ...rest }: TdHTMLAttributes<HTMLTableCellElement> & { ref?: Ref<HTMLTableCellElement> }) {
  return (
    <td
      data-slot="table-cell"
      className={cn('overflow-hidden px-2.5 text-ellipsis whitespace-nowrap first:pl-3 last:pr-3', className)}
      {...rest}
    />
  );
}
TableCell.displayName = 'TableCell';

export function TableCaption({ className, ...rest }: HTMLAttributes<HTMLTableCaptionElement> & { ref?: Ref<HTMLTableCaptionElement> }) {
  return <caption data-slot="table-caption" className={cn('mt-3 text-[13px] text-muted', className)} {...rest} />;
}
TableCaption.displayName = 'TableCaption';
