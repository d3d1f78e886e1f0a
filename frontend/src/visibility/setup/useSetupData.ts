// What the set-up and settings sheets of a project read: its Visibility settings and folder facts,
// its saved AI-answers settings, the assistants, its Visibility automations, and the set-up's
// steps bound to this account.
import { useEffect, useMemo } from 'react';

import type { Automation } from '../../automations/model';
import { automationsStore, useAutomations } from '../../automations/store';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import { latestProjectFromError, type ProjectRecord } from '../../workspace/projectErrors';
import { conflictSettings, setupAdapter } from './adapter';
import { answersSettingsPut, assistantsLoad, useAnswers, useAssistants, useReviewState } from '../stores';
import { readAnswersSettings, type AnswersSettings } from '../types';
import type { SetupAdapter } from './turnOn';

export function useSetupData(project: ProjectRecord) {
  const ws = useProjectWorkspace();
  const userId = ws.session.user.id;
  const review = useReviewState(project.id);
  const answers = useAnswers(project.id, ws.request);
  const assistants = useAssistants();
  const automations = useAutomations(userId);
  useEffect(() => void automationsStore.load(userId), [userId]);

  const config = review.state?.config ?? null;
  const list = automations.file.automations;
  const find = (id: string | undefined): Automation | undefined => (id === undefined ? undefined : list.find((a) => a.id === id));
  const auditAutomation = find(config?.automationId);
  const answersAutomation = find(config?.answersAutomationId);
  // The newest record of the project: a website saved by an earlier try is not saved twice.
  const known = ws.records.get(project.id);
  const current = known !== undefined && known.version > project.version ? known : project;

  const { remember, invalidate, request } = ws;
  const adapter: SetupAdapter = useMemo(
    () =>
      setupAdapter({
        userId,
        request,
        onProjectSaved: (record) => {
          remember(record as ProjectRecord);
          invalidate();
        },
      }),
    [userId, request, remember, invalidate],
  );

  /** After a 409 on the website: keeps the newest record and refreshes the lists. */
  const rememberLatest = (error: unknown) => {
    const latest = latestProjectFromError(error);
    if (latest !== undefined) remember(latest);
    invalidate();
  };

  /**
   * After a 409 on the questions: the saved settings are taken from the answer, else read again,
   * and the editor is told they changed elsewhere.
   */
  const answersConflict = async (error: unknown, flag: (settings: AnswersSettings) => void) => {
    let latest = conflictSettings(error);
    if (latest === null) {
      try {
        latest = readAnswersSettings(await request(`/projects/${encodeURIComponent(project.id)}/visibility/answers/settings`));
      } catch {
        return;
      }
    }
    answersSettingsPut(project.id, latest);
    flag(latest);
  };

  return {
    ws,
    userId,
    project: current,
    review,
    config,
    folder: review.state?.folder ?? null,
    folderError: review.state?.folderError?.message ?? '',
    answers,
    assistants,
    assistantsReload: assistantsLoad,
    automations,
    auditAutomation,
    answersAutomation,
    adapter,
    rememberLatest,
    answersConflict,
  };
}

export type SetupData = ReturnType<typeof useSetupData>;
