// Stand-ins for the Visibility pieces still being built: the AI-answers section, the set-up
// sheets and the site folder picker, and the two settings sheets. Every screen takes them from
// here, so each lands by changing one line below.
import type { ProjectRecord } from '../workspace/projectErrors';

const NOTHING = () => undefined;

export function AnswersSection({ project }: { project: ProjectRecord }) {
  return <div data-placeholder="answers-section" data-project={project.id} />;
}

export function useOpenVisibilitySetup(project: ProjectRecord): (mode: 'visibility' | 'answers') => void {
  void project;
  return NOTHING;
}
export function useOpenAuditSettings(project: ProjectRecord): () => void {
  void project;
  return NOTHING;
}
export function useOpenAnswersSettings(project: ProjectRecord): () => void {
  void project;
  return NOTHING;
}

/** A folder picked for the site: its path, or the reason it can't be used. */
export interface SiteFolderPick {
  path?: string | null | undefined;
  info?: { exists?: boolean; git?: boolean; branch?: string | null; gitError?: string | null } | null;
  error?: string | null | undefined;
}
/** Null when nothing was chosen. */
export function pickSiteFolder(): Promise<SiteFolderPick | null> {
  return Promise.resolve(null);
}
