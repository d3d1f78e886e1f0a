// The sidebar: the word mark, the projects with the current one's sections, and the account.
import { useLingui } from '@lingui/react/macro';
import { ChevronRight, FolderKanban, LogOut, Plus, Settings, type LucideIcon } from 'lucide-react';
import type { MouseEvent } from 'react';

import { Avatar, hueOf, initialsOf } from '../components/ui/Avatar';
import { Button } from '../components/ui/Button';
import { WordMark } from '../components/WordMark';
import { cn } from '../lib/cn';
import { UpdateEntry } from '../updates/UpdateEntry';
import type { ProjectRecord } from '../workspace/projectErrors';
import { SECTIONS, type SectionId, type View } from './sections';
import type { useSidebarProjects } from './useSidebarProjects';

/** A section of the current project in the sidebar, with its count when there is one. */
function SectionNavItem({
  icon: Icon,
  label,
  count,
  current,
  onClick,
}: {
  icon: LucideIcon;
  label: string;
  count: number;
  current: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-current={current ? 'page' : undefined}
      onClick={onClick}
      className={cn(
        'flex h-8 w-full items-center gap-2 rounded-md px-2 text-left text-muted outline-none hover:bg-hover hover:text-text focus-visible:ring-[3px] focus-visible:ring-accent-soft',
        current && 'bg-hover font-medium text-text',
      )}
    >
      <Icon aria-hidden className="size-4" />
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {count > 0 && (
        <>
          {' '}
          <span className="text-xs text-faint tabular-nums">{count}</span>
        </>
      )}
    </button>
  );
}

export interface AppSidebarProps {
  email: string;
  sidebar: ReturnType<typeof useSidebarProjects>;
  projectId: string | null;
  shownView: View;
  counts: Partial<Record<SectionId, number>>;
  /** Projects other than the current one can't be opened while a changed draft is held. */
  changedDraft: boolean;
  /** How the sidebar is laid out: beside the main area, as a drawer, or over the Studio. */
  form: 'side' | 'drawer' | 'overlay';
  drawerOpen: boolean;
  inert: boolean;
  onNavClick: (e: MouseEvent<HTMLElement>) => void;
  onSection: (view: View) => void;
  onProject: (project: ProjectRecord) => void;
  onNewProject: () => void;
  onSignOut: () => void;
  /** Opens the update panel. */
  onUpdate: () => void;
}

export function AppSidebar({
  email,
  sidebar,
  projectId,
  shownView,
  counts,
  changedDraft,
  form,
  drawerOpen,
  inert,
  onNavClick,
  onSection,
  onProject,
  onNewProject,
  onSignOut,
  onUpdate,
}: AppSidebarProps) {
  const { t, i18n } = useLingui();
  return (
    <nav
      id="project-nav"
      aria-label={t`Application navigation`}
      onClick={onNavClick}
      className={cn(
        'flex flex-col gap-1 overflow-y-auto bg-side p-3',
        form === 'overlay'
          ? 'fixed inset-y-0 left-0 z-50 w-[252px] border-r border-border shadow-sheet'
          : form === 'drawer'
            ? 'fixed inset-y-0 left-0 z-40 w-[min(300px,86%)] shadow-sheet transition-transform duration-200 [&_button]:min-h-11'
            : 'sticky top-0 h-screen w-[252px] shrink-0 border-r border-border',
        form === 'drawer' && !drawerOpen && '-translate-x-full',
      )}
      inert={inert ? true : undefined}
    >
      <div className="px-2 py-1.5">
        <WordMark size={20} />
      </div>
      <div className="flex items-center gap-1">
        <Button
          type="text"
          className="flex-1 justify-start"
          icon={<FolderKanban aria-hidden className="size-4" />}
          title={t`All projects`}
          aria-current={shownView === 'projects' ? 'page' : undefined}
          onClick={() => onSection('projects')}
        >
          {t`Projects`}
        </Button>
        <Button
          type="text"
          aria-label={t`New project`}
          title={t`New project`}
          icon={<Plus aria-hidden className="size-4" />}
          onClick={onNewProject}
        />
      </div>
      <ul className="flex flex-col gap-0.5">
        {sidebar.items.map((project) => {
          const isCurrent = project.id === projectId;
          return (
            <li key={project.id}>
              <button
                type="button"
                disabled={changedDraft && !isCurrent}
                aria-expanded={isCurrent}
                onClick={() => onProject(project)}
                className={cn(
                  'flex h-9 w-full items-center gap-2 rounded-md px-2 text-left outline-none hover:bg-hover focus-visible:ring-[3px] focus-visible:ring-accent-soft disabled:opacity-50',
                  isCurrent && 'font-medium',
                )}
              >
                <Avatar initials={initialsOf(project.name)} hue={hueOf(project.id)} size={22} />
                <span className="min-w-0 flex-1 truncate">{project.name}</span>
                <ChevronRight aria-hidden className={cn('size-4 text-faint transition-transform duration-[240ms]', isCurrent && 'rotate-90')} />
              </button>
              {isCurrent && (
                <ul data-testid="project-sections" className="mt-0.5 mb-1 ml-3 flex animate-expand flex-col gap-0.5 overflow-hidden border-l border-border pl-2">
                  {SECTIONS.map(({ id, label, icon }) => (
                    <li key={id}>
                      <SectionNavItem
                        icon={icon}
                        label={i18n._(label)}
                        count={counts[id] ?? 0}
                        current={shownView === id}
                        onClick={() => onSection(id)}
                      />
                    </li>
                  ))}
                </ul>
              )}
            </li>
          );
        })}
      </ul>
      {sidebar.loading && (
        <p role="status" className="px-2 text-[13px] text-muted">
          {t`Loading projects…`}
        </p>
      )}
      {sidebar.error !== null && (
        <div data-keep-nav className="flex flex-col items-start gap-1 px-2">
          <p role="alert" className="text-[13px] text-bad">
            {sidebar.error}
          </p>
          <Button type="outlined" size="small" onClick={sidebar.retry}>
            {t`Retry projects`}
          </Button>
        </div>
      )}
      {!sidebar.loading && sidebar.error === null && sidebar.items.length === 0 && (
        <p className="px-2 text-[13px] text-muted">{t`No active projects yet.`}</p>
      )}
      {sidebar.cursor !== null && (
        <div data-keep-nav>
          <Button type="text" size="small" onClick={sidebar.loadMore}>
            {t`Load more projects`}
          </Button>
        </div>
      )}
      <div className="mt-auto flex flex-col gap-0.5 border-t border-border pt-3">
        <p data-testid="account-email" className="truncate px-2 pb-1 text-[13px] text-muted">
          {email}
        </p>
        <UpdateEntry onOpen={onUpdate} />
        <Button
          type="text"
          className="justify-start"
          icon={<Settings aria-hidden className="size-4" />}
          aria-current={shownView === 'account' ? 'page' : undefined}
          onClick={() => onSection('account')}
        >
          {t`Account & settings`}
        </Button>
        <Button type="text" className="justify-start" icon={<LogOut aria-hidden className="size-4" />} onClick={onSignOut}>
          {t`Sign out`}
        </Button>
      </div>
    </nav>
  );
}
