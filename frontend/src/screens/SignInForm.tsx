// The sign-in screen's form: the e-mail and password fields of its mode and the button that sends it.
import { useLingui } from '@lingui/react/macro';
import { Eye, EyeOff, Mail } from '../lib/icons';
import { useState, type FormEvent, type RefObject } from 'react';

import { Input } from '../components/form/Input';
import { Button } from '../components/ui/Button';
import { isNewPasswordMode, MAX_EMAIL, type FieldErrors, type FieldName, type FormMode } from './signInModes';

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
