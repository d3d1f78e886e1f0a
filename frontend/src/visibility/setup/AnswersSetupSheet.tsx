// "Set up AI answers": the weekly check on its own, half an hour after the site audit, with the
// same agent as the audit when it is here.
import { useLingui } from '@lingui/react/macro';
import { Trans } from '@lingui/react/macro';
import { useRef, useState, type FormEvent } from 'react';

import { Button } from '../../components/ui/Button';
import { errorText } from '../../lib/errorText';
import { isDesktop } from '../../lib/ipc';
import { useAction } from '../../lib/useAction';
import { usePanelGuard, useProjectPanels } from '../../panels/ProjectPanels';
import { PanelFooter } from '../../panels/PanelFooters';
import { projectErrorText, type ProjectRecord } from '../../workspace/projectErrors';
import { agentProblem, useSetupAgents } from './agents';
import { AnswersEditor } from '../editor/AnswersEditor';
import { useAnswersSettingsEditor } from '../editor/useAnswersSettingsEditor';
import { answersToast, leftBehindText } from './outcome';
import { ANSWERS_AUTOMATION_NAME, answersPrompt } from './prompts';
import { answersLoad, answersSettingsPut, reviewStateLoad } from '../stores';
import { AgentField, FailureNotice, PromptsPart, RunNowField, Section } from './SetupParts';
import { answersPartOf, answersSubmitBlock, nextRuns, whenTexts } from './setupModel';
import { turnOnAnswers, type SetupResult } from './turnOn';
import { useSetupData, type SetupData } from './useSetupData';
import { useSetupToast } from './useSetupToast';

function useAnswersSetup(data: SetupData, panelId: string) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const toast = useSetupToast();
  const { project, config, assistants, answers, auditAutomation } = data;
  const desktop = isDesktop();
  const [now] = useState(() => Date.now());
  const agents = useSetupAgents();
  // The same agent as the site audit when it is on this computer.
  const sameAsAudit = auditAutomation !== undefined && agents.agents.some((a) => a.kind === auditAutomation.agent.kind) && agents.available(auditAutomation.agent.kind);
  const preset = sameAsAudit ? auditAutomation.agent.kind : agents.preset;
  const [agentKind, setAgentKind] = useState<string | null>(null);
  const kind = agentKind ?? preset;
  const [agentError, setAgentError] = useState<string | null>(null);
  const [runNow, setRunNow] = useState(true);
  const [failure, setFailure] = useState<{ title: string; text: string; left: string | null } | null>(null);
  const done = useRef(false);

  const editor = useAnswersSettingsEditor({
    project,
    settings: answers.settings ?? undefined,
    ready: answers.status !== 'loading',
    failed: answers.status === 'error',
    assistants: assistants.status === 'ready' ? assistants.list : undefined,
    kept: config?.assistants ?? [],
    drafting: true,
    website: project.website,
    enabled: desktop,
  });
  const blocked = answersSubmitBlock({ desktop, drafting: editor.source === 'drafting', assistants: assistants.list, askingNow: editor.askingNow });
  usePanelGuard(panelId, () => !done.current && (editor.settingsDirty || (agentKind !== null && agentKind !== preset)));

  const finish = (text: { text: string; sessionId?: string }) => {
    done.current = true;
    close(panelId);
    toast(text);
  };

  const settle = (result: SetupResult) => {
    if (result.kind === 'linked') {
      void reviewStateLoad(project.id);
      return finish({ text: t`AI answers is already on` });
    }
    if (result.kind === 'conflict') return void data.answersConflict(result.error, editor.flag);
    if (result.kind === 'failed') {
      const text = result.step === 'settings' ? projectErrorText(result.error) : errorText(result.error);
      return setFailure({ title: t`Couldn’t turn on AI answers`, text, left: leftBehindText(result.leftBehind, errorText) });
    }
    void reviewStateLoad(project.id);
    if (result.settings !== undefined) answersSettingsPut(project.id, result.settings);
    void answersLoad(project.id, data.ws.request);
    finish(answersToast(result.answersRun, whenTexts(nextRuns(Date.now()).answers, Date.now())?.nextText ?? null));
  };

  const action = useAction(async () => {
    setFailure(null);
    const agent = agents.agents.find((a) => a.kind === kind);
    const problem = agentProblem(agent, agents.available);
    setAgentError(problem);
    if (problem !== null || agent === undefined) return;
    const lists = editor.flush();
    if (lists === null) return;
    if (lists.questions.length === 0) return setFailure({ title: t`Couldn’t turn on AI answers`, text: t`Add at least one buyer question.`, left: null });
    const answersPart = answersPartOf(editor, lists, { name: project.name, website: project.website }, agent, runNow);
    settle(await turnOnAnswers({ project, answers: answersPart }, data.adapter));
  });

  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    if (blocked === null) void action.run();
  };

  return {
    now,
    sameAsAudit,
    agents,
    kind,
    setAgentKind: (value: string) => {
      setAgentKind(value);
      setAgentError(null);
    },
    agentError,
    runNow,
    setRunNow,
    editor,
    blocked,
    busy: action.busy,
    failure,
    submit,
    hasAudit: auditAutomation !== undefined,
  };
}

