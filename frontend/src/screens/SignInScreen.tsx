// The one screen through which the person gets an account session: sign-in with e-mail and
// password or with Google, account creation, recovery, and a new password from a reset link.
import { Trans, useLingui } from '@lingui/react/macro';
import { ArrowLeft, Eye, EyeOff, Mail } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';

import {
  AuthError,
  registerAccount,
  requestPasswordReset,
  resetPassword,
  signInWithGoogle,
  signInWithPassword,
} from '../account/auth';
import { dismissDeepLink, pendingDeepLink, type PendingLink } from '../account/deepLinks';
import type { AccountSession } from '../account/session';
import { Input } from '../components/form/Input';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { SurfaceCard } from '../components/ui/SurfaceCard';
import { WordMark } from '../components/WordMark';
import { useLatest } from '../lib/useLatest';

export type SignInMode = 'signin' | 'create' | 'recover' | 'check' | 'created' | 'reset' | 'reset-success' | 'invalid';

type FieldName = 'email' | 'password' | 'confirmation';
type FieldErrors = Partial<Record<FieldName, string>>;

export const RESET_LINK_LIFETIME_MS = 3_600_000;
const EMAIL_FORM = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const MAX_EMAIL = 320;
const MAX_PASSWORD = 512;

const FIELDS_OF: Partial<Record<SignInMode, FieldName[]>> = {
  create: ['email', 'password', 'confirmation'],
  reset: ['password', 'confirmation'],
  signin: ['email', 'password'],
  recover: ['email'],
};

function isNewPasswordMode(mode: SignInMode): boolean {
  return mode === 'create' || mode === 'reset';
}

interface Operation {
  kind: 'form' | 'google';
  controller: AbortController;
}

export interface SignInScreenProps {
  link: PendingLink | null;
  onSignedIn: (session: AccountSession) => void;
}

function GoogleMark() {
  return (
    <svg aria-hidden viewBox="0 0 48 48" className="size-4 shrink-0">
      <path fill="#EA4335" d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z" />
      <path fill="#FBBC05" d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z" />
      <path fill="#34A853" d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z" />
    </svg>
  );
}

