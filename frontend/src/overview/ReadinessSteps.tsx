// The three steps from brand context to posts, each with its status and the way to act on it.
import { plural } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { Check } from 'lucide-react';

import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Skeleton } from '../components/ui/Skeleton';
import { cn } from '../lib/cn';
import type { Readiness, Section, StepId } from './overviewModel';

export interface ReadinessStepsProps {
  steps: Readiness;
  state: 'loading' | 'ready' | 'failed';
  disabled: boolean;
  onEditBrand: () => void;
  onSection: (section: Section | 'brand') => boolean;
}

interface StepView {
  id: StepId;
  title: string;
  description: string;
  done: boolean;
  status: string;
  action: string;
  act: () => void;
}

function useStepViews({ steps, onEditBrand, onSection }: ReadinessStepsProps): StepView[] {
  const { t } = useLingui();
  const { brand, channels, content } = steps;
  const missing = { description: t`Missing description`, audience: t`Missing audience`, voice: t`Missing voice` };
  const linked = channels.linked;
  return [
    {
      id: 'brand',
      title: t`Brand context`,
      description: t`What you’re building, who it’s for and how it sounds. Reused by every post.`,
      done: brand.done,
      status: brand.missing === null ? t`Complete` : missing[brand.missing],
      action: brand.done ? t`Edit` : t`Finish brand context`,
      act: onEditBrand,
    },
    {
      id: 'channels',
      title: t`Channels`,
      description: t`The accounts you post to. Connecting never posts anything.`,
      done: channels.done,
      status: t`${linked} connected`,
      action: channels.done ? t`Manage` : t`Connect a channel`,
      act: () => onSection('channels'),
    },
    {
      id: 'content',
      title: t`Content`,
      description: t`Posts you made: media and captions. Open one and publish it to the channels you pick.`,
      done: content.done,
      status: plural(content.count, { one: '# post', other: '# posts' }),
      action: content.done ? t`Open posts` : t`Add a post`,
      act: () => onSection('content'),
    },
  ];
}

const OPEN_SECTION: Record<StepId, Section | 'brand'> = { brand: 'brand', channels: 'channels', content: 'content' };

export function ReadinessSteps(props: ReadinessStepsProps) {
  const { t } = useLingui();
  const { state, disabled, onSection } = props;
  const views = useStepViews(props);
  return (
    <ol aria-label={t`Readiness`} className="grid gap-3 min-[800px]:grid-cols-3">
      {views.map((step, i) => {
        const done = state === 'ready' && step.done;
        return (
          <li
            key={step.id}
            data-step={step.id}
            data-done={done}
            aria-disabled={disabled || undefined}
            className={cn('flex flex-col gap-2 rounded-xl border border-border bg-surface p-4 shadow-xs', disabled && 'opacity-60')}
          >
            <div className="flex items-center gap-2">
              <span
                aria-hidden
                className={cn(
                  'inline-flex size-6 shrink-0 items-center justify-center rounded-full text-xs font-semibold',
                  done ? 'bg-accent text-accent-fg' : 'bg-sunk text-muted shadow-[inset_0_0_0_1px_var(--color-border)]',
                )}
              >
                {done ? <Check className="size-3.5" strokeWidth={3} /> : i + 1}
              </span>
              <h2 className="text-[15px] font-semibold">{step.title}</h2>
            </div>
            <p className="flex-1 text-[13px] text-muted">{step.description}</p>
            <div className="flex flex-wrap items-center justify-between gap-2">
              {state === 'loading' ? (
                <Skeleton className="h-[22px] w-24" />
              ) : (
                <Badge tone={done ? 'ok' : 'neutral'} data-testid={`step-status-${step.id}`}>
                  {state === 'failed' ? '—' : step.status}
                </Badge>
              )}
              <Button
                type={state === 'ready' && !step.done ? 'default' : 'outlined'}
                size="small"
                disabled={disabled || state === 'loading'}
                onClick={state === 'failed' ? () => onSection(OPEN_SECTION[step.id]) : step.act}
              >
                {state === 'failed' ? t({ message: 'Open', context: 'go to the section' }) : step.action}
              </Button>
            </div>
          </li>
        );
      })}
    </ol>
  );
}
