// The pieces of the sign-in screen: the form's fields, what a finished step says, Google's mark.
import { t } from '@lingui/core/macro';
import { useLingui } from '@lingui/react/macro';
import { Eye, EyeOff, Mail } from 'lucide-react';
import { useState, type FormEvent, type RefObject } from 'react';

import { AuthError } from '../account/auth';
import { Input } from '../components/form/Input';
import { Button } from '../components/ui/Button';

export type SignInMode = 'signin' | 'create' | 'recover' | 'check' | 'created' | 'reset' | 'reset-success' | 'invalid';
export type FormMode = 'signin' | 'create' | 'recover' | 'reset';
export type FieldName = 'email' | 'password' | 'confirmation';
export type FieldErrors = Partial<Record<FieldName, string>>;

export const MAX_EMAIL = 320;

export function isNewPasswordMode(mode: SignInMode): boolean {
  return mode === 'create' || mode === 'reset';
}

export function GoogleMark() {
  return (
    <svg aria-hidden viewBox="0 0 48 48" className="size-4 shrink-0">
      <path fill="#EA4335" d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z" />
      <path fill="#FBBC05" d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z" />
      <path fill="#34A853" d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z" />
    </svg>
  );
}

/** A button that shows or hides a password field's text. */
function EyeButton({
  shown,
  onToggle,
  showLabel,
  hideLabel,
  disabled,
}: {
  shown: boolean;
  onToggle: () => void;
  showLabel: string;
  hideLabel: string;
  disabled: boolean;
}) {
  return (
    <Button
      type="text"
      color="neutral"
      size="small"
      shape="square"
      aria-label={shown ? hideLabel : showLabel}
      aria-pressed={shown}
      disabled={disabled}
      onClick={onToggle}
      icon={shown ? <EyeOff aria-hidden className="size-4" /> : <Eye aria-hidden className="size-4" />}
    />
  );
}

export interface SignInFormProps {
  mode: FormMode;
  values: Record<FieldName, string>;
  onValue: Record<FieldName, (value: string) => void>;
  emailRef: RefObject<HTMLInputElement | null>;
  passwordRef: RefObject<HTMLInputElement | null>;
  confirmationRef: RefObject<HTMLInputElement | null>;
  errors: FieldErrors;
  onBlur: (field: FieldName) => () => void;
  busy: boolean;
  waiting: boolean;
  running: boolean;
  onForgot: () => void;
  onSubmit: (e: FormEvent) => void;
}

/** The e-mail and password fields of the modes that have a form, and the button that sends it. */
export function SignInForm({
  mode,
  values,
  onValue,
  emailRef,
  passwordRef,
  confirmationRef,
  errors,
  onBlur,
  busy,
  waiting,
  running,
  onForgot,
  onSubmit,
}: SignInFormProps) {
  const { t } = useLingui();
  const [showPassword, setShowPassword] = useState(false);
  const [showConfirmation, setShowConfirmation] = useState(false);
  const newPassword = isNewPasswordMode(mode);
  const submitLabel = running
    ? { signin: t`Signing in…`, create: t`Creating account…`, recover: t`Sending recovery link…`, reset: t`Updating password…` }
    : { signin: t`Sign in`, create: t`Create account`, recover: t`Send recovery link`, reset: t`Update password` };
  return (
    <form noValidate onSubmit={onSubmit} aria-busy={running} className="flex flex-col gap-2">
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
          value={values.email}
          error={errors.email}
          disabled={busy}
          onChange={(e) => onValue.email(e.target.value)}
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
          value={values.password}
          error={errors.password}
          disabled={busy}
          onChange={(e) => onValue.password(e.target.value)}
          onBlur={onBlur('password')}
          suffix={
            <EyeButton
              shown={showPassword}
              onToggle={() => setShowPassword((v) => !v)}
              showLabel={t`Show password`}
              hideLabel={t`Hide password`}
              disabled={busy}
            />
          }
        />
      )}
      {mode === 'signin' && (
        <Button type="text" size="small" className="-mt-1 self-start" disabled={busy} onClick={onForgot}>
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
          value={values.confirmation}
          error={errors.confirmation}
          disabled={busy}
          onChange={(e) => onValue.confirmation(e.target.value)}
          onBlur={onBlur('confirmation')}
          suffix={
            <EyeButton
              shown={showConfirmation}
              onToggle={() => setShowConfirmation((v) => !v)}
              showLabel={t`Show confirm password`}
              hideLabel={t`Hide confirm password`}
              disabled={busy}
            />
          }
        />
      )}
      <Button htmlType="submit" block loading={running} icon={mode === 'recover' ? <Mail aria-hidden className="size-4" /> : undefined} disabled={busy || waiting}>
        {submitLabel[mode]}
      </Button>
    </form>
  );
}

/** What the screen says once a step has finished, with the way on. */
export function SignInOutcome({ mode, onMode }: { mode: SignInMode; onMode: (mode: SignInMode) => void }) {
  const { t } = useLingui();
  const outcome =
    mode === 'check'
      ? { text: t`If an account matches that email, we sent recovery instructions.`, action: t`Back to sign in`, next: 'signin' as const }
      : mode === 'created'
        ? { text: t`Your account is ready. Sign in with your email and password.`, action: t`Sign in`, next: 'signin' as const }
        : mode === 'reset-success'
          ? { text: t`Your password was updated and existing sessions ended. Sign in with your new password.`, action: t`Sign in`, next: 'signin' as const }
          : mode === 'invalid'
            ? { text: t`This link is invalid, expired, or already used. Request a new link to continue.`, action: t`Request a new link`, next: 'recover' as const }
            : null;
  if (outcome === null) return null;
  return (
    <>
      <p>{outcome.text}</p>
      <Button block onClick={() => onMode(outcome.next)}>
        {outcome.action}
      </Button>
    </>
  );
}

export type SignInFailure =
  | { kind: 'invalid-link' }
  | { kind: 'weak-password'; text: string }
  | { kind: 'wait'; seconds: number; text: string }
  | { kind: 'message'; text: string };

/** What a failed sign-in step (with Google when `google`) means for the screen. */
export function readFailure(e: unknown, google: boolean): SignInFailure {
  if (e instanceof AuthError) {
    switch (e.code) {
      case 'invalid_or_expired_token':
        return { kind: 'invalid-link' };
      case 'weak_password':
        return { kind: 'weak-password', text: t`Use 8 to 128 characters.` };
      case 'rate_limited':
        return { kind: 'wait', seconds: e.retryAfter, text: t`Too many attempts. Wait before trying again.` };
      case 'email_in_use':
        return { kind: 'message', text: t`An account already uses this email. Sign in or recover access.` };
      case 'network':
        return {
          kind: 'message',
          text:
            navigator.onLine === false
              ? t`You’re offline. Your entries are kept; reconnect and try again.`
              : t`Could not reach the server. Your entries are kept; try again.`,
        };
      case 'invalid_input':
        return { kind: 'message', text: t`Check your entries and try again.` };
      case 'invalid_credentials':
        if (!google) return { kind: 'message', text: t`Email or password is incorrect.` };
        break;
      default:
        break;
    }
  }
  return {
    kind: 'message',
    text: google
      ? t`Google sign-in was cancelled or could not finish. Try again, or sign in with email.`
      : t`Something went wrong. Your entries are kept; try again.`,
  };
}
