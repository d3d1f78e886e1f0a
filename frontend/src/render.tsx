// The page's React root: rendered once the boot's calls are in.
import { I18nProvider } from '@lingui/react';
import { StrictMode, useEffect } from 'react';
import { createRoot } from 'react-dom/client';

import type { AccountSession } from './account/session';
import { AppRoot } from './App';
import { i18n } from './i18n';
import { prepareClassMerge } from './lib/cn';
import { keepToken } from './lib/ipc';
import { loadPageStylesheet } from './lib/pageReady';
import pageStylesheet from './page.css?url';

// The English catalog is part of this script (the boot's i18n reads it from here).
export { messages as englishMessages } from './locales/en/messages.po';

// What the boot puts off until its first screen is committed (its effect runs after the
// screen's own).
function AfterFirstScreen(): null {
  useEffect(() => {
    keepToken();
    void loadPageStylesheet(pageStylesheet);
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
  // The first screen has its class lists merged already; the merge builds its table for the
  // screens after it once the page is idle.
  if (typeof requestIdleCallback === 'function') requestIdleCallback(prepareClassMerge);
  else setTimeout(prepareClassMerge, 0);
}
