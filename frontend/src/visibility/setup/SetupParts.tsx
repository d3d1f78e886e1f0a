// The parts the two set-up sheets share: the agent picker, the "When" line, the run-now choice,
// what the agent is asked, and a failure with the automations a rollback couldn't delete.
import { useLingui } from '@lingui/react/macro';
import type { ReactNode } from 'react';

import type { AgentRef } from '../../automations/model';
import { Checkbox } from '../../components/form/Checkbox';
import { Field } from '../../components/form/Field';
import { Select } from '../../components/form/Select';
import { Notice } from '../../components/ui/Notice';

export function AgentField({
  agents,
  value,
  error,
  hint,
  disabled,
  onChange,
}: {
  agents: readonly AgentRef[];
  value: string;
  error: string | null;
  hint?: ReactNode;
  disabled: boolean;
  onChange: (kind: string) => void;
}) {
  const { t } = useLingui();
  return (
    <Field id="visibility-setup-agent" label={t`Agent`} error={error ?? undefined} description={hint}>
      <Select
        id="visibility-setup-agent"
        options={agents.map((a) => ({ value: a.kind, label: a.name }))}
        value={value === '' ? undefined : value}
        placeholder={t`Pick an agent`}
        disabled={disabled}
        onChange={(kind) => onChange(kind ?? '')}
      />
    </Field>
  );
}

export function Section({ title, children }: { title: ReactNode; children?: ReactNode }) {
  return (
    <section className="flex flex-col gap-1.5">
      <h4 className="text-sm font-semibold">{title}</h4>
      {children}
    </section>
  );
}

export function Card({ title, subtitle, action, children }: { title: ReactNode; subtitle?: ReactNode; action?: ReactNode; children?: ReactNode }) {
  return (
    <section className="flex flex-col gap-3 rounded-lg border border-border p-4">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <h4 className="font-semibold">{title}</h4>
          {subtitle !== undefined && <p className="text-sm text-muted">{subtitle}</p>}
        </div>
        {action}
      </div>
      {children}
    </section>
  );
}

export function RunNowField({ checked, label, hint, off, disabled, onChange }: { checked: boolean; label: string; hint: string; off: string; disabled: boolean; onChange: (on: boolean) => void }) {
  return (
    <Checkbox
      checked={checked}
      disabled={disabled}
      label={label}
      helperText={checked ? hint : off}
      onCheckedChange={(value) => onChange(value === true)}
    />
  );
}

export function PromptsPart({ prompts, after }: { prompts: ReadonlyArray<{ name: string; text: string }>; after: string }) {
  const { t } = useLingui();
  return (
    <details className="rounded-lg border border-border px-4 py-3 text-sm">
      <summary className="cursor-pointer font-semibold">
        {t`What the agent is asked`} <span className="font-normal text-muted">{t`Written for you. Nothing to fill in.`}</span>
      </summary>
      <div className="mt-3 flex flex-col gap-3">
        {prompts.map((p) => (
          <div key={p.name} className="flex flex-col gap-1">
            <div className="font-medium">{p.name}</div>
            <pre className="whitespace-pre-wrap rounded-md bg-sunk p-3 font-mono text-[12.5px]">{p.text}</pre>
          </div>
        ))}
        <p className="text-muted">{after}</p>
      </div>
    </details>
  );
}

export function FailureNotice({ title, text, left }: { title: string; text: string; left: string | null }) {
  return (
    <Notice tone="bad" role="alert" title={title}>
      <p>{text}</p>
      {left !== null && <p className="mt-1">{left}</p>}
    </Notice>
  );
}
