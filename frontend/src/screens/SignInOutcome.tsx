import { useLingui } from '@lingui/react/macro';

import { Button } from '../components/ui/Button';
import type { SignInMode } from './signInModes';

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
