// Where the English catalog is read from. It comes with the screens' script (render.tsx), which
// the boot reads beside its calls anyway: one script fewer before the first screen. The boot says
// so as it starts (main.tsx), the tests' set-up hands the catalog over itself. This module imports
// nothing, so that setting it up loads none of the page's modules.
import type { Messages } from '@lingui/core';

type EnglishCatalog = () => Promise<Messages>;

let load: EnglishCatalog = () => Promise.reject(new Error('The English catalog isn’t available yet.'));

export function setEnglishCatalog(catalog: EnglishCatalog): void {
  load = catalog;
}

export function readEnglishCatalog(): Promise<Messages> {
  return load();
}
