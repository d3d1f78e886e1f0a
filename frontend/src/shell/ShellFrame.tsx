// The frame's own pieces: the narrow window's header with the navigation button, the question
// before a sign-out that would erase a draft, and the test for a narrow window.
import { useLingui } from '@lingui/react/macro';
import { Menu, X } from 'lucide-react';
import { useEffect, useState } from 'react';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { WordMark } from '../components/WordMark';
import { cn } from '../lib/cn';

const NARROW = '(max-width: 700px)';

export function useNarrow(): boolean {
  const query = typeof window.matchMedia === 'function' ? window.matchMedia(NARROW) : null;
  const [narrow, setNarrow] = useState(query?.matches ?? false);
  useEffect(() => {
    if (query === null) return;
    const update = () => setNarrow(query.matches);
    query.addEventListener('change', update);
    return () => query.removeEventListener('change', update);
  }, [query]);
  return narrow;
}

export function NarrowHeader({ drawerOpen, onToggle }: { drawerOpen: boolean; onToggle: () => void }) {
  const { t } = useLingui();
  return (
    <header className="sticky top-0 z-30 flex h-[52px] items-center gap-2 border-b border-border bg-bg px-1.5">
      <Button
        type="text"
        className="size-11"
        aria-label={drawerOpen ? t`Close navigation` : t`Open navigation`}
        aria-controls="project-nav"
        aria-expanded={drawerOpen}
        icon={drawerOpen ? <X aria-hidden className="size-5" /> : <Menu aria-hidden className="size-5" />}
        onClick={onToggle}
      />
      <WordMark size={18} />
    </header>
  );
}

export function SignOutConfirm({ onKeep, onSignOut }: { onKeep: () => void; onSignOut: () => void }) {
  const { t } = useLingui();
  return (
    <Notice
      tone="warn"
      // With panels open on a wide window it floats between the sidebar and the stack, and
      // gives way when the room there is tight.
      className={cn(
        'mb-4',
        'min-[701px]:[body.projects-sheet-open_&]:fixed min-[701px]:[body.projects-sheet-open_&]:top-4 min-[701px]:[body.projects-sheet-open_&]:z-30',
        'min-[701px]:[body.projects-sheet-open_&]:right-[calc(var(--sheet-stack,0px)+16px)] min-[701px]:[body.projects-sheet-open_&]:left-[268px]',
        'min-[701px]:[body[data-sheet-room=tight]_&]:hidden',
      )}
      action={
        <div className="flex flex-wrap gap-2">
          <Button type="outlined" size="small" onClick={onKeep}>
            {t`Keep editing`}
          </Button>
          <Button size="small" danger onClick={onSignOut}>
            {t`Sign out and erase draft`}
          </Button>
        </div>
      }
    >
      {t`Sign out and erase this account’s complete unsaved draft? Saved server records will remain.`}
    </Notice>
  );
}
