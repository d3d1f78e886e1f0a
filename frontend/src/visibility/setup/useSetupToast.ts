// How the set-up and settings sheets say what they did once they have closed: the Visibility
// page's toast, with "Open session" when a first run started in one.
import { t } from '@lingui/core/macro';
import { useCallback } from 'react';

import { openSession } from '../actions';
import { showVisibilityToast } from '../toast';
import type { SetupToast } from './outcome';

export function showSetupToast(toast: SetupToast): void {
  const sessionId = toast.sessionId;
  showVisibilityToast(toast.text, sessionId === undefined ? undefined : { label: t`Open session`, run: () => openSession(sessionId) });
}

export function useSetupToast(): (toast: SetupToast) => void {
  return useCallback((toast: SetupToast) => showSetupToast(toast), []);
}
