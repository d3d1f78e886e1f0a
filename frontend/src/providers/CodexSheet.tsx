// The Codex account sheet: orvanta only looks at the Codex CLI on this computer and uses its
// sign-in; the person signs in to Codex themselves in a terminal.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useState } from 'react';

import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Spinner } from '../components/ui/Spinner';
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
  const [status, setStatus] = useState<CodexStatus | null>(null);
  const [asking, setAsking] = useState(true);
  const [error, setError] = useState('');
  const [roles, setRoles] = useState<RoleName[]>(() => initialRoles(CODEX_ROLES, providerStore.get().list));
  const [adding, setAdding] = useState(false);

  // Asks the CLI; every state change happens once the answer is in.
  const [round, setRound] = useState(0);
  useEffect(() => {
    let current = true;
    providersApi
      .codexStatus()
      .then(
        (answer) => {
          if (!current) return;
          setStatus(answer);
          setError('');
        },
        (e: unknown) => {
          if (!current) return;
          setStatus(null);
          setError(providerErrorText(e));
        },
      )
      .finally(() => current && setAsking(false));
    return () => {
      current = false;
    };
  }, [round]);
  const check = () => {
    setAsking(true);
    setError('');
    setRound((n) => n + 1);
  };

  const use = async () => {
    if (adding) return;
    setAdding(true);
    setError('');
    try {
      const answer = await providersApi.addCodex(CODEX_ROLES.filter((r) => roles.includes(r)));
      providerStore.set(answer);
      closeAll();
    } catch (e) {
      setError(providerErrorText(e));
    } finally {
      setAdding(false);
    }
  };

  const signedIn = status?.found === true && status.signedIn;
  const plan = status?.plan ?? '';
  const version = codexVersion(status?.version ?? null);
  const limits = status?.limits ?? null;
  const codex = manage ? list?.providers.find((p) => p.id === 'codex') : undefined;

  let badge: { tone: 'ok' | 'warn' | 'bad'; text: string } | null = null;
  if (status !== null) {
    if (!status.found) badge = { tone: 'bad', text: t`Not found` };
    else if (!status.signedIn) badge = { tone: 'warn', text: t`Not signed in` };
    else badge = { tone: 'ok', text: plan !== '' ? `ChatGPT ${plan.charAt(0).toUpperCase()}${plan.slice(1)}` : t`Signed in` };
  }

  let limitText = '';
  if (limits !== null) {
    const used = Math.round(limits.usedPercent);
    if (limits.windowMins !== null) {
      const hours = Math.round(limits.windowMins / 60);
      limitText = t`${used}% of the ${hours}-hour limit used`;
    } else limitText = t`${used}% of the current limit used`;
    if (limits.resetsAt !== null) {
      const time = timeText(limits.resetsAt);
      limitText += ` · ${t`resets at ${time}`}`;
    }
  }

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
        {status !== null && (
          <div className="flex items-center gap-3 rounded-lg border border-border px-4 py-3">
            <ProviderMono mono={catalogRow(list, 'codex')?.mono} size={32} />
            <div className="min-w-0 flex-1">
              <p className="text-sm font-semibold">{version !== '' ? `Codex CLI · ${version}` : 'Codex CLI'}</p>
              <p className="truncate font-mono text-[12px] text-muted">{status.path ?? t`Not found on PATH`}</p>
            </div>
            {badge !== null && <Badge tone={badge.tone}>{badge.text}</Badge>}
          </div>
        )}
        {!asking && error !== '' && <Notice tone="bad">{error}</Notice>}
        {signedIn && (
          <>
            {limits !== null && (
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
            )}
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
          <>
            <Notice tone="warn" title={t`Codex isn’t signed in`}>
              {`${status.error !== null && status.error !== '' ? `${status.error} ` : ''}${t`Sign in to Codex once in a terminal, then check again. orvanta doesn’t handle the sign-in.`}`}
            </Notice>
            <pre className="rounded-lg bg-sunk p-3 font-mono text-[13px]">
              <code>codex login</code>
            </pre>
            <div className="flex flex-wrap gap-2">
              <Button
                type="outlined"
                color="neutral"
                onClick={() => {
                  providersApi.openTerminal().catch((e: unknown) => setError(providerErrorText(e)));
                }}
              >
                {t`Open a terminal`}
              </Button>
              <Button type="outlined" color="neutral" disabled={asking} onClick={check}>
                {t`Check again`}
              </Button>
            </div>
            <p className="text-[13px] text-muted">
              {t`Not using ChatGPT? Codex also works with an OpenAI API key, but then adding that key here directly is simpler.`}
            </p>
          </>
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
            <Button loading={adding} disabled={!signedIn} onClick={() => void use()}>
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
