// The contexts of the content, asset and channel screens, inside the account's workspace.
import type { ReactNode } from 'react';

import { AssetWorkspace } from './AssetWorkspace';
import { ChannelsWorkspace } from './ChannelsWorkspace';
import { ContentWorkspace } from './ContentWorkspace';
import { DraftLeaveGuard } from './DraftLeaveGuard';
import { useProjectWorkspace } from './ProjectWorkspace';

export function WorkspaceContexts({ children }: { children?: ReactNode }) {
  const { paused, session } = useProjectWorkspace();
  const userId = session.user.id;
  return (
    <ChannelsWorkspace paused={paused} userId={userId}>
      <ContentWorkspace paused={paused} userId={userId}>
        <AssetWorkspace paused={paused} userId={userId}>
          <DraftLeaveGuard />
          {children}
        </AssetWorkspace>
      </ContentWorkspace>
    </ChannelsWorkspace>
  );
}
