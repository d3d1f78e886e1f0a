// The plan sign-in sheet: orvanta runs the sign-in, the person finishes it in the browser, and
// this sheet follows the flow's events until it is done or stops.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useState } from 'react';

import { Input } from '../components/form/Input';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Spinner } from '../components/ui/Spinner';
import { openUrl } from '../lib/opener';
import { useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import { providerStore, useProviderList } from './client';
import { InfoRow, InfoTable } from './InfoTable';
import { isSafeUrl, signInErrorText, signInRow, storeName, unofficialNote, type SignInPrompt } from './texts';
import { usePlanSignIn, type PlanSignIn } from './usePlanSignIn';

export function SignInSheet({ panelId, parentId, kind, name }: { panelId: string; parentId?: string | undefined; kind: string; name: string }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { list } = useProviderList();
  const row = signInRow(list, kind);
  const host = row?.host ?? '';
  const hostName = host !== '' ? host : name;
  const note = row === undefined ? '' : unofficialNote(row);
  const flow = usePlanSignIn(kind);
  const { progress } = flow;
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    if (progress.state === 'done') {
      void providerStore.refresh();
      close(parentId ?? panelId);
    }
  }, [progress, close, parentId, panelId]);

  const cancel = () => {
    flow.cancel();
    close(panelId);
  };

  const store = storeName(list) ?? t`The credential store`;
  const running = progress.state === 'starting' || progress.state === 'waiting';
  const waiting = progress.state === 'waiting' ? progress : null;

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        {progress.state === 'intro' && <SignInIntro hostName={hostName} note={note} store={store} />}
        {running && (waiting === null || waiting.code === '') && (
          <div className="flex flex-col gap-2" role="status">
            <p className="flex items-center gap-2 text-sm font-semibold">
              <Spinner className="size-4" />
              {progress.state === 'starting' ? t`Starting the sign-in…` : t`Waiting for ${hostName}`}
            </p>
            <p className="text-sm text-muted">
              {waiting !== null && waiting.instructions !== '' ? waiting.instructions : t`Finish signing in in your browser, then come back. This sheet updates by itself.`}
            </p>
            <div>
              <Button type="outlined" color="neutral" size="small" disabled={waiting === null || !isSafeUrl(waiting.url)} onClick={() => waiting !== null && void openUrl(waiting.url)}>
                {t`Open the page again`}
              </Button>
            </div>
          </div>
        )}
        {waiting !== null && waiting.code !== '' && (
          <div className="flex flex-col gap-2">
            <p className="text-sm">{waiting.instructions !== '' ? waiting.instructions : t`Enter this code on ${hostName}`}</p>
            <p aria-label={t`Sign-in code`} className="font-mono text-2xl font-semibold tracking-[0.2em]">
              {waiting.code}
            </p>
            <div className="flex flex-wrap gap-2">
              <Button
                type="outlined"
                color="neutral"
                size="small"
                onClick={() => {
                  navigator.clipboard
                    ?.writeText(waiting.code)
                    .then(() => setCopied(true))
                    .catch(() => undefined);
                }}
              >
                {copied ? t`Copied` : t`Copy code`}
              </Button>
              <Button type="outlined" color="neutral" size="small" disabled={!isSafeUrl(waiting.url)} onClick={() => void openUrl(waiting.url)}>
                {t`Open the page`}
              </Button>
            </div>
            <p className="flex items-center gap-2 text-sm text-muted">
              <Spinner className="size-4" />
              {t`Waiting for you to approve`}
            </p>
          </div>
        )}
        {waiting?.prompt !== null && waiting?.prompt !== undefined && (
          <SignInAnswer panelId={panelId} hostName={hostName} prompt={waiting.prompt} flow={flow} />
        )}
        {waiting !== null && waiting.progress !== '' && <p className="text-sm text-muted">{waiting.progress}</p>}
        {progress.state === 'error' && (
          <Notice tone="bad" title={t`Not signed in`}>
            {signInErrorText(progress.code, progress.message, host)}
          </Notice>
        )}
        {running && <p className="text-[13px] text-muted">{t`Cancel stops the sign-in. Nothing is saved until the provider confirms it.`}</p>}
      </div>
      <SheetFooter>
        {progress.state === 'intro' && (
          <>
            <Button onClick={() => void flow.start()}>{t`Continue in browser`}</Button>
            <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
              {t`Cancel`}
            </Button>
          </>
        )}
        {running && (
          <Button type="outlined" color="neutral" onClick={cancel}>
            {t`Cancel sign-in`}
          </Button>
        )}
        {progress.state === 'error' && (
          <>
            <Button onClick={() => void flow.start()}>{t`Try again`}</Button>
            <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
              {t`Close`}
            </Button>
          </>
        )}
      </SheetFooter>
    </div>
  );
}

/** What the sheet says before the sign-in starts. */
function SignInIntro({ hostName, note, store }: { hostName: string; note: string; store: string }) {
  const { t } = useLingui();
  return (
    <>
      <p data-panel-focus tabIndex={-1} className="text-sm text-muted outline-none">
        {t`Sign in with your plan on ${hostName} · agent work only`}
      </p>
      {note !== '' && (
        <Notice tone="warn" title={t`Unofficial sign-in`}>
          {note}
        </Notice>
      )}
      <p className="text-sm">{t`${hostName} opens in your browser. Sign in there and approve orvanta; this sheet updates by itself.`}</p>
      <InfoTable>
        <InfoRow label={t`Can do`} note={t`The orvanta agent runs on your plan. Images need an API key or Codex.`}>
          <Badge>{t`Agent`}</Badge>
        </InfoRow>
        <InfoRow label={t`Usage`}>{t`Counts against your plan’s limits`}</InfoRow>
        <InfoRow label={t`Stored`} note={t`Renewed automatically · this computer only`}>
          {store}
        </InfoRow>
      </InfoTable>
    </>
  );
}

/** The code the provider asks for when the browser can't come back to orvanta. */
function SignInAnswer({ panelId, hostName, prompt, flow }: { panelId: string; hostName: string; prompt: SignInPrompt; flow: PlanSignIn }) {
  const { t } = useLingui();
  return (
    <div className="flex flex-col gap-2">
      <p className="text-sm">{t`If the browser can’t return to orvanta, ${hostName} shows a code instead. Paste it here.`}</p>
      <Input
        id={`${panelId}-answer`}
        type={prompt.secret ? 'password' : 'text'}
        autoComplete="off"
        spellCheck={false}
        label={prompt.message !== '' ? prompt.message : t`Code from the browser`}
        placeholder={prompt.placeholder !== '' ? prompt.placeholder : t`Paste the code`}
        description={t`Asked by the provider’s sign-in; orvanta doesn’t keep it.`}
        error={flow.answerError}
        value={flow.answer}
        onChange={(e) => flow.setAnswer(e.target.value)}
      />
      <div>
        <Button onClick={() => void flow.send(prompt.id)}>{t`Continue`}</Button>
      </div>
    </div>
  );
}
