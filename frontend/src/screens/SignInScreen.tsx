// The one screen through which the person gets an account session: sign-in with e-mail and
// password or with Google, account creation, recovery, and a new password from a reset link.
import { Trans, useLingui } from '@lingui/react/macro';
import { ArrowLeft } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';

import {
  registerAccount,
  requestPasswordReset,
  resetPassword,
  signInWithGoogle,
  signInWithPassword,
} from '../account/auth';
import { dismissDeepLink, pendingDeepLink, type PendingLink } from '../account/deepLinks';
import type { AccountSession } from '../account/session';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { SurfaceCard } from '../components/ui/SurfaceCard';
import { WordMark } from '../components/WordMark';
import { useLatest } from '../lib/useLatest';
import {
  GoogleMark,
  isNewPasswordMode,
  readFailure,
  MAX_EMAIL,
  SignInForm,
  SignInOutcome,
  type FieldErrors,
  type FieldName,
  type FormMode,
  type SignInMode,
} from './SignInParts';
import { useRetryWait } from './useRetryWait';

export type { SignInMode } from './SignInParts';



export const RESET_LINK_LIFETIME_MS = 3_600_000;
const EMAIL_FORM = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const MAX_PASSWORD = 512;

const FIELDS_OF: Partial<Record<SignInMode, FieldName[]>> = {
  create: ['email', 'password', 'confirmation'],
  reset: ['password', 'confirmation'],
  signin: ['email', 'password'],
  recover: ['email'],
};


interface Operation {
  kind: 'form' | 'google';
  controller: AbortController;
}

export interface SignInScreenProps {
  link: PendingLink | null;
  onSignedIn: (session: AccountSession) => void;
}