export function AnswersSetupSheet({ project, panelId }: { project: ProjectRecord; panelId: string }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const data = useSetupData(project);
  const setup = useAnswersSetup(data, panelId);
  const next = whenTexts(nextRuns(setup.now).answers, setup.now);
  const nextText = next?.nextText ?? '';
  const nextIn = next?.nextIn ?? '';
  return (
    <form className="flex min-h-full flex-col" onSubmit={setup.submit} noValidate data-answers-setup>
      <div className="flex flex-col gap-5 px-5 py-4">
        <AgentField
          agents={setup.agents.agents}
          value={setup.kind}
          error={setup.agentError}
          disabled={setup.busy}
          onChange={setup.setAgentKind}
          hint={setup.sameAsAudit && setup.kind === data.auditAutomation?.agent.kind ? t`The same agent as the site audit. It runs the questions through orvanta, then writes a next step for each question you’re missing from.` : undefined}
        />
        <Section title={t`When`}>
          <p className="text-sm text-muted">
            {setup.hasAudit ? (
              <Trans>
                Next check <strong>{nextText}</strong> · half an hour after the site audit
              </Trans>
            ) : (
              <Trans>
                Next check <strong>{nextText}</strong> · {nextIn}
              </Trans>
            )}
          </p>
        </Section>
        <AnswersEditor
          editor={setup.editor}
          mode="setup"
          productName={data.project.name}
          picker={isDesktop() ? 'show' : 'browser'}
          assistantsStatus={data.assistants.status}
          onRetryAssistants={() => void data.assistantsReload()}
          disabled={setup.busy}
        />
        <RunNowField
          checked={setup.runNow}
          disabled={setup.busy}
          onChange={setup.setRunNow}
          label={t`Run the first check now`}
          hint={t`Takes about 5 minutes in a new session. You can keep working.`}
          off={t`Your first answers arrive after the check on ${nextText}.`}
        />
        <PromptsPart
          prompts={[{ name: ANSWERS_AUTOMATION_NAME, text: answersPrompt(project.id) }]}
          after={t`You don’t need to change it. After setup it is the “Visibility AI answers” automation, where you can edit its schedule, agent and prompt.`}
        />
      </div>
      <div className="sticky bottom-0 z-10 mt-auto border-t border-border bg-surface/95 pt-3 backdrop-blur-sm">
        {setup.failure !== null && (
          <div className="px-5 pb-2">
            <FailureNotice {...setup.failure} />
          </div>
        )}
        <p className="px-5 pb-2 text-sm text-muted">{setup.blocked ?? t`Runs on this computer while orvanta is open, with your AI providers.`}</p>
        <PanelFooter
          panelId={panelId}
          onCancel={() => close(panelId)}
          primary={
            <Button htmlType="submit" loading={setup.busy} disabled={setup.busy || setup.blocked !== null}>
              {t`Turn on AI answers`}
            </Button>
          }
        />
      </div>
    </form>
  );
}
