import '@testing-library/jest-dom/vitest';

import { i18n } from '@lingui/core';
import { configure } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';

import { messages } from '../locales/en/messages.po';

// The machine that runs the tests is often busy; answers that take a while aren't failures. A
// file's first start of the workspace loads its script (many modules, each transformed on first
// use) while the test waits, which took over 8 s on a heavily loaded machine.
configure({ asyncUtilTimeout: 20_000 });

beforeEach(() => {
  i18n.loadAndActivate({ locale: 'en', messages });
});

afterEach(async () => {
  if (typeof document !== 'undefined') {
    const { cleanup } = await import('@testing-library/react');
    cleanup();
  }
});
