import type { ReactNode } from 'react';

import { cn } from '../../lib/cn';

/**
 * A message over the bottom of the main area. The shell sets --toast-left beside the sidebar
 * and the panel stack sets --sheet-stack; the body's data-sheet-room lifts it over a floating
 * or tight stack.
 */
export function Toast({ children, className }: { children?: ReactNode; className?: string }) {
  return (
    <div
      data-slot="toast-frame"
      className={cn(
        'pointer-events-none fixed bottom-6 z-50 flex justify-center px-4',
        'left-[var(--toast-left,0px)] right-[var(--sheet-stack,0px)]',
        '[body[data-sheet-room=floating]_&]:bottom-24',
        '[body[data-sheet-room=tight]_&]:bottom-24 [body[data-sheet-room=tight]_&]:left-0 [body[data-sheet-room=tight]_&]:right-0',
      )}
    >
      <div
        role="status"
        className={cn(
          'pointer-events-auto flex max-w-[28rem] animate-toast-in items-center gap-3 rounded-[10px] bg-text px-4 py-2.5 font-medium text-bg shadow-sheet',
          className,
        )}
      >
        {children}
      </div>
    </div>
  );
}