export function SignInScreen({ link, onSignedIn }: SignInScreenProps) {
  const { t } = useLingui();
  const [mode, setMode] = useState<SignInMode>('signin');
  const [resetToken, setResetToken] = useState<string | null>(null);
  const [running, setRunning] = useState<Operation['kind'] | null>(null);
  const operation = useRef<Operation | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>({});
  const [waitUntil, setWaitUntil] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [showConfirmation, setShowConfirmation] = useState(false);
  const taken = useRef<PendingLink | null>(null);

  const heading = useRef<HTMLHeadingElement>(null);
  const emailRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);
  const confirmationRef = useRef<HTMLInputElement>(null);
  const signedIn = useLatest(onSignedIn);

  const retrySeconds = waitUntil === 0 ? 0 : Math.max(0, Math.ceil((waitUntil - now) / 1000));
  const waiting = retrySeconds > 0;
  const busy = running !== null;

  const changeMode = useCallback((next: SignInMode) => {
    operation.current?.controller.abort();
    operation.current = null;
    setRunning(null);
    setFormError(null);
    setFieldErrors({});
    setPassword('');
    setConfirmation('');
    setShowPassword(false);
    setShowConfirmation(false);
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

  // The countdown of a wait that the service imposed.
  useEffect(() => {
    if (waitUntil === 0) return;
    const tick = () => {
      const at = Date.now();
      setNow(at);
      if (at >= waitUntil) setWaitUntil(0);
    };
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [waitUntil]);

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
    if (e instanceof AuthError) {
      switch (e.code) {
        case 'invalid_or_expired_token':
          changeMode('invalid');
          return;
        case 'weak_password':
          setFieldErrors((errors) => ({ ...errors, password: t`Use 8 to 128 characters.` }));
          passwordRef.current?.focus();
          return;
        case 'rate_limited':
          setNow(Date.now());
          setWaitUntil(Date.now() + e.retryAfter * 1000);
          setFormError(t`Too many attempts. Wait before trying again.`);
          return;
        case 'email_in_use':
          setFormError(t`An account already uses this email. Sign in or recover access.`);
          return;
        case 'network':
          setFormError(
            navigator.onLine === false
              ? t`You’re offline. Your entries are kept; reconnect and try again.`
              : t`Could not reach the server. Your entries are kept; try again.`,
          );
          return;
        case 'invalid_input':
          setFormError(t`Check your entries and try again.`);
          return;
        case 'invalid_credentials':
          if (!google) {
            setFormError(t`Email or password is incorrect.`);
            return;
          }
          break;
        default:
          break;
      }
    }
    setFormError(
      google
        ? t`Google sign-in was cancelled or could not finish. Try again, or sign in with email.`
        : t`Something went wrong. Your entries are kept; try again.`,
    );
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
  const newPassword = isNewPasswordMode(mode);
  const formRunning = running === 'form';

  const submitLabel = formRunning
    ? { signin: t`Signing in…`, create: t`Creating account…`, recover: t`Sending recovery link…`, reset: t`Updating password…` }
    : { signin: t`Sign in`, create: t`Create account`, recover: t`Send recovery link`, reset: t`Update password` };

  const showsBack = mode === 'create' || mode === 'recover' || mode === 'reset' || busy;
  const backLabel =
    mode === 'signin' ? t`Cancel` : busy || mode === 'reset' ? t`Cancel and return to sign in` : t`Back to sign in`;

  const eye = (shown: boolean, toggle: () => void, showLabel: string, hideLabel: string) => (
    <Button
      type="text"
      color="neutral"
      size="small"
      shape="square"
      aria-label={shown ? hideLabel : showLabel}
      aria-pressed={shown}
      disabled={busy}
      onClick={toggle}
      icon={shown ? <EyeOff aria-hidden className="size-4" /> : <Eye aria-hidden className="size-4" />}
    />
  );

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
          <form noValidate onSubmit={(e) => void submit(e)} aria-busy={formRunning} className="flex flex-col gap-2">
            {mode !== 'reset' && (
              <Input
                ref={emailRef}
                id="auth-email"
                label={t`Email`}
                type="email"
                autoComplete="email"
                autoCapitalize="none"
                spellCheck={false}
                required
                maxLength={MAX_EMAIL}
                reserveError
                value={email}
                error={fieldErrors.email}
                disabled={busy}
                onChange={(e) => setEmail(e.target.value)}
                onBlur={onBlur('email')}
              />
            )}
            {mode !== 'recover' && (
              <Input
                ref={passwordRef}
                id="auth-password"
                label={mode === 'reset' ? t`New password` : t`Password`}
                type={showPassword ? 'text' : 'password'}
                autoComplete={newPassword ? 'new-password' : 'current-password'}
                required
                reserveError
                description={newPassword ? t`Use 8 to 128 characters.` : undefined}
                value={password}
                error={fieldErrors.password}
                disabled={busy}
                onChange={(e) => setPassword(e.target.value)}
                onBlur={onBlur('password')}
                suffix={eye(showPassword, () => setShowPassword((v) => !v), t`Show password`, t`Hide password`)}
              />
            )}
            {mode === 'signin' && (
              <Button
                type="text"
                size="small"
                className="-mt-1 self-start"
                disabled={busy}
                onClick={() => changeMode('recover')}
              >
                {t`Forgot password?`}
              </Button>
            )}
            {newPassword && (
              <Input
                ref={confirmationRef}
                id="auth-confirmation"
                label={t`Confirm password`}
                type={showConfirmation ? 'text' : 'password'}
                autoComplete="new-password"
                required
                reserveError
                value={confirmation}
                error={fieldErrors.confirmation}
                disabled={busy}
                onChange={(e) => setConfirmation(e.target.value)}
                onBlur={onBlur('confirmation')}
                suffix={eye(
                  showConfirmation,
                  () => setShowConfirmation((v) => !v),
                  t`Show confirm password`,
                  t`Hide confirm password`,
                )}
              />
            )}
            <Button
              htmlType="submit"
              block
              loading={formRunning}
              icon={mode === 'recover' ? <Mail aria-hidden className="size-4" /> : undefined}
              disabled={busy || waiting}
            >
              {submitLabel[mode as 'signin' | 'create' | 'recover' | 'reset']}
            </Button>
          </form>
        )}

        {mode === 'check' && (
          <>
            <p>{t`If an account matches that email, we sent recovery instructions.`}</p>
            <Button block onClick={() => changeMode('signin')}>
              {t`Back to sign in`}
            </Button>
          </>
        )}
        {mode === 'created' && (
          <>
            <p>{t`Your account is ready. Sign in with your email and password.`}</p>
            <Button block onClick={() => changeMode('signin')}>
              {t`Sign in`}
            </Button>
          </>
        )}
        {mode === 'reset-success' && (
          <>
            <p>{t`Your password was updated and existing sessions ended. Sign in with your new password.`}</p>
            <Button block onClick={() => changeMode('signin')}>
              {t`Sign in`}
            </Button>
          </>
        )}
        {mode === 'invalid' && (
          <>
            <p>{t`This link is invalid, expired, or already used. Request a new link to continue.`}</p>
            <Button block onClick={() => changeMode('recover')}>
              {t`Request a new link`}
            </Button>
          </>
        )}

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
