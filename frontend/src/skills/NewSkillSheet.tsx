// The new-skill sheet: a name, a description and where it lives; then what was made.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Input, Textarea } from '../components/form/Input';
import { RadioGroup } from '../components/form/RadioGroup';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { cn } from '../lib/cn';
import { errorText } from '../lib/errorText';
import { useAction } from '../lib/useAction';
import { PanelFooter, SheetFooter } from '../panels/PanelFooters';
import { useProjectPanels, usePanelGuard } from '../panels/ProjectPanels';
import { DESCRIPTION_MAX, skillsApi, type Scope } from './api';
import { checkNewSkill, type NewSkillCheck } from './newSkillForm';
import type { SkillsContext } from './openSkills';
import { invalidateSkills, useSkillsConfig } from './skillsState';
import { numberText, originLabel } from './texts';

interface Created {
  name: string;
  scope: Scope;
  file: string;
  stayedOff: boolean;
  /** Why the switch-on after creating failed. */
  switchError: string | null;
}

function NameWarnings({ check, name, scope, projectName }: { check: NewSkillCheck; name: string; scope: Scope; projectName: string }) {
  const { t } = useLingui();
  const replacedName = check.replaced?.name ?? name;
  if (check.taken) return null;
  if (check.hiddenByProject)
    return <Notice tone="warn" title={t`Hidden in this project`}>{t`${projectName} has its own ${name}, which stays in effect here. Your other projects get the new one.`}</Notice>;
  if (check.off)
    return (
      <Notice tone="warn" title={t`Off in this project`}>
        {check.replaced !== null
          ? t`${name} is switched off for ${projectName}, so the new skill starts off here too and agents in ${projectName} use neither it nor the ${replacedName} it replaces.`
          : t`${name} is switched off for ${projectName}, so the new skill starts off here too and agents in ${projectName} don’t see it.`}
      </Notice>
    );
  if (check.replaced?.origin === 'builtin')
    return (
      <Notice tone="info" title={t`Replaces the built-in skill`}>
        {scope === 'project'
          ? t`Agents in ${projectName} will use yours instead of ${replacedName}. Yours won’t get the app’s updates; to build on it, refer to it from your SKILL.md.`
          : t`Agents in every project will use yours instead of ${replacedName}. Yours won’t get the app’s updates; to build on it, refer to it from your SKILL.md.`}
      </Notice>
    );
  if (check.replaced?.origin === 'personal')
    return <Notice tone="info" title={t`Replaces your skill for all projects`}>{t`Agents in ${projectName} will use this one instead of your ${replacedName} for all projects.`}</Notice>;
  return null;
}

function Done({ created, ctx, panelId }: { created: Created; ctx: SkillsContext; panelId: string }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const [problem, setProblem] = useState<string | null>(null);
  const { name, switchError } = created;
  const projectName = ctx.projectName;
  const typed = `/${name}`;
  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 px-5 py-4">
        <Notice tone="ok" title={t`Created ${name}`}>
          {t`SKILL.md has its name and description. Write the steps in your editor, or ask an agent to write them.`}
        </Notice>
        <dl className="grid grid-cols-[6rem_1fr] gap-1.5 text-[13px]">
          <dt className="text-muted">{t`Name`}</dt>
          <dd>{typed}</dd>
          <dt className="text-muted">{t`For`}</dt>
          <dd>{originLabel(created.scope)}</dd>
          <dt className="text-muted">{t`Lives in`}</dt>
          <dd className="font-mono text-[12px] break-all">{created.file}</dd>
        </dl>
        <p className="text-sm">
          {created.stayedOff ? t`It’s off for ${projectName}, so agents here don’t see it and /${name} doesn’t run it. Switch it on from its sheet.` : t`Agents pick it from the next session. You can run it now with /${name}.`}
        </p>
        {created.switchError !== null && <Notice tone="bad">{t`Created, but it couldn’t be switched on: ${switchError}`}</Notice>}
        {problem !== null && <Notice tone="bad">{problem}</Notice>}
      </div>
      <SheetFooter>
        <Button type="outlined" onClick={() => skillsApi.openFolder(ctx.projectId, created.scope, name).catch((e: unknown) => setProblem(errorText(e)))}>
          {t`Open folder`}
        </Button>
        <Button onClick={() => close(panelId)}>{t`Done`}</Button>
      </SheetFooter>
    </div>
  );
}

