// The sheet that makes or edits an automation: name, prompt, agent, session, schedule and the
// catch-up window, checked at their fields before the save.
import { useLingui } from '@lingui/react/macro';
import { useState, type FormEvent } from 'react';

import { Field } from '../components/form/Field';
import { Input, Textarea } from '../components/form/Input';
import { RadioGroup } from '../components/form/RadioGroup';
import { Select } from '../components/form/Select';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { errorText } from '../lib/errorText';
import { invoke, isDesktop } from '../lib/ipc';
import { useAction } from '../lib/useAction';
import { useRequest } from '../lib/useRequest';
import { SheetFooter } from '../panels/PanelFooters';
import { readLastCli, useDetection } from '../sessions/detection';
import type { ProjectRecord } from '../workspace/projectErrors';
import { GRACE_CHOICES, NAME_MAX, PROMPT_MAX, validDate, type AgentRef, type Automation, type Schedule, type ScheduleKind, type SessionMode } from './model';
import { ORVANTA_KIND } from './run';
import { localDate, onceAt } from './schedule';
import { automationsStore, type NewAutomation } from './store';
import { graceText, weekdayName } from './texts';

export interface AutomationEditorProps {
  userId: string;
  project: ProjectRecord;
  automation?: Automation;
  onDone: (automation: Automation) => void;
  onClose: () => void;
}

interface Draft {
  name: string;
  prompt: string;
  agentKind: string;
  sessionMode: SessionMode;
  kind: ScheduleKind;
  hour: number;
  minute: number;
  day: number;
  date: string;
  graceMinutes: number;
}

type Errors = Partial<Record<'name' | 'prompt' | 'agent' | 'when', string>>;

/** Whether the orvanta agent has an AI provider to work with; null while unknown. */
function useOrvantaAvailable(): boolean | null {
  const choices = useRequest(isDesktop() ? 'agent-choices' : null, async () => {
    try {
      const answer = await invoke<{ choices?: unknown }>('providers_agent_choices');
      return Array.isArray(answer?.choices) && answer.choices.length > 0;
    } catch {
      return false;
    }
  });
  return choices.data ?? null;
}

function draftOf(automation: Automation | undefined, defaultAgent: string): Draft {
  const tomorrow = localDate(Date.now() + 86_400_000);
  if (automation === undefined) {
    return { name: '', prompt: '', agentKind: defaultAgent, sessionMode: 'new', kind: 'weekdays', hour: 9, minute: 0, day: 1, date: tomorrow, graceMinutes: 60 };
  }
  const s = automation.schedule;
  return {
    name: automation.name,
    prompt: automation.prompt,
    agentKind: automation.agent.kind,
    sessionMode: automation.sessionMode,
    kind: s.kind,
    hour: s.kind === 'hourly' ? 9 : s.hour,
    minute: s.minute,
    day: s.kind === 'weekly' ? s.day : 1,
    date: s.kind === 'once' ? s.date : tomorrow,
    graceMinutes: automation.graceMinutes,
  };
}

function scheduleOf(d: Draft): Schedule {
  switch (d.kind) {
    case 'hourly':
      return { kind: 'hourly', minute: d.minute - (d.minute % 5) };
    case 'daily':
    case 'weekdays':
      return { kind: d.kind, hour: d.hour, minute: d.minute };
    case 'weekly':
      return { kind: 'weekly', day: d.day, hour: d.hour, minute: d.minute };
    case 'once':
      return { kind: 'once', date: d.date, hour: d.hour, minute: d.minute };
  }
}

// Read in handlers only, never to draw.
const currentTime = () => Date.now();

const pad = (n: number) => String(n).padStart(2, '0');

