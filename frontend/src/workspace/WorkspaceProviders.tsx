import { useLingui } from '@lingui/react';

import type { AccountSession } from '../account/session';
import { ProjectWorkspace } from './ProjectWorkspace';
import { WorkspaceShell } from './WorkspaceShell';

export interface WorkspaceProvidersProps {
  session: AccountSession;
  paused: boolean;
  onSessionExpired: () => void;
  onSignOut: () => void;
}

/** The shared providers of a signed-in account around the shell. */
export function WorkspaceProviders({ session, paused, onSessionExpired, onSignOut }: WorkspaceProvidersProps) {
  useLingui(); // the whole tree follows a change of language
  return (
    <ProjectWorkspace session={session} paused={paused} onSessionExpired={onSessionExpired}>
      <WorkspaceShell onSignOut={onSignOut} />
    </ProjectWorkspace>
  );
}
