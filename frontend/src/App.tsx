// The root of the page: loading, the sign-in screen, or what a signed-in account sees (SignedIn.tsx).
import { useLingui } from '@lingui/react/macro';
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';

import { pendingDeepLinks, SignOutError, signOut as signOutAccount, startDeepLinks } from './account/front';
import { loadSession, type AccountSession } from './account/session';
import { completeEnglish } from './i18n';
import { loadClassMerge } from './lib/cn';
import { useExternalStore } from './lib/externalStore';
import { isDesktop } from './lib/ipc';
import { afterFirstScreen, pageStylesheetReady } from './lib/pageReady';
import { SignInScreen } from './screens/SignInScreen';
import { useAction } from './lib/useAction';
import { useLatest } from './lib/useLatest';

// What a signed-in account sees (the workspace, and the sign-out screen) is a script of its own:
// the sign-in screen, the first thing most starts show, doesn't wait for it to load. It is shown
// once the whole page's stylesheet, the whole English catalog and the class merge are in too: the
// first screen's script and sheet carry only that screen's messages and styles.
const SignedIn = lazy(() =>
  Promise.all([import('./SignedIn'), pageStylesheetReady(), completeEnglish(), loadClassMerge()]).then(([m]) => ({
    default: m.SignedIn,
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

  // The update checks run from here for the page's whole life, signed in or not. The updater is a
  // script of its own: the first screen doesn't wait for it.
  useEffect(() => {
    let live = true;
    let stop: (() => void) | undefined;
    void import('./updates/pageUpdates').then(({ updateStore }) => {
      if (live) stop = updateStore.start();
    });
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  // A new link to handle pauses the workspace until it has been dealt with.
  const [seenLink, setSeenLink] = useState<typeof link>(null);
  if (seenLink !== link) {
    setSeenLink(link);
    if (link !== null && link.kind !== 'unavailable') setLinkPending(true);
  }

  // The boot reads the stored session before the first render; a root rendered without it reads it
  // here.
  useEffect(() => {
    if (initialSession !== undefined) return;
    let current = true;
    void loadSession().then((stored) => {
      if (!current) return;
      setSession(stored);
      setLoaded(true);
    });
    return () => {
      current = false;
    };
  }, [initialSession]);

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

  if (signOutShown || session !== null) {
    return (
      <Suspense fallback={<LoadingScreen />}>
        {signOutShown ? (
          <SignedIn view="sign-out" busy={signOut.busy} onRetry={onSignOut} />
        ) : (
          session !== null && (
            <SignedIn
              view="workspace"
              session={session}
              paused={paused}
              link={link}
              onSignedIn={onSignedIn}
              onSessionExpired={onSessionExpired}
              onSignOut={onSignOut}
            />
          )
        )}
      </Suspense>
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
