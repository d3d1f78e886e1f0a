import './firstScreen.css';

import { loadSession, SESSION_FILE } from './account/session';
import { initLanguage } from './i18n';
import { setEnglishCatalog } from './i18n/english';
import { bridgeKind, isDesktop, keepToken } from './lib/ipc';
import { pageReady } from './lib/pageReady';
import { readStores } from './lib/store';
import { initAppearance } from './state/appearance';
import { SETTINGS_FILE } from './state/preferences';
import { loadUiState, UI_STATE_FILE } from './state/uiState';

// Takes the browser-mode token off the address bar before anything else. It is kept for the
// tab's reloads once the first screen is up (render.tsx), or as the page is left before that.
bridgeKind();
window.addEventListener('pagehide', keepToken, { once: true });

// Every call the first screen depends on goes out first, side by side: none of them waits for
// another, nor for the rest of the boot's setting up. orvanta's own links are taken once the
// first screen is up (App.tsx): orvanta keeps the latest link until the page asks for it, and
// the subscription's calls would only hold up the first screen. The files read below (the
// preferences, the remembered state and the stored session) are read in one request.
if (isDesktop()) readStores([SETTINGS_FILE, UI_STATE_FILE, SESSION_FILE]);
// React, the screens and the English catalog are one script of their own, read while those
// calls are out.
const screens = import('./render');
setEnglishCatalog(() => screens.then(({ englishMessages }) => englishMessages));
void initAppearance();
const uiState = loadUiState();
const language = initLanguage();
const stored = loadSession();
// The first screen's face (announced in the HTML, vite.config.ts) is put to use as it arrives,
// so the browser decodes it while the calls are out instead of at the first layout.
document.fonts.load('16px "Instrument Sans"').catch(() => undefined);

// Nothing renders before the remembered state, the language and the stored session are in (or
// failed to load), nor before the first screen's stylesheet is (this script doesn't wait for it).
void Promise.allSettled([uiState, language, stored]).then(async ([, , session]) => {
  await pageReady();
  const { renderPage } = await screens;
  renderPage(session.status === 'fulfilled' ? session.value : null);
});
