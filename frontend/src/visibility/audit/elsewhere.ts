// The other Visibility sheets the finding sheet leads to. The review, set-up and settings
// sheets are not in this part; until they are wired in, their openers do nothing.
import type { ProjectRecord } from '../../workspace/projectErrors';

export function useOpenReviewSheet(project: ProjectRecord): (snapshotId?: string) => void {
  void project;
  return () => undefined;
}

export function useOpenAuditSettings(project: ProjectRecord): () => void {
  void project;
  return () => undefined;
}

export function useOpenVisibilitySetup(project: ProjectRecord): (mode: 'visibility' | 'answers') => void {
  void project;
  return () => undefined;
}

/** A folder path with the home folder shown as "~". */
export function shortenHome(path: string): string {
  return path.replace(/^(\/Users\/[^/]+|\/home\/[^/]+|[A-Za-z]:\\Users\\[^\\]+)(?=$|[/\\])/, '~');
}
