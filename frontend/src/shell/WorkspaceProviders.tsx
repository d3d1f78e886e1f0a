import { useLingui } from '@lingui/react';
import { useEffect } from 'react';

import { useIsMobile } from '../lib/useIsMobile';
import { PANEL_LABELS, ProjectPanels } from '../panels/ProjectPanels';
import { StackSheet } from '../panels/StackSheet';
import { SkillsSheetHost } from '../skills/openSkills';
import { SaveViewHost } from '../assetLibrary/SaveViewSheet';
import { useChannelOpeners } from '../channels/openChannels';
import { useLatest } from '../lib/useLatest';
import { PublicationSheetHost } from '../publishing/detail';
import { PublishSheetHost } from '../publishing/publish';
import { StatsRefresherHost } from '../publishing/stats';
import { registerAuthorizeOpener, registerConnectOpener } from '../workspace/publishOpener';

import type { AccountSession } from '../account/session';
import { ProjectWorkspace } from '../workspace/ProjectWorkspace';
import { WorkspaceContexts } from '../workspace/WorkspaceContexts';
import { WorkspaceShell } from './WorkspaceShell';

export interface WorkspaceProvidersProps {
  session: AccountSession;
  paused: boolean;
  onSessionExpired: () => void;
  onSignOut: () => void;
}

/** Lets publishing sheets open the channel sheets they need without importing the channel screens. */
function ChannelOpenersHost() {
  const openers = useLatest(useChannelOpeners());
  useEffect(() => registerAuthorizeOpener((connection, destination, parent) => openers.current.openAuthorize(connection, destination, parent)), [openers]);
  useEffect(
    () =>
      registerConnectOpener(({ projectId, provider, reconnect, authorize, parentPanel }) =>
        openers.current.beginConnect({ projectId, start: provider, reconnect, authorize, parentId: parentPanel }),
      ),
    [openers],
  );
  return null;
}

/** The shared providers of a signed-in account around the shell. */
export function WorkspaceProviders({ session, paused, onSessionExpired, onSignOut }: WorkspaceProvidersProps) {
  const { i18n } = useLingui(); // the whole tree follows a change of language
  const isMobile = useIsMobile(700);
  const labels = {
    close: i18n._(PANEL_LABELS.close),
    back: i18n._(PANEL_LABELS.back),
    expand: i18n._(PANEL_LABELS.expand),
    fullscreen: i18n._(PANEL_LABELS.fullscreen),
  };
  return (
    <ProjectWorkspace session={session} paused={paused} onSessionExpired={onSessionExpired}>
      <WorkspaceContexts>
        <StackSheet key={session.user.id} isMobile={isMobile} labels={labels}>
          <ProjectPanels>
            <SkillsSheetHost />
            <SaveViewHost />
            <PublishSheetHost />
            <PublicationSheetHost />
            <StatsRefresherHost />
            <ChannelOpenersHost />
            <WorkspaceShell onSignOut={onSignOut} />
          </ProjectPanels>
        </StackSheet>
      </WorkspaceContexts>
    </ProjectWorkspace>
  );
}
