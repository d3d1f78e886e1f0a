// "Audit settings": the website, the site folder, the audit automation's schedule and agent (edited
// in Automations), the checklist and the history; save the folder, or turn the weekly audit off.
import { plural } from '@lingui/core/macro';
import { msg } from '@lingui/core/macro';
import { useLingui as useLinguiCore } from '@lingui/react';
import { useLingui } from '@lingui/react/macro';
import { useCallback, useRef, useState } from 'react';

import { AutomationEditor } from '../../automations/AutomationEditor';
import { scheduleText } from '../../automations/texts';
import { Button } from '../../components/ui/Button';
import { Notice } from '../../components/ui/Notice';
import { dateShort } from '../../i18n/time';
import { errorText } from '../../lib/errorText';
import { isDesktop } from '../../lib/ipc';
import { useAction } from '../../lib/useAction';
import { usePanelGuard, useProjectPanels } from '../../panels/ProjectPanels';
import { PanelFooter } from '../../panels/PanelFooters';
import { useProjectOpeners } from '../../projects/useProjectOpeners';
import type { ProjectRecord } from '../../workspace/projectErrors';
import { reviewStateLoad, useAuditSnapshots } from '../stores';
import { Section } from './SetupParts';
import { SiteFolderField } from './SiteFolderField';
import { folderBlocks, pickOf, type SiteFolderPick } from './siteFolder';
import { turnOffAudit } from './turnOn';
import { useSetupData, type SetupData } from './useSetupData';
import { useSetupToast } from './useSetupToast';

function ReadOnlyRows({ data }: { data: SetupData }) {
  const { t } = useLingui();
  const audits = useAuditSnapshots(data.project.id, data.ws.request);
  const { openPanel, close } = useProjectPanels();
  const automation = data.auditAutomation;
  const count = audits.items.length;
  const version = audits.items[0]?.checklistVersion ?? audits.latest?.checklistVersion;
  const checks = audits.latest?.checks.length ?? 0;
  const since = audits.items.filter((i) => i.checklistVersion === version).at(-1)?.auditedAt;
  const sinceDay = since === undefined || Number.isNaN(Date.parse(since)) ? null : dateShort(since);
  const openAutomation = () => {
    if (automation === undefined) return;
    openPanel(
      () => t`Edit automation`,
      (panelId) => <AutomationEditor userId={data.userId} project={data.project} automation={automation} onDone={() => undefined} onClose={() => close(panelId)} />,
      undefined,
      undefined,
      `automation-edit-${automation.id}`,
    );
  };
  return (
    <>
      <Section title={t`Schedule and agent`}>
        {automation === undefined ? (
          <p className="text-sm text-muted">{t`The weekly audit is off`}</p>
        ) : (
          <>
            <div className="flex items-center gap-2 text-sm">
              <span className="min-w-0 flex-1">
                {scheduleText(automation.schedule)} · {automation.agent.name}
              </span>
              <Button type="text" size="small" onClick={openAutomation}>
                {t`Edit in Automations`}
              </Button>
            </div>
            <p className="text-sm text-muted">{t`The audit is the “Visibility audit” automation. Its schedule, agent and prompt are edited there.`}</p>
          </>
        )}
      </Section>
      <Section title={t`Checklist`}>
        <p className="text-sm">{version === undefined ? t`After the first audit` : sinceDay === null ? t`v${version} · ${checks} checks` : t`v${version} · since ${sinceDay} · ${checks} checks`}</p>
      </Section>
      <Section title={t`History`}>
        <p className="text-sm">{plural(count, { one: '# audit · saved to your account', other: '# audits · saved to your account' })}</p>
      </Section>
      <Section title={t`Proposed changes`}>
        <p className="text-sm">{t`Kept on this computer`}</p>
      </Section>
    </>
  );
}

