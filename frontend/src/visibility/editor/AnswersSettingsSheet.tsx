// The "AI answers settings" sheet: the buyer questions, competitors and names saved in the
// account, the assistants this computer asks, what runs the weekly check, and turning it off.
import { msg, plural } from '@lingui/core/macro';
import { useLingui as useLinguiRuntime } from '@lingui/react';
import { useLingui } from '@lingui/react/macro';
import { useCallback, useEffect, useState } from 'react';

import { AutomationEditor } from '../../automations/AutomationEditor';
import type { Automation } from '../../automations/model';
import { nextSlot } from '../../automations/schedule';
import { automationsStore, useAutomations } from '../../automations/store';
import { scheduleText } from '../../automations/texts';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { Skeleton } from '../../components/ui/Skeleton';
import { dateWeekday } from '../../i18n/time';
import { errorText } from '../../lib/errorText';
import { isDesktop } from '../../lib/ipc';
import { PanelFooter } from '../../panels/PanelFooters';
import { PanelSaveError } from '../../panels/PanelSaveError';
import { usePanelGuard, useProjectPanels } from '../../panels/ProjectPanels';
import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { ProjectRecord } from '../../workspace/projectErrors';
import { useAskNow } from '../actions';
import { suggestedCompetitors } from '../answers/model';
import { setupAdapter } from '../setup/adapter';
import { turnOffAnswers } from '../setup/turnOn';
import { showVisibilityToast } from '../toast';
import { AnswersEditor, type PickerPlace } from './AnswersEditor';
import { visibilityCommands } from '../bridge';
import { answersSettingsPut, assistantsLoad, reviewStateLoad, useAnswers, useAssistants, useReviewState, type AnswersEntry } from '../stores';
import type { VisibilityConfig } from '../types';
import { saveAnswersSettings } from './settingsSave';
import { TurnOffAnswers } from './TurnOffAnswers';
import { useAnswersSettingsEditor } from './useAnswersSettingsEditor';

const TITLE = msg`AI answers settings`;
const SHEET_WIDTH = 520;


