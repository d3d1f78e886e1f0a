import '@testing-library/jest-dom/vitest';

import { i18n } from '@lingui/core';
import { afterEach, beforeEach } from 'vitest';

import { messages } from '../locales/en/messages.po';

beforeEach(() => {
  i18n.loadAndActivate({ locale: 'en', messages });
});

afterEach(async () => {
  if (typeof document !== 'undefined') {
    const { cleanup } = await import('@testing-library/react');
    cleanup();
  }
});
