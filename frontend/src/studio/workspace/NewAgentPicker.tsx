// Choosing the next agent of a session: the orvanta agent, an agent program found on this
// computer, or a plain terminal, with an optional first message.
import { useLingui } from '@lingui/react/macro';
import { RefreshCw } from 'lucide-react';
import { useId, useState } from 'react';

import { Button } from '../../components/ui/Button';
import { openUrl } from '../../lib/opener';
import { sessionRelativeTime, type DetectedCli } from '../../sessions/client';
import { formatList, readLastCli, useDetection } from '../../sessions/detection';
import { AgentTile } from '../../sessions/detectionUi';
import { AgentChoiceList, type Choice, type PickedKind } from './AgentChoiceList';
import type { OwnAgentChoices } from './agentChoices';

export const FIRST_MESSAGE_MAX = 4000;

export type { PickedKind } from './AgentChoiceList';

/** The choice shown selected before the person picks one. */
export function preselect(ownAvailable: boolean, found: readonly DetectedCli[], lastCli: string | null): PickedKind {
  if (ownAvailable) return 'orvanta';
  if (lastCli !== null && found.some((c) => c.id === lastCli)) return lastCli;
  return found[0]?.id ?? 'terminal';
}

export interface NewAgentPickerProps {
  projectName: string;
  ownChoices: OwnAgentChoices;
  busy: boolean;
  error: string;
  onStart: (kind: PickedKind, message: string) => void;
  onSetUpProviders: () => void;
}