function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex flex-col gap-0.5 py-2 text-sm">
      <dt className="text-xs font-medium text-muted">{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

function ScheduleRows({ automation, answers, desktop, onEdit }: { automation: Automation | undefined; answers: AnswersEntry; desktop: boolean; onEdit: () => void }) {
  const { t } = useLingui();
  const settings = answers.settings;
  const count = settings?.questions.length ?? 0;
  const changed = settings?.updatedAt !== undefined ? dateWeekday(settings.updatedAt) : '–';
  const checks = answers.items.length;
  return (
    <dl className="flex flex-col divide-y divide-border">
      <Row label={t`Schedule and agent`}>
        {automation !== undefined ? (
          <div className="flex flex-col gap-1">
            <span>
              {scheduleText(automation.schedule)} · {automation.agent.name}
            </span>
            <span className="text-xs text-muted">{t`The check is the “Visibility AI answers” automation. Its schedule, agent and prompt are edited there.`}</span>
            <div>
              <Button type="outlined" size="small" onClick={onEdit}>
                {t`Edit in Automations`}
              </Button>
            </div>
          </div>
        ) : desktop ? (
          t`The weekly check is off on this computer`
        ) : (
          t`Set in the desktop app`
        )}
      </Row>
      <Row label={t`Questions`}>{t`${count} · changed ${changed}`}</Row>
      <Row label={t`History`}>{plural(checks, { one: '# check · saved to your account', other: '# checks · saved to your account' })}</Row>
      <Row label={t`Answers kept`}>{t`Full text, up to 4,000 characters each`}</Row>
    </dl>
  );
}

function pickerPlace(desktop: boolean, config: VisibilityConfig | null): PickerPlace {
  if (!desktop) return 'elsewhere';
  return config?.answersAutomationId !== undefined || (config?.assistants.length ?? 0) > 0 ? 'show' : 'notHere';
}

export function AnswersSettingsSheet({ project: opened, panelId }: { project: ProjectRecord; panelId: string }) {
  const { t } = useLingui();
  const { request, session, records } = useProjectWorkspace();
  const { close, openPanel } = useProjectPanels();
  const project = records.get(opened.id) ?? opened;
  const userId = session.user.id;
  const desktop = isDesktop();
  const api = useCallback((path: string, options?: Parameters<typeof request>[1]) => request(path, options), [request]);
  const review = useReviewState(project.id);
  const answers = useAnswers(project.id, api);
  const assistants = useAssistants();
  const automations = useAutomations(userId);
  useEffect(() => void automationsStore.load(userId), [userId]);
  const askNow = useAskNow(project);
  const config = review.state?.config ?? null;
  const automation = automations.file.automations.find((a) => a.id === config?.answersAutomationId);
  const picker = pickerPlace(desktop, config);
  const settingsReady = answers.settings !== null || answers.status !== 'loading';
  const editor = useAnswersSettingsEditor({
    project,
    settings: answers.settings ?? undefined,
    ready: settingsReady,
    failed: answers.status === 'error',
    assistants: assistants.status === 'ready' || assistants.list.length > 0 ? assistants.list : undefined,
    kept: config?.assistants ?? [],
    drafting: false,
    website: project.website,
    enabled: true,
  });
  const [busy, setBusy] = useState(false);
  const [openedAt] = useState(() => Date.now());
  const [error, setError] = useState<{ title: string; text: string } | null>(null);
  usePanelGuard(panelId, () => !busy && (editor.settingsDirty || (picker === 'show' && editor.pickDirty)));

  const nextAt = (now: number) => (automation === undefined || automation.paused ? null : nextSlot(automation.schedule, now));
  const next = nextAt(openedAt);
  const nextDay = next === null ? '' : dateWeekday(next);
  const latestAsked = answers.latest === null ? undefined : new Set(answers.latest.answers.questions.flatMap((q) => (q.id === undefined ? [] : [q.id])));
  const waiting = latestAsked === undefined ? undefined : { asked: latestAsked, label: next === null ? t`Next check` : t`From ${nextDay}` };

  const save = async () => {
    if (busy) return;
    setError(null);
    setBusy(true);
    const base = `/projects/${encodeURIComponent(project.id)}/visibility/answers/settings`;
    const outcome = await saveAnswersSettings(
      editor,
      { picker: picker === 'show', saved: answers.settings },
      {
        put: (body) => request(base, { method: 'PUT', body: JSON.stringify(body) }),
        get: () => request(base),
        answersSet: (ids) => visibilityCommands.answersSet(project.id, config?.answersAutomationId ?? null, ids),
        onSettings: (settings) => answersSettingsPut(project.id, settings),
        onAssistants: () => void reviewStateLoad(project.id),
      },
    );
    setBusy(false);
    if (outcome.kind === 'refused') setError({ title: '', text: outcome.message });
    if (outcome.kind === 'failed') setError({ title: t`Couldn’t save the AI answers settings`, text: outcome.message });
    if (outcome.kind !== 'saved') return;
    close(panelId);
    const upcoming = nextAt(Date.now());
    if (outcome.what === 'questions' && upcoming !== null) {
      const day = dateWeekday(upcoming);
      showVisibilityToast(t`Questions saved · asked from ${day}`, desktop ? { label: t`Ask now`, run: () => void askNow() } : undefined);
    } else if (outcome.what === 'assistants') showVisibilityToast(t`Assistants saved · asked from the next check`);
    else showVisibilityToast(t`AI answers settings saved`);
  };

  const editAutomation = () => {
    if (automation === undefined) return;
    openPanel(
      () => t`Edit automation`,
      (id) => <AutomationEditor userId={userId} project={project} automation={automation} onDone={() => {}} onClose={() => close(id)} />,
      panelId,
      undefined,
      `automation-edit-${automation.id}`,
    );
  };

  const turnOff = async () => {
    const result = await turnOffAnswers(project.id, config, setupAdapter({ userId, request }));
    if (result.kind === 'failed') return errorText(result.error);
    void reviewStateLoad(project.id);
    close(panelId);
    showVisibilityToast(t`AI answers turned off · your questions and history stay`);
    return null;
  };

  const canSave = editor.settingsDirty || (picker === 'show' && editor.pickDirty);
  const unreadable = answers.settings === null && answers.status === 'error';
  return (
    <div className="flex min-h-full flex-col" data-answers-settings>
      <div className="flex flex-col gap-5 p-5">
        {unreadable ? (
          <Notice
            tone="bad"
            title={t`Your questions couldn’t be read`}
            action={
              <Button type="outlined" size="small" onClick={() => void answers.reload()}>
                {t`Retry`}
              </Button>
            }
          />
        ) : !settingsReady ? (
          <div className="flex flex-col gap-2" aria-busy="true">
            <Skeleton className="h-5 w-1/2" />
            <Skeleton className="h-10 w-full" />
            <Skeleton className="h-10 w-full" />
          </div>
        ) : (
          <AnswersEditor
            editor={editor}
            mode="settings"
            productName={project.name}
            picker={picker}
            assistantsStatus={assistants.status}
            onRetryAssistants={() => void assistantsLoad()}
            suggested={suggestedCompetitors(answers.latest).map((s) => s.name)}
            waiting={waiting}
            disabled={busy}
          />
        )}
        <ScheduleRows automation={automation} answers={answers} desktop={desktop} onEdit={editAutomation} />
        {desktop && config?.answersAutomationId !== undefined && <TurnOffAnswers onTurnOff={turnOff} disabled={busy} />}
        {error !== null &&
          (error.title === '' ? (
            <Notice tone="bad" data-save-refused>
              {error.text}
            </Notice>
          ) : (
            <PanelSaveError title={error.title}>{error.text}</PanelSaveError>
          ))}
      </div>
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        cancelDisabled={busy}
        primary={
          <Button loading={busy} disabled={!canSave || unreadable || !settingsReady} onClick={() => void save()}>
            {t`Save`}
          </Button>
        }
      />
    </div>
  );
}

/** Opens the project's AI answers settings (or brings the open one forward). */
export function useOpenAnswersSettings(project: ProjectRecord): () => void {
  const { i18n } = useLinguiRuntime();
  const { openPanel } = useProjectPanels();
  return useCallback(() => {
    openPanel(() => i18n._(TITLE), (id) => <AnswersSettingsSheet project={project} panelId={id} />, undefined, SHEET_WIDTH, `answers-settings:${project.id}`);
  }, [openPanel, i18n, project]);
}
