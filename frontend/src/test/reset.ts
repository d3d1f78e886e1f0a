import { beforeAll, vi } from 'vitest';

import { resetApiForTests } from '../account/api';
import { resetDeepLinksForTests } from '../account/deepLinks';
import { resetSessionStateForTests, type AccountSession } from '../account/session';
import { resetStoresForTests } from '../lib/store';
import { resetFake, type FakeOrvanta } from './fakeOrvanta';

/** A fresh page: no module state left from the case before. */
export function freshPage(): FakeOrvanta {
  resetSessionStateForTests();
  resetStoresForTests();
  resetDeepLinksForTests();
  resetApiForTests();
  window.localStorage.clear();
  return resetFake();
}

export function sessionFor(id: string, access = `access-${id}`, refresh = `refresh-${id}`): AccountSession {
  return { accessToken: access, refreshToken: refresh, expiresAt: 1_000, user: { id, email: `${id}@example.com` } };
}

/**
 * Reads the signed-in views' script, the workspace's with it (and, with `studio`, the Studio's),
 * once before a file's tests, with time for a busy machine, so its first test waits for what it
 * shows rather than for a script to load.
 */
export function readScriptsAhead({ studio = false } = {}): void {
  beforeAll(() => Promise.all([import('../SignedIn'), ...(studio ? [import('../studio/StudioSection')] : [])]), 120_000);
}

/** jsdom has no ResizeObserver; a checkbox inside a form measures itself with one. */
export function stubResizeObserver(): void {
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
}
