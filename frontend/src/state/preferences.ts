// The two preferences of settings.json: the language and the appearance. Inside orvanta they
// are entries of the store file; in a plain browser, local-storage keys of the same names.
import { isDesktop } from '../lib/ipc';
import { openStore, readStore } from '../lib/store';

export const SETTINGS_FILE = 'settings.json';

export async function readPreference(key: 'language' | 'appearance'): Promise<unknown> {
  if (isDesktop()) {
    // Both preferences are read at boot: they share one call that opens and reads the file.
    return (await readStore(SETTINGS_FILE)).get(key);
  }
  return window.localStorage.getItem(key);
}

/** Stores a preference and saves the file at once; failures are dropped. */
export async function savePreference(key: 'language' | 'appearance', value: string): Promise<void> {
  try {
    if (isDesktop()) {
      const store = await openStore(SETTINGS_FILE);
      await store.set(key, value);
      await store.save();
    } else {
      window.localStorage.setItem(key, value);
    }
  } catch {
    // A preference that can't be kept applies for this run only.
  }
}
