// "Set up Visibility": the website, the agent, the site folder and, when it can be asked here, the
// AI-answers check with its questions; then the set-up in its order, and one toast.
import { useLingui } from '@lingui/react/macro';
import { Trans } from '@lingui/react/macro';
import { useRef, useState, type FormEvent } from 'react';

import { Checkbox } from '../../components/form/Checkbox';
import { Input } from '../../components/form/Input';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { scheduleText } from '../../automations/texts';
import { clockTime } from '../../i18n/time';
import { errorText } from '../../lib/errorText';
import { isDesktop } from '../../lib/ipc';
import { useAction } from '../../lib/useAction';
import { usePanelGuard, useProjectPanels } from '../../panels/ProjectPanels';
import { PanelFooter } from '../../panels/PanelFooters';
import { useProjectOpeners } from '../../projects/useProjectOpeners';
import { projectErrorText, type ProjectRecord } from '../../workspace/projectErrors';
import { agentProblem, useSetupAgents } from './agents';
import { AnswersEditor } from '../editor/AnswersEditor';
import { useAnswersSettingsEditor } from '../editor/useAnswersSettingsEditor';
import { websiteHost } from '../website';
import { checkSetupWebsite, leftBehindText, visibilityToast } from './outcome';
import { ANSWERS_AUTOMATION_NAME, AUDIT_AUTOMATION_NAME, AUDIT_SCHEDULE, answersPrompt, auditPrompt } from './prompts';
import { answersLoad, answersSettingsPut, reviewStateLoad } from '../stores';
import { AgentField, Card, FailureNotice, PromptsPart, RunNowField, Section } from './SetupParts';
import { answersCard, answersPartOf, nextRuns, visibilitySubmitBlock, whenTexts, type AnswersCard } from './setupModel';
import { SiteFolderField } from './SiteFolderField';
import { folderBlocks, pickOf, type SiteFolderPick } from './siteFolder';
import { turnOnVisibility, type SetupResult } from './turnOn';
import { useSetupData, type SetupData } from './useSetupData';
import { useSetupToast } from './useSetupToast';

interface Failure {
  title: string;
  text: string;
  left: string | null;
}

