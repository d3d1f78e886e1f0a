// The skills in effect, one group per origin: visible skills with their switches, the hidden
// ones and the folders that didn't load.
import { useLingui } from '@lingui/react/macro';
import { TriangleAlert } from 'lucide-react';
import type { KeyboardEvent, ReactNode } from 'react';

import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { cn } from '../lib/cn';
import { ORIGINS, type SkillRow, type SkillsConfig, type SkippedRow } from './api';
import type { SkillsContext } from './openSkills';
import { OriginTile } from './SheetParts';
import { Switch } from './Switch';
import { originLabel } from './texts';

export interface SkillGroupsProps {
  config: SkillsConfig;
  ctx: SkillsContext;
  /** The skill being switched, during which every switch waits. */
  switching: string | null;
  onSwitch: (name: string, on: boolean) => void;
  onOpen: (origin: string, name: string) => void;
  onOpenFolder: (scope: string) => void;
}

function Row({ label, dim, onOpen, children, end }: { label: string; dim: boolean; onOpen: () => void; children: ReactNode; end?: ReactNode }) {
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onOpen();
    }
  };
  return (
    <li className={cn('flex items-center gap-3 px-3 py-2.5', dim && 'opacity-60')}>
      <div role="button" tabIndex={0} aria-label={label} onClick={onOpen} onKeyDown={onKey} className="min-w-0 flex-1 cursor-pointer rounded-md outline-none focus-visible:ring-[3px] focus-visible:ring-accent-soft">
        {children}
      </div>
      {end}
    </li>
  );
}

function VisibleRow({ skill, props }: { skill: SkillRow; props: SkillGroupsProps }) {
  const { t } = useLingui();
  const name = skill.name;
  const on = !skill.off;
  return (
    <Row
      label={t`${name}: details`}
      dim={skill.off}
      onOpen={() => props.onOpen(skill.origin, name)}
      end={<Switch on={on} label={on ? t`Turn off ${name}` : t`Turn on ${name}`} disabled={props.switching !== null} onChange={(next) => props.onSwitch(name, next)} />}
    >
      <div className="flex flex-wrap items-baseline gap-2">
        <span className="font-medium">{name}</span>
        {skill.replaces === 'builtin' && <span className="text-[12px] text-faint">{t`Replaces the built-in skill`}</span>}
        {skill.replaces === 'personal' && <span className="text-[12px] text-faint">{t`Replaces your skill for all projects`}</span>}
        {skill.manual && <span className="text-[12px] text-faint">{t`Only when you type its name`}</span>}
      </div>
      <p className="truncate text-[12.5px] text-muted">
        {skill.off && (
          <>
            <b>{t`Off for this project`}</b>
            {' · '}
          </>
        )}
        {skill.description}
      </p>
    </Row>
  );
}

function HiddenRow({ skill, config, onOpen }: { skill: SkillRow; config: SkillsConfig; onOpen: () => void }) {
  const { t } = useLingui();
  const name = skill.name;
  const winner = config.skills.find((s) => s.name === name && !s.hidden);
  return (
    <Row label={t`${name}, hidden`} dim onOpen={onOpen}>
      <span className="font-medium">{name}</span>
      <p className="text-[12.5px] text-muted">{winner?.origin === 'project' ? t`Hidden · this project’s skill replaces it` : t`Hidden · your skill for all projects replaces it`}</p>
    </Row>
  );
}

function SkippedItem({ entry, onOpen }: { entry: SkippedRow; onOpen: () => void }) {
  const { t } = useLingui();
  const name = entry.name;
  const why = entry.why;
  return (
    <Row label={t`${name}, not loaded`} dim={false} onOpen={onOpen}>
      <span className="flex items-center gap-1.5 font-medium">
        <TriangleAlert aria-hidden size={14} className="text-warn" />
        {name}
      </span>
      <p className="text-[12.5px] text-muted">{t`Not loaded · ${why}`}</p>
    </Row>
  );
}

function EmptyGroup({ origin }: { origin: string }) {
  const { t } = useLingui();
  const [title, body] =
    origin === 'project'
      ? [t`No skills for this project yet`, t`Make one with New skill, or ask an agent: “make a skill for this series”. Open folder creates the folder.`]
      : origin === 'personal'
        ? [t`No skills for all your projects yet`, t`A skill here is offered in every project. Turn it off for one project with its switch.`]
        : [t`No built-in skills`, t`This build of orvanta brings none.`];
  return (
    <div className="px-3 py-2.5 text-[12.5px]">
      <p className="font-medium">{title}</p>
      <p className="text-muted">{body}</p>
    </div>
  );
}

function Group({ origin, props }: { origin: string; props: SkillGroupsProps }) {
  const { t } = useLingui();
  const { config, ctx } = props;
  const visible = config.skills.filter((s) => s.origin === origin && !s.hidden);
  const hidden = config.skills.filter((s) => s.origin === origin && s.hidden);
  const skipped = config.skipped.filter((s) => s.origin === origin);
  const count = visible.length + hidden.length + skipped.length;
  const label = originLabel(origin);
  return (
    <div className="rounded-lg border border-border" data-origin={origin}>
      <div className="flex items-center gap-2 border-b border-border px-3 py-2">
        <OriginTile origin={origin} projectId={ctx.projectId} projectName={ctx.projectName} />
        <span className="font-medium">{label}</span>
        <span className="text-[12px] text-faint">{count}</span>
        {origin !== 'builtin' && (
          <Button type="text" size="small" className="ml-auto" title={t`Open the folder of ${label}`} onClick={() => props.onOpenFolder(origin)}>
            {t`Open folder`}
          </Button>
        )}
      </div>
      {count === 0 ? (
        <EmptyGroup origin={origin} />
      ) : (
        <ul className="divide-y divide-border">
          {visible.map((s) => (
            <VisibleRow key={`v:${s.name}`} skill={s} props={props} />
          ))}
          {hidden.map((s) => (
            <HiddenRow key={`h:${s.name}`} skill={s} config={config} onOpen={() => props.onOpen(origin, s.name)} />
          ))}
          {skipped.map((s) => (
            <SkippedItem key={`s:${s.name}`} entry={s} onOpen={() => props.onOpen(origin, s.name)} />
          ))}
        </ul>
      )}
    </div>
  );
}

export function SkillGroups(props: SkillGroupsProps) {
  const { t } = useLingui();
  const { config, ctx } = props;
  const projectName = ctx.projectName;
  const configError = config.configError;
  return (
    <div className="flex flex-col gap-3">
      {configError !== null && (
        <Notice tone="warn" title={t`config.json can’t be read`}>
          {t`So nothing is turned off for ${projectName}. Fix or delete the file; switches here write a new one.`}
          <code className="mt-1 block font-mono text-[12px]">{configError}</code>
        </Notice>
      )}
      {ORIGINS.map((origin) => (
        <Group key={origin} origin={origin} props={props} />
      ))}
      <p className="text-[12px] text-faint">{t`A skill in this project hides one of the same name below it.`}</p>
    </div>
  );
}
