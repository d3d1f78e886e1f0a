import { ArrowRight, Check } from 'lucide-react';
import type { CSSProperties, ReactNode } from 'react';

import { Badge } from './Badge';
import { Button } from './Button';

export interface Step {
  title: ReactNode;
  description: ReactNode;
  status: ReactNode;
  cta: ReactNode;
  onClick?: () => void;
  done?: boolean;
  disabled?: boolean;
}

/** Numbered steps in a row (from 1024 px) or a column; the first open step is the primary one. */
export function StepFlow({ steps }: { steps: Step[] }) {
  const primary = steps.findIndex((s) => s.done !== true && s.disabled !== true);
  return (
    <ol
      data-slot="step-flow"
      className="grid gap-3 lg:[grid-template-columns:repeat(var(--steps),minmax(0,1fr))] lg:gap-x-7"
      style={{ '--steps': steps.length } as CSSProperties}
    >
      {steps.map((step, i) => (
        <li
          key={i}
          className="relative flex flex-col gap-2 rounded-xl border border-border bg-surface p-[18px] shadow-xs"
        >
          {i > 0 && (
            <ArrowRight
              aria-hidden
              className="absolute top-1/2 -left-[22px] hidden size-4 -translate-y-1/2 text-faint lg:block"
            />
          )}
          <div className="flex items-center justify-between gap-2">
            <span className="font-mono text-xs text-faint">{String(i + 1).padStart(2, '0')}</span>
            {step.done === true ? (
              <Badge tone="ok" icon={<Check aria-hidden />}>
                {step.status}
              </Badge>
            ) : (
              <Badge>{step.status}</Badge>
            )}
          </div>
          <h3 className="text-[15px] font-semibold">{step.title}</h3>
          <p className="flex-1 text-[13px] text-muted">{step.description}</p>
          <Button
            size="small"
            type={i === primary ? 'default' : 'outlined'}
            disabled={step.disabled === true}
            onClick={step.onClick}
            className="self-start"
          >
            {step.cta}
          </Button>
        </li>
      ))}
    </ol>
  );
}
