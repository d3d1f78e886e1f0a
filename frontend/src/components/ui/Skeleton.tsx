import { cn } from '../../lib/cn';

export function Skeleton({ className }: { className?: string }) {
  return <div aria-hidden data-slot="skeleton" className={cn('animate-skel rounded-sm bg-hover motion-reduce:animate-none', className)} />;
}
