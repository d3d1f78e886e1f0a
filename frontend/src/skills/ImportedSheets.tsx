// What one item of an import would bring: a skill, the instructions, or the shared files.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Skeleton } from '../components/ui/Skeleton';
import { errorText } from '../lib/errorText';
import { SheetFooter } from '../panels/PanelFooters';
import { useProjectPanels } from '../panels/ProjectPanels';
import { skillsApi, type Scope } from './api';
import type { SkillsContext } from './openSkills';
import { FilesBlock, SkillMdBlock, WhatChanges } from './ReviewParts';
import { Section } from './SheetParts';
import { useSkillsConfig } from './skillsState';
import { TextViewer } from './TextViewer';
import { lineCount, numberText, sizeText } from './texts';
import type { FileRow, ImportItem } from './transferApi';

const SHARED_LISTED = 20;

function CloseFooter({ panelId, children }: { panelId: string; children?: React.ReactNode }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  return (
    <SheetFooter>
      {children}
      <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
        {t`Close`}
      </Button>
    </SheetFooter>
  );
}

export function ImportedSkillSheet({ ctx, item, scope, panelId }: { ctx: SkillsContext; item: ImportItem; scope: Scope; panelId: string }) {
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 px-5 py-4">
        <div className="flex flex-col gap-1">
          <h3 className="font-mono text-[15px] font-semibold">{item.name}</h3>
          {item.description !== '' && <p className="text-sm">{item.description}</p>}
        </div>
        <WhatChanges
          change={item.change}
          replaces={null}
          shadowedBy={null}
          scope={scope}
          name={item.name}
          projectName={ctx.projectName}
          files={item.files}
          skillMd={item.skillMd}
          oldSkillMd={item.oldSkillMd}
          imported
        />
        {item.skillMd !== null && <SkillMdBlock skillMd={item.skillMd} oldSkillMd={item.oldSkillMd} change={item.change} files={item.files} />}
        {item.change !== 'changed' && item.files.filter((f) => f.change !== 'removed').length > 1 && <FilesBlock files={item.files} bytes={item.bytes} />}
      </div>
      <CloseFooter panelId={panelId} />
    </div>
  );
}

function InstructionsNotice({ item, scope }: { item: ImportItem; scope: Scope }) {
  const { t } = useLingui();
  const oldChars = numberText(item.oldChars);
  const chars = numberText(item.chars);
  if (item.change === 'replaces')
    return (
      <Notice tone="warn" title={scope === 'project' ? t`Replaces your instructions for this project` : t`Replaces your instructions for all projects`}>
        {t`${oldChars} → ${chars} characters. Every agent reads them when a session opens; importing replaces yours whole.`}
      </Notice>
    );
  if (item.change === 'new')
    return (
      <Notice tone="info" title={scope === 'project' ? t`New instructions for this project` : t`New instructions for all projects`}>
        {t`${chars} characters. Every agent reads them when a session opens.`}
      </Notice>
    );
  return <Notice tone="neutral" title={t`Same as yours`}>{t`Importing skips them; nothing changes.`}</Notice>;
}

export function ImportedInstructionsSheet({ ctx, item, fileName, scope, panelId }: { ctx: SkillsContext; item: ImportItem; fileName: string; scope: Scope; panelId: string }) {
  const { t } = useLingui();
  const replaces = item.change === 'replaces';
  // Only a replacement marks its changes, against the scope's text as it is now.
  const { config, error, loading } = useSkillsConfig(ctx.userId, ctx.projectId, replaces);
  const old = replaces && config !== null ? (config.instructions.find((i) => i.scope === scope)?.text ?? '') : undefined;
  const lines = numberText(lineCount(item.text));
  const failed = replaces && config === null && error !== null && !loading;
  const why = failed ? errorText(error) : '';
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 px-5 py-4">
        <code className="self-start font-mono text-[13px]">{fileName}</code>
        <InstructionsNotice item={item} scope={scope} />
        {failed && <Notice tone="warn">{t`Yours couldn’t be read, so the changes aren’t marked: ${why}`}</Notice>}
        <Section title="AGENTS.md" aside={old !== undefined ? t`${lines} lines · changes marked` : t`${lines} lines`}>
          {replaces && loading && config === null ? <Skeleton className="h-40 w-full" /> : <TextViewer text={item.text} old={old} label="AGENTS.md" />}
        </Section>
      </div>
      <CloseFooter panelId={panelId} />
    </div>
  );
}

function SharedGroup({ title, files }: { title: string; files: readonly FileRow[] }) {
  const { t } = useLingui();
  const [all, setAll] = useState(false);
  if (files.length === 0) return null;
  const count = numberText(files.length);
  const size = sizeText(files.reduce((sum, f) => sum + f.bytes, 0));
  const shown = all ? files : files.slice(0, SHARED_LISTED);
  return (
    <Section title={title} aside={files.length === 1 ? t`1 file · ${size}` : t`${count} files · ${size}`}>
      <ul className="divide-y divide-border rounded-lg border border-border text-[12.5px]">
        {shown.map((f) => (
          <li key={f.path} className="flex gap-2 px-3 py-1.5">
            <span className="min-w-0 flex-1 truncate font-mono">{f.path}</span>
            <span className="text-faint">{sizeText(f.bytes)}</span>
          </li>
        ))}
      </ul>
      {!all && files.length > SHARED_LISTED && (
        <button type="button" className="self-start text-[12.5px] text-accent hover:underline" onClick={() => setAll(true)}>
          {t`Show all ${count}`}
        </button>
      )}
    </Section>
  );
}

export function SharedFilesSheet({ ctx, item, fileName, panelId }: { ctx: SkillsContext; item: ImportItem; fileName: string; panelId: string }) {
  const { t } = useLingui();
  const [problem, setProblem] = useState<string | null>(null);
  const projectName = ctx.projectName;
  const openFolder = () => {
    setProblem(null);
    skillsApi.openFolder(ctx.projectId, 'shared', null).catch((e: unknown) => setProblem(errorText(e)));
  };
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 px-5 py-4">
        <code className="self-start font-mono text-[13px]">{fileName}</code>
        <p className="text-sm text-muted">{t`Import copies them into the shared files of ${projectName}. A file with the same path is replaced; nothing is deleted.`}</p>
        {problem !== null && <Notice tone="bad">{problem}</Notice>}
        <SharedGroup title={t`Replace yours`} files={item.list.filter((f) => f.change === 'changed')} />
        <SharedGroup title={t`New`} files={item.list.filter((f) => f.change === 'added')} />
      </div>
      <CloseFooter panelId={panelId}>
        <Button type="outlined" onClick={openFolder}>
          {t`Open folder`}
        </Button>
      </CloseFooter>
    </div>
  );
}
