// How many proposed site changes of a project wait for the person: the sidebar's count of the
// Visibility section, read from the desktop's review state.
import { useReviewState } from './stores';

/** The number of changes of the project waiting for the person (0 for none or while unknown). */
export function useVisibilityPendingCount(projectId: string | null): number {
  const pending = useReviewState(projectId).state?.pending;
  return typeof pending === 'number' && Number.isFinite(pending) && pending > 0 ? Math.floor(pending) : 0;
}
