// The sheet of one skill: where it comes from, whether agents see it, its SKILL.md and files.
import { useLingui } from '@lingui/react/macro';
import { useState, type ReactNode } from 'react';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Skeleton } from '../components/ui/Skeleton';
import { errorText } from '../lib/errorText';
import { useAction } from '../lib/useAction';
import { useRequest } from '../lib/useRequest';
import { SheetFooter } from '../panels/PanelFooters';
import { useProjectPanels } from '../panels/ProjectPanels';
import { skillsApi, type SkillDetail, type SkillRow, type SkippedRow } from './api';
import type { SkillsContext } from './openSkills';
import { OriginTile, Section } from './SheetParts';
import { invalidateSkills, singleFlight, useSkillsConfig } from './skillsState';
import { Switch } from './Switch';
import { TextViewer } from './TextViewer';
import { lineCount, numberText, originLabel, sizeText } from './texts';

function Fact({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="grid grid-cols-[7rem_1fr] gap-2 text-[13px]">
      <dt className="text-muted">{label}</dt>
      <dd className="min-w-0 break-words">{children}</dd>
    </div>
  );
}

function OnSwitch({ ctx, skill, onError }: { ctx: SkillsContext; skill: SkillRow; onError: (text: string | null) => void }) {
  const { t } = useLingui();
  const { projectName } = ctx;
  const name = skill.name;
  const toggle = useAction(async (on: boolean) => {
    onError(null);
    try {
      await skillsApi.setOff(ctx.projectId, name, !on);
      invalidateSkills(ctx.projectId);
    } catch (e) {
      onError(errorText(e));
    }
  });
  return (
    <div className="flex items-center gap-3 rounded-lg border border-border px-3 py-2.5">
      <div className="min-w-0 flex-1">
        <p className="font-medium">{t`On for this project`}</p>
        <p className="text-[12.5px] text-muted">{t`When off, agents in ${projectName} don’t see it and /${name} doesn’t run it.`}</p>
      </div>
      <Switch on={!skill.off} label={skill.off ? t`Turn on` : t`Turn off`} disabled={toggle.busy} onChange={(on) => void toggle.run(on)} />
    </div>
  );
}

function Facts({ origin, row, skipped, dir }: { origin: string; row: SkillRow | undefined; skipped: SkippedRow | undefined; dir: string }) {
  const { t } = useLingui();
  if (skipped !== undefined)
    return (
      <dl className="flex flex-col gap-1.5">
        <Fact label={t`Lives in`}>
          <span className="font-mono text-[12px]">{skipped.dir}</span>
        </Fact>
      </dl>
    );
  const typed = `/${row?.name ?? ''}`;
  return (
    <dl className="flex flex-col gap-1.5">
      {row !== undefined && <Fact label={t`Runs`}>{row.manual ? t`Only when you type ${typed}` : t`When an agent picks it, or when you type ${typed}`}</Fact>}
      {row?.argumentHint != null && <Fact label={t`Arguments`}>{row.argumentHint}</Fact>}
      <Fact label={t`Lives in`}>
        {origin === 'builtin' ? t`Comes with orvanta and updates with the app. To change it, make your own skill that refers to it; a copy misses the updates.` : <span className="font-mono text-[12px]">{row?.dir ?? dir}</span>}
      </Fact>
    </dl>
  );
}

function Files({ detail }: { detail: SkillDetail }) {
  const { t } = useLingui();
  const count = numberText(detail.files.length);
  const size = sizeText(detail.bytes);
  return (
    <Section title={t`Files`} aside={t`${count} files · ${size}`}>
      <ul className="divide-y divide-border rounded-lg border border-border text-[12.5px]">
        {detail.files.map((f) => (
          <li key={f.path} className="flex gap-2 px-3 py-1.5">
            <span className="min-w-0 flex-1 truncate font-mono">{f.path}</span>
            <span className="text-faint">{sizeText(f.bytes)}</span>
          </li>
        ))}
      </ul>
    </Section>
  );
}