/** When an automation runs: how it repeats, the day or date, the time, and a warning for hourly new sessions. */
function ScheduleFields({ draft, error, set }: { draft: Draft; error: string | undefined; set: (patch: Partial<Draft>) => void }) {
  const { t } = useLingui();
  const hours = Array.from({ length: 24 }, (_, h) => ({ value: String(h), label: pad(h) }));
  const minutes = Array.from({ length: draft.kind === 'hourly' ? 12 : 60 }, (_, i) => {
    const m = draft.kind === 'hourly' ? i * 5 : i;
    return { value: String(m), label: pad(m) };
  });

  return (
    <>
      <Field id="automation-repeat" label={t`Repeats`}>
        <Select
          id="automation-repeat"
          value={draft.kind}
          onChange={(value) => set({ kind: (value ?? 'weekdays') as ScheduleKind })}
          options={[
            { value: 'hourly', label: t`Every hour` },
            { value: 'daily', label: t`Every day` },
            { value: 'weekdays', label: t`Weekdays` },
            { value: 'weekly', label: t`Every week` },
            { value: 'once', label: t`Once` },
          ]}
        />
      </Field>
      {draft.kind === 'weekly' && (
        <Field id="automation-day" label={t`Day`}>
          <Select
            id="automation-day"
            value={String(draft.day)}
            onChange={(value) => set({ day: Number(value ?? 1) })}
            options={[1, 2, 3, 4, 5, 6, 0].map((d) => ({ value: String(d), label: weekdayName(d) }))}
          />
        </Field>
      )}
      {draft.kind === 'once' && (
        <Input label={t`Date`} type="date" value={draft.date} error={error} onChange={(e) => set({ date: e.target.value })} />
      )}
      <div className="flex gap-3">
        {draft.kind !== 'hourly' && (
          <Field id="automation-hour" label={t`Hour`}>
            <Select id="automation-hour" value={String(draft.hour)} onChange={(value) => set({ hour: Number(value ?? 0) })} options={hours} />
          </Field>
        )}
        <Field id="automation-minute" label={t`Minute`}>
          <Select
            id="automation-minute"
            value={String(draft.kind === 'hourly' ? draft.minute - (draft.minute % 5) : draft.minute)}
            onChange={(value) => set({ minute: Number(value ?? 0) })}
            options={minutes}
          />
        </Field>
      </div>
      {draft.kind === 'hourly' && draft.sessionMode === 'new' && (
        <Notice tone="warn">{t`Every hour with a new session each run opens up to 24 sessions a day. Reuse one session keeps them together.`}</Notice>
      )}
    </>
  );
}

