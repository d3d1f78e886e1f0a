// The modes of the sign-in screen, its fields and what it makes of a failed step.
import { t } from '@lingui/core/macro';

import { AuthError } from '../account/front';

export type SignInMode = 'signin' | 'create' | 'recover' | 'check' | 'created' | 'reset' | 'reset-success' | 'invalid';
export type FormMode = 'signin' | 'create' | 'recover' | 'reset';
export type FieldName = 'email' | 'password' | 'confirmation';
export type FieldErrors = Partial<Record<FieldName, string>>;

export const MAX_EMAIL = 320;
const MAX_PASSWORD = 512;
const EMAIL_FORM = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** The fields each mode with a form checks before it sends, in the order they are shown. */
export const FIELDS_OF: Partial<Record<SignInMode, FieldName[]>> = {
  create: ['email', 'password', 'confirmation'],
  reset: ['password', 'confirmation'],
  signin: ['email', 'password'],
  recover: ['email'],
};

export function isNewPasswordMode(mode: SignInMode): boolean {
  return mode === 'create' || mode === 'reset';
}

/** What is wrong with a field's entry in this mode, or undefined. */
export function fieldProblem(field: FieldName, values: Record<FieldName, string>, mode: SignInMode): string | undefined {
  const { email, password, confirmation } = values;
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
