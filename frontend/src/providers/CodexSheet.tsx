// The Codex account sheet: orvanta only looks at the Codex CLI on this computer and uses its
// sign-in; the person signs in to Codex themselves in a terminal.
import { useLingui } from '@lingui/react/macro';
import { useState } from 'react';

import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Spinner } from '../components/ui/Spinner';
import { useAction } from '../lib/useAction';
import { useRequest } from '../lib/useRequest';
import { useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import { providerErrorText, providersApi, providerStore, useProviderList, type CodexStatus, type RoleName } from './client';
import { InfoRow, InfoTable, SectionTitle } from './InfoTable';
import { ProviderMono } from './ProviderBadges';
import { initialRoles, RolePicker } from './RolePicker';
import { useProviderSheets } from './sheets';
import { catalogRow, timeText } from './texts';

const CODEX_ROLES: readonly RoleName[] = ['agent', 'image'];

/** The version as the CLI prints it, without its own name in front. */
export function codexVersion(version: string | null): string {
  if (version === null) return '';
  return version.replace(/^\s*codex-cli\s*/, '').trim();
}

export function CodexSheet({ panelId, manage }: { panelId: string; manage: boolean }) {
  const { t } = useLingui();
  const { close, closeAll } = useProjectPanels();
  const { list } = useProviderList();
  const sheets = useProviderSheets();
  const [roles, setRoles] = useState<RoleName[]>(() => initialRoles(CODEX_ROLES, providerStore.get().list));
  // Asking again keeps the last answer, or failure, in view until the new one is in.
  const asked = useRequest(
    'codex-status',
    () => providersApi.codexStatus().then((status) => ({ status, failure: null }), (failure: unknown) => ({ status: null, failure })),
    { keep: true },
  );
  const add = useAction(async () => {
    providerStore.set(await providersApi.addCodex(CODEX_ROLES.filter((r) => roles.includes(r))));
    closeAll();
  });
  const terminal = useAction(() => providersApi.openTerminal());
  const asking = asked.loading;
  const status = asked.data?.status ?? null;
  const failure = asked.data?.failure ?? add.error ?? terminal.error;
  const error = failure !== null ? providerErrorText(failure) : '';
  const check = () => {
    add.reset();
    terminal.reset();
    asked.reload();
  };

  const signedIn = status?.found === true && status.signedIn;
  const codex = manage ? list?.providers.find((p) => p.id === 'codex') : undefined;

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        <p data-panel-focus tabIndex={-1} className="text-sm text-muted outline-none">
          {t`Through the Codex CLI on this computer`}
        </p>
        {asking && (
          <p role="status" className="flex items-center gap-2 text-sm text-muted">
            <Spinner className="size-4" />
            {t`Asking the Codex CLI whether it’s signed in…`}
          </p>
        )}
        {status !== null && <CodexCard status={status} mono={catalogRow(list, 'codex')?.mono} />}
        {!asking && error !== '' && <Notice tone="bad">{error}</Notice>}
        {signedIn && (
          <>
            {status.limits !== null && <CodexLimits limits={status.limits} />}
            <section className="flex flex-col gap-2">
              <SectionTitle>{t`What it can do here`}</SectionTitle>
              <InfoTable>
                <InfoRow label={t`Agent work`}>{t`The orvanta agent runs on Codex`}</InfoRow>
                <InfoRow label={t`Images`}>{t`Its image tool, through Codex`}</InfoRow>
                <InfoRow label={t`Video, speech`}>{t`Not available through Codex`}</InfoRow>
              </InfoTable>
            </section>
            {!manage && <RolePicker offered={CODEX_ROLES} list={list} picked={roles} onChange={setRoles} idPrefix={panelId} />}
            <Notice tone="neutral">
              {t`orvanta never receives your ChatGPT sign-in. It asks the Codex CLI on this computer to do the work, the same way you would in a terminal.`}
            </Notice>
            <p className="text-[13px] text-muted">
              {t`Usage counts against your ChatGPT plan’s Codex limits, and images use them faster than text. For many images, an OpenAI API key bills per image instead.`}
            </p>
          </>
        )}
        {status?.found === true && !status.signedIn && (
          <CodexSignInSteps reason={status.error} asking={asking} onOpenTerminal={() => void terminal.run()} onCheck={check} />
        )}
        {status?.found === false && (
          <Notice tone="warn" title={t`The Codex CLI isn’t on this computer`}>
            {t`Install it from OpenAI’s instructions and sign in once, then check again. Or add an OpenAI API key instead.`}
          </Notice>
        )}
      </div>
      <SheetFooter>
        {manage ? (
          <>
            <Button type="outlined" color="neutral" disabled={asking} onClick={check}>
              {t`Check again`}
            </Button>
            {codex !== undefined && (
              <Button type="text" danger className="ml-auto" onClick={() => sheets.openRemove(codex, panelId)}>
                {t`Remove…`}
              </Button>
            )}
          </>
        ) : (
          <>
            <Button loading={add.busy} disabled={!signedIn} onClick={() => void add.run()}>
              {t`Use Codex`}
            </Button>
            <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
              {t`Cancel`}
            </Button>
          </>
        )}
      </SheetFooter>
    </div>
  );
}

