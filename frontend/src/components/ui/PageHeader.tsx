import { ChevronRight } from 'lucide-react';
import { Fragment, type ReactNode } from 'react';

import { cn } from '../../lib/cn';

export interface PageHeaderProps {
  crumbs?: ReactNode[];
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  /** Id of the heading, for screens that move the focus to it. */
  headingId?: string;
  className?: string;
}

export function PageHeader({ crumbs = [], title, description, actions, headingId, className }: PageHeaderProps) {
  return (
    <header data-slot="page-header" className={cn('mb-6 flex flex-col gap-2', className)}>
      {crumbs.length > 0 && (
        <div className="flex flex-wrap items-center gap-1 text-[13px] text-faint">
          {crumbs.map((crumb, i) => (
            <Fragment key={i}>
              {i > 0 && <ChevronRight aria-hidden className="size-[13px]" />}
              <span>{crumb}</span>
            </Fragment>
          ))}
        </div>
      )}
      <div className="flex flex-wrap items-end justify-between gap-3">
        <div className="min-w-0">
          <h1 id={headingId} tabIndex={headingId === undefined ? undefined : -1} className="text-[26px] font-semibold leading-tight tracking-[-0.02em] outline-none">
            {title}
          </h1>
          {description !== undefined && <p className="mt-1 max-w-[620px] text-muted">{description}</p>}
        </div>
        {actions !== undefined && <div className="flex flex-wrap items-center gap-2">{actions}</div>}
      </div>
    </header>
  );
}
