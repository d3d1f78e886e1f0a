// The export sheet: what a zip of one scope's configuration would hold, and the export itself.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Checkbox } from '../components/form/Checkbox';
import { RadioGroup } from '../components/form/RadioGroup';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Skeleton } from '../components/ui/Skeleton';
import { errorText } from '../lib/errorText';
import { useAction } from '../lib/useAction';
import { useRequest } from '../lib/useRequest';
import { SheetFooter } from '../panels/PanelFooters';
import { useProjectPanels } from '../panels/ProjectPanels';
import { skillsApi, type Scope } from './api';
import type { SkillsContext } from './openSkills';
import { Section } from './SheetParts';
import type { TransferResult } from './skillsState';
import { nameSuggestion, numberText, sizeText } from './texts';
import { transferApi, type ExportPreview } from './transferApi';

export function exportFileName(scope: Scope, projectName: string): string {
  const slug = scope === 'project' ? nameSuggestion(projectName) : '';
  return slug === '' ? 'orvanta-agent-config.zip' : `${slug}-agent-config.zip`;
}

export const lastSegment = (path: string) => path.split(/[\\/]/).filter((s) => s !== '').at(-1) ?? path;

function usePreviewLine() {
  const { t } = useLingui();
  return (preview: ExportPreview | undefined): string => {
    if (preview === undefined) return '…';
    if (preview.empty) return t`Nothing yet`;
    const parts: string[] = [];
    if (preview.instructions !== null) parts.push(t`Instructions`);
    const count = numberText(preview.skills.length);
    if (preview.skills.length > 0) parts.push(preview.skills.length === 1 ? t`1 skill` : t`${count} skills`);
    const off = numberText(preview.off.length);
    if (preview.off.length > 0) parts.push(t`${off} off`);
    return parts.join(', ');
  };
}

function Row({ label, detail }: { label: string; detail: string }) {
  return (
    <li className="flex flex-col px-3 py-2">
      <span className="font-medium">{label}</span>
      <span className="text-[12.5px] break-words text-muted">{detail}</span>
    </li>
  );
}

function Holds({ preview, scope, shared }: { preview: ExportPreview; scope: Scope; shared: boolean }) {
  const { t } = useLingui();
  const filesN = preview.files + (shared ? (preview.shared?.files ?? 0) : 0);
  const files = numberText(filesN);
  const size = sizeText(preview.bytes + (shared ? (preview.shared?.bytes ?? 0) : 0));
  const chars = numberText(preview.instructions ?? 0);
  const skills = numberText(preview.skills.length);
  const skillNames = preview.skills.join(', ');
  const off = numberText(preview.off.length);
  const offNames = preview.off.join(', ');
  const sharedFiles = numberText(preview.shared?.files ?? 0);
  const sharedSize = sizeText(preview.shared?.bytes ?? 0);
  return (
    <Section title={t`What it holds`} aside={filesN === 1 ? t`1 file · ${size}` : t`${files} files · ${size}`}>
      <ul className="divide-y divide-border rounded-lg border border-border text-[13px]">
        {preview.instructions !== null && <Row label={scope === 'project' ? t`Instructions for this project` : t`Instructions for all projects`} detail={t`AGENTS.md · ${chars} characters`} />}
        {preview.skills.length > 0 && <Row label={preview.skills.length === 1 ? t`1 skill` : t`${skills} skills`} detail={skillNames} />}
        {scope === 'project' && preview.off.length > 0 && (
          <Row label={t`The off list`} detail={preview.off.length === 1 ? t`1 skill off for this project: ${offNames}` : t`${off} skills off for this project: ${offNames}`} />
        )}
        {preview.leftOut.map((l) => {
          const why = l.why;
          return <Row key={`skill/${l.name}`} label={l.name} detail={t`Left out · ${why}`} />;
        })}
        {shared && <Row label={t`Shared files`} detail={preview.shared?.files === 1 ? t`1 file · ${sharedSize}` : t`${sharedFiles} files · ${sharedSize}`} />}
        {shared &&
          (preview.shared?.leftOut ?? []).map((l) => {
            const why = l.why;
            return <Row key={`shared/${l.path}`} label={`shared/${l.path}`} detail={t`Left out · ${why}`} />;
          })}
      </ul>
    </Section>
  );
}

