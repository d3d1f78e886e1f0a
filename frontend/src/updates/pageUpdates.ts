// The page's one update store: with the desktop's updater wherever the page has a bridge (the
// window, and browser mode), without one on a page that has none.
import { isDesktop } from '../lib/ipc';
import { desktopUpdater } from './desktopUpdater';
import { createUpdateStore, type UpdateAdapter, type UpdateStore } from './updateStore';

export let updateStore: UpdateStore = createUpdateStore(isDesktop() ? desktopUpdater : null);

/** For tests: a fresh store, over the desktop's updater unless another adapter (or none) is given. */
export function resetUpdateStoreForTests(adapter: UpdateAdapter | null = isDesktop() ? desktopUpdater : null): UpdateStore {
  updateStore = createUpdateStore(adapter);
  return updateStore;
}
