// How the set-up and settings sheets say what they did once they have closed: the page's toast.
import { useCallback } from 'react';

import { useProjectWorkspace } from '../../workspace/ProjectWorkspace';
import type { SetupToast } from './outcome';

export function useSetupToast(): (toast: SetupToast) => void {
  const { setNotice } = useProjectWorkspace();
  return useCallback((toast: SetupToast) => setNotice(toast.text), [setNotice]);
}
