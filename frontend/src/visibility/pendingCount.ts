// How many visibility items of a project wait for the person. The visibility screens keep that
// state; until they do, nothing waits.

/** The number of visibility items of the project waiting for the person (0 for none). */
export function useVisibilityPendingCount(projectId: string | null): number {
  void projectId;
  return 0;
}
