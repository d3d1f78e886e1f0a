// Opening the set-up sheets from the Visibility page: "Set up Visibility" (the audit, with the
// AI-answers check when it can be asked here) and "Set up AI answers" alone.
import { msg } from '@lingui/core/macro';
import { useLingui } from '@lingui/react';
import { useCallback } from 'react';

import { useProjectPanels } from '../../panels/ProjectPanels';
import type { ProjectRecord } from '../../workspace/projectErrors';
import { AnswersSetupSheet } from './AnswersSetupSheet';
import { VisibilitySetupSheet } from './VisibilitySetupSheet';

export type SetupMode = 'visibility' | 'answers';

const TITLES = { visibility: msg`Set up Visibility`, answers: msg`Set up AI answers` };

export function useOpenVisibilitySetup(project: ProjectRecord): (mode: SetupMode) => void {
  const { i18n } = useLingui();
  const { openPanel } = useProjectPanels();
  return useCallback(
    (mode: SetupMode) => {
      openPanel(
        () => i18n._(TITLES[mode]),
        (panelId) => (mode === 'visibility' ? <VisibilitySetupSheet project={project} panelId={panelId} /> : <AnswersSetupSheet project={project} panelId={panelId} />),
        undefined,
        undefined,
        `visibility-setup-${mode}-${project.id}`,
      );
    },
    [i18n, openPanel, project],
  );
}
