// Pieces that the review of a proposed skill and the review of an imported one share: what
// installing changes, SKILL.md with its changes marked, the file list and the refusal rows.
import { useLingui } from '@lingui/react/macro';
import { Box, CircleCheck, FileWarning, FolderOutput, Link2, Plus, RefreshCw, Scale } from 'lucide-react';
import type { ReactNode } from 'react';

import { diffCounts, lineDiff } from '../lib/lineDiff';
import type { Scope } from './api';
import { Section } from './SheetParts';
import { TextViewer } from './TextViewer';
import { lineCount, numberText, sizeText } from './texts';
import type { FileRow, Refusal } from './transferApi';

/** The distinct host names of the sources a conversation read (a detail that is no address stays as it is). */
export function webHosts(details: readonly string[]): string[] {
  const hosts: string[] = [];
  for (const detail of details) {
    let host = detail;
    try {
      host = new URL(detail).hostname || detail;
    } catch {
      // Not an address: shown as it is.
    }
    if (host !== '' && !hosts.includes(host)) hosts.push(host);
  }
  return hosts;
}

interface ChangeProps {
  change: string;
  replaces: string | null;
  shadowedBy: string | null;
  scope: Scope;
  name: string;
  projectName: string;
  files: readonly FileRow[];
  skillMd: string | null;
  oldSkillMd: string | null;
  /** The import's wording instead of the review's. */
  imported?: boolean;
}

function ChangeLine({ icon, title, hint }: { icon: ReactNode; title: string; hint: string }) {
  return (
    <div className="flex items-start gap-2.5">
      <span aria-hidden className="mt-0.5 text-muted">
        {icon}
      </span>
      <div className="min-w-0 flex-1">
        <p className="font-medium">{title}</p>
        <p className="text-[12.5px] text-muted">{hint}</p>
      </div>
    </div>
  );
}

function ChangedFiles({ files, skillMd, oldSkillMd }: { files: readonly FileRow[]; skillMd: string | null; oldSkillMd: string | null }) {
  const { t } = useLingui();
  const marks: Record<string, string> = { added: '+', changed: '~', removed: '−' };
  return (
    <ul className="ml-7 flex flex-col gap-0.5 text-[12.5px]">
      {files.map((f) => {
        let size = sizeText(f.bytes);
        if (f.path === 'SKILL.md' && f.change === 'changed' && oldSkillMd !== null && skillMd !== null) {
          const { added, deleted } = diffCounts(lineDiff(oldSkillMd, skillMd));
          size = t`+${added} −${deleted} lines`;
        }
        return (
          <li key={f.path} data-change={f.change} className="flex gap-2">
            <span aria-hidden className="w-3 font-mono">
              {marks[f.change] ?? ''}
            </span>
            <span className="min-w-0 flex-1 truncate font-mono">{f.path}</span>
            <span className="text-faint">{size}</span>
          </li>
        );
      })}
    </ul>
  );
}