export function NewAgentPicker({ projectName, ownChoices, busy, error, onStart, onSetUpProviders }: NewAgentPickerProps) {
  const { t } = useLingui();
  const detection = useDetection();
  const [picked, setPicked] = useState<PickedKind | null>(null);
  const [message, setMessage] = useState('');
  const [lastCli] = useState(readLastCli);
  const messageId = useId();

  const found = detection.found;
  const ownAvailable = ownChoices !== null && ownChoices.length > 0;
  const choices: Choice[] = [
    ...(ownAvailable ? [{ kind: 'orvanta' } as Choice] : []),
    ...found.map((cli) => ({ kind: cli.id, cli })),
    { kind: 'terminal' },
  ];
  const current: PickedKind =
    picked !== null && choices.some((c) => c.kind === picked) ? picked : preselect(ownAvailable, found, lastCli);
  const currentCli = found.find((c) => c.id === current) ?? null;
  const shell = detection.result?.shell || t`a shell`;
  const cliName = currentCli?.name ?? '';

  const start = () => {
    if (busy) return;
    onStart(current, current === 'terminal' ? '' : message);
  };

  const startLabel =
    current === 'terminal'
      ? t`Open terminal`
      : current === 'orvanta'
        ? t`Start orvanta agent`
        : currentCli !== null
          ? t`Start ${cliName}`
          : t`Start agent`;

  const checkedWhen = detection.checkedAt === null ? '' : sessionRelativeTime(detection.checkedAt);
  const checked = detection.seen.length;
  const total = detection.total ?? 0;
  const catalog = detection.result?.clis ?? [];
  const missing = catalog.filter((c) => !c.found);
  const notFound = formatList(missing.map((c) => c.name));

  return (
    <div data-testid="agent-picker" className="mx-auto flex w-full max-w-[560px] flex-col gap-4 overflow-y-auto px-6 py-8">
      <div>
        <h2 className="text-[17px] font-semibold">{t`New agent`}</h2>
        <p className="text-muted">{t`Choose an agent for this session`}</p>
      </div>

      <div className="flex items-center gap-2 text-[13px] text-muted">
        <span className="min-w-0 flex-1" aria-live="polite">
          {detection.scanning
            ? t`Looking for agent CLIs on this computer… ${checked} of ${total} checked`
            : detection.error !== ''
              ? detection.error
              : detection.result === null
                ? ''
                : found.length > 0
                  ? t`Found on this computer · checked ${checkedWhen}`
                  : t`None found on this computer · checked ${checkedWhen}`}
        </span>
        <Button type="text" size="small" icon={<RefreshCw size={13} aria-hidden />} disabled={detection.scanning} onClick={detection.rescan}>
          {t`Rescan`}
        </Button>
      </div>

      <AgentChoiceList
        current={current}
        choices={choices}
        ownChoices={ownChoices}
        lastCli={lastCli}
        shell={shell}
        onPick={setPicked}
        onStart={start}
        onSetUpProviders={onSetUpProviders}
      />

      {detection.result !== null && found.length === 0 && (
        <NoneFound catalog={catalog} />
      )}
      {found.length > 0 && missing.length > 0 && (
        <p className="text-[12px] text-faint">{t`Not found: ${notFound}`}</p>
      )}

      {current !== 'terminal' && (
        <div className="flex flex-col gap-1">
          <label htmlFor={messageId} className="text-[13px] font-medium">
            {t`First message`} <span className="font-normal text-faint">{t`optional`}</span>
          </label>
          <textarea
            id={messageId}
            value={message}
            maxLength={FIRST_MESSAGE_MAX}
            rows={3}
            placeholder={t`What should it work on? It gets ${projectName}’s brand context either way.`}
            onChange={(e) => setMessage(e.target.value.slice(0, FIRST_MESSAGE_MAX))}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                start();
              }
            }}
            className="resize-y rounded-md border border-border-strong bg-surface px-3 py-2 outline-none focus-visible:border-accent focus-visible:ring-[3px] focus-visible:ring-accent-soft"
          />
        </div>
      )}

      {error !== '' && (
        <p role="alert" className="text-[13px] text-bad">
          {error}
        </p>
      )}

      <div className="flex flex-wrap items-center gap-3">
        <Button loading={busy} disabled={busy || (current === 'orvanta' && !ownAvailable)} onClick={start}>
          {startLabel}
        </Button>
        <span className="text-[12px] text-faint">
          <kbd className="font-mono">Enter</kbd> {t`to start`} · <kbd className="font-mono">↑ ↓</kbd> {t`to choose`}
        </span>
      </div>
      <p className="text-[12px] text-muted">
        {current === 'orvanta'
          ? t`Runs in orvanta on your AI provider, in this session’s folder. For now it reads files there; running commands and writing files come next.`
          : t`Starts in this session’s folder with orvanta’s session instructions. The CLI uses its own sign-in; orvanta never sees your AI keys.`}
      </p>
    </div>
  );
}

function NoneFound({ catalog }: { catalog: DetectedCli[] }) {
  const { t } = useLingui();
  const lookedFor = formatList(catalog.map((c) => c.name));
  const guides = catalog.filter((c) => c.install !== null);
  const others = catalog.filter((c) => c.install === null);
  const alsoSupported = formatList(others.map((c) => c.name));
  return (
    <div className="rounded-lg border border-border bg-sunk px-4 py-3 text-[13px]">
      <div className="font-medium">{t`No agent CLIs found`}</div>
      <p className="text-muted">{t`orvanta looks on your PATH for ${lookedFor}.`}</p>
      {guides.length > 0 && (
        <ul className="my-2 flex flex-col gap-1">
          {guides.map((c) => (
            <li key={c.id} className="flex items-center gap-2">
              <AgentTile mono={c.mono} name={c.name} />
              <span className="flex-1">{c.name}</span>
              <Button type="text" size="small" onClick={() => void openUrl(c.install!).catch(() => undefined)}>
                {t`Install guide`}
              </Button>
            </li>
          ))}
        </ul>
      )}
      <p className="text-faint">{t`Links open each CLI’s own instructions in your browser. orvanta doesn’t install them or see your AI keys.`}</p>
      {others.length > 0 && <p className="text-faint">{t`Also supported: ${alsoSupported}.`}</p>}
    </div>
  );
}
