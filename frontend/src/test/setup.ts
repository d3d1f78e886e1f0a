import '@testing-library/jest-dom/vitest';

import { i18n } from '@lingui/core';
import { configure } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, vi } from 'vitest';

import { setEnglishCatalog } from '../i18n/english';
import { messages } from '../locales/en/messages.po';

// The machine that runs the tests is often busy; answers that take a while aren't failures. A
// file's first start of the workspace loads its script (many modules, each transformed on first
// use) while the test waits, which took over 8 s on a heavily loaded machine.
configure({ asyncUtilTimeout: 20_000 });
// vi.waitFor gives up after 1 s unless a call says otherwise, less than a render can take on a
// busy machine: the calls that set no deadline of their own get the same 20 s. (A worker can run
// this for several files with the same vi: it is wrapped once.)
type WaitFor = typeof vi.waitFor & { generous?: true };
if ((vi.waitFor as WaitFor).generous !== true) {
  const vitestWaitFor = vi.waitFor;
  const generous: WaitFor = (callback, options) =>
    vitestWaitFor(callback, typeof options === 'number' ? options : { timeout: 20_000, ...options });
  generous.generous = true;
  vi.waitFor = generous;
}

// The class merge is fetched after the first screen in the page; the tests have it from the start.
// Imported here, after the test file's own mocks are in place (the class merge's test mocks it).
beforeAll(async () => {
  await (await import('../lib/cn')).loadClassMerge();
  // The updater, too, is a script the page loads after the first screen: a root that mounts and
  // unmounts before it arrived would have it load after the test's environment has gone. Only
  // pages (jsdom) mount a root; a bare environment keeps its transport undetected.
  if (typeof document !== 'undefined') await import('../updates/pageUpdates');
});

beforeEach(() => {
  setEnglishCatalog(() => Promise.resolve(messages));
  i18n.loadAndActivate({ locale: 'en', messages });
});

afterEach(async () => {
  if (typeof document !== 'undefined') {
    const { cleanup } = await import('@testing-library/react');
    cleanup();
  }
});
