// The draft a tested key leaves in orvanta: a sheet holds only its token, and the draft is
// dropped when the sheet goes or a new test starts.
import { useEffect, useRef } from 'react';

import { providersApi } from './client';

/** The draft token a sheet holds: dropped in orvanta when the sheet goes or a new test starts. */
export function useHeldDraft() {
  const held = useRef<string | null>(null);
  useEffect(
    () => () => {
      const draft = held.current;
      held.current = null;
      if (draft !== null) providersApi.discardDraft(draft).catch(() => undefined);
    },
    [],
  );
  return {
    hold(draft: string) {
      held.current = draft;
    },
    discard() {
      const draft = held.current;
      held.current = null;
      if (draft !== null) providersApi.discardDraft(draft).catch(() => undefined);
    },
    /** Takes the token for adding, which uses it up. */
    take(): string | null {
      const draft = held.current;
      held.current = null;
      return draft;
    },
  };
}
