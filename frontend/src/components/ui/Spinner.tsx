import { useLingui } from '@lingui/react/macro';
import { LoaderCircle } from '../../lib/icons';

import { cn } from '../../lib/cn';

export interface SpinnerProps {
  className?: string;
}

/** A turning loader, announced as "Loading". */
export function Spinner({ className }: SpinnerProps) {
  const { t } = useLingui();
  return (
    <LoaderCircle
      role="status"
      aria-label={t`Loading`}
      className={cn('size-4 shrink-0 animate-spin motion-reduce:animate-none', className)}
    />
  );
}
