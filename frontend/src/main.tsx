import '@fontsource/instrument-sans/400.css';
import '@fontsource/instrument-sans/500.css';
import '@fontsource/instrument-sans/600.css';
import '@fontsource/instrument-sans/700.css';
import '@fontsource/be-vietnam-pro/400.css';
import '@fontsource/be-vietnam-pro/500.css';
import '@fontsource/be-vietnam-pro/600.css';
import '@fontsource/be-vietnam-pro/700.css';
import '@fontsource/ibm-plex-mono/400.css';
import '@fontsource/ibm-plex-mono/500.css';
import './index.css';

import { I18nProvider } from '@lingui/react';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { AppRoot } from './App';
import { i18n, initLanguage } from './i18n';
import { bridgeKind, isDesktop } from './lib/ipc';
import { installScrollCues } from './lib/scrollCues';
import { openStore } from './lib/store';
import { initAppearance } from './state/appearance';
import { loadUiState } from './state/uiState';

// Takes the browser-mode token off the address bar before anything else.
bridgeKind();

void initAppearance();
installScrollCues();
// The root reads the stored account session as soon as it mounts: open its file meanwhile.
if (isDesktop()) openStore('session.json').catch(() => undefined);

// Nothing renders before the remembered state and the language are in (or failed to load).
void Promise.allSettled([loadUiState(), initLanguage()]).then(() => {
  const root = document.getElementById('root');
  if (root === null) throw new Error('The page has no element with the id "root"');
  createRoot(root).render(
    <StrictMode>
      <I18nProvider i18n={i18n}>
        <AppRoot />
      </I18nProvider>
    </StrictMode>,
  );
});
