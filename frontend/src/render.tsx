// The page's React root: rendered once the boot's calls are in.
import { I18nProvider } from '@lingui/react';
import { StrictMode, useEffect } from 'react';
import { createRoot } from 'react-dom/client';

import { loadAuth } from './account/front';
import type { AccountSession } from './account/session';
import { AppRoot } from './App';
import { completeEnglish, i18n } from './i18n';
import { loadClassMerge } from './lib/cn';
import { keepToken } from './lib/ipc';
import { afterFirstScreen, loadPageStylesheet } from './lib/pageReady';
import pageStylesheet from './page.css?url';

// The first screen's English messages are part of this script (the boot's i18n reads them from
// here); the whole catalog comes once the screen is up.
export { messages as englishMessages } from 'virtual:first-screen-messages';

// What the first screen doesn't need, fetched once it is up and the page is idle: the whole
// English catalog and the class merge (the workspace waits for both), and the sign-in and
// sign-out code, ahead of a person's first step.
function fetchTheRest(): void {
  void completeEnglish();
  void loadClassMerge();
  loadAuth().catch(() => undefined);
}

// What the boot puts off until its first screen is committed (its effect runs after the
// screen's own).
function AfterFirstScreen(): null {
  useEffect(() => {
    keepToken();
    void loadPageStylesheet(pageStylesheet);
    // The first screens have nothing that scrolls sideways: the cues start with the screens after.
    void import('./lib/scrollCues').then(({ installScrollCues }) => installScrollCues());
    afterFirstScreen(fetchTheRest);
  }, []);
  return null;
}

export function renderPage(session: AccountSession | null): void {
  const root = document.getElementById('root');
  if (root === null) throw new Error('The page has no element with the id "root"');
  // The workspace, first when a session is stored, needs the whole stylesheet: it is asked for at
  // once then (the workspace's script waits for it), after the sign-in screen otherwise.
  if (session !== null) void loadPageStylesheet(pageStylesheet);
  createRoot(root).render(
    <StrictMode>
      <I18nProvider i18n={i18n}>
        <AppRoot initialSession={session} />
        <AfterFirstScreen />
      </I18nProvider>
    </StrictMode>,
  );
}
