// Where the English messages are read from. The first screen's own come with the screens' script
// (render.tsx), which the boot reads beside its calls anyway: one script fewer before the first
// screen. The boot says so as it starts (main.tsx), the tests' set-up hands the catalog over
// itself. The whole catalog is a script of its own, read once the first screen is up. This module
// imports nothing up front, so that setting it up loads none of the page's modules.
import type { Messages } from '@lingui/core';

type EnglishCatalog = () => Promise<Messages>;

let load: EnglishCatalog = () => Promise.reject(new Error('The English catalog isn’t available yet.'));

export function setEnglishCatalog(catalog: EnglishCatalog): void {
  load = catalog;
}

export function readEnglishCatalog(): Promise<Messages> {
  return load();
}

export async function readWholeEnglishCatalog(): Promise<Messages> {
  const { messages } = await import('../locales/en/messages.po');
  return messages;
}