function useVisibilitySetup(data: SetupData, panelId: string) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const toast = useSetupToast();
  const { project, config, folder, assistants, answers } = data;
  const desktop = isDesktop();
  const [now] = useState(() => Date.now());
  const [website, setWebsite] = useState('');
  const [websiteError, setWebsiteError] = useState<string | null>(null);
  const savedFolder = config?.siteFolder ?? null;
  const [pick, setPick] = useState<SiteFolderPick | null>(null);
  const shownPick = pick ?? pickOf(savedFolder, folder, data.folderError);
  const agents = useSetupAgents();
  const [agentKind, setAgentKind] = useState<string | null>(null);
  const kind = agentKind ?? agents.preset;
  const [agentError, setAgentError] = useState<string | null>(null);
  const [switchedOff, setSwitchedOff] = useState(false);
  const [runNow, setRunNow] = useState(true);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [conflict, setConflict] = useState<unknown>(null);
  // Once set up, closing asks nothing: the guard reads this before the next render.
  const done = useRef(false);

  const card: AnswersCard = answersCard({
    desktop,
    assistantsStatus: assistants.status,
    assistants: assistants.list,
    answersLinked: data.answersAutomation !== undefined,
    switchedOff,
  });
  const withAnswers = card === 'include';
  const hasWebsite = project.website.trim() !== '';
  const siteText = hasWebsite ? project.website : website;
  const editor = useAnswersSettingsEditor({
    project,
    settings: answers.settings ?? undefined,
    ready: answers.status !== 'loading',
    failed: answers.status === 'error',
    assistants: assistants.status === 'ready' ? assistants.list : undefined,
    kept: config?.assistants ?? [],
    drafting: true,
    website: siteText,
    enabled: withAnswers,
  });
  const drafting = withAnswers && editor.source === 'drafting';
  const blocked = visibilitySubmitBlock(desktop, drafting);

  usePanelGuard(
    panelId,
    () => !done.current && (website.trim() !== '' || shownPick.path !== savedFolder || (agentKind !== null && agentKind !== agents.preset) || (withAnswers && editor.settingsDirty) || switchedOff),
  );

  const settle = (result: SetupResult) => {
    if (result.kind === 'linked') {
      void reviewStateLoad(project.id);
      done.current = true;
      close(panelId);
      toast({ text: t`The weekly audit is already on` });
      return;
    }
    if (result.kind === 'conflict') {
      if (result.step === 'website') setConflict(result.error);
      else void data.answersConflict(result.error, editor.flag);
      return;
    }
    if (result.kind === 'failed') {
      const text = result.step === 'website' || result.step === 'settings' ? projectErrorText(result.error) : errorText(result.error);
      setFailure({ title: withAnswers ? t`Couldn’t turn on Visibility` : t`Couldn’t turn on the weekly audit`, text, left: leftBehindText(result.leftBehind, errorText) });
      return;
    }
    void reviewStateLoad(project.id);
    if (result.settings !== undefined) {
      answersSettingsPut(project.id, result.settings);
      void answersLoad(project.id, data.ws.request);
    }
    done.current = true;
    close(panelId);
    const next = whenTexts(nextRuns(Date.now()).audit, Date.now());
    toast(visibilityToast({ withAnswers, auditRun: result.auditRun, answersRun: result.answersRun, when: next?.nextText ?? null }));
  };

  const action = useAction(async () => {
    setFailure(null);
    setConflict(null);
    let typed: string | undefined;
    if (!hasWebsite) {
      const checked = checkSetupWebsite(website);
      if ('error' in checked) return setWebsiteError(checked.error);
      setWebsite(checked.value);
      typed = checked.value;
    }
    const agent = agents.agents.find((a) => a.kind === kind);
    const problem = agentProblem(agent, agents.available);
    setAgentError(problem);
    if (problem !== null || agent === undefined || folderBlocks(shownPick)) return;
    let answersPart;
    if (withAnswers) {
      const lists = editor.flush();
      if (lists === null) return;
      if (lists.questions.length === 0) return setFailure({ title: t`Couldn’t turn on Visibility`, text: t`Add at least one buyer question, or turn AI answers off.`, left: null });
      if (editor.askingNow.length === 0) return setFailure({ title: t`Couldn’t turn on Visibility`, text: t`Pick at least one assistant to ask, or turn AI answers off.`, left: null });
      answersPart = answersPartOf(editor, lists, { name: project.name, website: typed ?? project.website }, agent, runNow);
    }
    const result = await turnOnVisibility(
      { project, website: typed, audit: { agent, siteFolder: shownPick.path, runNow }, answers: answersPart },
      data.adapter,
    );
    settle(result);
  });

  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    if (blocked === null) void action.run();
  };

  return {
    now,
    desktop,
    website,
    setWebsite: (value: string) => {
      setWebsite(value);
      setWebsiteError(null);
    },
    websiteError,
    hasWebsite,
    siteText,
    pick: shownPick,
    setPick,
    agents,
    kind,
    setAgentKind: (value: string) => {
      setAgentKind(value);
      setAgentError(null);
    },
    agentError,
    card,
    withAnswers,
    setSwitchedOff,
    runNow,
    setRunNow,
    editor,
    blocked,
    busy: action.busy,
    failure,
    conflict,
    setConflict,
    submit,
  };
}

type Setup = ReturnType<typeof useVisibilitySetup>;

function WebsitePart({ setup, data, panelId }: { setup: Setup; data: SetupData; panelId: string }) {
  const { t } = useLingui();
  const { openEditor } = useProjectOpeners();
  const projectName = data.project.name;
  if (setup.hasWebsite) {
    return (
      <Section title={t`Website`}>
        <div className="flex items-center gap-2">
          <span className="min-w-0 flex-1 truncate text-sm">{data.project.website}</span>
          <Button type="text" size="small" onClick={() => openEditor(data.project, panelId)}>
            {t`Change`}
          </Button>
        </div>
        <p className="text-sm text-muted">{t`From Brand context. The audit reads this site as search engines and AI assistants do.`}</p>
      </Section>
    );
  }
  return (
    <Input
      label={t`Website`}
      value={setup.website}
      placeholder="https://example.com"
      autoComplete="url"
      data-panel-focus
      error={setup.websiteError ?? undefined}
      description={t`${projectName}’s brand context has no website yet. It’s saved there, so your agents use it too.`}
      onChange={(e) => setup.setWebsite(e.target.value)}
    />
  );
}

