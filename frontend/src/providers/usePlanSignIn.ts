// A plan sign-in's flow as the sheet follows it: started by orvanta, finished by the person in the
// browser, told by the flow's events until it is done or stops.
import { useLingui } from '@lingui/react/macro';
import { useEffect, useRef, useState } from 'react';

import { holdUntilAborted } from '../lib/abort';
import { openUrl } from '../lib/opener';
import { useAction } from '../lib/useAction';
import { useRequest } from '../lib/useRequest';
import { providerErrorText, providersApi, subscribeSignIn, type SignInEvent } from './client';
import { isSafeUrl, signInStep, type SignInProgress } from './texts';

interface Follow {
  flow: string | null;
  /** Events of this sheet's provider that came before the flow id was known. */
  early: SignInEvent[];
  subscribed: Promise<() => void> | null;
  closed: boolean;
}

export interface PlanSignIn {
  progress: SignInProgress;
  /** Starts the sign-in (again after a failure). */
  start: () => Promise<void>;
  /** Stops a running sign-in. */
  cancel: () => void;
  /** The code the person pastes when the browser can't come back to orvanta. */
  answer: string;
  setAnswer: (value: string) => void;
  answerError: string;
  send: (promptId: string) => Promise<void>;
}

export function usePlanSignIn(kind: string): PlanSignIn {
  const { t } = useLingui();
  const [progress, setProgress] = useState<SignInProgress>({ state: 'intro' });
  const [answer, setAnswerText] = useState('');
  const [answerMissing, setAnswerMissing] = useState('');
  const follow = useRef<Follow>({ flow: null, early: [], subscribed: null, closed: false });
  const opened = useRef(new Set<string>());

  // Subscribed from the start, so no event of the flow can come before the sheet listens; held
  // while the sheet is there for this provider, and a flow still running then is cancelled.
  useRequest(kind, (signal) => {
    const f = follow.current;
    f.closed = false;
    signal.addEventListener('abort', () => {
      f.closed = true;
      if (f.flow !== null) providersApi.signInCancel(f.flow).catch(() => undefined);
      f.flow = null;
    });
    f.subscribed = subscribeSignIn((event) => {
      if (f.flow === null) {
        if (event.provider === kind) f.early.push(event);
      } else if (event.flow === f.flow) setProgress((p) => signInStep(p, event));
    });
    return holdUntilAborted(f.subscribed, signal);
  });

  useEffect(() => {
    if (progress.state === 'waiting' && progress.url !== '' && isSafeUrl(progress.url) && !opened.current.has(progress.url)) {
      opened.current.add(progress.url);
      openUrl(progress.url).catch(() => undefined);
    }
    if (progress.state === 'done' || progress.state === 'error') follow.current.flow = null;
  }, [progress]);

  // A failure to start is the flow's own error: the sheet shows it where the flow's events would.
  const begin = useAction(async () => {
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
  });

  // Answers may go out side by side (a new prompt while the last answer is on its way); a failure
  // stays until the person types or sends again, and takes the place of what was said before.
  const input = useAction(
    async (flow: string, promptId: string, value: string) => {
      try {
        await providersApi.signInInput(flow, promptId, value);
      } catch (e) {
        setAnswerMissing('');
        throw e;
      }
    },
    { overlap: true },
  );

  const start = async () => {
    await begin.run();
  };

  const cancel = () => {
    const flow = follow.current.flow;
    follow.current.flow = null;
    if (flow !== null) providersApi.signInCancel(flow).catch(() => undefined);
  };

  const setAnswer = (value: string) => {
    setAnswerText(value);
    setAnswerMissing('');
    input.reset();
  };

  const send = async (promptId: string) => {
    const flow = follow.current.flow;
    const value = answer.trim();
    if (value === '') {
      setAnswerMissing(t`Paste the code from the browser.`);
      return;
    }
    setAnswerText('');
    setAnswerMissing('');
    input.reset();
    setProgress((p) => (p.state === 'waiting' ? { ...p, prompt: null, progress: t`Checking the code…` } : p));
    if (flow === null) return;
    await input.run(flow, promptId, value);
  };

  const answerError = answerMissing !== '' ? answerMissing : input.error !== null ? providerErrorText(input.error) : '';
  return { progress, start, cancel, answer, setAnswer, answerError, send };
}
