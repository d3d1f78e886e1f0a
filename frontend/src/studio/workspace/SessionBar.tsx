// The bar over an open session: the way back, the session's name (renamed in place) and the
// session's actions.
import { useLingui } from '@lingui/react/macro';
import { BookOpen, ChevronLeft, FolderOpen, HardDrive, PanelLeft, X } from 'lucide-react';
import { useRef, useState } from 'react';

import { Avatar, hueOf, initialsOf } from '../../components/ui/Avatar';
import { Button } from '../../components/ui/Button';
import { useSkillsSheetOpen } from '../../skills/openSkills';

export const NAME_MAX = 120;

/** The name to send for an edited title, or null when nothing should be sent. */
export function renamedTo(draft: string, current: string): string | null {
  const name = draft.trim();
  return name === '' || name === current ? null : name;
}

export interface SessionBarProps {
  project: { id: string; name: string };
  name: string;
  savedCount: number;
  onBack: () => void;
  onRename: (name: string) => void;
  onReveal: () => void;
  onClose: () => void;
  onShowSidebar?: (() => void) | undefined;
  onOpenAssets?: (() => void) | undefined;
  /** Toggles the skills sheet of the project. */
  onSkills?: (() => void) | undefined;
}

export function SessionBar({ project, name, savedCount, onBack, onRename, onReveal, onClose, onShowSidebar, onOpenAssets, onSkills }: SessionBarProps) {
  const { t } = useLingui();
  const [draft, setDraft] = useState<string | null>(null);
  const done = useRef(false);
  const projectName = project.name;
  const skillsOpen = useSkillsSheetOpen();

  const finish = (save: boolean) => {
    if (done.current || draft === null) return;
    done.current = true;
    const next = save ? renamedTo(draft, name) : null;
    setDraft(null);
    if (next !== null) onRename(next);
  };

  return (
    <header data-testid="session-bar" className="flex h-12 shrink-0 items-center gap-2 border-b border-border bg-surface px-3">
      {onShowSidebar !== undefined && (
        <Button type="text" size="small" shape="square" aria-label={t`Show sidebar`} title={t`Show sidebar`} onClick={onShowSidebar}>
          <PanelLeft size={15} aria-hidden />
        </Button>
      )}
      <Avatar initials={initialsOf(projectName)} hue={hueOf(project.id)} size={22} />
      <span className="max-w-[12rem] truncate font-medium">{projectName}</span>
      <span className="text-faint">/</span>
      <Button type="text" size="small" icon={<ChevronLeft size={14} aria-hidden />} title={t`Back to the list · agents keep running`} onClick={onBack}>
        {t`Sessions`}
      </Button>
      <span className="text-faint">/</span>
      {draft === null ? (
        <button
          type="button"
          title={t`Rename session`}
          className="max-w-[24rem] truncate rounded-md px-1.5 py-0.5 text-left font-semibold hover:bg-hover"
          onClick={() => {
            done.current = false;
            setDraft(name);
          }}
        >
          {name}
        </button>
      ) : (
        <input
          autoFocus
          aria-label={t`Rename session`}
          value={draft}
          maxLength={NAME_MAX}
          onChange={(e) => setDraft(e.target.value.slice(0, NAME_MAX))}
          onFocus={(e) => e.currentTarget.select()}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              finish(true);
            } else if (e.key === 'Escape') {
              e.preventDefault();
              finish(false);
            }
          }}
          onBlur={() => finish(true)}
          className="h-7 w-[22rem] max-w-full rounded-md border border-accent bg-surface px-2 font-semibold outline-none ring-[3px] ring-accent-soft"
        />
      )}
      <span className="inline-flex items-center gap-1 text-[12px] text-faint">
        <HardDrive size={12} aria-hidden />
        {t`On this computer`}
      </span>
      <span className="ml-auto flex items-center gap-1">
        {savedCount > 0 &&
          (onOpenAssets !== undefined ? (
            <Button type="text" size="small" onClick={onOpenAssets}>
              {t`${savedCount} saved to ${projectName}`}
            </Button>
          ) : (
            <span className="px-2 text-[13px] text-muted">{t`${savedCount} saved to ${projectName}`}</span>
          ))}
        {onSkills !== undefined && (
          <Button type="text" size="small" icon={<BookOpen size={14} aria-hidden />} aria-pressed={skillsOpen} title={t`Skills and instructions for ${projectName}`} onClick={onSkills}>
            {t`Skills`}
          </Button>
        )}
        <Button type="text" size="small" icon={<FolderOpen size={14} aria-hidden />} onClick={onReveal}>
          {t`Folder`}
        </Button>
        <Button type="outlined" size="small" icon={<X size={14} aria-hidden />} onClick={onClose}>
          {t`Close session`}
        </Button>
      </span>
    </header>
  );
}
