// The root of the page: loading, the sign-out screen, the sign-in screen or the workspace.
import { Trans, useLingui } from '@lingui/react/macro';
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';

import { pendingDeepLinks, SignOutError, signOut as signOutAccount, startDeepLinks } from './account/front';
import { loadSession, type AccountSession } from './account/session';
import { completeEnglish } from './i18n';
import { loadClassMerge } from './lib/cn';
import { useExternalStore } from './lib/externalStore';
import { isDesktop } from './lib/ipc';
import { afterFirstScreen, pageStylesheetReady } from './lib/pageReady';
import { Button } from './components/ui/Button';
import { Notice } from './components/ui/Notice';
import { SurfaceCard } from './components/ui/SurfaceCard';
import { SignInScreen } from './screens/SignInScreen';
import { useAction } from './lib/useAction';
import { useLatest } from './lib/useLatest';
import { useRequest } from './lib/useRequest';

// The workspace is a script of its own: the sign-in screen, the first thing most starts show,
// doesn't wait for it to load. It is shown once the whole page's stylesheet, the whole English
// catalog and the class merge are in too: the first screen's script and sheet carry only that
// screen's messages and styles.
const WorkspaceProviders = lazy(() =>
  Promise.all([import('./shell/WorkspaceProviders'), pageStylesheetReady(), completeEnglish(), loadClassMerge()]).then(([m]) => ({
    default: m.WorkspaceProviders,
  })),
);

// The session calls are the workspace's script, not the first screen's: the boot's clean-up waits
// for the first screen to be up, a sign-out or a change of account fetches them if need be.
const sessionsClient = () => import('./sessions/client');

function closeAllSessions(): void {
  void sessionsClient().then(({ sessionsCloseAll }) => sessionsCloseAll());
}

export interface AppRootProps {
  /** The stored session when the boot has read it already (null for none); read on mount otherwise. */
  initialSession?: AccountSession | null;
}

export function AppRoot({ initialSession }: AppRootProps = {}) {
  const { t } = useLingui();
  const [session, setSession] = useState<AccountSession | null>(initialSession ?? null);
  const sessionRef = useLatest(session);
  const [loaded, setLoaded] = useState(initialSession !== undefined);
  const [expired, setExpired] = useState(false);
  // The sign-out screen stays from a sign-out's start until one has succeeded.
  const [signOutShown, setSignOutShown] = useState(false);
  const signingOut = useRef(false);
  const link = useExternalStore(pendingDeepLinks);
  const [linkPending, setLinkPending] = useState(false);

  useEffect(() => {
    startDeepLinks().catch(() => undefined);
  }, []);

  // A new link to handle pauses the workspace until it has been dealt with.
  const [seenLink, setSeenLink] = useState<typeof link>(null);
  if (seenLink !== link) {
    setSeenLink(link);
    if (link !== null && link.kind !== 'unavailable') setLinkPending(true);
  }

  const stored = useRequest(initialSession === undefined ? 'session' : null, () => loadSession());
  if (!loaded && stored.data !== undefined) {
    setSession(stored.data);
    setLoaded(true);
  }

  // Agent sign-ins that earlier runs (or the account before) left behind are ended once the
  // stored session is known, and again whenever the account changes.
  const userId = session?.user.id ?? null;
  useEffect(() => {
    if (loaded && isDesktop()) afterFirstScreen(() => void sessionsClient().then(({ agentSignInCleanup }) => agentSignInCleanup()));
  }, [loaded, userId]);

  const paused = expired || linkPending || (link !== null && link.kind !== 'unavailable');

  // A retry passes on the failure before it, which holds what is still to be removed.
  const signOut = useAction(async (previous: SignOutError | null) => {
    signingOut.current = true;
    closeAllSessions();
    setSession(null);
    setExpired(false);
    setLinkPending(false);
    setSignOutShown(true);
    try {
      await signOutAccount(previous ?? undefined);
    } catch (e) {
      throw e instanceof SignOutError || previous === null ? e : previous;
    }
    signingOut.current = false;
    setSignOutShown(false);
  });
  const { run: runSignOut, error: signOutError } = signOut;
  const onSignOut = useCallback(() => {
    void runSignOut(signOutError instanceof SignOutError ? signOutError : null);
  }, [runSignOut, signOutError]);

  const onSignedIn = useCallback((next: AccountSession) => {
    if (signingOut.current) return;
    // Another account gets nothing of the one before it.
    const held = sessionRef.current;
    if (held !== null && held.user.id !== next.user.id) closeAllSessions();
    setSession(next);
    setExpired(false);
    setLinkPending(false);
  }, [sessionRef]);

  const onSessionExpired = useCallback(() => setExpired(true), []);

  if (!loaded) return <LoadingScreen />;

  if (signOutShown) {
    return (
      <main className="flex min-h-screen justify-center p-4" style={{ paddingTop: 'max(16px, calc(50vh - 200px))' }}>
        <SurfaceCard role="region" aria-labelledby="logout-heading" className="flex h-fit w-full max-w-[400px] flex-col gap-4 p-6 sm:p-8">
          <h1 id="logout-heading" className="text-xl font-semibold">
            {signOut.busy ? t`Signing out…` : t`Sign-out could not finish`}
          </h1>
          <p>{t`Your workspace and memory-only drafts have been erased.`}</p>
          {signOut.busy && (
            <p role="status" className="text-muted">
              {t`Removing the saved credentials from this device…`}
            </p>
          )}
          {!signOut.busy && (
            <>
              <Notice tone="bad">
                {t`The saved sign-in credentials could not be removed from this device. Sign-in is blocked until removal succeeds. Retry sign-out.`}
              </Notice>
              <Button size="large" block onClick={onSignOut}>
                {t`Retry sign-out`}
              </Button>
            </>
          )}
        </SurfaceCard>
      </main>
    );
  }

  if (session !== null) {
    const email = session.user.email;
    return (
      <>
        <div hidden={paused} inert={paused}>
          <Suspense fallback={<LoadingScreen />}>
            <WorkspaceProviders
              key={session.user.id}
              session={session}
              paused={paused}
              onSessionExpired={onSessionExpired}
              onSignOut={onSignOut}
            />
          </Suspense>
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

  return <SignInScreen link={link} onSignedIn={onSignedIn} />;
}

function LoadingScreen() {
  const { t } = useLingui();
  return (
    <div data-testid="boot-status" className="flex min-h-screen items-center justify-center text-muted">
      {t`Loading…`}
    </div>
  );
}
