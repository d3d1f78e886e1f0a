// The one screen through which the person gets an account session: sign-in with e-mail and
// password or with Google, account creation, recovery, and a new password from a reset link.
import { Trans, useLingui } from '@lingui/react/macro';
import { ArrowLeft } from '../lib/icons';
import { useEffect, useRef } from 'react';

import type { PendingLink } from '../account/deepLinks';
import type { AccountSession } from '../account/session';
import { Button } from '../components/ui/Button';
import { Notice } from '../components/ui/Notice';
import { SurfaceCard } from '../components/ui/SurfaceCard';
import { WordMark } from '../components/WordMark';
import { GoogleMark } from './GoogleMark';
import { SignInForm } from './SignInForm';
import { SignInOutcome } from './SignInOutcome';
import type { FormMode, SignInMode } from './signInModes';
import { useSignInFlow } from './useSignInFlow';

export type { SignInMode } from './signInModes';

export interface SignInScreenProps {
  link: PendingLink | null;
  onSignedIn: (session: AccountSession) => void;
}

export function SignInScreen({ link, onSignedIn }: SignInScreenProps) {
  const { t } = useLingui();
  const flow = useSignInFlow(link, onSignedIn);
  const { mode, changeMode, running, busy, waiting, retrySeconds, formError, fields } = flow;
  const heading = useRef<HTMLHeadingElement>(null);

  // The heading takes the focus when the screen appears and whenever the mode changes.
  useEffect(() => {
    heading.current?.focus();
  }, [mode]);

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
              onClick={() => void flow.google()}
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
            key={flow.formRound}
            mode={mode as FormMode}
            values={fields.values}
            onValue={fields.onValue}
            {...fields.refs}
            errors={fields.fieldErrors}
            onBlur={flow.onBlur}
            busy={busy}
            waiting={waiting}
            running={formRunning}
            onForgot={() => changeMode('recover')}
            onSubmit={(e) => void flow.submit(e)}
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
