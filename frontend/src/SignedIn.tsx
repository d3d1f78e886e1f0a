// What the page shows an account once it is signed in: the workspace, with the sign-in screen over
// it while the account must sign in again or a link waits, and the sign-out screen. A script of its
// own with the workspace's (App.tsx): the sign-in screen, the first thing most starts show, doesn't
// carry it.
import { Trans, useLingui } from '@lingui/react/macro';

import type { PendingLink } from './account/deepLinks';
import type { AccountSession } from './account/session';
import { Button } from './components/ui/Button';
import { Notice } from './components/ui/Notice';
import { SurfaceCard } from './components/ui/SurfaceCard';
import { SignInScreen } from './screens/SignInScreen';
import { WorkspaceProviders } from './shell/WorkspaceProviders';

export type SignedInProps =
  | {
      view: 'workspace';
      session: AccountSession;
      /** The workspace is hidden and inert, the sign-in screen shown over it. */
      paused: boolean;
      link: PendingLink | null;
      onSignedIn: (session: AccountSession) => void;
      onSessionExpired: () => void;
      onSignOut: () => void;
    }
  | { view: 'sign-out'; busy: boolean; onRetry: () => void };

// One component for both views: App shows it through one lazy boundary, which, loaded once with
// the workspace, never holds up the sign-out screen.
export function SignedIn(props: SignedInProps) {
  return props.view === 'workspace' ? <Workspace {...props} /> : <SignOutScreen busy={props.busy} onRetry={props.onRetry} />;
}

function SignOutScreen({ busy, onRetry }: { busy: boolean; onRetry: () => void }) {
  const { t } = useLingui();
  return (
    <main className="flex min-h-screen justify-center p-4" style={{ paddingTop: 'max(16px, calc(50vh - 200px))' }}>
      <SurfaceCard role="region" aria-labelledby="logout-heading" className="flex h-fit w-full max-w-[400px] flex-col gap-4 p-6 sm:p-8">
        <h1 id="logout-heading" className="text-xl font-semibold">
          {busy ? t`Signing out…` : t`Sign-out could not finish`}
        </h1>
        <p>{t`Your workspace and memory-only drafts have been erased.`}</p>
        {busy && (
          <p role="status" className="text-muted">
            {t`Removing the saved credentials from this device…`}
          </p>
        )}
        {!busy && (
          <>
            <Notice tone="bad">
              {t`The saved sign-in credentials could not be removed from this device. Sign-in is blocked until removal succeeds. Retry sign-out.`}
            </Notice>
            <Button size="large" block onClick={onRetry}>
              {t`Retry sign-out`}
            </Button>
          </>
        )}
      </SurfaceCard>
    </main>
  );
}

function Workspace({ session, paused, link, onSignedIn, onSessionExpired, onSignOut }: Extract<SignedInProps, { view: 'workspace' }>) {
  const { t } = useLingui();
  const email = session.user.email;
  return (
    <>
      <div hidden={paused} inert={paused}>
        <WorkspaceProviders
          key={session.user.id}
          session={session}
          paused={paused}
          onSessionExpired={onSessionExpired}
          onSignOut={onSignOut}
        />
      </div>
      {paused && (
        <>
          <section
            data-reauth
            aria-label={t`Restore account access`}
            className="mx-auto mt-6 flex w-[calc(100%-32px)] max-w-[400px] flex-col gap-2 rounded-xl border border-border bg-surface p-5"
          >
            <strong>{t`Sign in again to continue`}</strong>
            <p className="text-muted">
              <Trans>
                Your draft for {email} is still in memory. Sign in as the same account to recover it without reloading.
                Another account or sign-out erases it.
              </Trans>
            </p>
            <Button type="outlined" color="danger" className="self-start" onClick={onSignOut}>
              {t`Sign out and erase memory drafts`}
            </Button>
          </section>
          <SignInScreen link={link} onSignedIn={onSignedIn} />
        </>
      )}
    </>
  );
}