function WhenPart({ setup }: { setup: Setup }) {
  const { t } = useLingui();
  const runs = nextRuns(setup.now);
  const next = whenTexts(runs.audit, setup.now);
  const answersAt = runs.answers === null ? '' : clockTime(runs.answers);
  if (next === null) return null;
  const { nextText, nextIn } = next;
  return (
    <Section title={t`When`}>
      <p className="text-sm">{scheduleText(AUDIT_SCHEDULE)}</p>
      <p className="text-sm text-muted">
        {setup.withAnswers ? (
          <Trans>
            Next audit <strong>{nextText}</strong>, AI answers at {answersAt} · {nextIn}
          </Trans>
        ) : (
          <Trans>
            Next audit <strong>{nextText}</strong> · {nextIn}
          </Trans>
        )}
      </p>
    </Section>
  );
}

function AuditCard({ setup, projectName }: { setup: Setup; projectName: string }) {
  const { t } = useLingui();
  const host = websiteHost(setup.siteText) || projectName;
  const withFolder = setup.pick.path !== null;
  return (
    <Card title={t`Site audit`} subtitle={t`Scores, findings and fixes for ${host}`}>
      <SiteFolderField pick={setup.pick} onPick={setup.setPick} disabled={setup.busy} />
      <div className="flex flex-col gap-1 text-sm">
        <div className="font-medium">{t`What you get`}</div>
        <div>{withFolder ? t`A report, and fixes prepared for you` : t`A report`}</div>
        <p className="text-muted">
          {withFolder
            ? t`Scores, findings and suggestions. The agent also prepares fixes; you accept or decline each one on the Visibility page. Your live site never changes; deploying stays with you.`
            : t`Scores, findings and suggestions. Nothing is changed anywhere.`}
        </p>
        {!withFolder && <p className="text-muted">{t`Add your site folder to get fixes prepared too.`}</p>}
      </div>
    </Card>
  );
}

function AnswersCardPart({ setup, data }: { setup: Setup; data: SetupData }) {
  const { t } = useLingui();
  const card = setup.card;
  const toggle =
    card === 'include' || card === 'switchedOff' ? (
      <Checkbox aria-label={t`Ask AI assistants your buyer questions`} checked={card === 'include'} disabled={setup.busy} onCheckedChange={(on) => setup.setSwitchedOff(on !== true)} />
    ) : undefined;
  let body;
  switch (card) {
    case 'include':
      body = (
        <AnswersEditor
          editor={setup.editor}
          mode="setup"
          productName={data.project.name}
          picker="show"
          assistantsStatus={data.assistants.status}
          onRetryAssistants={() => void data.assistantsReload()}
          disabled={setup.busy}
        />
      );
      break;
    case 'switchedOff':
      body = <p className="text-sm text-muted">{t`AI answers stays off. Its section on the Visibility page lets you set it up later, with your questions drafted again.`}</p>;
      break;
    case 'noProvider':
      body = (
        <Notice tone="info" title={t`Needs an AI provider`}>
          {t`The site audit can still be turned on now. AI answers waits in its section until a provider is set up.`}
        </Notice>
      );
      break;
    case 'alreadySet':
      body = <p className="text-sm text-muted">{t`AI answers is already set up on this computer. Its section on the Visibility page keeps its settings.`}</p>;
      break;
    case 'unreadable':
      body = (
        <Notice
          tone="warn"
          title={t`Your AI providers couldn’t be read`}
          action={
            <Button type="outlined" size="small" onClick={() => void data.assistantsReload()}>
              {t`Retry`}
            </Button>
          }
        />
      );
      break;
    case 'browser':
      body = <p className="text-sm text-muted">{t`AI answers is set up in the desktop app, where your AI provider keys are.`}</p>;
      break;
    case 'loading':
      body = null;
      break;
  }
  return (
    <Card title={t`AI answers`} subtitle={t`Ask AI assistants your buyer questions`} action={toggle}>
      {body}
    </Card>
  );
}

