// The plan sign-in sheet: orvanta runs the sign-in, the person finishes it in the browser, and
// this sheet follows the flow's events until it is done or stops.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useRef, useState } from 'react';

import { Input } from '../components/form/Input';
import { Badge } from '../components/ui/Badge';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { Spinner } from '../components/ui/Spinner';
import { openUrl } from '../lib/opener';
import { useProjectPanels } from '../panels/ProjectPanels';
import { SheetFooter } from '../panels/PanelFooters';
import { providerErrorText, providersApi, providerStore, subscribeSignIn, useProviderList, type SignInEvent } from './client';
import { InfoRow, InfoTable } from './InfoTable';
import { isSafeUrl, signInErrorText, signInRow, signInStep, storeName, unofficialNote, type SignInProgress } from './texts';

interface Follow {
  flow: string | null;
  /** Events of this sheet's provider that came before the flow id was known. */
  early: SignInEvent[];
  subscribed: Promise<() => void> | null;
  closed: boolean;
}

export function SignInSheet({ panelId, parentId, kind, name }: { panelId: string; parentId?: string | undefined; kind: string; name: string }) {
  const { t } = useLingui();
  const { close } = useProjectPanels();
  const { list } = useProviderList();
  const row = signInRow(list, kind);
  const host = row?.host ?? '';
  const hostName = host !== '' ? host : name;
  const note = row === undefined ? '' : unofficialNote(row);
  const [progress, setProgress] = useState<SignInProgress>({ state: 'intro' });
  const [answer, setAnswer] = useState('');
  const [answerError, setAnswerError] = useState('');
  const [copied, setCopied] = useState(false);
  const follow = useRef<Follow>({ flow: null, early: [], subscribed: null, closed: false });
  const opened = useRef(new Set<string>());

  // Subscribed from the start, so no event of the flow can come before the sheet listens.
  useEffect(() => {
    const f = follow.current;
    f.closed = false;
    f.subscribed = subscribeSignIn((event) => {
      if (f.flow === null) {
        if (event.provider === kind) f.early.push(event);
      } else if (event.flow === f.flow) setProgress((p) => signInStep(p, event));
    });
    return () => {
      f.closed = true;
      void f.subscribed?.then((end) => end()).catch(() => undefined);
      if (f.flow !== null) providersApi.signInCancel(f.flow).catch(() => undefined);
      f.flow = null;
    };
  }, [kind]);

  useEffect(() => {
    if (progress.state === 'waiting' && progress.url !== '' && isSafeUrl(progress.url) && !opened.current.has(progress.url)) {
      opened.current.add(progress.url);
      openUrl(progress.url).catch(() => undefined);
    }
    if (progress.state === 'done' || progress.state === 'error') follow.current.flow = null;
    if (progress.state === 'done') {
      void providerStore.refresh();
      close(parentId ?? panelId);
    }
  }, [progress, close, parentId, panelId]);

  const start = async () => {
    const f = follow.current;
    setProgress({ state: 'starting' });
    opened.current.clear();
    try {
      await f.subscribed;
      const { flow } = await providersApi.signInStart(kind);
      if (f.closed) {
        providersApi.signInCancel(flow).catch(() => undefined);
        return;
      }
      f.flow = flow;
      const early = f.early.filter((event) => event.flow === flow);
      f.early = [];
      setProgress((p) => early.reduce(signInStep, p));
    } catch (e) {
      if (!f.closed) setProgress({ state: 'error', code: 'failed', message: providerErrorText(e) });
    }
  };

  const cancel = () => {
    const flow = follow.current.flow;
    follow.current.flow = null;
    if (flow !== null) providersApi.signInCancel(flow).catch(() => undefined);
    close(panelId);
  };

  const send = async (promptId: string) => {
    const flow = follow.current.flow;
    const value = answer.trim();
    if (value === '') {
      setAnswerError(t`Paste the code from the browser.`);
      return;
    }
    setAnswer('');
    setAnswerError('');
    setProgress((p) => (p.state === 'waiting' ? { ...p, prompt: null, progress: t`Checking the code…` } : p));
    if (flow === null) return;
    try {
      await providersApi.signInInput(flow, promptId, value);
    } catch (e) {
      setAnswerError(providerErrorText(e));
    }
  };

  const store = storeName(list) ?? t`The credential store`;
  const running = progress.state === 'starting' || progress.state === 'waiting';
  const waiting = progress.state === 'waiting' ? progress : null;

  return (
    <div className="flex min-h-full flex-col">
      <div className="flex flex-col gap-4 p-5">
        {progress.state === 'intro' && (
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
        )}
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
          <div className="flex flex-col gap-2">
            <p className="text-sm">{t`If the browser can’t return to orvanta, ${hostName} shows a code instead. Paste it here.`}</p>
            <Input
              id={`${panelId}-answer`}
              type={waiting.prompt.secret ? 'password' : 'text'}
              autoComplete="off"
              spellCheck={false}
              label={waiting.prompt.message !== '' ? waiting.prompt.message : t`Code from the browser`}
              placeholder={waiting.prompt.placeholder !== '' ? waiting.prompt.placeholder : t`Paste the code`}
              description={t`Asked by the provider’s sign-in; orvanta doesn’t keep it.`}
              error={answerError}
              value={answer}
              onChange={(e) => {
                setAnswer(e.target.value);
                setAnswerError('');
              }}
            />
            <div>
              <Button onClick={() => waiting.prompt !== null && void send(waiting.prompt.id)}>{t`Continue`}</Button>
            </div>
          </div>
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
            <Button onClick={() => void start()}>{t`Continue in browser`}</Button>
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
            <Button onClick={() => void start()}>{t`Try again`}</Button>
            <Button type="outlined" color="neutral" onClick={() => close(panelId)}>
              {t`Close`}
            </Button>
          </>
        )}
      </SheetFooter>
    </div>
  );
}