export function NewSkillSheet({ ctx, panelId }: { ctx: SkillsContext; panelId: string }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { config } = useSkillsConfig(ctx.userId, ctx.projectId);
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [scope, setScope] = useState<Scope>('project');
  const [left, setLeft] = useState(false);
  const [created, setCreated] = useState<Created | null>(null);
  // `off`: the name is off in the project, so the skill starts off unless switched on.
  const creator = useAction(async (off: boolean, switchOn: boolean) => {
    const reply = await skillsApi.create(ctx.projectId, scope, name, description.trim());
    let stayedOff = off;
    let switchError: string | null = null;
    if (off && switchOn) {
      try {
        await skillsApi.setOff(ctx.projectId, name, false);
        stayedOff = false;
      } catch (e) {
        switchError = errorText(e);
      }
    }
    invalidateSkills(ctx.projectId);
    setCreated({ name, scope, file: reply.file, stayedOff, switchError });
  });
  const creating = creator.busy;
  const failure = creator.error === null ? null : errorText(creator.error);
  const check = checkNewSkill(config, scope, name, description, creating);
  const { projectName } = ctx;
  usePanelGuard(panelId, () => created === null && !creating && (name !== '' || description !== ''));
  if (created !== null) return <Done created={created} ctx={ctx} panelId={panelId} />;

  const create = (switchOn: boolean) => {
    if (check.canCreate) void creator.run(check.off, switchOn);
  };

  const showNameProblem = !check.nameValid && (left || name.length > 2);
  const suggestion = check.suggestion;
  const nameError = showNameProblem
    ? suggestion !== ''
      ? t`Use lower-case letters, digits and hyphens: ${suggestion}`
      : t`Use lower-case letters, digits and hyphens.`
    : check.taken
      ? scope === 'project'
        ? t`This project already has a skill called ${name}. Open it from the list to change it.`
        : t`You already have a skill called ${name} for all projects. Open it from the list to change it.`
      : undefined;
  const descriptionError = check.descriptionOver
    ? t`Keep it under ${numberText(DESCRIPTION_MAX)} characters.`
    : left && name !== '' && check.descriptionBlank
      ? t`Agents choose a skill by its description; write one line.`
      : undefined;
  const count = `${numberText(check.descriptionChars)} / ${numberText(DESCRIPTION_MAX)}`;

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 px-5 py-4">
        <Input
          label={t`Name`}
          value={name}
          maxLength={200}
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          className="font-mono"
          description={t`Lower-case letters, digits and hyphens, up to 64. You type it as /name.`}
          error={nameError}
          onChange={(e) => setName(e.target.value)}
          onBlur={() => setLeft(true)}
        />
        {showNameProblem && check.suggestionUsable && (
          <Button type="outlined" size="small" className="self-start" onClick={() => setName(suggestion)}>
            {t`Use ${suggestion}`}
          </Button>
        )}
        <Textarea
          label={t`Description`}
          value={description}
          rows={3}
          description={t`One line. Agents choose a skill by this.`}
          error={descriptionError}
          onChange={(e) => setDescription(e.target.value)}
        />
        <span data-over={check.descriptionOver || undefined} className={cn('-mt-3 self-end text-[12px] text-faint', check.descriptionOver && 'text-bad')}>
          {count}
        </span>
        <RadioGroup
          aria-label={t`For`}
          value={scope}
          onChange={(v) => setScope(v === 'personal' ? 'personal' : 'project')}
          options={[
            { value: 'project', label: t`This project · ${projectName}`, aside: t`Only sessions in this project` },
            { value: 'personal', label: t`All your projects`, aside: t`Every project on this computer` },
          ]}
        />
        {check.nameValid && <NameWarnings check={check} name={name} scope={scope} projectName={projectName} />}
        {failure !== null && (
          <Notice tone="bad" title={t`Couldn’t create the skill`}>
            {failure}
          </Notice>
        )}
      </div>
      <PanelFooter
        panelId={panelId}
        onCancel={() => close(panelId)}
        primary={
          check.off ? (
            <>
              <Button disabled={!check.canCreate} onClick={() => create(true)}>
                {t`Create and switch on`}
              </Button>
              <Button type="outlined" disabled={!check.canCreate} onClick={() => create(false)}>
                {t`Create, keep off`}
              </Button>
            </>
          ) : (
            <Button disabled={!check.canCreate} onClick={() => create(false)}>
              {t`Create skill`}
            </Button>
          )
        }
      />
    </div>
  );
}