/** The block "What changes". */
export function WhatChanges(p: ChangeProps) {
  const { t } = useLingui();
  const { name, projectName } = p;
  const differing = p.files.filter((f) => f.change !== 'same');
  const count = differing.length;
  let line: ReactNode;
  if (p.change === 'same') {
    line = <ChangeLine icon={<CircleCheck size={16} />} title={t`Same as yours`} hint={p.imported === true ? t`Importing skips it; nothing changes.` : t`Installing changes nothing.`} />;
  } else if (p.change === 'changed' || p.change === 'replaces') {
    const countText = numberText(count);
    line = (
      <ChangeLine
        icon={<RefreshCw size={16} />}
        title={p.scope === 'project' ? t`Replaces your project skill` : t`Replaces your skill for all projects`}
        hint={count === 1 ? t`1 file differs. Sessions use the new version from their next opening.` : t`${countText} files differ. Sessions use the new version from their next opening.`}
      />
    );
  } else if (p.replaces === 'builtin') {
    line = (
      <ChangeLine
        icon={<Box size={16} />}
        title={t`Replaces the built-in skill`}
        hint={
          p.scope === 'project'
            ? t`Agents in ${projectName} will use this instead of ${name}. It won’t get the app’s updates to that skill.`
            : t`Agents in every project will use this instead of ${name}. It won’t get the app’s updates to that skill.`
        }
      />
    );
  } else if (p.replaces === 'personal') {
    line = <ChangeLine icon={<Box size={16} />} title={t`Replaces your skill for all projects`} hint={t`Agents in ${projectName} will use this one instead of yours for all projects.`} />;
  } else {
    line = (
      <ChangeLine
        icon={<Plus size={16} />}
        title={t`New skill`}
        hint={p.scope === 'project' ? t`Nothing in ${projectName} or in your skills for all projects has this name.` : t`None of your skills for all projects has this name.`}
      />
    );
  }
  return (
    <Section title={t`What changes`}>
      <div className="flex flex-col gap-2.5 rounded-lg border border-border px-3 py-2.5 text-[13px]">
        {line}
        {(p.change === 'changed' || p.change === 'replaces') && count > 0 && <ChangedFiles files={differing} skillMd={p.skillMd} oldSkillMd={p.oldSkillMd} />}
        {p.shadowedBy === 'project' && (
          <ChangeLine icon={<FolderOutput size={16} />} title={t`Hidden in this project`} hint={t`${projectName} has its own ${name}, so agents here keep using that one. Your other projects get this.`} />
        )}
      </div>
    </Section>
  );
}

/** The block "SKILL.md": the old text is marked only for a changed skill. */
export function SkillMdBlock({ skillMd, oldSkillMd, change, files }: { skillMd: string; oldSkillMd: string | null; change: string; files: readonly FileRow[] }) {
  const { t } = useLingui();
  const old = change === 'changed' && oldSkillMd !== null ? oldSkillMd : undefined;
  const lines = numberText(lineCount(skillMd));
  const size = sizeText(files.find((f) => f.path === 'SKILL.md')?.bytes ?? new TextEncoder().encode(skillMd).length);
  return (
    <Section title="SKILL.md" aside={old !== undefined ? t`${lines} lines · changes marked` : t`${lines} lines · ${size}`}>
      <TextViewer text={skillMd} old={old} label="SKILL.md" />
    </Section>
  );
}

/** The block "Files", for a skill of more than one file that isn't shown as changed. */
export function FilesBlock({ files, bytes }: { files: readonly FileRow[]; bytes: number }) {
  const { t } = useLingui();
  const shown = files.filter((f) => f.change !== 'removed');
  const count = numberText(shown.length);
  const size = sizeText(bytes > 0 ? bytes : shown.reduce((sum, f) => sum + f.bytes, 0));
  return (
    <Section title={t`Files`} aside={t`${count} files · ${size}`}>
      <ul className="divide-y divide-border rounded-lg border border-border text-[12.5px]">
        {shown.map((f) => (
          <li key={f.path} className="flex gap-2 px-3 py-1.5">
            <span className="min-w-0 flex-1 truncate font-mono">{f.path}</span>
            <span className="text-faint">{sizeText(f.bytes)}</span>
          </li>
        ))}
      </ul>
    </Section>
  );
}

function RefusalIcon({ kind }: { kind: string }) {
  if (kind === 'link') return <Link2 size={14} />;
  if (kind === 'outside') return <FolderOutput size={14} />;
  if (kind === 'size' || kind === 'count') return <Scale size={14} />;
  return <FileWarning size={14} />;
}

export function RefusalRows({ refusals }: { refusals: readonly Refusal[] }) {
  return (
    <ul className="divide-y divide-border rounded-lg border border-border text-[12.5px]">
      {refusals.map((r, i) => (
        <li key={i} data-refusal={r.kind} className="flex items-start gap-2 px-3 py-2">
          <span aria-hidden className="mt-0.5 text-warn">
            <RefusalIcon kind={r.kind} />
          </span>
          <div className="min-w-0 flex-1">
            <code className="font-mono break-all">{r.path}</code>
            <p className="text-muted">{r.why}</p>
          </div>
        </li>
      ))}
    </ul>
  );
}