/** The CLI found (or not): its version, where it is and whether it's signed in. */
function CodexCard({ status, mono }: { status: CodexStatus; mono: string | undefined }) {
  const { t } = useLingui();
  const plan = status.plan ?? '';
  const version = codexVersion(status.version ?? null);
  let badge: { tone: 'ok' | 'warn' | 'bad'; text: string };
  if (!status.found) badge = { tone: 'bad', text: t`Not found` };
  else if (!status.signedIn) badge = { tone: 'warn', text: t`Not signed in` };
  else badge = { tone: 'ok', text: plan !== '' ? `ChatGPT ${plan.charAt(0).toUpperCase()}${plan.slice(1)}` : t`Signed in` };
  return (
    <div className="flex items-center gap-3 rounded-lg border border-border px-4 py-3">
      <ProviderMono mono={mono} size={32} />
      <div className="min-w-0 flex-1">
        <p className="text-sm font-semibold">{version !== '' ? `Codex CLI · ${version}` : 'Codex CLI'}</p>
        <p className="truncate font-mono text-[12px] text-muted">{status.path ?? t`Not found on PATH`}</p>
      </div>
      <Badge tone={badge.tone}>{badge.text}</Badge>
    </div>
  );
}

function CodexLimits({ limits }: { limits: NonNullable<CodexStatus['limits']> }) {
  const { t } = useLingui();
  const used = Math.round(limits.usedPercent);
  let limitText: string;
  if (limits.windowMins !== null) {
    const hours = Math.round(limits.windowMins / 60);
    limitText = t`${used}% of the ${hours}-hour limit used`;
  } else limitText = t`${used}% of the current limit used`;
  if (limits.resetsAt !== null) {
    const time = timeText(limits.resetsAt);
    limitText += ` · ${t`resets at ${time}`}`;
  }
  return (
    <section className="flex flex-col gap-1.5">
      <SectionTitle note={t`As Codex reports them · just now`}>{t`Plan limits`}</SectionTitle>
      <div
        role="progressbar"
        aria-label={t`Plan limit used`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.min(100, Math.round(limits.usedPercent))}
        className="h-2 overflow-hidden rounded-full bg-sunk"
      >
        <div className="h-full bg-accent" style={{ width: `${Math.min(100, Math.max(0, limits.usedPercent))}%` }} />
      </div>
      <p className="text-[13px] text-muted">{limitText}</p>
    </section>
  );
}

/** The CLI is there but not signed in: the person signs in to Codex themselves. */
function CodexSignInSteps({
  reason,
  asking,
  onOpenTerminal,
  onCheck,
}: {
  reason: string | null;
  asking: boolean;
  onOpenTerminal: () => void;
  onCheck: () => void;
}) {
  const { t } = useLingui();
  return (
    <>
      <Notice tone="warn" title={t`Codex isn’t signed in`}>
        {`${reason !== null && reason !== '' ? `${reason} ` : ''}${t`Sign in to Codex once in a terminal, then check again. orvanta doesn’t handle the sign-in.`}`}
      </Notice>
      <pre className="rounded-lg bg-sunk p-3 font-mono text-[13px]">
        <code>codex login</code>
      </pre>
      <div className="flex flex-wrap gap-2">
        <Button type="outlined" color="neutral" onClick={onOpenTerminal}>
          {t`Open a terminal`}
        </Button>
        <Button type="outlined" color="neutral" disabled={asking} onClick={onCheck}>
          {t`Check again`}
        </Button>
      </div>
      <p className="text-[13px] text-muted">
        {t`Not using ChatGPT? Codex also works with an OpenAI API key, but then adding that key here directly is simpler.`}
      </p>
    </>
  );
}
