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

import { startDeepLinks } from './account/deepLinks';
import { loadSession } from './account/session';
import { initLanguage } from './i18n';
import { bridgeKind } from './lib/ipc';
import { installScrollCues } from './lib/scrollCues';
import { initAppearance } from './state/appearance';
import { loadUiState } from './state/uiState';

// Takes the browser-mode token off the address bar before anything else.
bridgeKind();

void initAppearance();
installScrollCues();
// Every call the first screen depends on goes out now, side by side: none of them waits for
// another. orvanta's own links are taken from the start too.
startDeepLinks().catch(() => undefined);
const stored = loadSession();
// React and the screens are a script of their own, read while those calls are out.
const screens = import('./render');

// Nothing renders before the remembered state, the language and the stored session are in (or
// failed to load).
void Promise.allSettled([loadUiState(), initLanguage(), stored]).then(async ([, , session]) => {
  const { renderPage } = await screens;
  renderPage(session.status === 'fulfilled' ? session.value : null);
});