function Notices({ ctx, row, skipped }: { ctx: SkillsContext; row: SkillRow | undefined; skipped: SkippedRow | undefined }) {
  const { t } = useLingui();
  const { config } = useSkillsConfig(ctx.userId, ctx.projectId);
  const projectName = ctx.projectName;
  if (skipped !== undefined) {
    const why = skipped.why;
    return <Notice tone="warn" title={t`Agents don’t load this skill`}>{t`${why}. Fix it in the skill’s folder; it loads from the next session.`}</Notice>;
  }
  if (row === undefined || !row.hidden) return null;
  const name = row.name;
  const winner = config?.skills.find((s) => s.name === name && !s.hidden);
  return (
    <Notice tone="info" title={t`Hidden`}>
      {winner?.origin === 'project' ? t`This project has a skill called ${name}, so agents in ${projectName} use that one instead.` : t`Your skill for all projects called ${name} replaces it, so agents use that one instead.`}
    </Notice>
  );
}

export function SkillSheet({ ctx, origin, name, panelId }: { ctx: SkillsContext; origin: string; name: string; panelId: string }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { config } = useSkillsConfig(ctx.userId, ctx.projectId);
  const [problem, setProblem] = useState<string | null>(null);
  const row = config?.skills.find((s) => s.origin === origin && s.name === name);
  const skipped = row === undefined ? config?.skipped.find((s) => s.origin === origin && s.name === name) : undefined;
  const key = `skill\n${origin}\n${name}\n${ctx.projectId}`;
  const detail = useRequest(skipped === undefined ? key : null, () => singleFlight(key, () => skillsApi.skill(ctx.projectId, origin, name)));
  const md = detail.data?.skillMd ?? '';
  const mdFile = detail.data?.files.find((f) => f.path === 'SKILL.md');
  const mdSize = sizeText(mdFile?.bytes ?? new TextEncoder().encode(md).length);
  const lines = numberText(lineCount(md));
  const openFolder = () => {
    setProblem(null);
    skillsApi.openFolder(ctx.projectId, origin, name).catch((e: unknown) => setProblem(errorText(e)));
  };
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 px-5 py-4">
        <div className="flex items-center gap-2">
          <OriginTile origin={origin} projectId={ctx.projectId} projectName={ctx.projectName} />
          <span className="text-[13px] text-muted">{originLabel(origin)}</span>
        </div>
        {(row?.description ?? '') !== '' && <p className="text-sm">{row?.description}</p>}
        <Notices ctx={ctx} row={row} skipped={skipped} />
        {problem !== null && <Notice tone="bad">{problem}</Notice>}
        {skipped === undefined && detail.error !== null && detail.error !== undefined && !detail.loading && (
          <Notice
            tone="bad"
            action={
              <Button type="outlined" size="small" onClick={detail.reload}>
                {t`Retry`}
              </Button>
            }
          >
            {errorText(detail.error)}
          </Notice>
        )}
        {row !== undefined && !row.hidden && <OnSwitch ctx={ctx} skill={row} onError={setProblem} />}
        <Facts origin={origin} row={row} skipped={skipped} dir={detail.data?.dir ?? ''} />
        {skipped === undefined && (
          <Section title="SKILL.md" aside={detail.data === undefined ? undefined : t`${lines} lines · ${mdSize}`}>
            {detail.loading ? <Skeleton className="h-40 w-full" /> : detail.data !== undefined && <TextViewer text={md} label="SKILL.md" />}
          </Section>
        )}
        {origin !== 'builtin' && detail.data !== undefined && detail.data.files.length > 1 && <Files detail={detail.data} />}
      </div>
      <SheetFooter>
        {origin !== 'builtin' && (
          <Button type="outlined" onClick={openFolder}>
            {t`Open folder`}
          </Button>
        )}
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Close`}
        </Button>
      </SheetFooter>
    </div>
  );
}
