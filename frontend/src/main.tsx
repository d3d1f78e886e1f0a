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
import { bridgeKind, keepToken } from './lib/ipc';
import { installScrollCues } from './lib/scrollCues';
import { initAppearance } from './state/appearance';
import { loadUiState } from './state/uiState';

// Takes the browser-mode token off the address bar before anything else. It is kept for the
// tab's reloads once the first screen is up (render.tsx), or as the page is left before that.
bridgeKind();
window.addEventListener('pagehide', keepToken, { once: true });

// Every call the first screen depends on goes out first, side by side: none of them waits for
// another, nor for the rest of the boot's setting up. orvanta's own links are taken from the
// start too.
void initAppearance();
const uiState = loadUiState();
const language = initLanguage();
const stored = loadSession();
startDeepLinks().catch(() => undefined);
installScrollCues();
// React and the screens are scripts of their own, read while those calls are out.
const screens = import('./render');

// Nothing renders before the remembered state, the language and the stored session are in (or
// failed to load).
void Promise.allSettled([uiState, language, stored]).then(async ([, , session]) => {
  const { renderPage } = await screens;
  renderPage(session.status === 'fulfilled' ? session.value : null);
});
