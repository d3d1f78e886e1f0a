// The main sheet "Skills and instructions": proposals waiting, instructions, the skills in
// effect by origin, the shared folder, and the ways to a new skill.
import { useLingui } from '@lingui/react/macro';
import { useCallback, useEffect, useState } from 'react';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { errorText } from '../lib/errorText';
import { revealInFolder } from '../lib/opener';
import { useAction } from '../lib/useAction';
import { SheetFooter } from '../panels/PanelFooters';
import { INSTRUCTIONS_CAP, skillsApi } from './api';
import { useSkillsOpeners, type SkillsContext } from './openSkills';
import { InstructionsRows, ProposalRows, Section } from './SheetParts';
import { SharedFiles } from './SharedFiles';
import { SkillGroups } from './SkillGroups';
import { invalidateSkills, mainSheetSlot, transferResult, useSkillsConfig, type TransferResult } from './skillsState';
import { useExternalStore } from '../lib/externalStore';
import { configCounts, effectLine, numberText } from './texts';
import { transferApi } from './transferApi';

function ResultNotice({ result, onDismiss }: { result: TransferResult; onDismiss: () => void }) {
  const { t } = useLingui();
  const path = result.path;
  return (
    <Notice
      tone={result.tone}
      title={result.title}
      action={
        <span className="flex gap-1.5">
          {path !== null && (
            <Button type="outlined" size="small" onClick={() => void revealInFolder(path).catch(() => {})}>
              {t`Show in folder`}
            </Button>
          )}
          <Button type="text" size="small" onClick={onDismiss}>
            {t`Dismiss`}
          </Button>
        </span>
      }
    >
      {result.body}
    </Notice>
  );
}

/** The footer's ways to a new skill, an import and an export. */
function MainFooter({ ctx, panelId, disabled, onResult }: { ctx: SkillsContext; panelId: string; disabled: boolean; onResult: (result: TransferResult | null) => void }) {
  const { t } = useLingui();
  const openers = useSkillsOpeners();
  const picker = useAction(async () => {
    try {
      const pick = await transferApi.importPick();
      if (pick !== null) openers.openImport(ctx, pick, onResult, panelId);
    } catch (e) {
      onResult({ tone: 'bad', title: t`Can’t read this zip`, body: errorText(e), path: null });
    }
  });
  return (
    <SheetFooter>
      <Button disabled={disabled} onClick={() => openers.openNew(ctx, panelId)}>
        {t`New skill`}
      </Button>
      <Button type="outlined" disabled={disabled || picker.busy} onClick={() => void picker.run()}>
        {t`Import…`}
      </Button>
      <Button
        type="outlined"
        disabled={disabled}
        onClick={() => {
          onResult(null);
          openers.openExport(ctx, onResult, panelId);
        }}
      >
        {t`Export…`}
      </Button>
    </SheetFooter>
  );
}

export function SkillsSheet({ ctx, panelId }: { ctx: SkillsContext; panelId: string }) {
  const { t } = useLingui();
  const { projectId, projectName } = ctx;
  const { config, error, loading, reload } = useSkillsConfig(ctx.userId, projectId);
  const [problem, setProblem] = useState<string | null>(null);
  const [switching, setSwitching] = useState<string | null>(null);
  const shownResult = useExternalStore(transferResult);
  const result = shownResult?.projectId === projectId ? shownResult.result : null;
  const setResult = useCallback((next: TransferResult | null) => transferResult.set(next === null ? null : { projectId, result: next }), [projectId]);
  const openers = useSkillsOpeners();
  const firstLoad = config === null && loading;
  const capText = numberText(INSTRUCTIONS_CAP);

  useEffect(() => {
    mainSheetSlot.set(panelId);
    return () => {
      if (mainSheetSlot.get() === panelId) mainSheetSlot.set(null);
    };
  }, [panelId]);
  useEffect(() => {
    window.addEventListener('focus', reload);
    return () => window.removeEventListener('focus', reload);
  }, [reload]);

  // One switch at a time: a second start while one runs is ignored.
  const switcher = useAction(async (name: string, on: boolean) => {
    setProblem(null);
    setSwitching(name);
    try {
      await skillsApi.setOff(projectId, name, !on);
      invalidateSkills(projectId);
    } catch (e) {
      setProblem(errorText(e));
    } finally {
      setSwitching(null);
    }
  });
  const openFolder = (scope: string, name: string | null = null) => {
    setProblem(null);
    skillsApi.openFolder(projectId, scope, name).catch((e: unknown) => setProblem(errorText(e)));
  };

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-5 px-5 py-4">
        <p className="text-sm text-muted">{t`What agents follow in ${projectName} on this computer: instructions they read when a session opens, and skills they pick by description.`}</p>
        {ctx.sessionName !== undefined && (
          <Notice tone="info">{t`This session read them when it opened. Edits reach it when you open it again; a skill you install now runs at once with /name.`}</Notice>
        )}
        {result !== null && <ResultNotice result={result} onDismiss={() => setResult(null)} />}
        {problem !== null && (
          <Notice
            tone="bad"
            action={
              <Button type="text" size="small" onClick={() => setProblem(null)}>
                {t`Dismiss`}
              </Button>
            }
          >
            {problem}
          </Notice>
        )}
        {config === null && error !== null && !loading && (
          <Notice
            tone="bad"
            title={t`Couldn’t read the agent folders`}
            action={
              <Button type="outlined" size="small" onClick={reload}>
                {t`Retry`}
              </Button>
            }
          >
            {errorText(error)}
          </Notice>
        )}
        {config !== null && config.proposals.length > 0 && <ProposalRows proposals={config.proposals} onReview={(p) => openers.openReview(ctx, p, panelId)} />}
        {config !== null && !config.complete && (
          <Notice
            tone="warn"
            title={t`Some skills couldn’t be read`}
            action={
              <Button type="outlined" size="small" onClick={reload}>
                {t`Retry`}
              </Button>
            }
          >
            {t`A folder or a skill couldn’t be read, so agents skip what’s in it. Check the folder’s permissions, then retry.`}
          </Notice>
        )}
        <Section title={t`Instructions`} aside={config === null ? t`Loading…` : t`Up to ${capText} characters each`}>
          <InstructionsRows config={config} ctx={ctx} onEdit={(scope) => openers.openEditor(ctx, scope, config?.instructions.find((i) => i.scope === scope), panelId)} />
        </Section>
        {config !== null && (
          <Section title={t`Skills in effect`} aside={effectLine(configCounts(config))}>
            <SkillGroups
              config={config}
              ctx={ctx}
              switching={switching}
              onSwitch={(name, on) => void switcher.run(name, on)}
              onOpen={(origin, name) => openers.openSkill(ctx, origin, name, panelId)}
              onOpenFolder={(scope) => openFolder(scope)}
            />
          </Section>
        )}
        {(firstLoad || (config !== null && config.shared !== null)) && (
          <SharedFiles shared={config?.shared ?? null} loading={firstLoad} projectName={projectName} onOpen={() => openFolder('shared')} onRetry={reload} />
        )}
      </div>
      <MainFooter ctx={ctx} panelId={panelId} disabled={firstLoad} onResult={setResult} />
    </div>
  );
}
