// What the sign-in screen does: its mode, the form's entries and their problems, the one step
// (a form's or Google's) that runs at a time, and the reset link it was given.
import { t } from '@lingui/core/macro';
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';

import { registerAccount, requestPasswordReset, resetPassword, signInWithGoogle, signInWithPassword } from '../account/auth';
import { dismissDeepLink, pendingDeepLink, type PendingLink } from '../account/deepLinks';
import type { AccountSession } from '../account/session';
import { useLatest } from '../lib/useLatest';
import { FIELDS_OF, fieldProblem, readFailure, type FieldErrors, type FieldName, type SignInMode } from './signInModes';
import { useRetryWait } from './useRetryWait';

export const RESET_LINK_LIFETIME_MS = 3_600_000;

interface Operation {
  kind: 'form' | 'google';
  controller: AbortController;
}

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

export function useSignInFlow(link: PendingLink | null, onSignedIn: (session: AccountSession) => void) {
  const [mode, setMode] = useState<SignInMode>('signin');
  const [resetToken, setResetToken] = useState<string | null>(null);
  const [running, setRunning] = useState<Operation['kind'] | null>(null);
  const operation = useRef<Operation | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const fields = useSignInFields();
  const { values, onValue, setFieldErrors, refs, refOf } = fields;
  const { retrySeconds, waiting, waitSeconds } = useRetryWait();
  // Every change of mode starts the form afresh (passwords hidden again).
  const [formRound, setFormRound] = useState(0);
  const taken = useRef<PendingLink | null>(null);
  const signedIn = useLatest(onSignedIn);
  const { password: setPassword, confirmation: setConfirmation } = onValue;

  const changeMode = useCallback(
    (next: SignInMode) => {
      operation.current?.controller.abort();
      operation.current = null;
      setRunning(null);
      setFormError(null);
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
    [setFieldErrors, setPassword, setConfirmation],
  );

  // Work still running when the screen goes away ends without a word.
  useEffect(() => () => operation.current?.controller.abort(), []);

  useEffect(() => {
    if (link === null || link !== pendingDeepLink() || link === taken.current) return;
    if (link.kind === 'unavailable') {
      dismissDeepLink(link);
      // The link comes from the page's link store, outside React: taking it is this effect's job.
      // eslint-disable-next-line react-hooks/set-state-in-effect
      setFormError(t`Desktop links are unavailable. Restart the app and open your link again.`);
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

  const start = (kind: Operation['kind']): Operation => {
    const op: Operation = { kind, controller: new AbortController() };
    operation.current = op;
    setRunning(kind);
    setFormError(null);
    return op;
  };

  const finish = (op: Operation) => {
    if (operation.current === op) {
      operation.current = null;
      setRunning(null);
    }
  };

  const succeed = (op: Operation, session: AccountSession) => {
    finish(op);
    changeMode('signin');
    signedIn.current(session);
  };

  const fail = (e: unknown, google: boolean) => {
    const failure = readFailure(e, google);
    if (failure.kind === 'invalid-link') changeMode('invalid');
    else if (failure.kind === 'weak-password') {
      setFieldErrors((errors) => ({ ...errors, password: failure.text }));
      refs.passwordRef.current?.focus();
    } else {
      if (failure.kind === 'wait') waitSeconds(failure.seconds);
      setFormError(failure.text);
    }
  };

  // Runs one step; a step started after it, or a change of mode, silences it.
  const runStep = async (kind: Operation['kind'], step: (signal: AbortSignal) => Promise<StepEnd>) => {
    const op = start(kind);
    const { signal } = op.controller;
    try {
      const end = await step(signal);
      if (signal.aborted || end === null) return;
      if ('session' in end) succeed(op, end.session);
      else {
        finish(op);
        changeMode(end.mode);
      }
    } catch (failure) {
      if (signal.aborted) return;
      finish(op);
      fail(failure, kind === 'google');
    } finally {
      finish(op);
    }
  };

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

  return { mode, changeMode, running, busy: running !== null, waiting, retrySeconds, formError, formRound, fields, onBlur, submit, google };
}