function SetupBody({ setup, data, panelId }: { setup: Setup; data: SetupData; panelId: string }) {
  const { t } = useLingui();
  const projectName = data.project.name;
  const nextText = whenTexts(nextRuns(setup.now).audit, setup.now)?.nextText ?? '';
  const prompts = [{ name: AUDIT_AUTOMATION_NAME, text: auditPrompt(data.project.id) }];
  if (setup.withAnswers) prompts.push({ name: ANSWERS_AUTOMATION_NAME, text: answersPrompt(data.project.id) });
  return (
    <div className="flex flex-col gap-5 px-5 py-4">
      {setup.conflict !== null && (
        <Notice
          tone="warn"
          title={t`Brand context changed elsewhere`}
          action={
            <Button
              type="outlined"
              size="small"
              onClick={() => {
                data.rememberLatest(setup.conflict);
                setup.setConflict(null);
              }}
            >
              {t`Reload`}
            </Button>
          }
        >
          {t`${projectName} was edited somewhere else since you opened this. Reload it and press Turn on again; your choices here are kept.`}
        </Notice>
      )}
      <WebsitePart setup={setup} data={data} panelId={panelId} />
      <AgentField agents={setup.agents.agents} value={setup.kind} error={setup.agentError} disabled={setup.busy} onChange={setup.setAgentKind} />
      <WhenPart setup={setup} />
      <AuditCard setup={setup} projectName={projectName} />
      <AnswersCardPart setup={setup} data={data} />
      <RunNowField
        checked={setup.runNow}
        disabled={setup.busy}
        onChange={setup.setRunNow}
        label={setup.withAnswers ? t`Run the first checks now` : t`Run the first audit now`}
        hint={
          setup.withAnswers
            ? t`The audit takes about 15 minutes and AI answers about 5, each in a new session. You can keep working.`
            : t`Takes about 15 minutes in a new session. You can keep working.`
        }
        off={t`Your first scores arrive after the audit on ${nextText}.`}
      />
      <PromptsPart
        prompts={prompts}
        after={
          setup.withAnswers
            ? t`You don’t need to change them. After setup they are the “Visibility audit” and “Visibility AI answers” automations, where you can edit their schedule, agent and prompt.`
            : t`You don’t need to change it. After setup it is the “Visibility audit” automation, where you can edit its schedule, agent and prompt.`
        }
      />
    </div>
  );
}

export function VisibilitySetupSheet({ project, panelId }: { project: ProjectRecord; panelId: string }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const data = useSetupData(project);
  const setup = useVisibilitySetup(data, panelId);
  return (
    <form className="flex min-h-full flex-col" onSubmit={setup.submit} noValidate data-visibility-setup>
      <SetupBody setup={setup} data={data} panelId={panelId} />
      <div className="sticky bottom-0 z-10 mt-auto border-t border-border bg-surface/95 pt-3 backdrop-blur-sm">
        {setup.failure !== null && (
          <div className="px-5 pb-2">
            <FailureNotice {...setup.failure} />
          </div>
        )}
        <p className="px-5 pb-2 text-sm text-muted">
          {setup.blocked ??
            (setup.withAnswers
              ? t`Runs on this computer while orvanta is open. A missed check shows on the Visibility page.`
              : t`Runs on this computer while orvanta is open. A missed audit shows on the Visibility page.`)}
        </p>
        <PanelFooter
          panelId={panelId}
          onCancel={() => close(panelId)}
          primary={
            <Button htmlType="submit" loading={setup.busy} disabled={setup.busy || setup.blocked !== null}>
              {setup.withAnswers ? t`Turn on Visibility` : t`Turn on weekly audit`}
            </Button>
          }
        />
      </div>
    </form>
  );
}