function SharedChoice({ preview, checked, disabled, projectName, onChange, onOpenFolder }: { preview: ExportPreview; checked: boolean; disabled: boolean; projectName: string; onChange: (on: boolean) => void; onOpenFolder: () => void }) {
  const { t } = useLingui();
  const shared = preview.shared;
  if (shared === null || shared.files <= 0) return null;
  const unfit = shared.unfit;
  return (
    <div className="flex flex-col gap-2">
      <Checkbox label={`${t`Include the shared files`} · ${sizeText(shared.bytes)}`} checked={checked && unfit === null} disabled={disabled || unfit !== null} onCheckedChange={(v) => onChange(v === true)} />
      {unfit !== null ? (
        <Notice
          tone="warn"
          action={
            <Button type="outlined" size="small" onClick={onOpenFolder}>
              {t`Open folder`}
            </Button>
          }
        >
          {t`They can’t go in one zip: ${unfit} Copy the folder by hand instead.`}
        </Notice>
      ) : (
        <p className="pl-7 text-[13px] text-faint">{t`What every session of ${projectName} keeps, such as its series.`}</p>
      )}
    </div>
  );
}

export function ExportSheet({ ctx, onResult, panelId }: { ctx: SkillsContext; onResult: (result: TransferResult) => void; panelId: string }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { projectId, projectName } = ctx;
  const [choice, setChoice] = useState<Scope | null>(null);
  const [includeShared, setIncludeShared] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const project = useRequest(`export-preview\nproject\n${projectId}`, () => transferApi.exportPreview(projectId, 'project'));
  const personal = useRequest(`export-preview\npersonal\n${projectId}`, () => transferApi.exportPreview(projectId, 'personal'));
  const line = usePreviewLine();
  // Until the person chooses, the choice is all projects when only that scope has something to export.
  const scope: Scope = choice ?? (project.data?.empty === true && personal.data?.empty === false ? 'personal' : 'project');
  const chosen = scope === 'project' ? project : personal;
  const preview = chosen.data;
  const sharedIncluded = scope === 'project' && includeShared && (preview?.shared?.files ?? 0) > 0 && preview?.shared?.unfit === null;
  const nothing = preview === undefined || (preview.empty && !sharedIncluded);

  const exporter = useAction(async (shared: boolean) => {
    const done = await transferApi.export(projectId, scope, exportFileName(scope, projectName), shared);
    if (done === null) return;
    const name = lastSegment(done.path);
    const size = sizeText(done.bytes);
    const path = done.path;
    const count = numberText(done.sharedFiles);
    onResult({ tone: 'ok', title: t`Exported ${name} · ${size}`, body: done.sharedFiles !== 0 ? t`${path} · with ${count} shared files` : path, path });
    close(panelId);
  });
  const failure = chosen.error ?? exporter.error;
  const openShared = () => {
    setProblem(null);
    skillsApi.openFolder(projectId, 'shared', null).catch((e: unknown) => setProblem(errorText(e)));
  };

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 px-5 py-4">
        <p className="text-sm text-muted">{t`A zip to import on another computer or to give someone. Files only: no account, no keys, no brand context.`}</p>
        {failure !== null && failure !== undefined && (
          <Notice tone="bad" title={t`Couldn’t export`}>
            {errorText(failure)}
          </Notice>
        )}
        {problem !== null && <Notice tone="bad">{problem}</Notice>}
        <Section title={t`Which config`}>
          <RadioGroup
            aria-label={t`Which config`}
            value={scope}
            onChange={(v) => setChoice(v === 'personal' ? 'personal' : 'project')}
            options={[
              { value: 'project', label: t`This project · ${projectName}`, aside: line(project.data), disabled: exporter.busy },
              { value: 'personal', label: t`All your projects`, aside: line(personal.data), disabled: exporter.busy },
            ]}
          />
        </Section>
        {scope === 'project' && preview !== undefined && (
          <SharedChoice preview={preview} checked={includeShared} disabled={exporter.busy} projectName={projectName} onChange={setIncludeShared} onOpenFolder={openShared} />
        )}
        {preview === undefined ? (
          chosen.loading && <Skeleton className="h-32 w-full" />
        ) : nothing ? (
          <Notice tone="neutral" title={t`Nothing to export yet`}>
            {scope === 'project'
              ? t`This project has no instructions and no skills. Write instructions or make a skill first.`
              : t`Your config for all projects has no instructions and no skills. Write instructions or make a skill first.`}
          </Notice>
        ) : (
          <>
            <Holds preview={preview} scope={scope} shared={sharedIncluded} />
            <p className="text-[13px] text-faint">{t`Built-in skills aren’t included; orvanta brings its own. Export… asks where to save the zip.`}</p>
          </>
        )}
      </div>
      <SheetFooter>
        <Button disabled={nothing || exporter.busy} onClick={() => void exporter.run(sharedIncluded)}>
          {t`Export…`}
        </Button>
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}
