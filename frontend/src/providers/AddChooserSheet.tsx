// The sheet that chooses what to add: a plan sign-in, a provider found on this computer, a
// catalog provider with an API key, or a custom endpoint.
import { useLingui } from '@lingui/react/macro';
import { ChevronDown, ChevronRight } from 'lucide-react';
import { useState, type ReactNode } from 'react';

import { Field } from '../components/form/Field';
import { Select } from '../components/form/Select';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { cn } from '../lib/cn';
import { SheetFooter } from '../panels/PanelFooters';
import { useProjectPanels } from '../panels/ProjectPanels';
import { useAgentChoices, useProviderList } from './client';
import { SectionTitle } from './InfoTable';
import { CapabilityChips, ProviderMono, UnofficialBadge } from './ProviderBadges';
import { useProviderSheets } from './sheets';
import { isSignIn } from './texts';

const GROUP_RANK: Record<string, number> = { popular: 0, media: 1, local: 2, more: 2 };
const OTHER = '__custom';

function Row({ mono, title, badges, text, chips, dimmed, onClick }: { mono: string | undefined; title: ReactNode; badges?: ReactNode; text: ReactNode; chips?: ReactNode; dimmed?: boolean; onClick?: () => void }) {
  const inner = (
    <>
      <ProviderMono mono={mono} />
      <span className="min-w-0 flex-1">
        <span className="flex flex-wrap items-center gap-1.5 text-sm font-medium">
          {title}
          {badges}
        </span>
        <span className="block text-[13px] text-muted">{text}</span>
        {chips !== undefined && <span className="mt-1 block">{chips}</span>}
      </span>
    </>
  );
  const base = 'flex w-full items-start gap-3 rounded-md border border-border px-3 py-2.5 text-left';
  if (onClick === undefined || dimmed === true) {
    return (
      <div aria-disabled={dimmed === true || undefined} className={cn(base, dimmed === true && 'opacity-55')}>
        {inner}
      </div>
    );
  }
  return (
    <button type="button" className={cn(base, 'outline-none hover:bg-hover focus-visible:ring-[3px] focus-visible:ring-accent-soft')} onClick={onClick}>
      {inner}
    </button>
  );
}

export function AddChooserSheet({ panelId, detected }: { panelId: string; detected: readonly string[] }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { list } = useProviderList();
  const { signIns } = useAgentChoices();
  const sheets = useProviderSheets();
  const [open, setOpen] = useState<boolean | null>(null);
  const [chosen, setChosen] = useState<string | undefined>(undefined);
  const catalog = list?.catalog ?? [];
  const added = new Set((list?.providers ?? []).filter((p) => !isSignIn(p)).map((p) => p.kind));
  const found = catalog.filter((row) => detected.includes(row.id));
  const rest = catalog
    .map((row, index) => ({ row, index }))
    .filter(({ row }) => !detected.includes(row.id))
    .sort((a, b) => (GROUP_RANK[a.row.group] ?? 3) - (GROUP_RANK[b.row.group] ?? 3) || a.index - b.index)
    .map(({ row }) => row);
  const moreKeyed = Math.max(0, rest.length - 3);
  const keysOpen = open ?? signIns.length === 0;

  const go = (id: string) => {
    if (id === OTHER) sheets.openCustom(panelId);
    else if (id === 'codex') sheets.openCodex(false, panelId);
    else {
      const row = catalog.find((r) => r.id === id);
      if (row !== undefined) sheets.openCatalog(row, panelId);
    }
  };
  const chosenRow = catalog.find((r) => r.id === chosen);
  const options = [
    ...rest.map((row) => {
      const name = row.name;
      if (added.has(row.id)) return { value: row.id, label: t`${name} · added`, disabled: true };
      if (row.proto === 'none') return { value: row.id, label: t`${name} · not yet`, disabled: true };
      return { value: row.id, label: name };
    }),
    { value: OTHER, label: t`Other · a custom endpoint` },
  ];

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-5 p-5">
        {signIns.length > 0 && (
          <section className="flex flex-col gap-2">
            <SectionTitle>{t`Sign in with a plan`}</SectionTitle>
            {signIns.map((row) => {
              const host = row.host;
              return (
                <Row
                  key={row.id}
                  mono={row.mono}
                  title={row.name}
                  badges={row.unofficial ? <UnofficialBadge /> : undefined}
                  text={t`Your plan on ${host} · no API key`}
                  chips={<CapabilityChips can={['agent']} />}
                  onClick={() => sheets.openSignIn(row.id, row.name, panelId)}
                />
              );
            })}
            <p className="text-[13px] text-muted">{t`The fastest start: the orvanta agent runs on a plan you already pay for. Images need an API key or Codex.`}</p>
          </section>
        )}
        {found.length > 0 && (
          <section className="flex flex-col gap-2">
            <SectionTitle>{t`Found on this computer`}</SectionTitle>
            {found.map((row) => {
              const isAdded = added.has(row.id);
              return (
                <Row
                  key={row.id}
                  mono={row.mono}
                  title={row.name}
                  badges={
                    isAdded ? <Badge>{t`Added`}</Badge> : <Badge tone="ok">{row.id === 'codex' ? t`Found` : t`Running`}</Badge>
                  }
                  text={row.id === 'codex' ? t`Uses your ChatGPT sign-in through the Codex CLI` : t`Running on this computer`}
                  chips={<CapabilityChips can={row.can} later={row.later} />}
                  dimmed={isAdded}
                  onClick={() => go(row.id)}
                />
              );
            })}
          </section>
        )}
        <section className="flex flex-col gap-3">
          <button
            type="button"
            aria-expanded={keysOpen}
            onClick={() => setOpen(!keysOpen)}
            className="flex items-start gap-2 rounded-md text-left outline-none focus-visible:ring-[3px] focus-visible:ring-accent-soft"
          >
            {keysOpen ? <ChevronDown aria-hidden className="mt-0.5 size-4" /> : <ChevronRight aria-hidden className="mt-0.5 size-4" />}
            <span>
              <span className="block text-sm font-semibold">{t`Use an API key`}</span>
              <span className="block text-[13px] text-muted">{t`OpenAI, Anthropic, Google and ${moreKeyed} more, or your own endpoint · billed per request`}</span>
            </span>
          </button>
          {keysOpen && (
            <>
              <Field id={`${panelId}-provider`} label={t`Provider`}>
                <Select id={`${panelId}-provider`} options={options} value={chosen} placeholder={t`Choose a provider`} onChange={setChosen} />
              </Field>
              {chosen === OTHER && (
                <p className="text-[13px] text-muted">
                  {t`Any server that speaks the OpenAI or Anthropic API: a gateway, a local server or a provider not listed. Agent work only.`}
                </p>
              )}
              {chosenRow !== undefined && (
                <div className="flex flex-col gap-1.5 text-[13px] text-muted">
                  <span>{chosenRow.how}</span>
                  <CapabilityChips can={chosenRow.can} later={chosenRow.later} />
                </div>
              )}
            </>
          )}
        </section>
        <p className="text-[13px] text-muted">{t`Claude Code, Gemini CLI and other agent CLIs aren’t listed here; they run in Sessions with their own sign-in.`}</p>
      </div>
      <SheetFooter>
        {keysOpen && (
          <Button disabled={chosen === undefined} onClick={() => chosen !== undefined && go(chosen)}>
            {t`Continue…`}
          </Button>
        )}
        <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
          {t`Cancel`}
        </Button>
      </SheetFooter>
    </div>
  );
}