export function SignInScreen({ link, onSignedIn }: SignInScreenProps) {
  const { t } = useLingui();
  const [mode, setMode] = useState<SignInMode>('signin');
  const [resetToken, setResetToken] = useState<string | null>(null);
  const [running, setRunning] = useState<Operation['kind'] | null>(null);
  const operation = useRef<Operation | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>({});
  const { retrySeconds, waiting, waitSeconds } = useRetryWait();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  // Every change of mode starts the form afresh (passwords hidden again).
  const [formRound, setFormRound] = useState(0);
  const taken = useRef<PendingLink | null>(null);

  const heading = useRef<HTMLHeadingElement>(null);
  const emailRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);
  const confirmationRef = useRef<HTMLInputElement>(null);
  const signedIn = useLatest(onSignedIn);

  const busy = running !== null;

  const changeMode = useCallback((next: SignInMode) => {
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
  }, []);

  // The heading takes the focus when the screen appears and whenever the mode changes.
  useEffect(() => {
    heading.current?.focus();
  }, [mode]);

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
  }, [link, changeMode, t]);

  // A reset link can be used for an hour after it arrived.
  useEffect(() => {
    if (resetToken === null) return;
    const timer = setTimeout(() => changeMode('invalid'), RESET_LINK_LIFETIME_MS);
    return () => clearTimeout(timer);
  }, [resetToken, changeMode]);

  const checkField = (field: FieldName): string | undefined => {
    if (field === 'email') {
      const trimmed = email.trim();
      return EMAIL_FORM.test(trimmed) && trimmed.length <= MAX_EMAIL ? undefined : t`Enter a valid email address.`;
    }
    if (field === 'confirmation') {
      return confirmation !== '' && confirmation === password ? undefined : t`Passwords do not match.`;
    }
    if (password === '') return t`Enter your password.`;
    if (isNewPasswordMode(mode)) {
      const length = [...password].length;
      return length >= 8 && length <= 128 ? undefined : t`Use 8 to 128 characters.`;
    }
    return password.length > MAX_PASSWORD ? t`Password is too long.` : undefined;
  };

  const onBlur = (field: FieldName) => () => {
    setFieldErrors((errors) => ({ ...errors, [field]: checkField(field) }));
  };

  const refOf = (field: FieldName) => (field === 'email' ? emailRef : field === 'password' ? passwordRef : confirmationRef);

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
      passwordRef.current?.focus();
    } else {
      if (failure.kind === 'wait') waitSeconds(failure.seconds);
      setFormError(failure.text);
    }
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (operation.current !== null || waiting) return;
    const fields = FIELDS_OF[mode] ?? [];
    const errors: FieldErrors = {};
    for (const field of fields) {
      const error = checkField(field);
      if (error !== undefined) errors[field] = error;
    }
    setFieldErrors(errors);
    const firstFailing = fields.find((field) => errors[field] !== undefined);
    if (firstFailing !== undefined) {
      refOf(firstFailing).current?.focus();
      return;
    }

    const op = start('form');
    const { signal } = op.controller;
    const address = email.trim();
    try {
      if (mode === 'signin') {
        const session = await signInWithPassword(address, password, signal);
        if (signal.aborted) return;
        succeed(op, session);
      } else if (mode === 'create') {
        await registerAccount(address, password, signal);
        if (signal.aborted) return;
        let session: AccountSession;
        try {
          session = await signInWithPassword(address, password, signal);
        } catch {
          if (signal.aborted) return;
          finish(op);
          changeMode('created');
          return;
        }
        if (signal.aborted) return;
        succeed(op, session);
      } else if (mode === 'recover') {
        await requestPasswordReset(address, signal);
        if (signal.aborted) return;
        finish(op);
        changeMode('check');
      } else if (mode === 'reset' && resetToken !== null) {
        await resetPassword(resetToken, password, signal);
        if (signal.aborted) return;
        finish(op);
        changeMode('reset-success');
      }
    } catch (failure) {
      if (signal.aborted) return;
      finish(op);
      fail(failure, false);
    } finally {
      finish(op);
    }
  };

  const google = async () => {
    if (operation.current !== null || waiting) return;
    const op = start('google');
    const { signal } = op.controller;
    try {
      const session = await signInWithGoogle(signal);
      if (signal.aborted) return;
      succeed(op, session);
    } catch (failure) {
      if (signal.aborted) return;
      finish(op);
      fail(failure, true);
    } finally {
      finish(op);
    }
  };

  const headings: Record<SignInMode, string> = {
    signin: t`Sign in`,
    create: t`Create account`,
    recover: t`Recover access`,
    check: t`Check your email`,
    created: t`Account created`,
    reset: t`Choose a new password`,
    'reset-success': t`Password updated`,
    invalid: t`This link is no longer valid`,
  };

  const showsForm = mode === 'signin' || mode === 'create' || mode === 'recover' || mode === 'reset';
  const showsGoogle = mode === 'signin' || mode === 'create';
  const formRunning = running === 'form';

  const showsBack = mode === 'create' || mode === 'recover' || mode === 'reset' || busy;
  const backLabel =
    mode === 'signin' ? t`Cancel` : busy || mode === 'reset' ? t`Cancel and return to sign in` : t`Back to sign in`;

  return (
    <main className="flex min-h-screen justify-center p-4" style={{ paddingTop: 'max(16px, calc(50vh - 288px))' }}>
      <SurfaceCard
        role="region"
        aria-labelledby="auth-heading"
        className="flex h-fit w-full max-w-[400px] flex-col gap-4 p-6 sm:p-8"
      >
        <WordMark size={22} />
        <h1 id="auth-heading" ref={heading} tabIndex={-1} className="-mb-2 text-xl font-semibold leading-tight outline-none">
          {headings[mode]}
        </h1>
        {mode === 'signin' && <p className="text-[13px] text-muted">{t`Sign in to continue to your marketing workspace.`}</p>}
        {mode === 'create' && (
          <p className="text-[13px] text-muted">{t`Create an account with your email and password. No email verification needed.`}</p>
        )}
        {mode === 'recover' && <p className="text-[13px] text-muted">{t`Enter your email to request a recovery link.`}</p>}

        {showsGoogle && (
          <>
            <Button
              type="outlined"
              color="neutral"
              block
              loading={running === 'google'}
              icon={<GoogleMark />}
              disabled={busy || waiting}
              onClick={() => void google()}
            >
              {running === 'google' ? t`Waiting for browser…` : t`Continue with Google`}
            </Button>
            <div className="flex items-center gap-3 text-[13px] text-muted">
              <span className="h-px flex-1 bg-border" />
              {t`or with email`}
              <span className="h-px flex-1 bg-border" />
            </div>
          </>
        )}

        {showsForm && (
          <SignInForm
            key={formRound}
            mode={mode as FormMode}
            values={{ email, password, confirmation }}
            onValue={{ email: setEmail, password: setPassword, confirmation: setConfirmation }}
            emailRef={emailRef}
            passwordRef={passwordRef}
            confirmationRef={confirmationRef}
            errors={fieldErrors}
            onBlur={onBlur}
            busy={busy}
            waiting={waiting}
            running={formRunning}
            onForgot={() => changeMode('recover')}
            onSubmit={(e) => void submit(e)}
          />
        )}

        <SignInOutcome mode={mode} onMode={changeMode} />

        {formError !== null && <Notice tone="bad">{formError}</Notice>}
        {waiting && (
          <p role="status" className="text-[13px] text-faint">
            <Trans>Try again in {retrySeconds} seconds.</Trans>
          </p>
        )}

        {mode === 'signin' && !busy && (
          <Button type="text" block onClick={() => changeMode('create')}>
            {t`Create an account`}
          </Button>
        )}
        {showsBack && (
          <Button
            type="text"
            color="neutral"
            block
            icon={<ArrowLeft aria-hidden className="size-4" />}
            onClick={() => changeMode('signin')}
          >
            {backLabel}
          </Button>
        )}
      </SurfaceCard>
    </main>
  );
}