export function AutomationEditor({ userId, project, automation, onDone, onClose }: AutomationEditorProps) {
  const { t } = useLingui();
  const detection = useDetection();
  const orvanta = useOrvantaAvailable();
  const found = detection.found;

  const lastCli = readLastCli();
  const defaultAgent =
    (lastCli !== null && found.some((c) => c.id === lastCli) ? lastCli : undefined) ?? found[0]?.id ?? (orvanta === true ? ORVANTA_KIND : '');
  const [draft, setDraft] = useState<Draft>(() => draftOf(automation, defaultAgent));
  const [touchedAgent, setTouchedAgent] = useState(automation !== undefined);
  const [errors, setErrors] = useState<Errors>({});

  // Until the person picks one, a new automation follows what detection finds.
  const agentKind = touchedAgent ? draft.agentKind : defaultAgent;
  const set = (patch: Partial<Draft>) => setDraft((was) => ({ ...was, ...patch }));

  const agents: AgentRef[] = found.map((c) => ({ kind: c.id, name: c.name, mono: c.mono }));
  if (orvanta === true) agents.push({ kind: ORVANTA_KIND, name: t`orvanta agent`, mono: 'OV' });
  if (automation !== undefined && !agents.some((a) => a.kind === automation.agent.kind)) agents.push(automation.agent);
  const agent = agents.find((a) => a.kind === agentKind);
  // Until the checks have answered, an agent counts as there: the run checks again anyway.
  const agentAvailable = (kind: string) =>
    !isDesktop() || (kind === ORVANTA_KIND ? orvanta !== false : detection.result === null || found.some((c) => c.id === kind));

  const check = (): Errors => {
    const e: Errors = {};
    if (draft.name.trim() === '') e.name = t`Give the automation a name.`;
    if (draft.prompt.trim() === '') e.prompt = t`Write the prompt the agent will get.`;
    if (draft.kind === 'once') {
      const at = validDate(draft.date) ? onceAt({ kind: 'once', date: draft.date, hour: draft.hour, minute: draft.minute }) : null;
      if (at === null || at <= currentTime()) e.when = t`That time has passed. Pick a date and time after now.`;
    }
    if (agent === undefined) e.agent = t`Pick an agent to run it.`;
    else if (!agentAvailable(agent.kind)) {
      const name = agent.name;
      e.agent = t`${name} isn’t on this computer anymore. Pick another agent, or install it and Rescan.`;
    }
    return e;
  };

  const write = useAction(async (fields: Omit<NewAutomation, 'project'>) => {
    const saved =
      automation === undefined
        ? await automationsStore.create(userId, { ...fields, project: { ...project } })
        : await automationsStore.update(userId, automation.id, fields);
    onDone(saved);
    onClose();
  });
  // Once saved, the panel closes as it is.
  const busy = write.busy || write.done;
  const failure =
    write.error === null
      ? null
      : { title: automation === undefined ? t`Couldn’t create the automation` : t`Couldn’t save the changes`, text: errorText(write.error) };

  const save = (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    const found = check();
    setErrors(found);
    write.reset();
    if (Object.keys(found).length > 0 || agent === undefined) return;
    void write.run({
      name: draft.name,
      prompt: draft.prompt,
      agent: { kind: agent.kind, name: agent.name, mono: agent.mono },
      sessionMode: draft.sessionMode,
      schedule: scheduleOf(draft),
      graceMinutes: draft.graceMinutes,
    });
  };

  return (
    <form className="flex min-h-full flex-col" onSubmit={save} noValidate>
      <div className="flex flex-col gap-4 px-5 py-4">
        <Input
          label={t`Name`}
          value={draft.name}
          maxLength={NAME_MAX}
          autoComplete="off"
          data-panel-focus
          error={errors.name}
          onChange={(e) => set({ name: e.target.value })}
        />
        <Textarea label={t`Prompt`} value={draft.prompt} maxLength={PROMPT_MAX} error={errors.prompt} onChange={(e) => set({ prompt: e.target.value })} />
        <Field id="automation-agent" label={t`Agent`} error={errors.agent}>
          <Select
            id="automation-agent"
            options={agents.map((a) => ({ value: a.kind, label: a.name }))}
            value={agent?.kind}
            placeholder={t`Pick an agent`}
            onChange={(value) => {
              setTouchedAgent(true);
              set({ agentKind: value ?? '' });
            }}
          />
        </Field>
        <Field id="automation-session" label={t`Session`}>
          <RadioGroup
            aria-label={t`Session`}
            value={draft.sessionMode}
            onChange={(value) => set({ sessionMode: value as SessionMode })}
            options={[
              { value: 'new', label: t`New session each run` },
              { value: 'reuse', label: t`Reuse one session` },
            ]}
          />
        </Field>
        <ScheduleFields draft={draft} error={errors.when} set={set} />
        <Field id="automation-grace" label={t`Catch up missed runs within`}>
          <Select
            id="automation-grace"
            value={String(draft.graceMinutes)}
            onChange={(value) => set({ graceMinutes: Number(value ?? 60) })}
            options={GRACE_CHOICES.map((m) => ({ value: String(m), label: graceText(m) }))}
          />
        </Field>
        {failure !== null && (
          <Notice tone="bad" role="alert" title={failure.title}>
            {failure.text}
          </Notice>
        )}
      </div>
      <SheetFooter>
        <Button htmlType="submit" loading={busy} disabled={busy}>
          {automation === undefined ? t`Create automation` : t`Save changes`}
        </Button>
        <Button type="outlined" color="neutral" onClick={onClose}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </form>
  );
}