function TurnOffQuestion({ busy, onKeep, onTurnOff }: { busy: boolean; onKeep: () => void; onTurnOff: () => void }) {
  const { t } = useLingui();
  return (
    <Notice
      tone="warn"
      role="alertdialog"
      title={t`Turn off the weekly audit?`}
      action={
        <div className="flex gap-2">
          <Button type="outlined" size="small" disabled={busy} onClick={onKeep}>
            {t`Keep it`}
          </Button>
          <Button danger size="small" loading={busy} disabled={busy} onClick={onTurnOff}>
            {t`Turn off`}
          </Button>
        </div>
      }
    >
      {t`Turn off deletes the weekly audit automation. Your score history stays.`}
    </Notice>
  );
}

function useAuditSettings(data: SetupData, panelId: string) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const toast = useSetupToast();
  const { project, config, folder } = data;
  const saved = config?.siteFolder ?? null;
  const [pick, setPick] = useState<SiteFolderPick | null>(null);
  const shown = pick ?? pickOf(saved, folder, data.folderError);
  const [asking, setAsking] = useState(false);
  const [failure, setFailure] = useState<{ title: string; text: string } | null>(null);
  const done = useRef(false);
  const changed = shown.path !== saved;
  usePanelGuard(panelId, () => !done.current && changed);

  const finish = (text: string) => {
    done.current = true;
    void reviewStateLoad(project.id);
    close(panelId);
    toast({ text });
  };

  const save = useAction(async () => {
    setFailure(null);
    try {
      await data.adapter.configSet(project.id, config?.automationId ?? null, shown.path);
    } catch (e) {
      setFailure({ title: t`Couldn’t save the audit settings`, text: errorText(e) });
      return;
    }
    finish(shown.path === null ? t`Site folder removed · audits report only` : t`Audit settings saved`);
  });

  const turnOff = useAction(async () => {
    setFailure(null);
    const result = await turnOffAudit(project.id, config, data.adapter);
    setAsking(false);
    if (result.kind === 'failed') return setFailure({ title: t`Couldn’t turn off the weekly audit`, text: errorText(result.error) });
    finish(t`Weekly audit turned off · your score history stays`);
  });

  return { shown, setPick, changed, asking, setAsking, failure, save, turnOff, busy: save.busy || turnOff.busy };
}

export function AuditSettingsSheet({ project, panelId }: { project: ProjectRecord; panelId: string }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { openEditor } = useProjectOpeners();
  const data = useSetupData(project);
  const s = useAuditSettings(data, panelId);
  const website = data.project.website;
  return (
    <div className="flex min-h-full flex-col" data-audit-settings>
      <div className="flex flex-col gap-5 px-5 py-4">
        <Section title={t`Website`}>
          <div className="flex items-center gap-2">
            <span className="min-w-0 flex-1 truncate text-sm">{website === '' ? '–' : website}</span>
            <Button type="text" size="small" onClick={() => openEditor(data.project, panelId)}>
              {t`Change`}
            </Button>
          </div>
        </Section>
        <SiteFolderField pick={s.shown} onPick={s.setPick} disabled={s.busy} />
        <ReadOnlyRows data={data} />
        {s.failure !== null && (
          <Notice tone="bad" role="alert" title={s.failure.title}>
            {s.failure.text}
          </Notice>
        )}
        {s.asking && <TurnOffQuestion busy={s.turnOff.busy} onKeep={() => s.setAsking(false)} onTurnOff={() => void s.turnOff.run()} />}
      </div>
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        primary={
          <>
            <Button loading={s.save.busy} disabled={!s.changed || s.busy || folderBlocks(s.shown) || !isDesktop()} onClick={() => void s.save.run()}>
              {t`Save`}
            </Button>
            {data.auditAutomation !== undefined && (
              <Button type="text" danger disabled={s.busy || !isDesktop()} onClick={() => s.setAsking(true)}>
                {t`Turn off…`}
              </Button>
            )}
          </>
        }
      />
    </div>
  );
}

const TITLE = msg`Audit settings`;

export function useOpenAuditSettings(project: ProjectRecord): () => void {
  const { i18n } = useLinguiCore();
  const { openPanel } = useProjectPanels();
  return useCallback(() => {
    openPanel(
      () => i18n._(TITLE),
      (panelId) => <AuditSettingsSheet project={project} panelId={panelId} />,
      undefined,
      undefined,
      `visibility-audit-settings-${project.id}`,
    );
  }, [i18n, openPanel, project]);
}
