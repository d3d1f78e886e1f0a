// What the sign-in screen does: its mode, the form's entries and their problems, the one step
// (a form's or Google's) that runs at a time, and the reset link it was given.
import { t } from '@lingui/core/macro';
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';

import type { PendingLink } from '../account/deepLinks';
import {
  dismissDeepLink,
  pendingDeepLink,
  registerAccount,
  requestPasswordReset,
  resetPassword,
  signInWithGoogle,
  signInWithPassword,
} from '../account/front';
import type { AccountSession } from '../account/session';
import { useAction } from '../lib/useAction';
import { useLatest } from '../lib/useLatest';
import { FIELDS_OF, fieldProblem, readFailure, type FieldErrors, type FieldName, type SignInFailure, type SignInMode } from './signInModes';
import { useRetryWait } from './useRetryWait';

export const RESET_LINK_LIFETIME_MS = 3_600_000;

/** How a form's step ended: signed in, or on to another mode; null when there is nothing to do. */
type StepEnd = { session: AccountSession } | { mode: SignInMode } | null;

async function formStep(mode: SignInMode, address: string, password: string, resetToken: string | null, signal: AbortSignal): Promise<StepEnd> {
  if (mode === 'signin') return { session: await signInWithPassword(address, password, signal) };
  if (mode === 'create') {
    await registerAccount(address, password, signal);
    if (signal.aborted) return null;
    try {
      return { session: await signInWithPassword(address, password, signal) };
    } catch {
      return signal.aborted ? null : { mode: 'created' };
    }
  }
  if (mode === 'recover') {
    await requestPasswordReset(address, signal);
    return { mode: 'check' };
  }
  if (mode === 'reset' && resetToken !== null) {
    await resetPassword(resetToken, password, signal);
    return { mode: 'reset-success' };
  }
  return null;
}

/** The form's entries, their problems and the fields' elements. */
function useSignInFields() {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>({});
  const emailRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);
  const confirmationRef = useRef<HTMLInputElement>(null);
  const refOf = (field: FieldName) => (field === 'email' ? emailRef : field === 'password' ? passwordRef : confirmationRef);
  return {
    values: { email, password, confirmation },
    onValue: { email: setEmail, password: setPassword, confirmation: setConfirmation },
    fieldErrors,
    setFieldErrors,
    refs: { emailRef, passwordRef, confirmationRef },
    refOf,
  };
}

type StepKind = 'form' | 'google';

export function useSignInFlow(link: PendingLink | null, onSignedIn: (session: AccountSession) => void) {
  const [mode, setMode] = useState<SignInMode>('signin');
  const [resetToken, setResetToken] = useState<string | null>(null);
  const [kind, setKind] = useState<StepKind>('form');
  // The running step's own stop; a step started after it, or a change of mode, aborts it.
  const operation = useRef<AbortController | null>(null);
  const [linkNotice, setLinkNotice] = useState<string | null>(null);
  const fields = useSignInFields();
  const { values, onValue, setFieldErrors, refs, refOf } = fields;
  const { retrySeconds, waiting, waitSeconds } = useRetryWait();
  // Every change of mode starts the form afresh (passwords hidden again).
  const [formRound, setFormRound] = useState(0);
  const taken = useRef<PendingLink | null>(null);
  const signedIn = useLatest(onSignedIn);
  const { password: setPassword, confirmation: setConfirmation } = onValue;

  // One step at a time, with its own stop; it fails with what the screen makes of its failure.
  const step = useAction(async (stepKind: StepKind, work: (signal: AbortSignal) => Promise<void>) => {
    const controller = new AbortController();
    operation.current = controller;
    setKind(stepKind);
    setLinkNotice(null);
    try {
      await work(controller.signal);
    } finally {
      if (operation.current === controller) operation.current = null;
    }
  });
  const { cancel: dropStep } = step;

  const changeMode = useCallback(
    (next: SignInMode) => {
      operation.current?.abort();
      operation.current = null;
      dropStep();
      setLinkNotice(null);
      setFieldErrors({});
      setPassword('');
      setConfirmation('');
      setFormRound((n) => n + 1);
      setResetToken(null);
      if (taken.current !== null) {
        dismissDeepLink(taken.current);
        taken.current = null;
      }
      setMode(next);
    },
    [dropStep, setFieldErrors, setPassword, setConfirmation],
  );

  // Work still running when the screen goes away ends without a word.
  useEffect(() => () => operation.current?.abort(), []);

  useEffect(() => {
    if (link === null || link !== pendingDeepLink() || link === taken.current) return;
    if (link.kind === 'unavailable') {
      dismissDeepLink(link);
      // The link comes from the page's link store, outside React: taking it is this effect's job.
      // eslint-disable-next-line react-hooks/set-state-in-effect
      setLinkNotice(t`Desktop links are unavailable. Restart the app and open your link again.`);
      return;
    }
    changeMode(link.kind === 'invalid' ? 'invalid' : 'reset');
    taken.current = link;
    if (link.kind === 'reset-password') setResetToken(link.token);
  }, [link, changeMode]);

  // A reset link can be used for an hour after it arrived.
  useEffect(() => {
    if (resetToken === null) return;
    const timer = setTimeout(() => changeMode('invalid'), RESET_LINK_LIFETIME_MS);
    return () => clearTimeout(timer);
  }, [resetToken, changeMode]);

  const onBlur = (field: FieldName) => () => {
    setFieldErrors((errors) => ({ ...errors, [field]: fieldProblem(field, values, mode) }));
  };

  // What a failure does to the screen; what it says under the form comes from the step's error.
  const failed = (e: unknown, google: boolean): SignInFailure => {
    const failure = readFailure(e, google);
    if (failure.kind === 'invalid-link') changeMode('invalid');
    else if (failure.kind === 'weak-password') {
      setFieldErrors((errors) => ({ ...errors, password: failure.text }));
      refs.passwordRef.current?.focus();
    } else if (failure.kind === 'wait') waitSeconds(failure.seconds);
    return failure;
  };

  // Runs one step; a step started after it, or a change of mode, silences it.
  const runStep = (stepKind: StepKind, work: (signal: AbortSignal) => Promise<StepEnd>) =>
    step.run(stepKind, async (signal) => {
      try {
        const end = await work(signal);
        if (signal.aborted || end === null) return;
        operation.current = null;
        changeMode('session' in end ? 'signin' : end.mode);
        if ('session' in end) signedIn.current(end.session);
      } catch (e) {
        if (signal.aborted) return;
        operation.current = null;
        throw failed(e, stepKind === 'google');
      }
    });

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (operation.current !== null || waiting) return;
    const checked = FIELDS_OF[mode] ?? [];
    const errors: FieldErrors = {};
    for (const field of checked) {
      const error = fieldProblem(field, values, mode);
      if (error !== undefined) errors[field] = error;
    }
    setFieldErrors(errors);
    const firstFailing = checked.find((field) => errors[field] !== undefined);
    if (firstFailing !== undefined) {
      refOf(firstFailing).current?.focus();
      return;
    }
    const address = values.email.trim();
    await runStep('form', (signal) => formStep(mode, address, values.password, resetToken, signal));
  };

  const google = async () => {
    if (operation.current !== null || waiting) return;
    await runStep('google', async (signal) => ({ session: await signInWithGoogle(signal) }));
  };

  const failure = step.error as SignInFailure | null;
  const formError = linkNotice ?? (failure?.kind === 'message' || failure?.kind === 'wait' ? failure.text : null);
  const running = step.busy ? kind : null;
  return { mode, changeMode, running, busy: step.busy, waiting, retrySeconds, formError, formRound, fields, onBlur, submit, google };
}
