import { msg } from '@lingui/core/macro';
import type { MessageDescriptor } from '@lingui/core';
import { AlarmClock, BookOpen, FileText, House, Images, Link, Radar, Send, SquareTerminal, type LucideIcon } from 'lucide-react';

export type SectionId =
  | 'overview'
  | 'sessions'
  | 'automations'
  | 'content'
  | 'assets'
  | 'channels'
  | 'publishing'
  | 'visibility'
  | 'brand';

export type View = SectionId | 'projects' | 'account';

/** The sections of a project, in the sidebar's order. */
export const SECTIONS: ReadonlyArray<{ id: SectionId; label: MessageDescriptor; icon: LucideIcon }> = [
  { id: 'overview', label: msg`Overview`, icon: House },
  { id: 'sessions', label: msg`Studio`, icon: SquareTerminal },
  { id: 'automations', label: msg`Automations`, icon: AlarmClock },
  { id: 'content', label: msg`Content`, icon: FileText },
  { id: 'assets', label: msg`Assets`, icon: Images },
  { id: 'channels', label: msg`Channels`, icon: Link },
  { id: 'publishing', label: msg`Publishing`, icon: Send },
  { id: 'visibility', label: msg`Visibility`, icon: Radar },
  { id: 'brand', label: msg`Brand context`, icon: BookOpen },
];

/** Every value a saved place may hold as its section. */
export const PLACE_SECTIONS: readonly View[] = [
  'projects',
  'overview',
  'sessions',
  'automations',
  'brand',
  'content',
  'assets',
  'channels',
  'publishing',
  'visibility',
  'account',
];

/** Sections whose screens can show before the saved project has been fetched. */
export const SHOWN_WHILE_RESTORING: readonly View[] = ['content', 'assets', 'channels', 'publishing'];

export interface StartPlace {
  section: View;
  projectId: string | null;
}

/** Where a user starts: the saved place, or all projects when it can't be used. */
export function startPlace(saved: { section: string; projectId: string | null } | undefined): StartPlace {
  if (saved === undefined || !(PLACE_SECTIONS as readonly string[]).includes(saved.section)) {
    return { section: 'projects', projectId: null };
  }
  const section = saved.section as View;
  if (section === 'projects' || section === 'account') return { section, projectId: saved.projectId };
  if (saved.projectId === null) return { section: 'projects', projectId: null };
  return { section, projectId: saved.projectId };
}
