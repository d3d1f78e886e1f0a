// The providers a project's side sheets run in, for the tests of one sheet or screen: the language,
// a signed-in workspace, its contexts and the panel stack.
import { i18n } from '@lingui/core';
import { I18nProvider } from '@lingui/react';
import { render } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';

import { ProjectPanels } from '../panels/ProjectPanels';
import { StackSheet } from '../panels/StackSheet';
import { ProjectWorkspace, useProjectWorkspace } from '../workspace/ProjectWorkspace';
import { WorkspaceContexts } from '../workspace/WorkspaceContexts';
import { sessionFor } from './reset';

const PANEL_LABELS = { close: 'Close panel', back: 'Back', expand: 'Width', fullscreen: 'Fill' };

export interface PanelsOptions {
  /** Who is signed in. */
  userId?: string;
  paused?: boolean;
}

/** Renders `ui` inside the panel stack of `userId`'s workspace; answers the user to click with. */
export function renderInPanels(ui: ReactNode, { userId = 'u1', paused = false }: PanelsOptions = {}) {
  render(
    <I18nProvider i18n={i18n}>
      <ProjectWorkspace session={sessionFor(userId)} paused={paused} onSessionExpired={() => {}}>
        <WorkspaceContexts>
          <StackSheet isMobile={false} labels={PANEL_LABELS}>
            <ProjectPanels>{ui}</ProjectPanels>
          </StackSheet>
        </WorkspaceContexts>
      </ProjectWorkspace>
    </I18nProvider>,
  );
  return userEvent.setup();
}

/** The workspace's latest notice, as the text of `data-testid="notice"`. */
export function WorkspaceNotice() {
  const { notice } = useProjectWorkspace();
  return <p data-testid="notice">{notice}</p>;
}
